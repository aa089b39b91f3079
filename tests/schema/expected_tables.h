// What each server table must look like: its name, and its columns after "id" with the column
// type of each in both dialects, in column order. Listed in the order in which a fresh
// database creates the tables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace schema_expect {

// A column type in both dialects, and the names the PostgreSQL catalogue reports for it.
struct ColumnKind {
    // Describes the expected server schema as plain data. Each ColumnKind pairs a PostgreSQL
    // column type with the SQLite type used for the same column and with the type name that
    // PostgreSQL's information_schema reports. Column lists are defined per table; several tables
    // share one list, and some lists are built from a shared leading part with Concat.
    // ServerTables ties each table name to its list and to a separately stated column count, so a
    // list and its count can be checked against each other.
    const char* pg;
    // SQLite type for the same column; several PostgreSQL types fall back to the same SQLite type.
    const char* sqlite;
    const char* pg_catalog;  // information_schema.columns.data_type
};

inline constexpr ColumnKind kInt{"BIGINT", "INTEGER", "bigint"};
inline constexpr ColumnKind kDouble{"DOUBLE PRECISION", "REAL", "double precision"};
// SQLite has no separate boolean storage class, so booleans use NUMERIC affinity there.
inline constexpr ColumnKind kBool{"BOOLEAN", "NUMERIC", "boolean"};
inline constexpr ColumnKind kText{"TEXT", "TEXT", "text"};
// Dates and timestamps are typed columns in PostgreSQL but plain INTEGER in SQLite.
inline constexpr ColumnKind kDate{"DATE", "INTEGER", "date"};
inline constexpr ColumnKind kTimestamp{"TIMESTAMP", "INTEGER", "timestamp without time zone"};
// Money keeps 2 decimal places and prices keep 4, each with 20 digits in all, in PostgreSQL; in
// SQLite both are REAL.
inline constexpr ColumnKind kMoney{"NUMERIC(20,2)", "REAL", "numeric(20,2)"};
inline constexpr ColumnKind kPrice{"NUMERIC(20,4)", "REAL", "numeric(20,4)"};
// The PostgreSQL type is written in lower case, and the same spelling is the name the catalogue
// reports for it.
inline constexpr ColumnKind kJson{"jsonb", "TEXT", "jsonb"};

// One expected column: its name and its type in both dialects.
struct Column {
    const char* name;
    ColumnKind kind;
};

using Columns = std::vector<Column>;

