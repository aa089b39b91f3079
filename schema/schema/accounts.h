// Account and position snapshots, position details, instrument categories and the front core's
// daily status.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "database/record.h"
#include "kelplib/records.h"

// When in the trading day a snapshot was taken.
enum class SnapType : uint8_t { PreOpen, Intraday, Close, Settlement };

// A snapshot of one account's balances, stored in the AccountSnap table. Members that VisitFields
// names but this struct does not declare, such as pre_balance and balance, come from
// kelplib::future::AccountBase.
struct AccountSnap : kelplib::future::AccountBase {
    static const char* const table_name;

    int64_t ky_account_id = -1;
    bool is_real_account = false;
    double adjust_commission = 0.0;
    double delivery_payment = 0.0;
    // Visited as a DbDate like trading_day; a record whose delivery day is never set carries the
    // default 19700101.
    int32_t delivery_settle_trading_day = 19700101;
    double delivery_commission = 0.0;
    double delivery_margin = 0.0;
    double delivery_profit = 0.0;
    double option_exec_profit = 0.0;
    double option_exec_commission = 0.0;
    // A std::set: each tag is held once and kept in sorted order, whatever order the tags were
    // added in.
    std::set<std::string> tags;
    // -1 until assigned; VisitFields never passes it to the archive.
    int64_t id = -1;
    // trading_day, timestamp and snap_type have no default initializer: unless the record is
    // value-initialised, give them values before VisitFields reads them.
    int32_t trading_day;
    int64_t timestamp;
    SnapType snap_type;

    // Passes each stored column to ar.Visit as a Field holding the column name and the member, in
    // one chain, so each Visit must return something that offers Visit again. The chain fixes the
    // column order, which is not declaration order: ky_account_id is declared first but visited
    // second to last.
    template <class Ar>
    void VisitFields(Ar& ar) {
        using Money = DbNumeric<20, 2>;
        // All money columns share the Money alias, so their column type changes in one place; the
        // two trading days use DbDate, timestamp uses DbDateTime, and the rest go to Field with no
        // column type named.
        ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("snap_type", snap_type))
            .Visit(Field("user_key", user_key))
            .Visit(Field("investor_id", investor_id))
            .Visit(Field("currency", currency))
            .Visit(Field<Money>("pre_balance", pre_balance))
            .Visit(Field<Money>("deposit", deposit))
            .Visit(Field<Money>("withdraw", withdraw))
            .Visit(Field<Money>("close_profit", close_profit))
            .Visit(Field<Money>("commission", commission))
            .Visit(Field<Money>("option_exec_commission", option_exec_commission))
            .Visit(Field<Money>("adjust_commission", adjust_commission))
            .Visit(Field<Money>("premium", premium))
            .Visit(Field<Money>("position_profit", position_profit))
            .Visit(Field<Money>("option_exec_profit", option_exec_profit))
            .Visit(Field<Money>("float_profit", float_profit))
            .Visit(Field<Money>("client_equity", client_equity))
            .Visit(Field<Money>("balance", balance))
            .Visit(Field<Money>("margin", margin))
            .Visit(Field<Money>("frozen_margin", frozen_margin))
            .Visit(Field<Money>("frozen_commission", frozen_commission))
            .Visit(Field<Money>("frozen_premium", frozen_premium))
            .Visit(Field<Money>("available", available))
            .Visit(Field<Money>("delivery_payment", delivery_payment))
            .Visit(Field<DbDate>("delivery_settle_trading_day", delivery_settle_trading_day))
            .Visit(Field<Money>("delivery_commission", delivery_commission))
            .Visit(Field<Money>("delivery_margin", delivery_margin))
            .Visit(Field<Money>("delivery_profit", delivery_profit))
            .Visit(Field("risk_ratio", risk_ratio))
            .Visit(Field("ref_risk_ratio", ref_risk_ratio))
            .Visit(Field<Money>("option_market_value", option_market_value))
            .Visit(Field<Money>("option_buy_market_value", option_buy_market_value))
            .Visit(Field<Money>("option_sell_market_value", option_sell_market_value))
            .Visit(Field("is_real_account", is_real_account))
            .Visit(Field("ky_account_id", ky_account_id))
            .Visit(Field("tags", tags));
    }
};

// A position snapshot; the same layout serves the positions under delivery.
struct PositionColumns : kelplib::future::SubPosition {
    int64_t id = -1;
    // From here to net_weight no member has a default initializer; the numbers and the two bools
    // among them hold indeterminate values in a default-initialised record until assigned.
    int32_t trading_day;
    int64_t timestamp;
    SnapType snap_type;
    std::string user_key;
    std::string investor_id;
    std::string exchange_id;
    std::string instrument_id;
    // close_price is visited as a plain double, while snap_price goes through the Price column
    // type.
    double close_price;
    double snap_price;
    int64_t ky_account_id;
    int32_t price_decs;
    std::string product_id;
    int32_t volume_multiple;
    int32_t volume;
    int64_t weight;
    int64_t weight_yesterday;
    int64_t weight_today;
    int64_t weight_his;
    int32_t net_volume;
    bool is_real_account;
    bool doing_delivery;
    int64_t net_weight;
    std::set<std::string> tags;

