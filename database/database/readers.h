// Row readers: turn each result row into a new record, id first, then the field list in column
// order. Both collect the column names of the first row and the raw texts of every row for the
// select's log record.
#pragma once

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "database/db_serializer.h"
#include "database/enum_names.h"
#include "database/literals.h"
#include "database/record.h"
#include "kelplib/time.h"

// "2021-12-28 20:55:19.273241" as PostgreSQL prints a TIMESTAMP, read as wall-clock time at
// UTC+8 (the offset at which time stamps are written).
int64_t PgTimestampToEpochNano(const char* text);

namespace detail {

// atoll, atoi and atof of the C library, with a fast path for the plain texts the databases
// print: a text that from_chars reads to its end gives the same value; anything else (white
// space, a plus sign, a hexadecimal float, a value out of range) takes the C library's way.
inline int64_t TextToInt64(const char* t) {
    const char* end = t + std::strlen(t);
    int64_t v = 0;
    const auto r = std::from_chars(t, end, v);
    return r.ec == std::errc() && r.ptr == end ? v : std::atoll(t);
}
inline int TextToInt(const char* t) {
    const char* end = t + std::strlen(t);
    int64_t v = 0;
    const auto r = std::from_chars(t, end, v);
    // atoi keeps the low 32 bits of the long that strtol reads.
    return r.ec == std::errc() && r.ptr == end ? static_cast<int>(v) : std::atoi(t);
}
inline double TextToDouble(const char* t) {
    const char* end = t + std::strlen(t);
    double v = 0;
    const auto r = std::from_chars(t, end, v);
    return r.ec == std::errc() && r.ptr == end ? v : std::atof(t);
}

// Whether t begins with the shape, where 'd' stands for a digit and every other character for
// itself. It reads t in order and stops at the first mismatch, so never past t's end.
inline bool HasShape(const char* t, const char* shape) {
    for (; *shape != '\0'; ++t, ++shape) {
        if (*shape == 'd' ? (*t < '0' || *t > '9') : *t != *shape) return false;
    }
    return true;
}

// The n digits at t as a number; t holds them (see HasShape).
inline int Digits(const char* t, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (t[i] - '0');
    return v;
}

}  // namespace detail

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
    static void Pg(const char* t, int32_t& m) {
        m = static_cast<int32_t>(static_cast<uint32_t>(detail::TextToInt64(t)));
    }
    static void Sqlite(const char* t, int32_t& m) { Pg(t, m); }
};
template <>
struct ColumnReader<int64_t> {
    static void Pg(const char* t, int64_t& m) { m = detail::TextToInt64(t); }
    static void Sqlite(const char* t, int64_t& m) { m = detail::TextToInt64(t); }
};
template <>
struct ColumnReader<double> {
    static void Pg(const char* t, double& m) { m = detail::TextToDouble(t); }
    static void Sqlite(const char* t, double& m) { m = detail::TextToDouble(t); }
};
template <>
struct ColumnReader<bool> {
    static void Pg(const char* t, bool& m) { m = std::strcmp(t, "t") == 0; }
    static void Sqlite(const char* t, bool& m) { m = detail::TextToInt(t) != 0; }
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
        // The usual "YYYY-MM-DD" by hand; anything else as the scanf pattern reads it, except
        // that a year of more than four digits (the server prints every digit from 10000 on) is
        // read whole, so that every date the layer writes reads back the same; for a year too
        // large for the member the low 32 bits are kept, as for an int32_t column.
        int year = 0, month = 0, day = 0;
        const size_t year_digits = std::strspn(t, "0123456789");
        if (detail::HasShape(t, "dddd-dd-dd") && t[10] == '\0') {
            year = detail::Digits(t, 4);
            month = detail::Digits(t + 5, 2);
            day = detail::Digits(t + 8, 2);
        } else if (year_digits > 4 && t[year_digits] == '-') {
            uint32_t long_year = 0;
            for (size_t i = 0; i < year_digits; ++i) long_year = long_year * 10 + static_cast<uint32_t>(t[i] - '0');
            std::sscanf(t + year_digits, "-%02d-%02d", &month, &day);
            m = static_cast<int32_t>((long_year * 100 + static_cast<uint32_t>(month)) * 100 + static_cast<uint32_t>(day));
            return;
        } else {
            std::sscanf(t, "%04d-%02d-%02d", &year, &month, &day);
        }
        m = (year * 100 + month) * 100 + day;
    }
    static void Sqlite(const char* t, int32_t& m) { m = detail::TextToInt(t); }
};
template <>
struct ColumnReader<DbDateTime> {
    static void Pg(const char* t, int64_t& m) { m = PgTimestampToEpochNano(t); }
    static void Sqlite(const char* t, int64_t& m) { m = detail::TextToInt64(t); }
};
template <class C>
struct ColumnReader<C, std::enable_if_t<JsonList<C>>> {
    static void Pg(const char* t, C& m) { DbSerializer::FromJson(t, std::strlen(t), m); }
    static void Sqlite(const char* t, C& m) { DbSerializer::FromJson(t, std::strlen(t), m); }
};

