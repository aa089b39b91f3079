// Base records shared by the trading services: orders, trades, exec orders, account funds,
// positions and order memos. Plain structures; the server derives its stored records from them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelplib {

// Free-form notes attached to an order, key to text.
using Memo = std::map<std::string, std::string>;

namespace future {

// Like every enum in this header, its enumerators take consecutive values from 0 in the order
// listed, so Buy casts to 0 and Sell to 1. Reordering or inserting enumerators changes the integer
// each one casts to.
enum class Direction : uint8_t { Buy, Sell };

// One byte wide. Open casts to 0 and is the default offset of OrderBase and TradeBase, while
// ExecOrder starts at Close, which casts to 1.
enum class OffsetFlag : uint8_t { Open, Close, CloseToday, CloseYesterday, ForceClose };

enum class HedgeFlag : uint8_t { Speculation, Arbitrage, Hedge, MarketMaker };

// Unknown casts to 0 and is the status of a default-constructed OrderBase. AllTraded casts to 4
// and Rejected to 6.
enum class OrderStatus : uint8_t { Unknown, Inserting, Alive, PartTraded, AllTraded, Canceled, Rejected };

enum class PriceType : uint8_t { Limit, Market, Best, FiveLevel };

// Four bytes wide, as the exchange interfaces carry it.
enum class VolumeCondition : int32_t { Any, Min, All };

// GFD casts to 2 and is OrderBase's default time_condition.
enum class TimeCondition : uint8_t { IOC, GFS, GFD, GTD, GTC, GFA };

enum class ExecActionType : uint8_t { Exec, Abandon };

enum class ExecCloseFlag : uint8_t { AutoClose, NotToClose };

// NoExec casts to 0 and is ExecOrder's starting exec_result.
enum class ExecResult : uint8_t { NoExec, Canceled, Success, Failed };

// The constructor and destructor are only declared here and are defaulted in records.cpp, so code
// that uses this type must link that file. A default OrderBase has empty strings and memo, zero
// numbers and the enum defaults set below.
struct OrderBase {
    OrderBase();
    ~OrderBase();

    std::string user_key;
    std::string investor_id;
    std::string user_id;
    std::string exchange_id;
    std::string instrument_id;
    std::string order_id;
    std::string exchange_order_id;
    OrderStatus status = OrderStatus::Unknown;
    HedgeFlag hedge_flag = HedgeFlag::Speculation;
    Direction direction = Direction::Buy;
    OffsetFlag offset = OffsetFlag::Open;
    PriceType price_type = PriceType::Limit;
    TimeCondition time_condition = TimeCondition::GFD;
    bool is_swap_order = false;
    VolumeCondition volume_condition = VolumeCondition::Any;
    double limit_price = 0.0;
    int32_t volume_orign = 0;
    int32_t volume_left = 0;
    int32_t min_volume = 0;
    int32_t index = 0;
    int64_t insert_date_time = 0;
    int64_t last_trade_date_time = 0;
    double trade_price = 0.0;
    int32_t trade_total_volume = 0;
    std::string status_msg;
    std::string force_close_reason;
    // A std::map keeps its entries sorted by key and holds each key at most once.
    Memo memo;
};

// Like OrderBase, its constructor and destructor are defaulted out of line. A default trade has
// volume and index 0 and zero price, commission and time.
struct TradeBase {
    TradeBase();
    ~TradeBase();

    std::string user_key;
    std::string investor_id;
    std::string user_id;
    std::string exchange_id;
    std::string instrument_id;
    std::string order_id;
    std::string exchange_order_id;
    std::string exchange_trade_id;
    HedgeFlag hedge_flag = HedgeFlag::Speculation;
    Direction direction = Direction::Buy;
    OffsetFlag offset = OffsetFlag::Open;
    int32_t volume = 0;
    int32_t index = 0;
    double price = 0.0;
    double commission = 0.0;
    int64_t trade_date_time = 0;
};

// Compared with OrderBase, this type has no user_id, and its offset field is named offsetflag and
// starts at Close rather than Open.
struct ExecOrder {
    ExecOrder();
    ~ExecOrder();

