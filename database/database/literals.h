// Value literals of the two dialects. Values stand in statements as literals; no statement is
// prepared. Each field kind that can be written has one Literal trait, with both dialects side
// by side; a kind without one cannot be inserted or updated.
#pragma once

#include <libpq-fe.h>

#include <any>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "database/db_serializer.h"
#include "database/enum_names.h"
#include "database/record.h"

// A value that has no literal form (text libpq cannot escape, an enumeration value without a
// name). The operation that builds the statement reports it and sends nothing.
class LiteralError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string PgDoubleLiteral(double value, PGconn* conn);
std::string SqliteDoubleLiteral(double value);
std::string PgDateLiteral(int32_t value, PGconn* conn);
std::string PgTimestampLiteral(int64_t value, PGconn* conn);
// Builds a statement and runs it; a value without a literal form fails the operation on the
// back end before anything is sent.
template <class Backend, class Build, class Run>
bool BuildAndRun(Backend& backend, std::string* err, Build&& build, Run&& run) {
    std::string sql;
    try {
        sql = build();
    } catch (const LiteralError& e) {
        return backend.FailUnsent(e.what(), err);
    }
    return run(sql);
}

// The text itself; throws LiteralError when it holds a NUL byte. Statement texts end at the first
// NUL, so such a text has no literal form: libpq would cut it short and SQLite would see a
// broken statement.
const std::string& RequireNoNul(const std::string& text);
// The text quoted by libpq for the connection's encoding; throws LiteralError when libpq
// returns nothing.
std::string PgEscapeLiteral(PGconn* conn, const std::string& text);
// The text between single quotes, each single quote doubled; nothing else changes.
std::string QuoteSqlString(const std::string& text);

// The name of an enumeration value; throws LiteralError for a value without a name.
template <class E>
    requires HasEnumNames<E>
const char* EnumValueName(E value) {
    const auto& names = EnumNames<E>();
    const auto it = names.find(value);
    if (it == names.end()) {
        throw LiteralError("enumeration value " +
                           std::to_string(static_cast<long long>(static_cast<std::underlying_type_t<E>>(value))) +
                           " has no name");
    }
    return it->second;
}

template <class E>
    requires HasEnumNames<E>
std::string PgEnumLiteral(E value, PGconn* conn) {
    return PgEscapeLiteral(conn, EnumValueName(value));
}

template <class E>
    requires HasEnumNames<E>
std::string SqliteEnumLiteral(E value) {
    return QuoteSqlString(EnumValueName(value));
}

// Lists that DbSerializer can write: element records with a JSON description, and loosely
// typed values.
template <class C>
concept JsonList = std::is_same_v<C, std::vector<std::any>> ||
                   requires(typename C::value_type& element, DbSerializer& serializer) {
                       requires std::is_same_v<C, std::vector<typename C::value_type>>;
                       element.JsonFields(serializer);
                   };

template <class C>
    requires JsonList<C>
std::string PgJsonLiteral(const C& list, PGconn* conn) {
    return PgEscapeLiteral(conn, DbSerializer::ToJsonText(list));
}

template <class C>
    requires JsonList<C>
std::string SqliteJsonLiteral(const C& list) {
    return QuoteSqlString(DbSerializer::ToJsonText(list));
}

template <class Kind, class = void>
struct Literal;  // no literal for this kind

template <>
struct Literal<int32_t> {
    static std::string Pg(int32_t v, PGconn*) { return std::to_string(v); }
    static std::string Sqlite(int32_t v) { return std::to_string(v); }
};
template <>
struct Literal<double> {
    static std::string Pg(double v, PGconn* conn) { return PgDoubleLiteral(v, conn); }
    static std::string Sqlite(double v) { return SqliteDoubleLiteral(v); }
};
template <>
struct Literal<bool> {
    static std::string Pg(bool v, PGconn*) { return v ? "TRUE" : "FALSE"; }
    static std::string Sqlite(bool v) { return v ? "1" : "0"; }
};
template <>
struct Literal<std::string> {
    static std::string Pg(const std::string& v, PGconn* conn) { return PgEscapeLiteral(conn, RequireNoNul(v)); }
    static std::string Sqlite(const std::string& v) { return QuoteSqlString(RequireNoNul(v)); }
};
template <class E>
struct Literal<E, std::enable_if_t<HasEnumNames<E>>> {
    static std::string Pg(E v, PGconn* conn) { return PgEnumLiteral(v, conn); }
    static std::string Sqlite(E v) { return SqliteEnumLiteral(v); }
};
template <>
struct Literal<DbDate> {
    static std::string Pg(int32_t v, PGconn* conn) { return PgDateLiteral(v, conn); }
    static std::string Sqlite(int32_t v) { return std::to_string(v); }
};
template <>
struct Literal<DbDateTime> {
    static std::string Pg(int64_t v, PGconn* conn) { return PgTimestampLiteral(v, conn); }
    static std::string Sqlite(int64_t v) { return std::to_string(v); }
};
template <class C>
struct Literal<C, std::enable_if_t<JsonList<C>>> {
    static std::string Pg(const C& v, PGconn* conn) { return PgJsonLiteral(v, conn); }
    static std::string Sqlite(const C& v) { return SqliteJsonLiteral(v); }
};

template <class Kind>
concept HasLiteral = requires(const KindStorageT<Kind>& value, PGconn* conn) {
    { Literal<Kind>::Pg(value, conn) } -> std::same_as<std::string>;
    { Literal<Kind>::Sqlite(value) } -> std::same_as<std::string>;
};

// Literal of one field for a dialect; a failure names the column.
template <class Kind>
std::string PgFieldLiteral(NamedField<Kind> field, PGconn* conn) {
    try {
        return Literal<Kind>::Pg(*field.member, conn);
    } catch (const LiteralError& e) {
        throw LiteralError(std::string("column \"") + field.name + "\": " + e.what());
    }
}

template <class Kind>
std::string SqliteFieldLiteral(NamedField<Kind> field) {
    try {
        return Literal<Kind>::Sqlite(*field.member);
    } catch (const LiteralError& e) {
        throw LiteralError(std::string("column \"") + field.name + "\": " + e.what());
    }
}
