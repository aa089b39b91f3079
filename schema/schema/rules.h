// Risk-control and self-trade rules, rate limits, group and system configuration, chat channels
// and their messages.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/record.h"

// What a risk-control rule does when it fires.
struct RiskControlActions {
    // Carries no initializers of its own; RiskControlRule value-initializes it with {}, so there
    // every action starts false.
    bool reject_order;
    bool cancel_orders;
    bool close_positions;
    bool disable_trading;
    bool notify;
};

// id is not among the visited fields, so VisitFields neither reads nor writes it, and a
// default-constructed rule keeps -1 there.
struct RiskControlRule {
    static const char* const table_name;

    int64_t id = -1;
    std::string name;
    // Has no initializer, unlike the other numeric members, so a default-constructed rule holds an
    // indeterminate value here until it is assigned.
    int64_t group_id;
    int32_t mode = 0;
    int32_t when = -1;
    std::string expression;
    std::vector<std::string> expression_variables;
    std::vector<std::any> variable_value;
    std::string details;
    std::vector<std::string> scope;
    std::string check_time = "INVALID";
    // Visited as one column through DbJson, since RiskControlActions declares no VisitFields of
    // its own.
    RiskControlActions actions{};
    bool enable = true;
    int32_t version = 0;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("name", name))
            .Visit(Field("group_id", group_id))
            .Visit(Field("mode", mode))
            .Visit(Field("when", when))
            .Visit(Field("expression", expression))
            .Visit(Field("expression_variables", expression_variables))
            .Visit(Field("variable_value", variable_value))
            .Visit(Field("details", details))
            .Visit(Field("scope", scope))
            .Visit(Field("check_time", check_time))
            .Visit(Field<DbJson<RiskControlActions>>("actions", actions))
            .Visit(Field("enable", enable))
            .Visit(Field("version", version));
    }
};

// proxy_on and backend_group_on have no initializers, so both are indeterminate in a
// default-constructed rule until assigned; id stays outside the visited fields.
struct SelfTradeRule {
    static const char* const table_name;

    int64_t id = -1;
    bool proxy_on;
    bool backend_group_on;
    // Ordered by key; a repeated key keeps one entry.
    std::map<std::string, std::string> backend_rule_map;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("proxy_on", proxy_on))
            .Visit(Field("backend_group_on", backend_group_on))
            .Visit(Field("backend_rule_map", backend_rule_map));
    }
};

// The request kinds a rate limit applies to.
enum class RateLimitInterface : int32_t { InsertOrder, CancelOrder, Query, Login };

// Has no id member: rate limits are only ever loaded as a whole.
struct RateLimit {
    static const char* const table_name;

    // Visited as the enum itself; InsertOrder through Login take 0 to 3 by declaration order.
    RateLimitInterface interface;
    int32_t rate;
    int32_t refill_rate;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("interface", interface))
            .Visit(Field("rate", rate))
            .Visit(Field("refill_rate", refill_rate));
    }
};

// One rate limit parsed out of a group's configuration text.
struct RateConfigEntry {
    // Has no table_name or VisitFields, so entries are never visited as columns on their own;
    // RateConfig holds them in its two vectors.
    int64_t interface_id;
    int64_t rate;
    int64_t refill_rate;
    std::string name;
    int64_t burst;
};

// VisitFields covers group_id and config alone, leaving id out as the other tables here do.
struct RateConfig {
    static const char* const table_name;

    int64_t id = -1;
    int64_t group_id;
    std::string config;
    // Parsed from `config` when loaded; not stored.
    std::vector<RateConfigEntry> order_limits;
    std::vector<RateConfigEntry> query_limits;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("group_id", group_id)).Visit(Field("config", config));
    }
};

// Every member starts at -1, and id is left out of VisitFields.
struct TradeModeConfig {
    static const char* const table_name;

    int64_t id = -1;
    int64_t group_id = -1;
    int32_t mode = -1;
    int64_t backend_id = -1;
    int64_t server_id = -1;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("group_id", group_id))
            .Visit(Field("mode", mode))
            .Visit(Field("backend_id", backend_id))
            .Visit(Field("server_id", server_id));
    }
};

// A key-value row with a description; all three strings start empty and id is left out of
// VisitFields.
struct SysConfig {
    static const char* const table_name;

    int64_t id = -1;
    std::string config_key;
    std::string config_value;
    std::string config_desc;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("config_key", config_key))
            .Visit(Field("config_value", config_value))
            .Visit(Field("config_desc", config_desc));
    }
};

struct Channel {
    static const char* const table_name;

    int64_t id = -1;
    std::string owner;
    std::string title;
    std::string type = "channel";
    // A std::set, so a member added twice is kept once and members are visited in sorted order.
    std::set<std::string> members;
    // The newest message seen on the channel; kept in memory only.
    int64_t last_message_id = -1;
    bool deleted = false;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("owner", owner))
            .Visit(Field("title", title))
            .Visit(Field("type", type))
            .Visit(Field("members", members))
            .Visit(Field("deleted", deleted));
    }
};

// The body of a message: text, an optional attachment and a reply reference.
struct MessageContent {
    // format and edited_at have no initializers; file_size starts at 0 and reply_to_id at -1.
    int64_t format;
    std::string text;
    int64_t edited_at;
    std::string file_name;
    std::string file_url;
    std::string mime_type;
    int64_t file_size = 0;
    int64_t reply_to_id = -1;
    std::string mention;
    // Like RiskControlRule's variable_value, a list of std::any values; here it is carried inside
    // Message's DbJson content column.
    std::vector<std::any> extras;
};

// The whole MessageContent is visited as the single content column through DbJson; id is not
// visited.
struct Message {
    static const char* const table_name;

    int64_t id = -1;
    std::string type = "TEXT";
    MessageContent content;
    // Delivery state kept in memory only.
    int32_t send_attempts = 0;
    // pinned and local_seq, like send_attempts, are absent from VisitFields.
    bool pinned = false;
    int64_t local_seq = -1;
    int64_t channel_id = -1;
    int64_t sender_user_id = -1;
    std::string sender_alias;
    std::string sender_user_name;
    int64_t create_date_time = -1;
    // A std::set: a member marked as a reader twice is kept once.
    std::set<std::string> read_members;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("type", type))
            .Visit(Field<DbJson<MessageContent>>("content", content))
            .Visit(Field("channel_id", channel_id))
            .Visit(Field("sender_user_id", sender_user_id))
            .Visit(Field("sender_alias", sender_alias))
            .Visit(Field("sender_user_name", sender_user_name))
            .Visit(Field("create_date_time", create_date_time))
            .Visit(Field("read_members", read_members));
    }
};