    // Prices (snap_price, open_price, position_price) use the Price alias and money columns the
    // Money alias. his_position_details, today_position_details, hedge_type, direction and
    // volume_today are not declared here; they come from kelplib::future::SubPosition.
    template <class Ar>
    void VisitFields(Ar& ar) {
        using Price = DbNumeric<20, 4>;
        using Money = DbNumeric<20, 2>;
        ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("snap_type", snap_type))
            .Visit(Field("user_key", user_key))
            .Visit(Field("investor_id", investor_id))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field<Price>("snap_price", snap_price))
            .Visit(Field("hedge_type", hedge_type))
            .Visit(Field("direction", direction))
            .Visit(Field("volume_yesterday", volume_yesterday))
            .Visit(Field("volume_today", volume_today))
            .Visit(Field("volume_his", volume_his))
            .Visit(Field("volume_comb", volume_comb))
            .Visit(Field("volume_today_frozen", volume_today_frozen))
            .Visit(Field("volume_his_frozen", volume_his_frozen))
            .Visit(Field<Price>("open_price", open_price))
            .Visit(Field<Money>("float_profit", float_profit))
            .Visit(Field<Price>("position_price", position_price))
            .Visit(Field<Money>("position_profit", position_profit))
            .Visit(Field<Money>("close_profit", close_profit))
            .Visit(Field<Money>("close_profit_by_open", close_profit_by_open))
            .Visit(Field<Money>("margin", margin))
            .Visit(Field<Money>("market_value", market_value))
            .Visit(Field<Money>("commission", commission))
            .Visit(Field<Money>("premium", premium))
            .Visit(Field("ky_account_id", ky_account_id))
            .Visit(Field("price_decs", price_decs))
            .Visit(Field("product_id", product_id))
            .Visit(Field("volume_multiple", volume_multiple))
            .Visit(Field("volume", volume))
            .Visit(Field("close_price", close_price))
            .Visit(Field("weight", weight))
            .Visit(Field("weight_yesterday", weight_yesterday))
            .Visit(Field("weight_today", weight_today))
            .Visit(Field("weight_his", weight_his))
            .Visit(Field("net_volume", net_volume))
            .Visit(Field("is_real_account", is_real_account))
            .Visit(Field("doing_delivery", doing_delivery))
            .Visit(Field("net_weight", net_weight))
            .Visit(Field("his_position_details", his_position_details))
            .Visit(Field("today_position_details", today_position_details))
            .Visit(Field("tags", tags));
    }
};

// Stored under the PositionSnap table. It adds nothing but its table_name, so its columns and
// their order are exactly those of PositionColumns.
struct PositionSnap : PositionColumns {
    static const char* const table_name;
};

// Same columns as PositionSnap, stored under the PositionDeliveryDetail table instead; a change to
// PositionColumns changes both tables.
struct PositionDeliveryDetail : PositionColumns {
    static const char* const table_name;
};

// The position details of one user_key and symbol, in a map keyed by text. Each detail is held
// through a shared_ptr, so copying this record copies the pointers and both copies share the same
// SubPosition objects.
struct PositionDetailInfo {
    static const char* const table_name;

    // An int32_t here, where the other records use int64_t; -1 until assigned and not visited.
    int32_t id = -1;
    std::string user_key;
    std::string symbol;
    std::map<std::string, std::shared_ptr<kelplib::future::SubPosition>> position_details;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("user_key", user_key))
            .Visit(Field("symbol", symbol))
            .Visit(Field("position_details", position_details));
    }
};

// category_chinese is a vector, so unlike the tags sets it keeps its entries in the order given
// and keeps repeated ones.
struct InstrumentSnap {
    static const char* const table_name;

    int64_t id = -1;
    std::string product_id;
    std::vector<std::string> category_chinese;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("product_id", product_id)).Visit(Field("category_chinese", category_chinese));
    }
};

// Enumerators take the values 0 to 5 in the order declared: inserting one or moving one changes
// the number of every state after it.
enum class FrontCoreState : int32_t { Idle, Starting, Running, Settling, Settled, Stopped };

// Pairs a trading day with the front core's state, stored under the FrontCoreStatus table.
struct FrontCoreStatus {
    static const char* const table_name;

    int64_t id = -1;
    int32_t trading_day;
    FrontCoreState status;

    template <class Ar>
    void VisitFields(Ar& ar) {
        // trading_day is visited with no column type named, unlike the DbDate used for trading_day
        // in the snapshot records.
        ar.Visit(Field("trading_day", trading_day)).Visit(Field("status", status));
    }
};