    std::string user_key;
    std::string investor_id;
    std::string exchange_id;
    std::string instrument_id;
    std::string exchange_exec_order_sysid;
    std::string exec_order_id;
    int32_t volume = 0;
    Direction direction = Direction::Buy;
    OffsetFlag offsetflag = OffsetFlag::Close;
    HedgeFlag hedge_flag = HedgeFlag::Speculation;
    ExecActionType exec_action_type = ExecActionType::Exec;
    ExecCloseFlag exec_close_flag = ExecCloseFlag::AutoClose;
    ExecResult exec_result = ExecResult::NoExec;
    int64_t insert_date_time = 0;
    int64_t cancel_time = 0;
    std::string status_msg;
};

// Funds of one account. Only the constructor lives in the library; destruction is the
// compiler's own.
struct AccountBase {
    // All twenty double fields start at 0.0, so a default-constructed record shows zero for every
    // figure.
    AccountBase();

    std::string user_key;
    std::string investor_id;
    std::string currency;
    double pre_balance = 0.0;
    double deposit = 0.0;
    double withdraw = 0.0;
    double close_profit = 0.0;
    double commission = 0.0;
    double premium = 0.0;
    double position_profit = 0.0;
    double float_profit = 0.0;
    double client_equity = 0.0;
    double balance = 0.0;
    double margin = 0.0;
    double frozen_margin = 0.0;
    double frozen_commission = 0.0;
    double frozen_premium = 0.0;
    double available = 0.0;
    double risk_ratio = 0.0;
    double ref_risk_ratio = 0.0;
    double option_market_value = 0.0;
    double option_buy_market_value = 0.0;
    double option_sell_market_value = 0.0;
};

// One opening trade still held in a position.
struct PositionDetail {
    // This type declares no constructor, so it stays an aggregate and can be brace-initialised in
    // member order: open_trading_day, open_date_time, exchange_trade_id, open_price, volume.
    int32_t open_trading_day = 0;
    int64_t open_date_time = 0;
    std::string exchange_trade_id;
    double open_price = 0.0;
    int32_t volume = 0;
};

// One side (direction and hedge type) of a position in one instrument.
struct SubPosition {
    // The constructor and destructor are defaulted in records.cpp, as for OrderBase.
    SubPosition();
    ~SubPosition();

    Direction direction = Direction::Buy;
    // This field holds a HedgeFlag, although the other records name such a field hedge_flag.
    HedgeFlag hedge_type = HedgeFlag::Speculation;
    int32_t volume_yesterday = 0;
    int32_t volume_today = 0;
    int32_t volume_his = 0;
    int32_t volume_comb = 0;
    int32_t volume_today_frozen = 0;
    int32_t volume_his_frozen = 0;
    double open_price = 0.0;
    double float_profit = 0.0;
    double position_price = 0.0;
    double position_profit = 0.0;
    double close_profit = 0.0;
    double close_profit_by_open = 0.0;
    double margin = 0.0;
    double market_value = 0.0;
    double commission = 0.0;
    double premium = 0.0;
    // Both detail lists start empty. The type itself does not tie the volumes in these lists to
    // volume_his or volume_today.
    std::vector<PositionDetail> his_position_details;
    std::vector<PositionDetail> today_position_details;
};

}  // namespace future

namespace extension {

// The memo of one order of one user.
struct MemoDb {
    // Pairs a memo with a user_key and order_id. The memo is held by value, separate from any
    // OrderBase::memo, and starts empty.
    MemoDb();
    ~MemoDb();

    std::string user_key;
    std::string order_id;
    Memo memo;
};

}  // namespace extension

}  // namespace kelplib