template <class Kind>
concept HasColumnReader = requires(const char* text, KindStorageT<Kind>& member) {
    ColumnReader<Kind>::Pg(text, member);
    ColumnReader<Kind>::Sqlite(text, member);
};

// What both readers share: the column position, the rule for a row shorter than the record and
// the two log texts (the names of the first row, the raw texts of every row). Derived supplies
// the row's column count (Columns), where a column's text comes from (Text, null for an SQL NULL
// that keeps the member's default) and the conversion of that text (Convert).
template <class Derived, class R>
class RowReader : public FieldArchive<Derived> {
public:
    explicit RowReader(std::vector<R>* records) : out(records) {}

    template <class Kind>
        requires HasColumnReader<Kind>
    Derived& Read(NamedField<Kind> field) {
        auto& self = static_cast<Derived&>(*this);
        const int32_t count = self.Columns();
        // A short row leaves the members past its end at their defaults.
        if (col < count) {
            const char* text = self.Text(col);
            if (text != nullptr) Derived::template Convert<Kind>(text, *field.member);
            if (row == 0) {
                if (!columns_name_.empty()) columns_name_ += ", ";
                columns_name_ += field.name;
            }
            if (col == 0) columns_value_ += columns_value_.empty() ? "(" : "; (";
            if (text != nullptr) columns_value_ += text;
            columns_value_ += col == count - 1 ? ")" : ", ";
        }
        ++col;
        return self;
    }

    const std::string& columns_name() const { return columns_name_; }
    const std::string& columns_value() const { return columns_value_; }

    int32_t col = 0;
    int32_t row = 0;
    std::vector<R>* out;

protected:
    // Reads the current row into a new record at the end of out, id first.
    void ReadRecord() {
        col = 0;
        R& record = out->emplace_back();
        Read(NamedField<int64_t>{"id", &record.id});
        record.VisitFields(static_cast<Derived&>(*this));
    }

    // Room for the raw texts of the rows to come.
    void ReserveLog(size_t bytes) { columns_value_.reserve(bytes); }

private:
    std::string columns_name_;
    std::string columns_value_;
};

// Reads a PostgreSQL result after the statement ran. An SQL NULL reads as the empty text, which
// is converted like any other.
template <class R>
class PgRowReader : public RowReader<PgRowReader<R>, R> {
public:
    PgRowReader(PGresult* result, std::vector<R>* records)
        : RowReader<PgRowReader<R>, R>(records), res(result), nfields(PQnfields(result)), ntuples(PQntuples(result)) {
        // The whole result is at hand: the records and the log text are sized once.
        records->reserve(records->size() + static_cast<size_t>(ntuples));
        size_t bytes = 0;
        for (int r = 0; r < ntuples; ++r) {
            for (int c = 0; c < nfields; ++c) bytes += static_cast<size_t>(PQgetlength(result, r, c)) + 2;
            bytes += 3;
        }
        this->ReserveLog(bytes);
    }

    void ReadRow(int i) {
        this->row = i;
        this->ReadRecord();
    }

    int32_t Columns() const { return nfields; }
    const char* Text(int32_t c) const { return PQgetvalue(res, this->row, c); }
    template <class Kind>
    static void Convert(const char* text, KindStorageT<Kind>& member) {
        ColumnReader<Kind>::Pg(text, member);
    }

    PGresult* res;
    int32_t nfields;
    int32_t ntuples;
};

// Fed by SQLite one row at a time while the statement runs. An SQL NULL keeps the member's
// default and logs an empty text.
template <class R>
class SqliteRowReader : public RowReader<SqliteRowReader<R>, R> {
public:
    explicit SqliteRowReader(std::vector<R>* records) : RowReader<SqliteRowReader<R>, R>(records) {}

    // The row callback of SqliteConnection::Exec; arg is the reader.
    static int OnRow(void* arg, int count, char** texts, char** /*names*/) {
        static_cast<SqliteRowReader*>(arg)->ReadRow(count, texts);
        return 0;
    }

    void ReadRow(int count, char** texts) {
        argc = count;
        argv = texts;
        this->ReadRecord();
        ++this->row;
    }

    int32_t Columns() const { return argc; }
    const char* Text(int32_t c) const { return argv[c]; }
    template <class Kind>
    static void Convert(const char* text, KindStorageT<Kind>& member) {
        ColumnReader<Kind>::Sqlite(text, member);
    }

    int32_t argc = 0;
    char** argv = nullptr;
};
