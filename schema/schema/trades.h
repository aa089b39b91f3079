// Stored trades and closed round trips. The trade tables share one record layout; the abnormal
// trade log adds the unit that reported the trade and keeps it where the others keep the tags.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "database/record.h"
#include "kelplib/records.h"

// Future through Index take 0 to 4 by declaration order.
enum class InsClass : int32_t { Future, Option, Combination, Spot, Index };

// Members such as user_key, order_id, price and direction that VisitTradeFields visits come from
// kelplib::future::TradeBase. Several members here are never visited: front_user_key,
// front_order_id, trade_origin, premium, margin, turnover, close_profit_by_open, open_price,
// position_price, frozen_margin, frozen_commission, remark and id.
struct TradeColumns : kelplib::future::TradeBase {
    std::string front_user_key;
    std::string front_order_id;
    int64_t ky_account_id = -1;
    int32_t price_decs;
    std::string product_id;
    InsClass ins_class;
    int32_t volume_multiple;
    bool is_real_account = false;
    uint8_t trade_origin = 0;
    double premium = 0.0;
    double margin = 0.0;
    double turnover = 0.0;
    double close_profit_by_open = 0.0;
    double open_price = 0.0;
    double position_price = 0.0;
    double frozen_margin = 0.0;
    double frozen_commission = 0.0;
    // Visited only by TradeRecord, after weight; AbnormalTradeLog leaves it out.
    std::set<std::string> tags;
    int64_t id = -1;
    // trading_day, timestamp, weight, close_profit, price_decs, ins_class and volume_multiple have
    // no initializers.
    int32_t trading_day;
    int64_t timestamp;
    int64_t weight;
    // Declared in this struct and visited with DbNumeric<20, 2>, like commission, while price uses
    // DbNumeric<20, 4>.
    double close_profit;
    std::string remark;

protected:
    // The columns every trade table has, up to and including "weight".
    template <class Ar>
    decltype(auto) VisitTradeFields(Ar& ar) {
        // Returns the Visit chain so each table can append its last column: tags for TradeRecord,
        // unit_id for AbnormalTradeLog.
        return ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("user_key", user_key))
            .Visit(Field("investor_id", investor_id))
            .Visit(Field("user_id", user_id))
            .Visit(Field("exchange_trade_id", exchange_trade_id))
            .Visit(Field("exchange_order_id", exchange_order_id))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field("order_id", order_id))
            .Visit(Field("volume", volume))
            .Visit(Field<DbNumeric<20, 4>>("price", price))
            .Visit(Field<DbDateTime>("trade_date_time", trade_date_time))
            .Visit(Field<DbNumeric<20, 2>>("commission", commission))
            .Visit(Field<DbNumeric<20, 2>>("close_profit", close_profit))
            .Visit(Field("hedge_flag", hedge_flag))
            .Visit(Field("direction", direction))
            .Visit(Field("offset", offset))
            .Visit(Field("ky_account_id", ky_account_id))
            .Visit(Field("price_decs", price_decs))
            .Visit(Field("product_id", product_id))
            .Visit(Field("index", index))
            .Visit(Field("ins_class", ins_class))
            .Visit(Field("volume_multiple", volume_multiple))
            .Visit(Field("is_real_account", is_real_account))
            .Visit(Field("weight", weight));
    }
};

// Has no table_name. Trade and TradeLog inherit it unchanged, so both tables have the same columns
// and differ only in their table_name.
struct TradeRecord : TradeColumns {
    template <class Ar>
    void VisitFields(Ar& ar) {
        VisitTradeFields(ar).Visit(Field("tags", tags));
    }
};

struct Trade : TradeRecord {
    static const char* const table_name;
};

struct TradeLog : TradeRecord {
    static const char* const table_name;
};

// Derives straight from TradeColumns, so none of TradeRecord's column list is reused; unit_id has
// no initializer.
struct AbnormalTradeLog : TradeColumns {
    static const char* const table_name;

    int64_t unit_id;

    template <class Ar>
    void VisitFields(Ar& ar) {
        VisitTradeFields(ar).Visit(Field("unit_id", unit_id));
    }
};

// Holds open_ and close_ columns side by side: day, timestamp, exchange order id, trade id and
// price for each. Unlike the trade tables, the price and profit columns are visited as plain
// doubles with no DbNumeric mapping.
struct CloseLog {
    static const char* const table_name;

    std::string user_key;
    std::string investor_id;
    std::string user_id;
    // Of all members, only id has an initializer; a default-constructed CloseLog holds
    // indeterminate values until each one is assigned.
    int64_t ky_account_id;
    std::string exchange_id;
    std::string instrument_id;
    std::string product_id;
    kelplib::future::OffsetFlag offset;
    kelplib::future::Direction direction;
    kelplib::future::HedgeFlag hedge_type;
    int32_t price_decs;
    int32_t volume;
    int32_t volume_multiple;
    int64_t weight;
    int32_t open_trading_day;
    int64_t open_timestamp;
    std::string open_exchange_order_id;
    std::string open_exchange_trade_id;
    double open_price;
    int32_t close_trading_day;
    int64_t close_timestamp;
    std::string close_exchange_order_id;
    std::string close_exchange_trade_id;
    double close_price;
    double close_profit;
    double close_profit_by_open;
    bool is_real_account;
    // A std::set, so repeated tags collapse and are visited in sorted order; id after it is not
    // visited.
    std::set<std::string> tags;
    int64_t id = -1;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("user_key", user_key))
            .Visit(Field("investor_id", investor_id))
            .Visit(Field("user_id", user_id))
            .Visit(Field("ky_account_id", ky_account_id))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field("product_id", product_id))
            .Visit(Field("offset", offset))
            .Visit(Field("direction", direction))
            .Visit(Field("hedge_type", hedge_type))
            .Visit(Field("price_decs", price_decs))
            .Visit(Field("volume", volume))
            .Visit(Field("volume_multiple", volume_multiple))
            .Visit(Field("weight", weight))
            .Visit(Field<DbDate>("open_trading_day", open_trading_day))
            .Visit(Field<DbDateTime>("open_timestamp", open_timestamp))
            .Visit(Field("open_exchange_order_id", open_exchange_order_id))
            .Visit(Field("open_exchange_trade_id", open_exchange_trade_id))
            .Visit(Field("open_price", open_price))
            .Visit(Field<DbDate>("close_trading_day", close_trading_day))
            .Visit(Field<DbDateTime>("close_timestamp", close_timestamp))
            .Visit(Field("close_exchange_order_id", close_exchange_order_id))
            .Visit(Field("close_exchange_trade_id", close_exchange_trade_id))
            .Visit(Field("close_price", close_price))
            .Visit(Field("close_profit", close_profit))
            .Visit(Field("close_profit_by_open", close_profit_by_open))
            .Visit(Field("is_real_account", is_real_account))
            .Visit(Field("tags", tags));
    }
};
