// Value literals of the two dialects. Values stand in statements as literals; no statement is
// prepared. Each field kind that can be written has one Literal trait, with both dialects side
// by side; a kind without one cannot be inserted or updated. Every literal is appended in place
// to the statement text being built.
#pragma once

#include <any>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/db_serializer.h"
#include "database/dialect.h"
#include "database/enum_names.h"
#include "database/record.h"

// Only pointed to here: the connection whose encoding libpq escapes text for.
typedef struct pg_conn PGconn;

// A value that has no literal form (text libpq cannot escape, an enumeration value without a
// name). The operation that builds the statement reports it and sends nothing.
class LiteralError : public StatementError {
public:
    using StatementError::StatementError;
};

// Each appends the literal to out.
void PgDoubleLiteral(std::string& out, double value, PGconn* conn);
void SqliteDoubleLiteral(std::string& out, double value);
void PgDateLiteral(std::string& out, int32_t value, PGconn* conn);
void PgTimestampLiteral(std::string& out, int64_t value, PGconn* conn);
// The text quoted by libpq for the connection's encoding; throws LiteralError when libpq
// returns nothing.
void PgEscapeLiteral(std::string& out, PGconn* conn, std::string_view text);
// The text between single quotes, each single quote doubled; nothing else changes.
void QuoteSqlString(std::string& out, std::string_view text);

// The text itself; throws LiteralError when it holds a NUL byte. Statement texts end at the first
// NUL, so such a text has no literal form: libpq would cut it short and SQLite would see a
// broken statement. The texts inside a JSON list are held to it too: their NUL would be stored
// as \u0000, which SQLite's readers cut at and PostgreSQL's jsonb refuses.
std::string_view RequireNoNul(std::string_view text);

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

// Whether PQescapeLiteral gives the text back as it is between single quotes, whatever the
// session's encoding: printable ASCII without a quote or a backslash (which it doubles, the
// backslash with E before the literal).
bool IsPlainLiteralText(const char* text);

// Whether every name of the enumeration is such a text: checked once, on first use.
template <class E>
    requires HasEnumNames<E>
bool EnumNamesArePlain() {
    static const bool plain = [] {
        for (const auto& [value, name] : EnumNames<E>()) {
            if (!IsPlainLiteralText(name)) return false;
        }
        return true;
    }();
    return plain;
}

// A name as PQescapeLiteral would write it; written as it is when the enumeration's names need no
// escaping, which saves libpq's call and its allocation for each value.
template <class E>
    requires HasEnumNames<E>
void PgEnumLiteral(std::string& out, E value, PGconn* conn) {
    const char* name = EnumValueName(value);
    if (conn == nullptr || !EnumNamesArePlain<E>()) return PgEscapeLiteral(out, conn, name);
    out += '\'';
    out += name;
    out += '\'';
}

template <class E>
    requires HasEnumNames<E>
void SqliteEnumLiteral(std::string& out, E value) {
    QuoteSqlString(out, EnumValueName(value));
}

// Lists that DbSerializer can write: element records with a JSON description, and loosely
// typed values.
template <class C>
concept JsonList = std::is_same_v<C, std::vector<std::any>> ||
                   requires(typename C::value_type& element, DbJsonWriter& writer) {
                       requires std::is_same_v<C, std::vector<typename C::value_type>>;
                       element.JsonFields(writer);
                   };

// Writes list and hands its text to use; a text too long for a JSON list, or one with a NUL
// byte, has no literal form. double_check, when given, sees each double of loosely typed values.
template <class C, class Use>
void WriteJsonList(const C& list, Use&& use, DbJsonWriter::DoubleCheck double_check = nullptr) {
    try {
        DbJsonWriter::Write(list, use, [](std::string_view text) { RequireNoNul(text); }, double_check);
    } catch (const std::length_error& e) {
        throw LiteralError(e.what());
    }
}

// jsonb has no NaN (the server would refuse the whole statement), and no text in its place
// reads back as one: a list that holds one has no literal form there.
void RequireNoNan(const std::vector<std::any>& list);
template <class C>
void RequireNoNan(const C&) {}
// The same for one double of such a list.
void RequireNotNan(double value);

template <class C>
    requires JsonList<C>
