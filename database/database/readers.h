// What the row readers of both back ends share: the conversion of a column into a member per
// field kind (ColumnReader) and the walk over a row (RowReader), which reads the id first, then
// the field list in column order, and collects the column names of the first row and the raw
// texts of every row for the select's log record. Each back end's reader, which knows where a
// column's value comes from, lives with its back end.
#pragma once

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/c_numbers.h"
#include "database/db_serializer.h"
#include "database/enum_names.h"
#include "database/literals.h"
#include "database/record.h"
#include "quillet/retention.h"

// A stored date or time that its member cannot hold (a date before Christ, infinity, a year
// beyond the member's range), or a text that is no date or time in the shapes the reader takes
// (another DateStyle's "31/07/2022", a day the calendar does not have). Any value read in its
// place would mean another date, and writing the record back would store that one, so the
// select fails instead, naming the column.
class UnreadableValue : public std::runtime_error {
public:
    static constexpr char kBeyond[] = "is beyond what the member holds";
    UnreadableValue(const char* kind, const char* text, size_t length, const char* reason = kBeyond)
        : std::runtime_error(std::string("the ") + kind + " \"" + std::string(text, length) + "\" " + reason) {}
};

// A PostgreSQL DATE as the pinned ISO style prints it, "2022-07-31" (a year of four or more
// digits), as YYYYMMDD; the empty text of an SQL NULL reads as 0. Throws UnreadableValue for
// every other text, and for a date the member cannot hold.
int32_t PgDateToYyyymmdd(const char* text, size_t length);

// "2021-12-28 20:55:19.273241" as PostgreSQL prints a TIMESTAMP, read as wall-clock time at
// UTC+8 (the offset at which time stamps are written); the time of day may be missing (a DATE),
// and an offset after it ("+05:45", what a TIMESTAMPTZ gives) names the instant whatever the
// session's time zone. The empty text of an SQL NULL reads as 0. Throws UnreadableValue for
// every other text, and for infinity, a time before Christ and an instant beyond the nanosecond
// count's range.
int64_t PgTimestampToEpochNano(const char* text);
int64_t PgTimestampToEpochNano(const char* text, size_t length);

// A date or time text stored on SQLite, read as SQLite's date and time functions read it: a date
// YYYY-MM-DD (a minus sign before it for a year before Christ), blanks and "T"s in any number,
// then optionally a time HH:MM[:SS[.fraction]] (hour 24 included, a fraction cut to the
// nanosecond), blanks, a zone "Z", "z" or +HH:MM up to 14:59 either way, and blanks; at UTC+8
// where it has no zone. The empty text reads as 0. Throws UnreadableValue for
// every other text (a time without a date, "now", a Julian day number), for a day the month does
// not have (which SQLite's julianday() carries into the next month while its datetime() echoes
// it), and for a date or instant the member cannot hold.
int64_t SqliteTextToEpochNano(const char* text, size_t length);
// The same texts as the date (YYYYMMDD) at UTC+8 of what they name.
int32_t SqliteTextToYyyymmdd(const char* text, size_t length);

// A text's length where the caller does not give it: measured up to its NUL.
inline constexpr size_t kUnknownLength = static_cast<size_t>(-1);

