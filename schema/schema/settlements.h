// Option exercise statements, deliveries, daily settlements and fund transfers.
#pragma once

#include <cstdint>
#include <string>

#include "database/record.h"
#include "kelplib/records.h"

// Holds the columns two statement tables share. It has no table_name, and its visit method is
// protected, so the derived tables call it. id stays outside the visited fields.
struct ExerciseStatementColumns {
    int64_t id = -1;
    int64_t timestamp;
    int32_t trading_day;
    std::string user_key;
    std::string exchange_id;
    std::string product_id;
    std::string instrument_id;
    kelplib::future::Direction direction;
    kelplib::future::HedgeFlag hedge_type;
    bool is_exercise;
    int32_t volume;
    double price;
    double amount;
    double profit;
    double commission;
    std::string mark;

protected:
    // Returns whatever the Visit chain returns, so a derived table can append columns after mark.
    // The column order follows this chain, not member order: trading_day comes first and timestamp
    // third.
    template <class Ar>
    decltype(auto) VisitStatementFields(Ar& ar) {
        using Amount = DbNumeric<20, 4>;
        return ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field("user_key", user_key))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("product_id", product_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field("direction", direction))
            .Visit(Field("is_exercise", is_exercise))
            .Visit(Field("volume", volume))
            .Visit(Field("hedge_type", hedge_type))
            .Visit(Field<Amount>("price", price))
            .Visit(Field<Amount>("amount", amount))
            .Visit(Field<Amount>("profit", profit))
            .Visit(Field<Amount>("commission", commission))
            .Visit(Field("mark", mark));
    }
};

// Stores exactly the shared statement columns.
struct ExerciseStatement : ExerciseStatementColumns {
    static const char* const table_name;

    template <class Ar>
    void VisitFields(Ar& ar) {
        VisitStatementFields(ar);
    }
};

// A statement that came back from a unit in a state the server did not expect.
struct AbnormalExerciseStatement : ExerciseStatementColumns {
    static const char* const table_name;

    // No initializer; it is visited last, after mark.
    int64_t unit_id;

    template <class Ar>
    void VisitFields(Ar& ar) {
        VisitStatementFields(ar).Visit(Field("unit_id", unit_id));
    }
};

// id is the last member and is not visited. group_id is visited between volume and price, apart
// from the money columns that share the Amount mapping.
struct DeliveryLog {
    static const char* const table_name;

    std::string user_key;
    int32_t delivery_day;
    int32_t trading_day;
    int64_t timestamp;
    std::string exchange_id;
    std::string instrument_id;
    kelplib::future::Direction direction;
    // volume and every money column start at zero, but delivery_day, trading_day, timestamp and
    // direction have no initializers.
    int64_t volume = 0;
    double price = 0.0;
    double amount = 0.0;
    double commission = 0.0;
    double margin = 0.0;
    double profit = 0.0;
    int32_t group_id = 0;
    int64_t id = -1;

    template <class Ar>
    void VisitFields(Ar& ar) {
        using Amount = DbNumeric<20, 4>;
        ar.Visit(Field("user_key", user_key))
            .Visit(Field<DbDate>("delivery_day", delivery_day))
            .Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("exchange_id", exchange_id))
            .Visit(Field("instrument_id", instrument_id))
            .Visit(Field("direction", direction))
            .Visit(Field("volume", volume))
            .Visit(Field("group_id", group_id))
            .Visit(Field<Amount>("price", price))
            .Visit(Field<Amount>("amount", amount))
            .Visit(Field<Amount>("commission", commission))
            .Visit(Field<Amount>("margin", margin))
            .Visit(Field<Amount>("profit", profit));
    }
};

// Pending is 0, so Confirmed and Failed take 1 and 2 by declaration order.
enum class SettlementState : int32_t { Pending = 0, Confirmed, Failed };

struct Settlement {
    static const char* const table_name;

    // Visited here as a plain integer, without the DbDate mapping the statement and delivery
    // tables use.
    int32_t trading_day;
    std::string user_key;
    SettlementState state = SettlementState::Pending;
    std::string settlement;
    int64_t id = -1;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("trading_day", trading_day))
            .Visit(Field("user_key", user_key))
            .Visit(Field("state", state))
            .Visit(Field("settlement", settlement));
    }
};

// Deposit, Withdraw and Adjust take 0, 1 and 2 by declaration order.
enum class TransactionType : int32_t { Deposit, Withdraw, Adjust };

struct TransferRecord {
    static const char* const table_name;

    // date_time and amount are visited plainly, with no DbDateTime or DbNumeric mapping. None of
    // the members before id has an initializer.
    int64_t date_time;
    int32_t trading_day;
    int64_t trader_id;
    int64_t operator_id;
    TransactionType transaction_type;
    double amount;
    std::string description;
    int64_t id = -1;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("date_time", date_time))
            .Visit(Field("trading_day", trading_day))
            .Visit(Field("trader_id", trader_id))
            .Visit(Field("operator_id", operator_id))
            .Visit(Field("transaction_type", transaction_type))
            .Visit(Field("amount", amount))
            .Visit(Field("description", description));
    }
};