void PgJsonLiteral(std::string& out, const C& list, PGconn* conn) {
    // The NaN check rides along the one pass that writes the list. A NaN is the fault such a list
    // reports first, whatever else is wrong with it: when the pass fails for anything else (a
    // text with a NUL met before the NaN, a text too long, the escaping), the whole list is
    // looked through for a NaN before that fault goes on.
    try {
        WriteJsonList(list, [&](std::string_view text) { PgEscapeLiteral(out, conn, text); }, &RequireNotNan);
    } catch (...) {
        RequireNoNan(list);
        throw;
    }
}

template <class C>
    requires JsonList<C>
void SqliteJsonLiteral(std::string& out, const C& list) {
    WriteJsonList(list, [&](std::string_view text) { QuoteSqlString(out, text); });
}

void AppendDecimal(std::string& out, int64_t value);

template <class Kind, class = void>
struct Literal;  // no literal for this kind

template <>
struct Literal<int32_t> {
    static void Pg(std::string& out, int32_t v, PGconn*) { AppendDecimal(out, v); }
    static void Sqlite(std::string& out, int32_t v) { AppendDecimal(out, v); }
};
template <>
struct Literal<double> {
    static void Pg(std::string& out, double v, PGconn* conn) { PgDoubleLiteral(out, v, conn); }
    static void Sqlite(std::string& out, double v) { SqliteDoubleLiteral(out, v); }
};
template <>
struct Literal<bool> {
    static void Pg(std::string& out, bool v, PGconn*) { out += v ? "TRUE" : "FALSE"; }
    static void Sqlite(std::string& out, bool v) { out += v ? '1' : '0'; }
};
template <>
struct Literal<std::string> {
    static void Pg(std::string& out, const std::string& v, PGconn* conn) { PgEscapeLiteral(out, conn, RequireNoNul(v)); }
    static void Sqlite(std::string& out, const std::string& v) { QuoteSqlString(out, RequireNoNul(v)); }
};
template <class E>
struct Literal<E, std::enable_if_t<HasEnumNames<E>>> {
    static void Pg(std::string& out, E v, PGconn* conn) { PgEnumLiteral(out, v, conn); }
    static void Sqlite(std::string& out, E v) { SqliteEnumLiteral(out, v); }
};
template <>
struct Literal<DbDate> {
    static void Pg(std::string& out, int32_t v, PGconn* conn) { PgDateLiteral(out, v, conn); }
    static void Sqlite(std::string& out, int32_t v) { AppendDecimal(out, v); }
};
template <>
struct Literal<DbDateTime> {
    static void Pg(std::string& out, int64_t v, PGconn* conn) { PgTimestampLiteral(out, v, conn); }
    static void Sqlite(std::string& out, int64_t v) { AppendDecimal(out, v); }
};
template <class C>
struct Literal<C, std::enable_if_t<JsonList<C>>> {
    static void Pg(std::string& out, const C& v, PGconn* conn) { PgJsonLiteral(out, v, conn); }
    static void Sqlite(std::string& out, const C& v) { SqliteJsonLiteral(out, v); }
};

template <class Kind>
concept HasLiteral = requires(std::string& out, const KindStorageT<Kind>& value, PGconn* conn) {
    Literal<Kind>::Pg(out, value, conn);
    Literal<Kind>::Sqlite(out, value);
};

[[noreturn]] void ThrowForColumn(const char* column, const LiteralError& e);

// Appends the literal of one field for a dialect; a failure names the column.
template <class Kind>
void AppendPgFieldLiteral(std::string& out, NamedField<Kind> field, PGconn* conn) {
    try {
        Literal<Kind>::Pg(out, *field.member, conn);
    } catch (const LiteralError& e) {
        ThrowForColumn(field.name, e);
    }
}

template <class Kind>
void AppendSqliteFieldLiteral(std::string& out, NamedField<Kind> field) {
    try {
        Literal<Kind>::Sqlite(out, *field.member);
    } catch (const LiteralError& e) {
        ThrowForColumn(field.name, e);
    }
}

// The literal of one field as a text of its own.
template <class Kind>
std::string PgFieldLiteral(NamedField<Kind> field, PGconn* conn) {
    std::string out;
    AppendPgFieldLiteral(out, field, conn);
    return out;
}

template <class Kind>
std::string SqliteFieldLiteral(NamedField<Kind> field) {
    std::string out;
    AppendSqliteFieldLiteral(out, field);
    return out;
}