namespace detail {

inline size_t LengthOf(const char* t, size_t n) { return n != kUnknownLength ? n : std::strlen(t); }

// Numbers from a column's text. A text is read only where it is a number from its first
// character to its last as SQLite reads one: blanks, a sign, digits with a point among or after
// them, an exponent, blanks (IsNumberText in readers.cpp). Such a text reads as the C library's
// atoll and atof read it, which is what SQLite's CAST gives too, a double in the C locale
// whatever locale the program has set; one beyond the member's range fails. The empty text (a
// PostgreSQL NULL) reads as 0, and so, for a double, do the texts of NaN and the infinities
// that the layer writes and the server prints. Every other text throws UnreadableValue, of
// `kind` with `not_number` as the reason. t holds n bytes and a NUL after them.
inline constexpr char kNotANumber[] = "is not a number";
int64_t NumberTextToInt64(const char* kind, const char* t, size_t n, const char* not_number = kNotANumber);
double NumberTextToDouble(const char* t, size_t n);

// The same with a fast path for the plain texts the databases print: a text that from_chars
// reads to its end gives the same value.
inline int64_t TextToInt64(const char* kind, const char* t, size_t n, const char* not_number = kNotANumber) {
    n = LengthOf(t, n);
    int64_t v = 0;
    const auto r = std::from_chars(t, t + n, v);
    return r.ec == std::errc() && r.ptr == t + n ? v : NumberTextToInt64(kind, t, n, not_number);
}
inline double TextToDouble(const char* t, size_t n) {
    n = LengthOf(t, n);
    double v = 0;
    const auto r = std::from_chars(t, t + n, v);
    // from_chars reads words too ("inf", "nan(1)"), which end in no digit; so does a number
    // ending in its point ("5."), which takes the slow way.
    return r.ec == std::errc() && r.ptr == t + n && static_cast<unsigned char>(t[n - 1] - '0') < 10
               ? v
               : NumberTextToDouble(t, n);
}

// SQLite's text of a REAL ("2.5", "1.0e+20", "Inf") as atoll and atoi read it, the latter
// keeping the low 32 bits of the long that strtol reads.
inline int64_t RealTextToInt64(const char* t, size_t n) {
    int64_t v = 0;
    const auto r = std::from_chars(t, t + n, v);
    return r.ec == std::errc() && r.ptr == t + n ? v : std::atoll(t);
}
inline int RealTextToInt(const char* t, size_t n) { return static_cast<int>(RealTextToInt64(t, n)); }

// Whether t begins with the shape, where 'd' stands for a digit and every other character for
// itself. It reads t in order and stops at the first mismatch, so never past t's end.
inline bool HasShape(const char* t, const char* shape) {
    for (; *shape != '\0'; ++t, ++shape) {
        if (*shape == 'd' ? (*t < '0' || *t > '9') : *t != *shape) return false;
    }
    return true;
}

// The texts PostgreSQL prints for a date or time its member cannot hold whatever its digits:
// infinity, and the era suffix of a date before Christ.
inline bool IsPgInfinity(const char* t) { return std::strcmp(t, "infinity") == 0 || std::strcmp(t, "-infinity") == 0; }
inline bool EndsWithEraBC(const char* t, size_t n) { return n >= 3 && std::memcmp(t + n - 3, " BC", 3) == 0; }

// Throws UnreadableValue for a number's text (SQLite's of a REAL, or one stored as a text) that
// the C library's conversion could not give the member truly: beyond its range (infinity
// included), or a date before Christ.
template <class T>
void RequireHoldable(const char* kind, const char* t, size_t n) {
    T v = 0;
    const auto r = std::from_chars(t, t + n, v);
    if (r.ec == std::errc() && r.ptr == t + n) return;
    errno = 0;
    const long long whole = std::strtoll(t, nullptr, 10);
    const bool whole_beyond = errno == ERANGE;
    // An overflow gives infinity; an underflow (its ERANGE too) is a number near 0.
    const double number = StrtodC(t);
    // The bounds as doubles: 2^31 and 2^63 are exact.
    const double limit = std::is_same_v<T, int32_t> ? 0x1p31 : 0x1p63;
    const bool beyond = whole_beyond || whole > std::numeric_limits<T>::max() ||
                        whole < std::numeric_limits<T>::min() || std::isinf(number) || number >= limit ||
                        number < -limit;
    if (beyond || EndsWithEraBC(t, n)) throw UnreadableValue(kind, t, n);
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
void ReadEnumByName(const char* text, size_t length, E& value) {
    for (const auto& [candidate, name] : EnumNames<E>()) {
        if (std::strlen(name) == length && std::memcmp(name, text, length) == 0) {
            value = candidate;
            return;
        }
    }
}

// Conversion of a column into the member, per kind, both dialects side by side. Each text form
// gets the column's text (with a NUL after it) and, where the reader knows it, its length. The
// Pg form also receives the empty text of an SQL NULL; SQLite's NULL never reaches the trait.
// The Sqlite form takes a TEXT (or BLOB) value. Kinds stored as numbers on SQLite also have
// SqliteInteger, which takes an INTEGER column's value without a text and gives what the text
// form gives for SQLite's decimal text of that value, and SqliteReal, which takes SQLite's text
// of a REAL with its length and reads it as the C library does.
template <class Kind, class = void>
struct ColumnReader;  // no reader for this kind

template <>
struct ColumnReader<int32_t> {
    // The low 32 bits of the 64-bit value.
    static void Pg(const char* t, int32_t& m, size_t n = kUnknownLength) {
        SqliteInteger(detail::TextToInt64("integer", t, n), m);
    }
    static void Sqlite(const char* t, int32_t& m, size_t n = kUnknownLength) { Pg(t, m, n); }
    static void SqliteReal(const char* t, int32_t& m, size_t n) { SqliteInteger(detail::RealTextToInt64(t, n), m); }
    static void SqliteInteger(int64_t v, int32_t& m) { m = static_cast<int32_t>(static_cast<uint32_t>(v)); }
};
template <>
struct ColumnReader<int64_t> {
    static void Pg(const char* t, int64_t& m, size_t n = kUnknownLength) { m = detail::TextToInt64("integer", t, n); }
    static void Sqlite(const char* t, int64_t& m, size_t n = kUnknownLength) { Pg(t, m, n); }
    static void SqliteReal(const char* t, int64_t& m, size_t n) { m = detail::RealTextToInt64(t, n); }
    static void SqliteInteger(int64_t v, int64_t& m) { m = v; }
};
template <>
struct ColumnReader<double> {
    static void Pg(const char* t, double& m, size_t n = kUnknownLength) { m = detail::TextToDouble(t, n); }
    static void Sqlite(const char* t, double& m, size_t n = kUnknownLength) { m = detail::TextToDouble(t, n); }
};
template <>
struct ColumnReader<bool> {
    // The server's own text of a BOOLEAN, or a number from a column of another type (the slow
    // way: a BOOLEAN column prints t or f).
    static void Pg(const char* t, bool& m, size_t n = kUnknownLength) {
        n = detail::LengthOf(t, n);
        if (n == 1 && (t[0] == 't' || t[0] == 'f')) {
            m = t[0] == 't';
            return;
        }
        SqliteInteger(detail::NumberTextToInt64("boolean", t, n, "is not t, f or a number"), m);
    }
    static void Sqlite(const char* t, bool& m, size_t n = kUnknownLength) {
        SqliteInteger(detail::TextToInt64("boolean", t, n), m);
    }
    static void SqliteReal(const char* t, bool& m, size_t n) { m = detail::RealTextToInt(t, n) != 0; }
    // atoi's low 32 bits, as for the text.
    static void SqliteInteger(int64_t v, bool& m) { m = static_cast<int>(v) != 0; }
};
template <>
struct ColumnReader<std::string> {
    static void Pg(const char* t, std::string& m, size_t n = kUnknownLength) { m.assign(t, detail::LengthOf(t, n)); }
    static void Sqlite(const char* t, std::string& m, size_t n = kUnknownLength) { m.assign(t, detail::LengthOf(t, n)); }
};
template <class E>
struct ColumnReader<E, std::enable_if_t<HasEnumNames<E>>> {
    static void Pg(const char* t, E& m, size_t n = kUnknownLength) { ReadEnumByName(t, detail::LengthOf(t, n), m); }
    static void Sqlite(const char* t, E& m, size_t n = kUnknownLength) { ReadEnumByName(t, detail::LengthOf(t, n), m); }
};
template <>
struct ColumnReader<DbDate> {
    // Throws UnreadableValue for a text in another shape and for a date the member cannot
    // hold: before Christ, infinity, or a year whose YYYYMMDD is beyond 32 bits.
    static void Pg(const char* t, int32_t& m, size_t n = kUnknownLength) {
        // The usual "YYYY-MM-DD" by hand, where the day is surely in the calendar; the length,
        // where the caller gives it, is checked before the text is read.
        if (n == kUnknownLength ? detail::HasShape(t, "dddd-dd-dd") && t[10] == '\0'
                                : n == 10 && detail::HasShape(t, "dddd-dd-dd")) {
            const int year = detail::Digits(t, 4), month = detail::Digits(t + 5, 2), day = detail::Digits(t + 8, 2);
            if (year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= 28) {
                m = (year * 100 + month) * 100 + day;
                return;
            }
        }
        m = PgDateToYyyymmdd(t, detail::LengthOf(t, n));
    }
    static void Sqlite(const char* t, int32_t& m, size_t n = kUnknownLength) {
        m = SqliteTextToYyyymmdd(t, detail::LengthOf(t, n));
    }
    static void SqliteReal(const char* t, int32_t& m, size_t n) {
        detail::RequireHoldable<int32_t>("date", t, n);
        m = detail::RealTextToInt(t, n);
    }
    static void SqliteInteger(int64_t v, int32_t& m) {
        if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
            throw UnreadableValue("date", digits, static_cast<size_t>(end - digits));
        }
        m = static_cast<int>(v);
    }
};
template <>
struct ColumnReader<DbDateTime> {
    static void Pg(const char* t, int64_t& m, size_t n = kUnknownLength) {
        m = PgTimestampToEpochNano(t, detail::LengthOf(t, n));
    }
    static void Sqlite(const char* t, int64_t& m, size_t n = kUnknownLength) {
        m = SqliteTextToEpochNano(t, detail::LengthOf(t, n));
    }
    // A REAL as its whole part, also where its text has an exponent.
    static void SqliteReal(const char* t, int64_t& m, size_t n) {
        detail::RequireHoldable<int64_t>("time stamp", t, n);
        double real = 0;
        // RequireHoldable has refused what lies beyond [-2^63, 2^63).
        if (const auto r = std::from_chars(t, t + n, real); r.ec == std::errc() && r.ptr == t + n && std::isfinite(real)) {
            m = static_cast<int64_t>(std::trunc(real));
            return;
        }
        m = std::atoll(t);
    }
    static void SqliteInteger(int64_t v, int64_t& m) { m = v; }
};
template <class C>
struct ColumnReader<C, std::enable_if_t<JsonList<C>>> {
    static void Pg(const char* t, C& m, size_t n = kUnknownLength) { DbSerializer::FromJson(t, detail::LengthOf(t, n), m); }
    static void Sqlite(const char* t, C& m, size_t n = kUnknownLength) { DbSerializer::FromJson(t, detail::LengthOf(t, n), m); }
};

template <class Kind>
concept HasColumnReader = requires(const char* text, size_t length, KindStorageT<Kind>& member) {
    ColumnReader<Kind>::Pg(text, member, length);
    ColumnReader<Kind>::Sqlite(text, member, length);
};

template <class Kind>
concept HasSqliteIntegerReader = requires(int64_t value, KindStorageT<Kind>& member) {
    ColumnReader<Kind>::SqliteInteger(value, member);
};

template <class Kind>
concept HasSqliteRealReader = requires(const char* text, size_t length, KindStorageT<Kind>& member) {
    ColumnReader<Kind>::SqliteReal(text, member, length);
};

// Room for the raw texts of a select's log record, which a connection keeps from one select to
// the next and gives back once its selects have become small (quillet::Retention): repeated
// large selects build the text in the memory of the last one instead of growing it anew.
class SelectLogRoom {
public:
    // The room, empty, for the next select's text.
    std::string Take() {
        std::string room = std::move(room_);
        room.clear();
        return room;
    }
    // The text of a select that is done with it.
    void Keep(std::string text) {
        room_ = std::move(text);
        // Swapped out, not assigned: assigning an empty string copies its few bytes into the
        // room and keeps the room's memory.
        if (retention_.GiveBack(room_.size(), room_.capacity())) std::string().swap(room_);
    }
    size_t capacity() const { return room_.capacity(); }

private:
    std::string room_;
    quillet::Retention retention_;
};

// What both readers share: the column position, the rule for a row shorter than the record and
// the two log texts (the names of the first row, the raw texts of every row). Derived supplies
// the row's column count (Columns) and the reading of one column into its member (ReadColumn),
// which appends the column's text to the log text, nothing for an SQL NULL that keeps the
// member's default.
template <class Derived, class R>
class RowReader : public FieldArchive<Derived> {
public:
    // log_room: where the raw texts are written, empty (SelectLogRoom::Take); TakeLog hands it back.
    RowReader(std::vector<R>* records, std::string log_room) : out(records), columns_value_(std::move(log_room)) {}

