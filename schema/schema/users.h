// Users, traders, back-end accounts, roles and groups, with the login records of users and
// traders. Ids of other rows ("group_id", "role_id", ...) are plain numbers: the tables declare
// no references.
#pragma once

#include <cstdint>
#include <string>

#include "database/record.h"

// group_id and role_id default to 1 and permission_mask to 0, so a default-constructed user
// carries those values; id is not visited.
struct User {
    static const char* const table_name;

    int64_t id = -1;
    std::string user_name;
    std::string password;
    std::string alias_name;
    int64_t group_id = 1;
    int64_t role_id = 1;
    int64_t permission_mask = 0;
    bool deleted = false;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("user_name", user_name))
            .Visit(Field("password", password))
            .Visit(Field("alias_name", alias_name))
            .Visit(Field("group_id", group_id))
            .Visit(Field("role_id", role_id))
            .Visit(Field("permission_mask", permission_mask))
            .Visit(Field("deleted", deleted));
    }
};

// Success through Locked take 0 to 4 by declaration order.
enum class LoginResult : int32_t { Success, UnknownUser, WrongPassword, Disabled, Locked };

struct UserLoginRecords {
    static const char* const table_name;

    int64_t id = -1;
    // A name string, not a User id; login_time and login_result have no initializers.
    std::string login_user;
    int64_t login_time;
    LoginResult login_result;
    std::string login_ip;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("login_user", login_user))
            .Visit(Field<DbDateTime>("login_time", login_time))
            .Visit(Field("login_result", login_result))
            .Visit(Field("login_ip", login_ip));
    }
};

// Manual, Program and Proxy take 0, 1 and 2.
enum class TraderType : int32_t { Manual, Program, Proxy };

struct Trader {
    static const char* const table_name;

    int64_t id = -1;
    std::string trader_name;
    std::string password;
    std::string alias_name;
    // trader_type has no initializer, while group_id defaults to 1 and server_id to -1.
    TraderType trader_type;
    int64_t group_id = 1;
    int64_t server_id = -1;
    bool deleted = false;
    // status and status_msg are visited, so unlike BackendAccount's login state they belong to the
    // stored row.
    int32_t status = 0;
    std::string status_msg;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("trader_name", trader_name))
            .Visit(Field("password", password))
            .Visit(Field("alias_name", alias_name))
            .Visit(Field("trader_type", trader_type))
            .Visit(Field("group_id", group_id))
            .Visit(Field("server_id", server_id))
            .Visit(Field("deleted", deleted))
            .Visit(Field("status", status))
            .Visit(Field("status_msg", status_msg));
    }
};

struct TraderLoginRecords {
    static const char* const table_name;

    int64_t id = -1;
    // Carries a user_key string and a backend_id rather than a Trader id. timestamp is visited
    // first, through DbDateTime, ahead of member order.
    std::string user_key;
    int64_t backend_id;
    int64_t timestamp;
    std::string client_ip;
    // Of the members, only id has an initializer.
    int32_t client_port;
    std::string client_app_id;
    std::string client_mac_address;
    std::string client_system_info;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<DbDateTime>("timestamp", timestamp))
            .Visit(Field("user_key", user_key))
            .Visit(Field("backend_id", backend_id))
            .Visit(Field("client_ip", client_ip))
            .Visit(Field("client_port", client_port))
            .Visit(Field("client_app_id", client_app_id))
            .Visit(Field("client_mac_address", client_mac_address))
            .Visit(Field("client_system_info", client_system_info));
    }
};

// Stores both server_id and server_name as separate columns; neither is derived from the other
// here, and id is not visited.
struct BackendAccount {
    static const char* const table_name;

    int64_t id = -1;
    std::string alias_name;
    int64_t server_id;
    std::string server_name;
    std::string user_name;
    std::string password;
    bool deleted = false;
    // Connection state kept in memory only.
    int32_t login_status = 0;
    // login_msg, like login_status, is left out of VisitFields.
    std::string login_msg;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("alias_name", alias_name))
            .Visit(Field("server_id", server_id))
            .Visit(Field("server_name", server_name))
            .Visit(Field("user_name", user_name))
            .Visit(Field("password", password))
            .Visit(Field("deleted", deleted));
    }
};

// permission starts at 0 and is a single int64_t column, like User's permission_mask.
struct Role {
    static const char* const table_name;

    int64_t id = -1;
    std::string role_name;
    std::string role_description;
    int64_t permission = 0;
    bool deleted = false;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("role_name", role_name))
            .Visit(Field("role_description", role_description))
            .Visit(Field("permission", permission))
            .Visit(Field("deleted", deleted));
    }
};

struct Group {
    static const char* const table_name;

    int64_t id = -1;
    // No initializer, unlike id; a default-constructed Group holds an indeterminate value here
    // until assigned.
    int64_t parent_group_id;
    std::string group_name;
    bool deleted = false;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("parent_group_id", parent_group_id))
            .Visit(Field("group_name", group_name))
            .Visit(Field("deleted", deleted));
    }
};
