// Row readers: turn each result row into a new record, id first, then the field list in column
// order. Both collect the column names of the first row and the raw texts of every row for the
// select's log record.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "database/db_serializer.h"
#include "database/enum_names.h"
#include "database/literals.h"
#include "database/record.h"
#include "kelplib/time.h"

// "2021-12-28 20:55:19.273241" as PostgreSQL prints a TIMESTAMP, read as wall-clock time at
// UTC+8 (the offset at which time stamps are written).
int64_t PgTimestampToEpochNano(const char* text);

// The value whose name equals the text exactly; without a match the value stays.
template <class E>
    requires HasEnumNames<E>
void ReadEnumByName(const char* text, E& value) {
    for (const auto& [candidate, name] : EnumNames<E>()) {
        if (std::strcmp(name, text) == 0) {
            value = candidate;
            return;
        }
    }
}

// Conversion of a column's text into the member, per kind, both dialects side by side. The Pg
// form also receives the empty text of an SQL NULL; SQLite's NULL never reaches the trait.
template <class Kind, class = void>
struct ColumnReader;  // no reader for this kind

template <>
struct ColumnReader<int32_t> {
    // The low 32 bits of the 64-bit value.
    static void Pg(const char* t, int32_t& m) { m = static_cast<int32_t>(static_cast<uint32_t>(std::atoll(t))); }
    static void Sqlite(const char* t, int32_t& m) { Pg(t, m); }
};
template <>
struct ColumnReader<int64_t> {
    static void Pg(const char* t, int64_t& m) { m = std::atoll(t); }
    static void Sqlite(const char* t, int64_t& m) { m = std::atoll(t); }
};
template <>
struct ColumnReader<double> {
    static void Pg(const char* t, double& m) { m = std::atof(t); }
    static void Sqlite(const char* t, double& m) { m = std::atof(t); }
};
template <>
struct ColumnReader<bool> {
    static void Pg(const char* t, bool& m) { m = std::strcmp(t, "t") == 0; }
    static void Sqlite(const char* t, bool& m) { m = std::atoi(t) != 0; }
};
template <>
struct ColumnReader<std::string> {
    static void Pg(const char* t, std::string& m) { m = t; }
    static void Sqlite(const char* t, std::string& m) { m = t; }
};
template <class E>
struct ColumnReader<E, std::enable_if_t<HasEnumNames<E>>> {
    static void Pg(const char* t, E& m) { ReadEnumByName(t, m); }
    static void Sqlite(const char* t, E& m) { ReadEnumByName(t, m); }
};
template <>
struct ColumnReader<DbDate> {
    static void Pg(const char* t, int32_t& m) {
        int year = 0, month = 0, day = 0;
        std::sscanf(t, "%04d-%02d-%02d", &year, &month, &day);
        m = (year * 100 + month) * 100 + day;
    }
    static void Sqlite(const char* t, int32_t& m) { m = std::atoi(t); }
};
template <>
struct ColumnReader<DbDateTime> {
    static void Pg(const char* t, int64_t& m) { m = PgTimestampToEpochNano(t); }
    static void Sqlite(const char* t, int64_t& m) { m = std::atoll(t); }
};
template <class C>
struct ColumnReader<C, std::enable_if_t<JsonList<C>>> {
    static void Pg(const char* t, C& m) { DbSerializer::FromJson(t, m); }
    static void Sqlite(const char* t, C& m) { DbSerializer::FromJson(t, m); }
};

template <class Kind>
concept HasColumnReader = requires(const char* text, KindStorageT<Kind>& member) {
    ColumnReader<Kind>::Pg(text, member);
    ColumnReader<Kind>::Sqlite(text, member);
};

namespace detail {
// The log texts both readers build: names of the first row, raw texts of every row.
struct RowLog {
    void Column(int row, int col, int last_col, const char* name, const char* raw) {
        if (row == 0) {
            if (!columns_name.empty()) columns_name += ", ";
            columns_name += name;
        }
        if (col == 0) columns_value += columns_value.empty() ? "(" : "; (";
        columns_value += raw;
        columns_value += col == last_col ? ")" : ", ";
    }
    std::string columns_name;
    std::string columns_value;
};
}  // namespace detail

template <class R>
class PgRowReader : public FieldArchive<PgRowReader<R>> {
public:
    PgRowReader(PGresult* result, std::vector<R>* records)
        : res(result), nfields(PQnfields(result)), ntuples(PQntuples(result)), out(records) {}

    void ReadRow(int i) {
        col = 0;
        row = i;
        R record;
        Read(NamedField<int64_t>{"id", &record.id});
        record.VisitFields(*this);
        out->push_back(std::move(record));
    }

    template <class Kind>
        requires HasColumnReader<Kind>
    PgRowReader& Read(NamedField<Kind> field) {
        // A short row leaves the members past its end at their defaults.
        if (col < nfields) {
            const char* text = PQgetvalue(res, row, col);
            ColumnReader<Kind>::Pg(text, *field.member);
            log_.Column(row, col, nfields - 1, field.name, text);
        }
        ++col;
        return *this;
    }
    template <class Kind>
        requires HasColumnReader<Kind>
    PgRowReader& Handle(NamedField<Kind> field) {
        return Read(field);
    }

    const std::string& columns_name() const { return log_.columns_name; }
    const std::string& columns_value() const { return log_.columns_value; }

    PGresult* res;
    int32_t nfields;
    int32_t ntuples;
    int32_t col = 0;
    int32_t row = 0;
    std::vector<R>* out;

private:
    detail::RowLog log_;
};

template <class R>
class SqliteRowReader : public FieldArchive<SqliteRowReader<R>> {
public:
    explicit SqliteRowReader(std::vector<R>* records) : out(records) {}

    // sqlite3_exec's row callback; arg is the reader.
    static int OnRow(void* arg, int count, char** texts, char** /*names*/) {
        static_cast<SqliteRowReader*>(arg)->ReadRow(count, texts);
        return 0;
    }

    void ReadRow(int count, char** texts) {
        argc = count;
        argv = texts;
        col = 0;
        R record;
        Read(NamedField<int64_t>{"id", &record.id});
        record.VisitFields(*this);
        out->push_back(std::move(record));
        ++row;
    }

    template <class Kind>
        requires HasColumnReader<Kind>
    SqliteRowReader& Read(NamedField<Kind> field) {
        // A short row leaves the members past its end at their defaults; an SQL NULL keeps the
        // default too and logs an empty text.
        if (col < argc) {
            const char* text = argv[col];
            if (text != nullptr) ColumnReader<Kind>::Sqlite(text, *field.member);
            log_.Column(row, col, argc - 1, field.name, text != nullptr ? text : "");
        }
        ++col;
        return *this;
    }
    template <class Kind>
        requires HasColumnReader<Kind>
    SqliteRowReader& Handle(NamedField<Kind> field) {
        return Read(field);
    }

    const std::string& columns_name() const { return log_.columns_name; }
    const std::string& columns_value() const { return log_.columns_value; }

    int32_t argc = 0;
    char** argv = nullptr;
    int32_t col = 0;
    int32_t row = 0;
    std::vector<R>* out;

private:
    detail::RowLog log_;
};
