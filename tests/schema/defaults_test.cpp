// What default construction gives the server records, and the process-wide constants.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "schema/all_tables.h"
#include "schema/event_texts.h"
#include "schema/global_config.h"
#include "schema/server_names.h"
#include "schema/shared_int_map.h"

namespace {

// Widths that the stored layouts rely on.
static_assert(sizeof(kelplib::future::VolumeCondition) == 4);
// Checks at compile time and at run time what default construction gives the server record types,
// the global configuration and list records, the constant names and a fixed integer map. Each
// run-time check becomes a Row: the field's label and both values formatted as text by the same
// Text function. A single loop then reports every mismatch under its label instead of stopping at
// the first one. The static asserts fix the byte widths of the enum types and fix the
// non-polymorphic layout of the records that stored layouts depend on.
static_assert(sizeof(kelplib::future::OrderStatus) == 1 && sizeof(kelplib::future::Direction) == 1 &&
              sizeof(kelplib::future::OffsetFlag) == 1 && sizeof(kelplib::future::HedgeFlag) == 1 &&
              sizeof(kelplib::future::PriceType) == 1 && sizeof(kelplib::future::TimeCondition) == 1 &&
              sizeof(kelplib::future::ExecActionType) == 1 && sizeof(kelplib::future::ExecCloseFlag) == 1 &&
              sizeof(kelplib::future::ExecResult) == 1);
// These two types must be exactly four bytes wide.
static_assert(sizeof(InsClass) == 4 && sizeof(SettlementState) == 4);
// Trivial destruction plus a size of at most five bytes keeps RiskControlActions a plain block of
// bytes, which lets the defaults test compare it bytewise with memcmp.
static_assert(sizeof(RiskControlActions) <= 5 && std::is_trivially_destructible_v<RiskControlActions>);
// The id and status members are fixed to exactly int32_t.
static_assert(std::is_same_v<decltype(PositionDetailInfo::id), int32_t>);
static_assert(std::is_same_v<decltype(Trader::status), int32_t>);
// A non-polymorphic type has no virtual table pointer, so these records hold only their declared
// members.
static_assert(!std::is_polymorphic_v<Order> && !std::is_polymorphic_v<Trade> && !std::is_polymorphic_v<ExecOrder> &&
              !std::is_polymorphic_v<AccountSnap> && !std::is_polymorphic_v<PositionSnap> &&
              !std::is_polymorphic_v<DbKyMemo>);

// Formats a value as text: bool as true or false, an enum as "enum " followed by its number read
// as long long, anything convertible to string_view in double quotes, and everything else through
// operator<<. For example, Text(true) gives true, Text("TEXT") gives "TEXT" with its quotes, and
// Text(-1) gives -1.
template <class T>
std::string Text(const T& v) {
    std::ostringstream out;
    if constexpr (std::is_same_v<T, bool>) {
        out << (v ? "true" : "false");
    } else if constexpr (std::is_enum_v<T>) {
        out << "enum " << static_cast<long long>(v);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        // The quotes set apart a text "0" from the number 0, and both a std::string field and a
        // string literal format the same way.
        out << '"' << std::string_view(v) << '"';
    } else {
        out << v;
    }
    return out.str();
}

// One labelled check: the field's name, and the actual and expected values already turned into
// text.
struct Row {
    std::string what;
    std::string actual;
    std::string expected;
};

// Both values go through Text, so their types may differ as long as their text agrees. For
// example, an int32_t of -1 and the literal -1 both give -1.
template <class A, class E>
Row R(std::string what, const A& actual, const E& expected) {
    return {std::move(what), Text(actual), Text(expected)};
}

// An empty text or container reads as its size, 0.
template <class C>
Row Empty(std::string what, const C& c) {
    // size_t{0} is used so that both sides go through the same unsigned formatting and give
    // identical text.
    return {std::move(what), Text(c.size()), Text(size_t{0})};
}

// Every record is default constructed and then checked field by field against the values its type
// gives with no arguments.
TEST(ServerRecordDefaults, DefaultConstructedRecords) {
    Order order;
    OrderLog order_log;
    ExecOrder exec_order;
    Trade trade;
    AbnormalTradeLog abnormal_trade;
    CloseLog close_log;
    DbKyMemo memo;
    DbTag tag;
    ProxyExecOrderKeyRelation proxy_relation;
    RealOrderKeyRelation real_relation;
    AccountSnap account;
    PositionSnap position;
    PositionDeliveryDetail delivery_position;
    PositionDetailInfo detail_info;
    InstrumentSnap instrument;
    FrontCoreStatus core_status;
    ExerciseStatement exercise;
    AbnormalExerciseStatement abnormal_exercise;
    DeliveryLog delivery;
    Settlement settlement;
    TransferRecord transfer;
    User user;
    UserLoginRecords user_login;
    Trader trader;
    TraderLoginRecords trader_login;
    BackendAccount backend;
    Role role;
    Group group;
    RiskControlRule rule;
    SelfTradeRule self_trade;
    RateConfig rate_config;
    TradeModeConfig trade_mode;
    SysConfig sys_config;
    Channel channel;
    Message message;

    // Value initialization sets this to all zero bytes, the reference for the bytewise check of
    // rule.actions.
    const RiskControlActions no_actions{};
    // Enum-typed fields are cast to int before formatting, because Text writes an enum as "enum N"
    // and that would never match a plain expected number. For example, int(order.order_origin) of
    // 0 gives 0, but the enum itself would give enum 0. The memcmp row passes only when every byte
    // of rule.actions equals the zeroed reference.
    const std::vector<Row> rows = {
        R("Order.id", order.id, -1),
        R("Order.ky_account_id", order.ky_account_id, -1),
        R("Order.is_real_account", order.is_real_account, false),
        R("Order.order_origin", int(order.order_origin), 0),
        Empty("Order.front_user_key", order.front_user_key),
        Empty("Order.front_order_id", order.front_order_id),
        Empty("Order.product_id", order.product_id),
        Empty("Order.local_order_seq", order.local_order_seq),
        Empty("Order.trade_key_set", order.trade_key_set),
        Empty("Order.tags", order.tags),
        R("OrderLog.id", order_log.id, -1),
        R("OrderLog.ky_account_id", order_log.ky_account_id, -1),
        R("ExecOrder.id", exec_order.id, -1),
        R("ExecOrder.back_account_id", exec_order.back_account_id, -1),
        Empty("ExecOrder.front_user_key", exec_order.front_user_key),
        R("Trade.id", trade.id, -1),
        R("Trade.ky_account_id", trade.ky_account_id, -1),
        R("Trade.is_real_account", trade.is_real_account, false),
        R("Trade.trade_origin", int(trade.trade_origin), 0),
        R("Trade.premium", trade.premium, 0.0),
        R("Trade.margin", trade.margin, 0.0),
        R("Trade.turnover", trade.turnover, 0.0),
        R("Trade.close_profit_by_open", trade.close_profit_by_open, 0.0),
        R("Trade.open_price", trade.open_price, 0.0),
        R("Trade.position_price", trade.position_price, 0.0),
        R("Trade.frozen_margin", trade.frozen_margin, 0.0),
        R("Trade.frozen_commission", trade.frozen_commission, 0.0),
        Empty("Trade.product_id", trade.product_id),
        Empty("Trade.remark", trade.remark),
        Empty("Trade.tags", trade.tags),
        R("AbnormalTradeLog.id", abnormal_trade.id, -1),
        R("AbnormalTradeLog.ky_account_id", abnormal_trade.ky_account_id, -1),
        R("CloseLog.id", close_log.id, -1),
        Empty("CloseLog.user_key", close_log.user_key),
        Empty("CloseLog.close_exchange_trade_id", close_log.close_exchange_trade_id),
        Empty("CloseLog.tags", close_log.tags),
        R("DbKyMemo.id", memo.id, -1),
        R("DbTag.id", tag.id, -1),
        Empty("DbTag.user_key", tag.user_key),
        Empty("DbTag.tags", tag.tags),
        R("ProxyExecOrderKeyRelation.id", proxy_relation.id, -1),
        Empty("ProxyExecOrderKeyRelation.back_order_id", proxy_relation.back_order_id),
        R("RealOrderKeyRelation.id", real_relation.id, -1),
        Empty("RealOrderKeyRelation.front_order_id", real_relation.front_order_id),
        R("AccountSnap.id", account.id, -1),
        R("AccountSnap.ky_account_id", account.ky_account_id, -1),
        R("AccountSnap.is_real_account", account.is_real_account, false),
        R("AccountSnap.delivery_settle_trading_day", account.delivery_settle_trading_day, 19700101),
        R("AccountSnap.adjust_commission", account.adjust_commission, 0.0),
        R("AccountSnap.delivery_payment", account.delivery_payment, 0.0),
        R("AccountSnap.delivery_commission", account.delivery_commission, 0.0),
        R("AccountSnap.delivery_margin", account.delivery_margin, 0.0),
        R("AccountSnap.delivery_profit", account.delivery_profit, 0.0),
        R("AccountSnap.option_exec_profit", account.option_exec_profit, 0.0),
        R("AccountSnap.option_exec_commission", account.option_exec_commission, 0.0),
        Empty("AccountSnap.tags", account.tags),
        R("PositionSnap.id", position.id, -1),
        Empty("PositionSnap.user_key", position.user_key),
        Empty("PositionSnap.investor_id", position.investor_id),
        Empty("PositionSnap.exchange_id", position.exchange_id),
        Empty("PositionSnap.instrument_id", position.instrument_id),
        Empty("PositionSnap.product_id", position.product_id),
        Empty("PositionSnap.tags", position.tags),
        R("PositionDeliveryDetail.id", delivery_position.id, -1),
        Empty("PositionDeliveryDetail.tags", delivery_position.tags),
        R("PositionDetailInfo.id", detail_info.id, -1),
        Empty("PositionDetailInfo.position_details", detail_info.position_details),
        R("InstrumentSnap.id", instrument.id, -1),
        Empty("InstrumentSnap.category_chinese", instrument.category_chinese),
        R("FrontCoreStatus.id", core_status.id, -1),
        R("ExerciseStatement.id", exercise.id, -1),
        Empty("ExerciseStatement.user_key", exercise.user_key),
        Empty("ExerciseStatement.mark", exercise.mark),
        R("AbnormalExerciseStatement.id", abnormal_exercise.id, -1),
        Empty("AbnormalExerciseStatement.instrument_id", abnormal_exercise.instrument_id),
        R("DeliveryLog.id", delivery.id, -1),
        R("DeliveryLog.volume", delivery.volume, 0),
        R("DeliveryLog.group_id", delivery.group_id, 0),
        R("DeliveryLog.price", delivery.price, 0.0),
        R("DeliveryLog.amount", delivery.amount, 0.0),
        R("DeliveryLog.commission", delivery.commission, 0.0),
        R("DeliveryLog.margin", delivery.margin, 0.0),
        R("DeliveryLog.profit", delivery.profit, 0.0),
        Empty("DeliveryLog.user_key", delivery.user_key),
        Empty("DeliveryLog.exchange_id", delivery.exchange_id),
        Empty("DeliveryLog.instrument_id", delivery.instrument_id),
        R("Settlement.id", settlement.id, -1),
        R("Settlement.state", static_cast<int32_t>(settlement.state), 0),
        Empty("Settlement.settlement", settlement.settlement),
        R("TransferRecord.id", transfer.id, -1),
        Empty("TransferRecord.description", transfer.description),
        R("User.id", user.id, -1),
        R("User.group_id", user.group_id, 1),
        R("User.role_id", user.role_id, 1),
        R("User.permission_mask", user.permission_mask, 0),
        R("User.deleted", user.deleted, false),
        Empty("User.user_name", user.user_name),
        Empty("User.password", user.password),
        Empty("User.alias_name", user.alias_name),
        R("UserLoginRecords.id", user_login.id, -1),
        Empty("UserLoginRecords.login_user", user_login.login_user),
        R("Trader.id", trader.id, -1),
        R("Trader.group_id", trader.group_id, 1),
        R("Trader.server_id", trader.server_id, -1),
        R("Trader.deleted", trader.deleted, false),
        R("Trader.status", trader.status, 0),
        Empty("Trader.status_msg", trader.status_msg),
        R("TraderLoginRecords.id", trader_login.id, -1),
        Empty("TraderLoginRecords.client_system_info", trader_login.client_system_info),
        R("BackendAccount.id", backend.id, -1),
        R("BackendAccount.deleted", backend.deleted, false),
        R("BackendAccount.login_status", backend.login_status, 0),
        Empty("BackendAccount.login_msg", backend.login_msg),
        R("Role.id", role.id, -1),
        R("Role.permission", role.permission, 0),
        R("Role.deleted", role.deleted, false),
        R("Group.id", group.id, -1),
        R("Group.deleted", group.deleted, false),
        R("RiskControlRule.id", rule.id, -1),
        R("RiskControlRule.mode", rule.mode, 0),
        R("RiskControlRule.when", rule.when, -1),
        R("RiskControlRule.check_time", rule.check_time, "INVALID"),
        R("RiskControlRule.actions is zero", std::memcmp(&rule.actions, &no_actions, sizeof no_actions), 0),
        R("RiskControlRule.enable", rule.enable, true),
        R("RiskControlRule.version", rule.version, 0),
        Empty("RiskControlRule.name", rule.name),
        Empty("RiskControlRule.expression", rule.expression),
        Empty("RiskControlRule.expression_variables", rule.expression_variables),
        Empty("RiskControlRule.variable_value", rule.variable_value),
        Empty("RiskControlRule.details", rule.details),
        Empty("RiskControlRule.scope", rule.scope),
        R("SelfTradeRule.id", self_trade.id, -1),
        Empty("SelfTradeRule.backend_rule_map", self_trade.backend_rule_map),
        R("RateConfig.id", rate_config.id, -1),
        Empty("RateConfig.config", rate_config.config),
        Empty("RateConfig.order_limits", rate_config.order_limits),
        Empty("RateConfig.query_limits", rate_config.query_limits),
        R("TradeModeConfig.id", trade_mode.id, -1),
        R("TradeModeConfig.group_id", trade_mode.group_id, -1),
        R("TradeModeConfig.mode", trade_mode.mode, -1),
        R("TradeModeConfig.backend_id", trade_mode.backend_id, -1),
        R("TradeModeConfig.server_id", trade_mode.server_id, -1),
        R("SysConfig.id", sys_config.id, -1),
        Empty("SysConfig.config_key", sys_config.config_key),
        R("Channel.id", channel.id, -1),
        R("Channel.type", channel.type, "channel"),
        R("Channel.last_message_id", channel.last_message_id, -1),
        R("Channel.deleted", channel.deleted, false),
        Empty("Channel.owner", channel.owner),
        Empty("Channel.members", channel.members),
        R("Message.id", message.id, -1),
        R("Message.type", message.type, "TEXT"),
        R("Message.send_attempts", message.send_attempts, 0),
        R("Message.pinned", message.pinned, false),
        R("Message.local_seq", message.local_seq, -1),
        R("Message.channel_id", message.channel_id, -1),
        R("Message.sender_user_id", message.sender_user_id, -1),
        R("Message.create_date_time", message.create_date_time, -1),
        R("Message.content.file_size", message.content.file_size, 0),
        R("Message.content.reply_to_id", message.content.reply_to_id, -1),
        Empty("Message.content.text", message.content.text),
        Empty("Message.content.extras", message.content.extras),
        Empty("Message.sender_alias", message.sender_alias),
        Empty("Message.read_members", message.read_members),
    };
    // EXPECT rather than ASSERT, so every mismatching row is reported in one run.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
}

// Checks a fresh GlobalConfig and the process-wide g_global_config, g_int_lists and g_text_list
// against their defaults. The global rows hold only if nothing in the process has changed those
// objects before this test runs.
TEST(ServerRecordDefaults, GlobalRecords) {
    GlobalConfig config;
    // temp_dir is a filesystem path, so it is turned into a string to compare with the empty text.
    const std::vector<Row> rows = {
        R("debug_mode", config.debug_mode, false),
        R("worker_threads", config.worker_threads, 4),
        R("use_ssl", config.use_ssl, false),
        R("enable_proxy", config.enable_proxy, false),
        R("enable_risk_control", config.enable_risk_control, false),
        R("log_prefix", config.log_prefix, "ky"),
        R("log_to_console", config.log_to_console, true),
        R("log_to_file", config.log_to_file, false),
        R("heartbeat_seconds", config.heartbeat_seconds, 60),
        R("read_only", config.read_only, false),
        Empty("backends", config.backends),
        R("auto_settle", config.auto_settle, false),
        R("keep_log_days", config.keep_log_days, 7),
        R("temp_dir", config.temp_dir.string(), ""),
        R("day_close_time", config.day_close_time, 153000),
        R("settle_workers", config.settle_workers, 1),
        R("mock_clock", config.mock_clock, false),
        R("skip_calendar_download", config.skip_calendar_download, false),
        R("max_batch_size", config.max_batch_size, 100),
        R("global instance log_prefix", g_global_config.log_prefix, "ky"),
        R("global instance max_batch_size", g_global_config.max_batch_size, 100),
        R("IntListsRecord.first_page", g_int_lists.first_page, 1),
        R("IntListsRecord.page_size", g_int_lists.page_size, 20),
        R("IntListsRecord.max_pages", g_int_lists.max_pages, 50),
        Empty("IntListsRecord.order_lists", g_int_lists.order_lists),
        R("IntListsRecord.order_lists_version", g_int_lists.order_lists_version, 0),
        Empty("IntListsRecord.trade_lists", g_int_lists.trade_lists),
        R("IntListsRecord.trade_lists_version", g_int_lists.trade_lists_version, 0),
        Empty("IntListsRecord.position_lists", g_int_lists.position_lists),
        Empty("TextListRecord.name", g_text_list.name),
        Empty("TextListRecord.version", g_text_list.version),
        Empty("TextListRecord.entries", g_text_list.entries),
    };
    // Same reporting loop as for the server records.
    for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;

    // Of the 26 texts only the log prefix has a value.
    const std::vector<const std::string*> texts = {
        &config.server_name,   &config.server_version, &config.config_dir,     &config.data_dir,
        &config.log_dir,       &config.db_host,        &config.db_port,        &config.db_user,
        &config.db_password,   &config.db_name,        &config.listen_address, &config.admin_user,
        &config.admin_password, &config.holiday_url,   &config.ssl_cert_file,  &config.ssl_key_file,
        &config.ssl_ca_file,   &config.notify_url,     &config.notify_token,   &config.market_front,
        &config.trade_front,   &config.log_prefix,     &config.settle_user,    &config.settle_password,
        &config.report_dir,    &config.report_email,
    };
    // ASSERT stops the test if the list no longer holds exactly 26 texts, so the count below
    // always refers to the full set.
    ASSERT_EQ(texts.size(), 26u);
    size_t non_empty = 0;
    for (const auto* text : texts) non_empty += text->empty() ? 0 : 1;
    // Exactly one text is non-empty, and the rows above already show that log_prefix holds a
    // value.
    EXPECT_EQ(non_empty, 1u);
}

// Each named constant must hold the text of its own identifier. The integer map must hold exactly
// the listed key and value pairs.
TEST(ServerConstants, NamesHoldThemselvesAndTheMapItsPairs) {
// #name turns the argument into its spelling. For example, SELF_NAMED(keep_order) gives the pair
// of &keep_order and "keep_order".
#define SELF_NAMED(name) std::pair<const std::string*, const char*>(&name, #name)
    const std::vector<std::pair<const std::string*, const char*>> names = {
        SELF_NAMED(keep_account),      SELF_NAMED(keep_position),       SELF_NAMED(keep_login),
        SELF_NAMED(keep_order),        SELF_NAMED(keep_alive_order),    SELF_NAMED(keep_trade),
        SELF_NAMED(keep_exec_order),   SELF_NAMED(keep_self_close_order), SELF_NAMED(keep_ccposition),
        SELF_NAMED(keep_st_order),     SELF_NAMED(keep_st_alive_order), SELF_NAMED(keep_instrument),
        SELF_NAMED(keep_sg_exchange),  SELF_NAMED(keep_product),        SELF_NAMED(ky_alive_order),
        SELF_NAMED(ky_order),          SELF_NAMED(ky_exec_order),       SELF_NAMED(ky_trade),
        SELF_NAMED(ky_position),       SELF_NAMED(ky_account),          SELF_NAMED(ky_back_account),
        SELF_NAMED(ky_front_account),  SELF_NAMED(ky_notice),           SELF_NAMED(ky_bank),
        SELF_NAMED(ky_transfer_log),   SELF_NAMED(stop_process),        SELF_NAMED(disconnected),
        SELF_NAMED(refresh_calendar),
    };
#undef SELF_NAMED
    // Fails if the list is edited without updating the expected count.
    EXPECT_EQ(names.size(), 28u);
    for (const auto& [value, name] : names) EXPECT_EQ(*value, name);

    const std::vector<std::pair<int32_t, int32_t>> pairs = {
        {1010, 324}, {1012, 345}, {1013, 131}, {1016, 344}, {1017, 3}, {3020, 331}, {3030, 325}, {1020, 326},
    };
    // The eight listed keys are distinct, so equal sizes plus finding every key means the map
    // holds exactly these keys.
    EXPECT_EQ(SharedIntMap.size(), pairs.size());
    for (const auto& [key, value] : pairs) {
        const auto it = SharedIntMap.find(key);
        // ASSERT ends the test before it->second would be read through end().
        ASSERT_NE(it, SharedIntMap.end()) << key;
        EXPECT_EQ(it->second, value) << key;
    }
    // Keys next to the present ones, zero and a negated key must all be absent.
    for (int32_t missing : {0, 1011, 1014, 3021, -1010}) EXPECT_EQ(SharedIntMap.count(missing), 0u) << missing;
}

}  // namespace