    template <class Kind>
        requires HasColumnReader<Kind>
    Derived& Read(NamedField<Kind> field) {
        auto& self = static_cast<Derived&>(*this);
        const int32_t count = self.Columns();
        // A short row leaves the members past its end at their defaults.
        if (col < count) {
            if (row == 0) {
                if (!columns_name_.empty()) columns_name_.append(", ", 2);
                columns_name_ += field.name;
            }
            if (col == 0) {
                if (columns_value_.empty()) {
                    columns_value_ += '(';
                } else {
                    columns_value_.append("; (", 3);
                }
            }
            try {
                self.template ReadColumn<Kind>(col, *field.member, columns_value_);
            } catch (const UnreadableValue& e) {
                if (failure_.empty()) failure_ = std::string("column \"") + field.name + "\": " + e.what();
            }
            if (col == count - 1) {
                columns_value_ += ')';
            } else {
                columns_value_.append(", ", 2);
            }
        }
        ++col;
        return self;
    }

    const std::string& columns_name() const { return columns_name_; }
    const std::string& columns_value() const { return columns_value_; }
    // Why the rows read cannot be handed out (a value its member cannot hold); empty while
    // they can.
    const std::string& failure() const { return failure_; }
    std::string TakeLog() { return std::move(columns_value_); }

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


private:
    std::string columns_name_;
    std::string columns_value_;
    std::string failure_;
};