// head is taken by value, so the shared leading list is copied and never changed. For example, the
// 26 columns of kTradeLeadingColumns plus tags give 27 columns for Trade.
inline Columns Concat(Columns head, const Columns& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Shared by the Order and OrderLog tables, 41 columns each.
inline const Columns kOrderColumns = {
    {"trading_day", kDate}, {"timestamp", kTimestamp}, {"user_key", kText}, {"investor_id", kText},
    {"user_id", kText}, {"exchange_id", kText}, {"instrument_id", kText}, {"is_swap_order", kBool},
    {"order_id", kText}, {"local_order_seq", kText}, {"limit_price", kPrice},
    {"volume_orign", kInt}, {"volume_left", kInt}, {"min_volume", kInt},
    {"exchange_order_id", kText}, {"insert_date_time", kTimestamp},
    {"last_trade_date_time", kTimestamp}, {"status_msg", kText}, {"status", kText},
    {"hedge_flag", kText}, {"direction", kText}, {"offset", kText}, {"price_type", kText},
    {"volume_condition", kText}, {"time_condition", kText}, {"force_close_reason", kText},
    {"ky_account_id", kInt}, {"index", kInt}, {"price_decs", kInt}, {"product_id", kText},
    {"volume_multiple", kInt}, {"weight_origin", kInt}, {"is_real_account", kBool},
    {"weight_trade", kInt}, {"weight_left", kInt}, {"volume_trade", kInt},
    {"trade_price", kDouble}, {"trade_total_volume", kInt}, {"memo", kJson},
    {"trade_key_set", kJson}, {"tags", kJson},
};
// Shared by the ExecOrder and ExecOrderLog tables.
inline const Columns kExecOrderColumns = {
    {"trading_day", kDate}, {"timestamp", kTimestamp}, {"investor_id", kText}, {"user_key", kText},
    {"exchange_id", kText}, {"instrument_id", kText}, {"exec_order_id", kText},
    {"exchange_exec_order_sysid", kText}, {"volume", kInt}, {"direction", kText},
    {"offsetflag", kText}, {"hedge_flag", kText}, {"exec_action_type", kText},
    {"exec_close_flag", kText}, {"exec_result", kText}, {"insert_date_time", kTimestamp},
    {"cancel_time", kTimestamp}, {"status_msg", kText},
};
inline const Columns kTradeLeadingColumns = {
    {"trading_day", kDate}, {"timestamp", kTimestamp}, {"user_key", kText}, {"investor_id", kText},
    {"user_id", kText}, {"exchange_trade_id", kText}, {"exchange_order_id", kText},
    {"exchange_id", kText}, {"instrument_id", kText}, {"order_id", kText}, {"volume", kInt},
    {"price", kPrice}, {"trade_date_time", kTimestamp}, {"commission", kMoney},
    {"close_profit", kMoney}, {"hedge_flag", kText}, {"direction", kText}, {"offset", kText},
    {"ky_account_id", kInt}, {"price_decs", kInt}, {"product_id", kText}, {"index", kInt},
    {"ins_class", kText}, {"volume_multiple", kInt}, {"is_real_account", kBool}, {"weight", kInt},
};
// Shared by the Trade and TradeLog tables.
inline const Columns kTradeColumns = Concat(kTradeLeadingColumns, {{"tags", kJson}});
// The same leading 26 columns, plus unit_id instead of tags, giving 27 columns.
inline const Columns kAbnormalTradeLogColumns = Concat(kTradeLeadingColumns, {{"unit_id", kInt}});
inline const Columns kCloseLogColumns = {
    {"user_key", kText}, {"investor_id", kText}, {"user_id", kText}, {"ky_account_id", kInt},
    {"exchange_id", kText}, {"instrument_id", kText}, {"product_id", kText}, {"offset", kText},
    {"direction", kText}, {"hedge_type", kText}, {"price_decs", kInt}, {"volume", kInt},
    {"volume_multiple", kInt}, {"weight", kInt}, {"open_trading_day", kDate},
    {"open_timestamp", kTimestamp}, {"open_exchange_order_id", kText},
    {"open_exchange_trade_id", kText}, {"open_price", kDouble}, {"close_trading_day", kDate},
    {"close_timestamp", kTimestamp}, {"close_exchange_order_id", kText},
    {"close_exchange_trade_id", kText}, {"close_price", kDouble}, {"close_profit", kDouble},
    {"close_profit_by_open", kDouble}, {"is_real_account", kBool}, {"tags", kJson},
};
inline const Columns kDbKyMemoColumns = {
    {"trading_day", kDate}, {"user_key", kText}, {"order_id", kText}, {"memo", kJson},
};
inline const Columns kDbTagColumns = {
    {"trading_day", kDate}, {"user_key", kText}, {"tags", kJson},
};
// Shared by ProxyOrderKeyRelation and ProxyExecOrderKeyRelation; here trading_day is a plain
// integer, not a date.
inline const Columns kProxyOrderKeyRelationColumns = {
    {"trading_day", kInt}, {"front_user_key", kText}, {"front_order_id", kText},
    {"back_user_key", kText}, {"back_order_id", kText},
};
// Shared by RealOrderKeyRelation and RealExecOrderKeyRelation.
inline const Columns kRealOrderKeyRelationColumns = {
    {"trading_day", kInt}, {"back_account_id", kInt}, {"front_order_id", kText},
    {"back_order_id", kText},
};
inline const Columns kAccountSnapColumns = {
    {"trading_day", kDate}, {"timestamp", kTimestamp}, {"snap_type", kText}, {"user_key", kText},
    {"investor_id", kText}, {"currency", kText}, {"pre_balance", kMoney}, {"deposit", kMoney},
    {"withdraw", kMoney}, {"close_profit", kMoney}, {"commission", kMoney},
    {"option_exec_commission", kMoney}, {"adjust_commission", kMoney}, {"premium", kMoney},
    {"position_profit", kMoney}, {"option_exec_profit", kMoney}, {"float_profit", kMoney},
    {"client_equity", kMoney}, {"balance", kMoney}, {"margin", kMoney}, {"frozen_margin", kMoney},
    {"frozen_commission", kMoney}, {"frozen_premium", kMoney}, {"available", kMoney},
    {"delivery_payment", kMoney}, {"delivery_settle_trading_day", kDate},
    {"delivery_commission", kMoney}, {"delivery_margin", kMoney}, {"delivery_profit", kMoney},
    {"risk_ratio", kDouble}, {"ref_risk_ratio", kDouble}, {"option_market_value", kMoney},
    {"option_buy_market_value", kMoney}, {"option_sell_market_value", kMoney},
    {"is_real_account", kBool}, {"ky_account_id", kInt}, {"tags", kJson},
};
// Shared by PositionSnap and PositionDeliveryDetail, 43 columns each.
inline const Columns kPositionSnapColumns = {
    {"trading_day", kDate}, {"timestamp", kTimestamp}, {"snap_type", kText}, {"user_key", kText},
    {"investor_id", kText}, {"exchange_id", kText}, {"instrument_id", kText},
    {"snap_price", kPrice}, {"hedge_type", kText}, {"direction", kText},
    {"volume_yesterday", kInt}, {"volume_today", kInt}, {"volume_his", kInt},
    {"volume_comb", kInt}, {"volume_today_frozen", kInt}, {"volume_his_frozen", kInt},
    {"open_price", kPrice}, {"float_profit", kMoney}, {"position_price", kPrice},
    {"position_profit", kMoney}, {"close_profit", kMoney}, {"close_profit_by_open", kMoney},
    {"margin", kMoney}, {"market_value", kMoney}, {"commission", kMoney}, {"premium", kMoney},
    {"ky_account_id", kInt}, {"price_decs", kInt}, {"product_id", kText},
    {"volume_multiple", kInt}, {"volume", kInt}, {"close_price", kDouble}, {"weight", kInt},
    {"weight_yesterday", kInt}, {"weight_today", kInt}, {"weight_his", kInt}, {"net_volume", kInt},
    {"is_real_account", kBool}, {"doing_delivery", kBool}, {"net_weight", kInt},
    {"his_position_details", kJson}, {"today_position_details", kJson}, {"tags", kJson},
};
inline const Columns kPositionDetailInfoColumns = {
    {"user_key", kText}, {"symbol", kText}, {"position_details", kJson},
};
inline const Columns kInstrumentSnapColumns = {
    {"product_id", kText}, {"category_chinese", kJson},
};
// trading_day is a plain integer here, as in Settlement and TransferRecord.
inline const Columns kFrontCoreStatusColumns = {
    {"trading_day", kInt}, {"status", kText},
};
inline const Columns kExerciseStatementColumns = {
    {"trading_day", kDate}, {"user_key", kText}, {"timestamp", kTimestamp}, {"exchange_id", kText},
    {"product_id", kText}, {"instrument_id", kText}, {"direction", kText}, {"is_exercise", kBool},
    {"volume", kInt}, {"hedge_type", kText}, {"price", kPrice}, {"amount", kPrice},
    {"profit", kPrice}, {"commission", kPrice}, {"mark", kText},
};
// The 15 exercise statement columns plus unit_id, giving the 16 columns stated for the abnormal
// table.
inline const Columns kAbnormalExerciseStatementColumns = Concat(kExerciseStatementColumns, {{"unit_id", kInt}});
inline const Columns kDeliveryLogColumns = {
    {"user_key", kText}, {"delivery_day", kDate}, {"trading_day", kDate},
    {"timestamp", kTimestamp}, {"exchange_id", kText}, {"instrument_id", kText},
    {"direction", kText}, {"volume", kInt}, {"group_id", kInt}, {"price", kPrice},
    {"amount", kPrice}, {"commission", kPrice}, {"margin", kPrice}, {"profit", kPrice},
};
inline const Columns kSettlementColumns = {
    {"trading_day", kInt}, {"user_key", kText}, {"state", kText}, {"settlement", kText},
};
inline const Columns kTransferRecordColumns = {
    {"date_time", kInt}, {"trading_day", kInt}, {"trader_id", kInt}, {"operator_id", kInt},
    {"transaction_type", kText}, {"amount", kDouble}, {"description", kText},
};
inline const Columns kUserColumns = {
    {"user_name", kText}, {"password", kText}, {"alias_name", kText}, {"group_id", kInt},
    {"role_id", kInt}, {"permission_mask", kInt}, {"deleted", kBool},
};
inline const Columns kUserLoginRecordsColumns = {
    {"login_user", kText}, {"login_time", kTimestamp}, {"login_result", kText},
    {"login_ip", kText},
};
inline const Columns kTraderColumns = {
    {"trader_name", kText}, {"password", kText}, {"alias_name", kText}, {"trader_type", kText},
    {"group_id", kInt}, {"server_id", kInt}, {"deleted", kBool}, {"status", kInt},
    {"status_msg", kText},
};
inline const Columns kTraderLoginRecordsColumns = {
    {"timestamp", kTimestamp}, {"user_key", kText}, {"backend_id", kInt}, {"client_ip", kText},
    {"client_port", kInt}, {"client_app_id", kText}, {"client_mac_address", kText},
    {"client_system_info", kText},
};
inline const Columns kBackendAccountColumns = {
    {"alias_name", kText}, {"server_id", kInt}, {"server_name", kText}, {"user_name", kText},
    {"password", kText}, {"deleted", kBool},
};
inline const Columns kRoleColumns = {
    {"role_name", kText}, {"role_description", kText}, {"permission", kInt}, {"deleted", kBool},
};
inline const Columns kGroupColumns = {
    {"parent_group_id", kInt}, {"group_name", kText}, {"deleted", kBool},
};
// The when column name is quoted in the CREATE statements like every name, which is what allows a
// keyword as a column name.
inline const Columns kRiskControlRuleColumns = {
    {"name", kText}, {"group_id", kInt}, {"mode", kInt}, {"when", kInt}, {"expression", kText},
    {"expression_variables", kJson}, {"variable_value", kJson}, {"details", kText},
    {"scope", kJson}, {"check_time", kText}, {"actions", kJson}, {"enable", kBool},
    {"version", kInt},
};
inline const Columns kSelfTradeRuleColumns = {
    {"proxy_on", kBool}, {"backend_group_on", kBool}, {"backend_rule_map", kJson},
};
inline const Columns kRateLimitColumns = {
    {"interface", kText}, {"rate", kInt}, {"refill_rate", kInt},
};
inline const Columns kRateConfigColumns = {
    {"group_id", kInt}, {"config", kText},
};
inline const Columns kTradeModeConfigColumns = {
    {"group_id", kInt}, {"mode", kInt}, {"backend_id", kInt}, {"server_id", kInt},
};
inline const Columns kSysConfigColumns = {
    {"config_key", kText}, {"config_value", kText}, {"config_desc", kText},
};
inline const Columns kChannelColumns = {
    {"owner", kText}, {"title", kText}, {"type", kText}, {"members", kJson}, {"deleted", kBool},
};
inline const Columns kMessageColumns = {
    {"type", kText}, {"content", kJson}, {"channel_id", kInt}, {"sender_user_id", kInt},
    {"sender_alias", kText}, {"sender_user_name", kText}, {"create_date_time", kInt},
    {"read_members", kJson},
};

// An expected table: its name, its column count without id, and a reference to its column list.
struct Table {
    const char* name;
    std::size_t column_count;  // besides "id"
    // A reference to one of the namespace-scope lists, which last for the whole program; tables
    // that share a list refer to the same vector.
    const Columns& columns;
};

// Built once on the first call and shared by every later caller. It holds 40 entries, in the order
// stated at the top of the header.
inline const std::vector<Table>& ServerTables() {
    static const std::vector<Table> tables = {
        {"SysConfig", 3, kSysConfigColumns},
        {"AccountSnap", 37, kAccountSnapColumns},
        {"BackendAccount", 6, kBackendAccountColumns},
        {"Channel", 5, kChannelColumns},
        {"CloseLog", 28, kCloseLogColumns},
        {"FrontCoreStatus", 2, kFrontCoreStatusColumns},
        {"Group", 3, kGroupColumns},
        {"Message", 8, kMessageColumns},
        {"Order", 41, kOrderColumns},
        {"OrderLog", 41, kOrderColumns},
        {"PositionSnap", 43, kPositionSnapColumns},
        {"ProxyOrderKeyRelation", 5, kProxyOrderKeyRelationColumns},
        {"RateConfig", 2, kRateConfigColumns},
        {"RealOrderKeyRelation", 4, kRealOrderKeyRelationColumns},
        {"RealExecOrderKeyRelation", 4, kRealOrderKeyRelationColumns},
        {"ExecOrderLog", 18, kExecOrderColumns},
        {"ExecOrder", 18, kExecOrderColumns},
        {"RiskControlRule", 13, kRiskControlRuleColumns},
        {"Role", 4, kRoleColumns},
        {"Trade", 27, kTradeColumns},
        {"TradeLog", 27, kTradeColumns},
        {"TradeModeConfig", 4, kTradeModeConfigColumns},
        {"Trader", 9, kTraderColumns},
        {"TransferRecord", 7, kTransferRecordColumns},
        {"User", 7, kUserColumns},
        {"UserLoginRecords", 4, kUserLoginRecordsColumns},
        {"PositionDetailInfo", 3, kPositionDetailInfoColumns},
        {"DbKyMemo", 4, kDbKyMemoColumns},
        {"Settlement", 4, kSettlementColumns},
        {"ExerciseStatement", 15, kExerciseStatementColumns},
        {"RateLimit", 3, kRateLimitColumns},
        {"SelfTradeRule", 3, kSelfTradeRuleColumns},
        {"DeliveryLog", 14, kDeliveryLogColumns},
        {"PositionDeliveryDetail", 43, kPositionSnapColumns},
        {"InstrumentSnap", 2, kInstrumentSnapColumns},
        {"AbnormalExerciseStatement", 16, kAbnormalExerciseStatementColumns},
        {"AbnormalTradeLog", 27, kAbnormalTradeLogColumns},
        {"ProxyExecOrderKeyRelation", 5, kProxyOrderKeyRelationColumns},
        {"TraderLoginRecords", 8, kTraderLoginRecordsColumns},
        {"DbTag", 3, kDbTagColumns},
    };
    // Returns a reference to the function-local static, which stays valid until the program ends.
    return tables;
}

}  // namespace schema_expect
