// Stored orders and exec orders. The live table and its log table share one record layout and
// one field list; they differ only in the table they go to.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "database/record.h"
#include "kelplib/records.h"

// The record layout of the Order and OrderLog tables. Members that VisitFields names but this
// struct does not declare, such as order_id and limit_price, come from kelplib::future::OrderBase.
struct OrderColumns : kelplib::future::OrderBase {
    std::string front_user_key;
    std::string front_order_id;
    int64_t ky_account_id = -1;
    // price_decs and volume_multiple have no default initializer, and neither do trading_day
    // through volume_trade below: set them before the record is visited unless it was
    // value-initialised.
    int32_t price_decs;
    std::string product_id;
    int32_t volume_multiple;
    bool is_real_account = false;
    // A set: each trade key is held once, in sorted order.
    std::set<std::string> trade_key_set;
    uint8_t order_origin = 0;
    std::string local_order_seq;
    std::set<std::string> tags;
    // -1 until assigned; VisitFields does not pass it, as with id in the other records.
    int64_t id = -1;
    int32_t trading_day;
    int64_t timestamp;
    int64_t weight_origin;
    int64_t weight_left;
    int64_t weight_trade;
    int32_t volume_trade;

    template <class Ar>
    void VisitFields(Ar& ar) {
        // The chain fixes the column order. limit_price is the only column given a numeric type,
        // and trade_price is visited without one; the three times (timestamp, insert_date_time,
        // last_trade_date_time) use DbDateTime and trading_day DbDate.
        ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("user_key", user_key))
            .Visit(Field("investor_id", investor_id))
            .Visit(Field("user_id", user_id))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field("is_swap_order", is_swap_order))
            .Visit(Field("order_id", order_id))
            .Visit(Field("local_order_seq", local_order_seq))
            .Visit(Field<DbNumeric<20, 4>>("limit_price", limit_price))
            .Visit(Field("volume_orign", volume_orign))
            .Visit(Field("volume_left", volume_left))
            .Visit(Field("min_volume", min_volume))
            .Visit(Field("exchange_order_id", exchange_order_id))
            .Visit(Field<DbDateTime>("insert_date_time", insert_date_time))
            .Visit(Field<DbDateTime>("last_trade_date_time", last_trade_date_time))
            .Visit(Field("status_msg", status_msg))
            .Visit(Field("status", status))
            .Visit(Field("hedge_flag", hedge_flag))
            .Visit(Field("direction", direction))
            .Visit(Field("offset", offset))
            .Visit(Field("price_type", price_type))
            .Visit(Field("volume_condition", volume_condition))
            .Visit(Field("time_condition", time_condition))
            .Visit(Field("force_close_reason", force_close_reason))
            .Visit(Field("ky_account_id", ky_account_id))
            .Visit(Field("index", index))
            .Visit(Field("price_decs", price_decs))
            .Visit(Field("product_id", product_id))
            .Visit(Field("volume_multiple", volume_multiple))
            .Visit(Field("weight_origin", weight_origin))
            .Visit(Field("is_real_account", is_real_account))
            .Visit(Field("weight_trade", weight_trade))
            .Visit(Field("weight_left", weight_left))
            .Visit(Field("volume_trade", volume_trade))
            .Visit(Field("trade_price", trade_price))
            .Visit(Field("trade_total_volume", trade_total_volume))
            .Visit(Field("memo", memo))
            .Visit(Field("trade_key_set", trade_key_set))
            .Visit(Field("tags", tags));
    }
};

// Stored under the Order table; it adds only its table_name, so it shares every column with
// OrderLog.
struct Order : OrderColumns {
    static const char* const table_name;
};

// Stored under the OrderLog table, with the same columns and column order as Order.
struct OrderLog : OrderColumns {
    static const char* const table_name;
};

// The record layout of the ExecOrder and ExecOrderLog tables. Its base,
// kelplib::future::ExecOrder, is named in full because the record ExecOrder below is a different,
// global type.
struct ExecOrderColumns : kelplib::future::ExecOrder {
    std::string front_user_key;
    int64_t back_account_id = -1;
    // -1 until assigned and not visited; trading_day and timestamp below have no default
    // initializer.
    int64_t id = -1;
    int32_t trading_day;
    int64_t timestamp;

    template <class Ar>
    void VisitFields(Ar& ar) {
        // Visited in this order; insert_date_time and cancel_time use DbDateTime like timestamp,
        // and the remaining base members go in with no column type named.
        ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("investor_id", investor_id))
            .Visit(Field("user_key", user_key))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field("exec_order_id", exec_order_id))
            .Visit(Field("exchange_exec_order_sysid", exchange_exec_order_sysid))
            .Visit(Field("volume", volume))
            .Visit(Field("direction", direction))
            .Visit(Field("offsetflag", offsetflag))
            .Visit(Field("hedge_flag", hedge_flag))
            .Visit(Field("exec_action_type", exec_action_type))
            .Visit(Field("exec_close_flag", exec_close_flag))
            .Visit(Field("exec_result", exec_result))
            .Visit(Field<DbDateTime>("insert_date_time", insert_date_time))
            .Visit(Field<DbDateTime>("cancel_time", cancel_time))
            .Visit(Field("status_msg", status_msg));
    }
};

// Stored under the ExecOrder table; the same columns go to ExecOrderLog.
struct ExecOrder : ExecOrderColumns {
    static const char* const table_name;
};

struct ExecOrderLog : ExecOrderColumns {
    static const char* const table_name;
};
