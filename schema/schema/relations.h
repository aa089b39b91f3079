// Order memos, user tags, and the relations between the keys an order has at the front and the
// keys it gets at the back end it is routed to.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "database/record.h"
#include "kelplib/records.h"

struct DbKyMemo : kelplib::extension::MemoDb {
    static const char* const table_name;

    int64_t id = -1;
    int32_t trading_day;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field("user_key", user_key))
            .Visit(Field("order_id", order_id))
            .Visit(Field("memo", memo));
    }
};

struct DbTag {
    static const char* const table_name;

    int64_t id = -1;
    int32_t trading_day;
    std::string user_key;
    std::set<std::string> tags;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<DbDate>("trading_day", trading_day))
            .Visit(Field("user_key", user_key))
            .Visit(Field("tags", tags));
    }
};

// An order (or exec order) placed by a proxied front user, and the user key and order id it was
// placed under at the back.
struct ProxyKeyRelationColumns {
    int64_t id = -1;
    int32_t trading_day;
    std::string front_user_key;
    std::string front_order_id;
    std::string back_user_key;
    std::string back_order_id;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("trading_day", trading_day))
            .Visit(Field("front_user_key", front_user_key))
            .Visit(Field("front_order_id", front_order_id))
            .Visit(Field("back_user_key", back_user_key))
            .Visit(Field("back_order_id", back_order_id));
    }
};

struct ProxyOrderKeyRelation : ProxyKeyRelationColumns {
    static const char* const table_name;
};

struct ProxyExecOrderKeyRelation : ProxyKeyRelationColumns {
    static const char* const table_name;
};

// A front order id and the real back account and order id that carry it.
struct RealKeyRelationColumns {
    int64_t id = -1;
    int32_t trading_day;
    int64_t back_account_id;
    std::string front_order_id;
    std::string back_order_id;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("trading_day", trading_day))
            .Visit(Field("back_account_id", back_account_id))
            .Visit(Field("front_order_id", front_order_id))
            .Visit(Field("back_order_id", back_order_id));
    }
};

struct RealOrderKeyRelation : RealKeyRelationColumns {
    static const char* const table_name;
};

struct RealExecOrderKeyRelation : RealKeyRelationColumns {
    static const char* const table_name;
};
