/*
 * Builds SQL statement texts for TestStruct records in a SQLite and a PostgreSQL spelling, runs
 * them, reads rows back into records, and logs every statement and select result through a logger
 * tagged per back end. Statements<Arm, Spelling> writes each text into sql_ and then hands it to
 * the derived Arm's Exec. For the SQLite spelling, a second text run_ replaces each finite weight
 * with '?' and reals_ holds those weights, so they are bound rather than parsed. JsonLists turns
 * the records and any_data lists into JSON text and parses them back. Begin clears failed_, any
 * failed Exec or Select sets it, and End commits only when it is still clear, otherwise rolling
 * back.
 */
#include "fair_arm.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "kelplib/time.h"
#include "schema/all_tables.h"

namespace fair {

namespace {

// Logged as columns_name by both Select methods when they return rows; the order matches the
// column indices 0 to 9 that they read.
constexpr char kColumnNames[] = "id, name, age, adult, weight, sex, records, any_data, dt, birth";
// Each Select checks the result's column count against this and exits the process on a mismatch.
constexpr int kColumns = 10;
constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Added when a time stamp is written and subtracted when one is parsed, so the two directions
// agree.
constexpr int64_t kOffsetSeconds = int64_t{kelplib::kLocalUtcOffsetHours} * 3600;  // time stamps are local wall-clock time

// ---- Small formatting and parsing ------------------------------------------------------------

void AppendDecimal(std::string& out, int64_t value) {
    // 24 characters hold any int64_t, the longest being the 20 characters of its minimum.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// value (not negative) with at least `width` digits.
void AppendPadded(std::string& out, int64_t value, int width) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // Zeros go before the digits until the width is reached: 7 at width 2 gives "07"; values wider
    // than the width are kept whole.
    for (auto n = end - digits; n < width; ++n) out += '0';
    out.append(digits, end);
}

// Each (value, width) padded, with separators[i] between part i and part i + 1.
void AppendParts(std::string& out, std::initializer_list<std::pair<int64_t, int>> parts, const char* separators) {
    // One separator character is used after each part until the separators' NUL: with seven parts
    // and "-- ::.", the last part gets none.
    for (const auto& [value, width] : parts) {
        AppendPadded(out, value, width);
        if (*separators != '\0') out += *separators++;
    }
}

// True only when the whole text parses and gives exactly `value`; a partial parse or NaN gives
// false.
bool ReadsBack(const char* text, size_t length, double value) {
    double back = 0;
    const auto r = std::from_chars(text, text + length, back);
    return r.ec == std::errc() && r.ptr == text + length && back == value;
}

// A double literal: six decimals where they read back to the same double, else the shortest
// text that does (0.0000001 would otherwise be stored as 0). NaN is quoted by the callers.
void AppendDouble(std::string& out, double value) {
    // Six decimals after 309 digits, a sign and a point come to 317 characters.
    char fixed[320];  // the largest double has 309 digits before the point
    const auto written = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed, 6);
    // 72.5 gives "72.500000", which reads back; 1e-7 gives "0.000000", which reads back as 0 and
    // so falls to the shortest form "1e-07". Non-finite values keep the fixed text.
    if (!std::isfinite(value) || ReadsBack(fixed, static_cast<size_t>(written.ptr - fixed), value)) {
        out.append(fixed, written.ptr);
        return;
    }
    char shortest[32];
    out.append(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
}

// 'text' with every single quote doubled.
void AppendSqlString(std::string& out, std::string_view text) {
    out += '\'';
    // Copies up to and including each quote, then adds a second one: O'Hara becomes 'O''Hara'.
    for (size_t at = 0;;) {
        const size_t quote = text.find('\'', at);
        if (quote == std::string_view::npos) {
            out.append(text.data() + at, text.size() - at);
            break;
        }
        out.append(text.data() + at, quote + 1 - at);
        out += '\'';
        at = quote + 1;
    }
    out += '\'';
}

// Every value other than Female is written as "Male".
const char* SexName(Sex sex) { return sex == Sex::Female ? "Female" : "Male"; }

// Any text other than these two leaves `sex` as it was.
void ReadSex(const char* text, size_t length, Sex& sex) {
    if (length == 4 && std::memcmp(text, "Male", 4) == 0) sex = Sex::Male;
    if (length == 6 && std::memcmp(text, "Female", 6) == 0) sex = Sex::Female;
}

// A decimal integer as atoll reads it; the plain texts both databases print go the fast way.
int64_t ParseInt64(const char* text, size_t length) {
    int64_t value = 0;
    const auto r = std::from_chars(text, text + length, value);
    // atoll needs text ending in a NUL, which both callers supply; it catches forms from_chars
    // rejects, such as " 42" or "12abc" (12).
    return r.ec == std::errc() && r.ptr == text + length ? value : std::atoll(text);
}

double ParseDouble(const char* text, size_t length) {
    double value = 0;
    const auto r = std::from_chars(text, text + length, value);
    // Same fallback as ParseInt64, e.g. "+1.5" fails from_chars and atof gives 1.5.
    return r.ec == std::errc() && r.ptr == text + length ? value : std::atof(text);
}

// Rounds toward negative infinity: FloorDiv(-1, 86400) is -1, where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
// The result takes b's sign: FloorMod(-1, 86400) is 86399, the last second of the day before.
int64_t FloorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r != 0 && (r < 0) != (b < 0) ? r + b : r;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Counting years from March puts February last, so the leap day ends the year. Tracing
    // 1970-01-01: y=1969, era=4, yoe=369, doy=306, and 584388+134685+92-3+306-719468 is 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146'097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719'468;
}

void CivilFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
    // Inverse of DaysFromCivil: mp counts months from March, so mp 10 and 11 are January and
    // February of the next year, which is why y gains one when m <= 2.
    days += 719'468;
    const int64_t era = FloorDiv(days, 146'097);
    const int64_t doe = days - era * 146'097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = era * 400 + yoe + (m <= 2 ? 1 : 0);
}

// TIMESTAMP 'YYYY-MM-DD HH:MM:SS.ffffff+08:00' of nanoseconds since the epoch.
void AppendTimestamp(std::string& out, int64_t ns) {
    // Floor division keeps the fraction positive: ns = -1 is the second before the epoch with
    // 999999 microseconds.
    const int64_t seconds = FloorDiv(ns, kNanosPerSecond) + kOffsetSeconds;
    const int64_t second_of_day = FloorMod(seconds, 86'400);
    int64_t y = 0, m = 0, d = 0;
    CivilFromDays(FloorDiv(seconds, 86'400), y, m, d);
    const int64_t micros = FloorMod(ns, kNanosPerSecond) / 1000;
    const int64_t hour = second_of_day / 3600, minute = second_of_day / 60 % 60, second = second_of_day % 60;
    // AppendPadded would put zeros ahead of a minus sign, so a negative year goes through printf,
    // which writes -5 as "-005".
    if (y < 0) {
        char text[80];
        out.append(text, static_cast<size_t>(std::snprintf(
                             text, sizeof text, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d.%06d+08:00'",
                             static_cast<int>(y), static_cast<int>(m), static_cast<int>(d), static_cast<int>(hour),
                             static_cast<int>(minute), static_cast<int>(second), static_cast<int>(micros))));
        return;
    }
    out += "TIMESTAMP '";
    // Six separators for seven parts: "2024-03-05 14:07:09.000250".
    AppendParts(out, {{y, 4}, {m, 2}, {d, 2}, {hour, 2}, {minute, 2}, {second, 2}, {micros, 6}}, "-- ::.");
    out += "+08:00'";
}

// DATE 'YYYY-MM-DD' of YYYYMMDD; 0 is the epoch's day.
void AppendDate(std::string& out, int32_t value) {
    // The value is YYYYMMDD: 19900315 splits into 1990, 3 and 15.
    if (value == 0) {
        out += "DATE '1970-01-01'";
        return;
    }
    const int32_t y = value / 10000, m = value / 100 % 100, d = value % 100;
    // Truncating division makes every part of a negative value negative or zero; printf writes
    // those with their signs.
    if (y < 0 || m < 0 || d < 0) {
        char text[48];
        out.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "DATE '%04d-%02d-%02d'", y, m, d)));
        return;
    }
    out += "DATE '";
    AppendParts(out, {{y, 4}, {m, 2}, {d, 2}}, "--");
    out += '\'';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int Digits(const char* t, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (t[i] - '0');
    return v;
}
// 'd' in the shape stands for any digit and other characters must match; only the first
// strlen(shape) characters are checked, so a fraction may follow.
bool HasShape(const char* t, size_t length, const char* shape) {
    const size_t n = std::strlen(shape);
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (shape[i] == 'd' ? !IsDigit(t[i]) : t[i] != shape[i]) return false;
    }
    return true;
}

// The nanoseconds since the epoch of "YYYY-MM-DD HH:MM:SS[.ffffff]", wall-clock time at UTC+8;
// out-of-range results are clamped.
int64_t ParseTimestamp(const char* t, size_t length) {
    // consumed stays -1 unless a full date and time were read; then no fraction is looked for.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = -1;
    // Needs 19 characters, so the fixed offsets below all fall inside the text.
    if (HasShape(t, length, "dddd-dd-dd dd:dd:dd")) {
        year = Digits(t, 4), month = Digits(t + 5, 2), day = Digits(t + 8, 2);
        hour = Digits(t + 11, 2), minute = Digits(t + 14, 2), second = Digits(t + 17, 2);
        consumed = 19;
    } else if (std::sscanf(t, "%4d-%2d-%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                           &consumed) != 6) {
        // After a failed scan, the fields sscanf did fill are still used and the rest stay 0.
        consumed = -1;
    }
    int64_t micros = 0;
    // Reads at most six fraction digits and scales fewer up: ".5" gives 500000 microseconds, and a
    // seventh digit onward is ignored.
    if (consumed >= 0 && t[consumed] == '.') {
        int count = 0;
        for (const char* p = t + consumed + 1; count < 6 && IsDigit(p[count]); ++count) micros = micros * 10 + (p[count] - '0');
        for (; count < 6; ++count) micros *= 10;
    }
    // Month and day outside their ranges carry over, as the calendar's own conversion does.
    const int64_t months = int64_t{year} * 12 + (month - 1);
    // Month 13 of 2023 makes months 2023*12+12, which is year 2024, month 1; day 32 of January
    // adds 31 days to January 1, giving February 1.
    const int64_t days = DaysFromCivil(FloorDiv(months, 12), FloorMod(months, 12) + 1, 1) + day - 1;
    const int64_t seconds = days * 86'400 + int64_t{hour} * 3600 + minute * 60 + second - kOffsetSeconds;
    const int64_t nanos = micros * 1000;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    // Compares before multiplying, so no product can overflow; later instants give INT64_MAX.
    if (seconds > kMax / kNanosPerSecond || (seconds == kMax / kNanosPerSecond && nanos > kMax % kNanosPerSecond)) {
        return kMax;
    }
    if (seconds < 0) {
        const int64_t min_seconds = FloorDiv(kMin, kNanosPerSecond);
        if (seconds < min_seconds || (seconds == min_seconds && nanos < FloorMod(kMin, kNanosPerSecond))) return kMin;
        // seconds * 1e9 alone would overflow at the lowest second, -9223372037, so one second is
        // added first and a non-positive nanosecond part is added back. That second holds only
        // nanos from 145224192 up; anything earlier is INT64_MIN.
        return (seconds + 1) * kNanosPerSecond + (nanos - kNanosPerSecond);
    }
    return seconds * kNanosPerSecond + nanos;
}

int32_t ParseDate(const char* t, size_t length) {
    int year = 0, month = 0, day = 0;
    // Text that is not exactly ten characters in this shape goes through sscanf; fields it cannot
    // read stay 0. The result is YYYYMMDD: "1990-03-15" gives 19900315.
    if (length == 10 && HasShape(t, length, "dddd-dd-dd")) {
        year = Digits(t, 4), month = Digits(t + 5, 2), day = Digits(t + 8, 2);
    } else {
        std::sscanf(t, "%04d-%02d-%02d", &year, &month, &day);
    }
    return (year * 100 + month) * 100 + day;
}

// ---- Reading SQLite columns ------------------------------------------------------------------

// Reads the columns of the current row of a select into a record and the log text.
class SqliteRow {
public:
    // The statement must be stepped to a row. Every successful read appends the column's text to
    // `log`, so the reads and Separator calls lay out one row of the log.
    SqliteRow(sqlite3_stmt* statement, std::string& log) : st_(statement), log_(log) {}

    // Any column by its text (REAL values by the log's REAL text); false for NULL.
    bool Text(int c, std::string_view& text) {
        // A REAL is logged by SqliteRealText, so it reads back exactly. Its text lives in real_
        // and is replaced by the next REAL read.
        const int type = sqlite3_column_type(st_, c);
        if (type == SQLITE_NULL) return false;
        if (type == SQLITE_FLOAT) {
            text = SqliteRealText(st_, c, sqlite3_column_double(st_, c), real_);
        } else {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
            text = std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, c)));
        }
        log_ += text;
        return true;
    }

    // A TEXT column: its values are texts or NULL (false), as the column's affinity makes them.
    bool StoredText(int c, std::string_view& text) {
        // A NULL comes back as a null pointer, so that alone tells NULL apart from an empty text.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, c));
        if (p == nullptr) return false;
        text = std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, c)));
        log_ += text;
        return true;
    }

    // An INTEGER column; false for NULL, which keeps the member.
    bool Integer(int c, int64_t& value) {
        // Integers go the fast way; other types are logged by Text and parsed from a NUL-ended
        // copy, e.g. a REAL "3.0" gives 3 through atoll.
        if (sqlite3_column_type(st_, c) == SQLITE_INTEGER) {
            value = sqlite3_column_int64(st_, c);
            AppendDecimal(log_, value);
            return true;
        }
        std::string_view text;
        if (!Text(c, text)) return false;
        value = ParseInt64(std::string(text).c_str(), text.size());
        return true;
    }

    void Real(int c, double& member) {
        // A NULL leaves `member` unchanged; a text or integer is parsed with ParseDouble.
        if (sqlite3_column_type(st_, c) == SQLITE_FLOAT) {
            const double value = sqlite3_column_double(st_, c);
            log_ += SqliteRealText(st_, c, value, real_);
            member = value;
            return;
        }
        std::string_view text;
        if (Text(c, text)) member = ParseDouble(std::string(text).c_str(), text.size());
    }

    void Separator() { log_ += ", "; }

private:
    sqlite3_stmt* st_;
    std::string& log_;
    // Same size as SqliteRealText's buffer; holds the text of the latest REAL read.
    char real_[40];
};

}  // namespace

// Returns the shortest candidate that reads back exactly. SQLite's own column text comes first,
// then SQLite's printf at 16 and at 17 digits. The view points into the statement's column text or
// into `buffer`.
std::string_view SqliteRealText(sqlite3_stmt* statement, int column, double value, char (&buffer)[40]) {
    const auto* own = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    const auto length = static_cast<size_t>(sqlite3_column_bytes(statement, column));
    if (ReadsBack(own, length, value)) return std::string_view(own, length);
    for (const int digits : {16, 17}) {
        sqlite3_snprintf(sizeof buffer, buffer, "%!.*g", digits, value);
        const size_t n = std::strlen(buffer);
        if (ReadsBack(buffer, n, value)) return std::string_view(buffer, n);
    }
    // SQLite's printf is not exact for some large exponents: the C library's 17 digits, with
    // the point SQLite's notation always has.
    char digits[32];
    const std::string_view text(digits, static_cast<size_t>(
                                            std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 17).ptr - digits));
    // Splits at the exponent and adds ".0" to a mantissa without a point: 17-digit general text of
    // 1e22 is "1e+22", written as "1.0e+22".
    const size_t exponent = std::min(text.find('e'), text.size());
    size_t n = 0;
    std::memcpy(buffer, text.data(), exponent);
    n += exponent;
    if (text.substr(0, exponent).find('.') == std::string_view::npos) {
        std::memcpy(buffer + n, ".0", 2);
        n += 2;
    }
    std::memcpy(buffer + n, text.data() + exponent, text.size() - exponent);
    n += text.size() - exponent;
    return std::string_view(buffer, n);
}

// ---- JSON lists ------------------------------------------------------------------------------

JsonLists::JsonLists() : writer_(buffer_), block_(16 * 1024) {}

// Every Write starts here, so each returned view points into buffer_ and stays valid only until
// the next Write.
void JsonLists::Start() {
    buffer_.Clear();
    writer_.Reset(buffer_);
    writer_.StartArray();
}

// NaN is stored as the string "-"; infinities as the writer's bare words.
void JsonLists::Double(double value) {
    if (std::isnan(value)) {
        writer_.String("-", 1);
    } else {
        writer_.Double(value);
    }
}

// Each element becomes {"i":…,"s":…}. AppendValues calls Write twice, and its Text call must copy
// each result before the next Write overwrites it.
std::string_view JsonLists::Write(const std::vector<TestSubStruct>& list) {
    Start();
    for (const TestSubStruct& element : list) {
        writer_.StartObject();
        writer_.Key("i", 1);
        writer_.Int64(element.i);
        writer_.Key("s", 1);
        writer_.String(element.s.data(), static_cast<rapidjson::SizeType>(element.s.size()));
        writer_.EndObject();
    }
    writer_.EndArray();
    return std::string_view(buffer_.GetString(), buffer_.GetSize());
}

std::string_view JsonLists::Write(const std::vector<std::any>& list) {
    Start();
    for (const std::any& element : list) {
        // The checks run in this order; types not listed here, and a null const char*, are written
        // as null.
        if (const auto* i = std::any_cast<int>(&element)) {
            writer_.Int(*i);
        } else if (const auto* d = std::any_cast<double>(&element)) {
            Double(*d);
        } else if (const auto* s = std::any_cast<std::string>(&element)) {
            writer_.String(s->data(), static_cast<rapidjson::SizeType>(s->size()));
        } else if (const auto* b = std::any_cast<bool>(&element)) {
            writer_.Bool(*b);
        } else if (const auto* i64 = std::any_cast<int64_t>(&element)) {
            writer_.Int64(*i64);
        } else if (const auto* u64 = std::any_cast<uint64_t>(&element)) {
            writer_.Uint64(*u64);
        } else if (const auto* text = std::any_cast<const char*>(&element); text != nullptr && *text != nullptr) {
            writer_.String(*text, static_cast<rapidjson::SizeType>(std::strlen(*text)));
        } else {
            writer_.Null();
        }
    }
    writer_.EndArray();
    return std::string_view(buffer_.GetString(), buffer_.GetSize());
}

// Returns false on a syntax error or when the top value is not an array; readers then leave their
// lists empty.
bool JsonLists::Parse(const char* text, size_t length) {
    // The previous text's document and pool go first; a pool that had to add chunks leaves a
    // block that holds them all next time.
    if (pool_ && pool_->Capacity() > block_.size()) {
        // Grows the block past what the pool last used. The document goes first because it
        // allocates from the pool, and the pool goes before the block it points into is resized.
        const size_t needed = pool_->Capacity() + 64;
        document_.reset();
        pool_.reset();
        block_.resize(needed);
    }
    document_.reset();
    pool_.emplace(block_.data(), block_.size());
    document_.emplace(&*pool_, 1024, &stack_allocator_);
    // In-place parsing writes the strings into copy_ and points at them there, so the values read
    // stay valid until the next Parse.
    copy_.assign(text, length);
    document_->ParseInsitu<kParseFlags>(copy_.data());
    return !document_->HasParseError() && document_->IsArray();
}

void JsonLists::Read(const char* text, size_t length, std::vector<TestSubStruct>& list) {
    list.clear();
    if (!Parse(text, length)) return;
    // Sized up front: elements that are not objects, and keys other than a one-character "i" or
    // "s" with the right type, leave the element default-constructed.
    list.resize(document_->Size());
    TestSubStruct* element = list.data();
    for (const auto& value : document_->GetArray()) {
        if (value.IsObject()) {
            for (const auto& member : value.GetObject()) {
                if (member.name.GetStringLength() != 1) continue;
                const char key = member.name.GetString()[0];
                if (key == 'i' && member.value.IsInt64()) {
                    element->i = member.value.GetInt64();
                } else if (key == 's' && member.value.IsString()) {
                    element->s.assign(member.value.GetString(), member.value.GetStringLength());
                }
            }
        }
        ++element;
    }
}

void JsonLists::Read(const char* text, size_t length, std::vector<std::any>& list) {
    list.clear();
    if (!Parse(text, length)) return;
    // null becomes an empty std::any; true and false become bool.
    list.reserve(document_->Size());
    for (const auto& value : document_->GetArray()) {
        switch (value.GetType()) {
            case rapidjson::kNullType:
                list.emplace_back();
                break;
            case rapidjson::kFalseType:
            case rapidjson::kTrueType:
                list.emplace_back(std::in_place_type<bool>, value.IsTrue());
                break;
            case rapidjson::kStringType:
                list.emplace_back(std::in_place_type<std::string>, value.GetString(), value.GetStringLength());
                break;
            case rapidjson::kNumberType:
                // A number that fits 32 bits is an int, whatever was written.
                if (value.IsInt()) {
                    list.emplace_back(std::in_place_type<int>, value.GetInt());
                } else if (value.IsDouble()) {
                    list.emplace_back(std::in_place_type<double>, value.GetDouble());
                } else if (value.IsInt64()) {
                    list.emplace_back(std::in_place_type<int64_t>, value.GetInt64());
                } else {
                    list.emplace_back(std::in_place_type<uint64_t>, value.GetUint64());
                }
                break;
            default:
                // A nested array or object ends the list's decoding; the rest stay empty.
                list.resize(document_->Size());
                return;
        }
    }
}

// ---- The statement texts ---------------------------------------------------------------------

namespace {

// What the back ends' texts differ by, besides how they write a text, NaN, a time stamp and a
// date (each spelling's functions).
struct Words {
    const char* insert_head;  // up to VALUES
    const char* row_open;     // what opens each row's values
    const char* insert_end;   // what ends a single insert's row and statement
    const char* update_head;  // up to SET
    const char* update_id;    // the id's column where the update sets the id too, else null
    const char* where_id;     // what the update's WHERE compares with the id
    const char* separator;    // between the values of a row
    const char* true_text;
    const char* false_text;
    // In the order AppendValues writes the values, which is also the PostgreSQL insert's column
    // list.
    const char* columns[9];  // the names of the columns after id, quoted
};

}  // namespace

// 'name',age,adult,weight,'sex','records','any_data',dt,birth
struct SqliteSpelling {
    // Finite weights are bound as double parameters instead of being parsed from their literals.
    static constexpr bool kBindsDoubles = true;
    // Each row opens with a NULL id, so SQLite assigns the rowid, and an update also sets [id] to
    // the record's own id.
    static constexpr Words kWords{
        "INSERT INTO [TestStruct] VALUES", "(NULL,", ");", "UPDATE [TestStruct] SET ", "[id]", " WHERE [id]=", ",",
        "1", "0", {"[name]", "[age]", "[adult]", "[weight]", "[sex]", "[records]", "[any_data]", "[dt]", "[birth]"}};
    // Doubles quotes itself; the connection is not used.
    static void Text(std::string& out, std::string_view text, PGconn*) { AppendSqlString(out, text); }
    static void Nan(std::string& out, double value) {
        char text[16];
        out += '\'';
        // The C library's "%f" spelling of NaN, quoted, so SQLite stores it as text.
        out.append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%f", value)));
        out += '\'';
    }
    // Time stamps are stored as their nanoseconds and dates as YYYYMMDD integers.
    static void Time(std::string& out, int64_t ns) { AppendDecimal(out, ns); }
    static void Date(std::string& out, int32_t date) { AppendDecimal(out, date); }
    static bool Writable(PGconn*) { return true; }
};

// E'name', age, TRUE, weight, 'sex', 'records', 'any_data', TIMESTAMP '...', DATE '...'
struct PgSpelling {
    // Every weight is written into the statement text as a literal.
    static constexpr bool kBindsDoubles = false;
    // The column list leaves id to the server, and RETURNING id lets Insert read the new key back.
    static constexpr Words kWords{
        "INSERT INTO \"TestStruct\" (\"name\", \"age\", \"adult\", \"weight\", \"sex\", \"records\", \"any_data\", "
        "\"dt\", \"birth\") VALUES",
        "(",
        ") RETURNING id;",
        "UPDATE \"TestStruct\" SET ",
        nullptr,
        " WHERE id=",
        ", ",
        "TRUE",
        "FALSE",
        {"\"name\"", "\"age\"", "\"adult\"", "\"weight\"", "\"sex\"", "\"records\"", "\"any_data\"", "\"dt\"",
         "\"birth\""}};
    static void Text(std::string& out, std::string_view text, PGconn* conn) {
        // Quoting follows the connection's encoding. A failure exits the process, and the escaped
        // copy is freed once appended.
        char* escaped = PQescapeLiteral(conn, text.data(), text.size());
        if (escaped == nullptr) {
            std::fprintf(stderr, "fair arm: PQescapeLiteral: %s", PQerrorMessage(conn));
            std::exit(1);
        }
        out += escaped;
        PQfreemem(escaped);
    }
    // PostgreSQL reads the quoted word as a NaN double.
    static void Nan(std::string& out, double) { out += "'nan'"; }
    static void Time(std::string& out, int64_t ns) { AppendTimestamp(out, ns); }
    static void Date(std::string& out, int32_t date) { AppendDate(out, date); }
    // The session in UTF-8, as libpq last heard from the server, or set so again.
    static bool Writable(PGconn* conn) {
        // The encoding number is looked up once, on the first call.
        static const int utf8 = pg_char_to_encoding("UTF8");
        return PQclientEncoding(conn) == utf8 || PQsetClientEncoding(conn, "UTF8") == 0;
    }
};

template <class Arm, class Spelling>
void Statements<Arm, Spelling>::AppendValues(const TestStruct& r, bool named) {
    // With `named`, the texts follow the UPDATE form: SQLite gives "[name]='Ann', [age]=30, …" and
    // inserts give "'Ann',30,…".
    constexpr const Words& words = Spelling::kWords;
    int column = 0;
    // Before each value: its separator and, in an update, its column.
    auto next = [&] {
        // Updates always use ", "; inserts use the spelling's separator, so SQLite rows have no
        // spaces.
        if (column != 0) sql_ += named ? ", " : words.separator;
        if (named) {
            sql_ += words.columns[column];
            sql_ += '=';
        }
        ++column;
    };
    next();
    Spelling::Text(sql_, r.name, conn_);
    next();
    AppendDecimal(sql_, r.age);
    next();
    sql_ += r.adult ? words.true_text : words.false_text;
    next();
    // In the binding spelling this may also move text into run_, so it must come in value order.
    AppendWeight(r.weight);
    next();
    sql_ += '\'';
    sql_ += SexName(r.sex);
    sql_ += '\'';
    next();
    Spelling::Text(sql_, json.Write(r.records), conn_);
    next();
    Spelling::Text(sql_, json.Write(r.any_data), conn_);
    next();
    Spelling::Time(sql_, r.dt);
    next();
    Spelling::Date(sql_, r.birth);
}

template <class Arm, class Spelling>
void Statements<Arm, Spelling>::AppendWeight(double weight) {
    // NaN always goes as the spelling's literal, never as a bound value.
    if (std::isnan(weight)) {
        Spelling::Nan(sql_, weight);
        return;
    }
    if constexpr (Spelling::kBindsDoubles) {
        if (std::isfinite(weight)) {
            // run_ takes everything built since copied_, then '?' in place of the literal that
            // sql_ keeps for the log. For example, a prefix "…,30,1," goes to run_, sql_ gains
            // "72.500000", run_ gains "?", and reals_ becomes {72.5}.
            run_.append(sql_, copied_, std::string::npos);
            AppendDouble(sql_, weight);
            run_ += '?';
            reals_.push_back(weight);
            copied_ = sql_.size();
            return;
        }
    }
    // Infinities in SQLite, and every weight in PostgreSQL, stay literal in sql_; Finish copies
    // them to run_.
    AppendDouble(sql_, weight);
}

template <class Arm, class Spelling>
bool Statements<Arm, Spelling>::Writable() {
    return Spelling::Writable(conn_);
}

template <class Arm, class Spelling>
const std::string& Statements<Arm, Spelling>::RunText() const {
    // The text that would actually run: run_ with its '?' marks for SQLite, sql_ otherwise.
    return Spelling::kBindsDoubles ? run_ : sql_;
}

template <class Arm, class Spelling>
bool Statements<Arm, Spelling>::RunBuilt(const std::string& text) {
    if constexpr (Spelling::kBindsDoubles) {
        // `text` is the text to log; the SQLite arm runs run_ with reals_ bound in order.
        return static_cast<Arm&>(*this).Exec(text, run_, reals_);
    } else {
        return static_cast<Arm&>(*this).Exec(text);
    }
}

template <class Arm, class Spelling>
void Statements<Arm, Spelling>::Start() {
    // Each builder calls Start first; leftovers in run_, reals_ or copied_ would corrupt the next
    // statement.
    sql_.clear();
    if constexpr (Spelling::kBindsDoubles) {
        run_.clear();
        reals_.clear();
        copied_ = 0;
    }
}

template <class Arm, class Spelling>
void Statements<Arm, Spelling>::Finish() {
    if constexpr (Spelling::kBindsDoubles) {
        // Copies the tail after the last bound weight, so run_ is complete.
        run_.append(sql_, copied_, std::string::npos);
        copied_ = sql_.size();
    }
}

template <class Arm, class Spelling>
const std::string& Statements<Arm, Spelling>::InsertText(const TestStruct& record) {
    // SQLite example: "INSERT INTO [TestStruct] VALUES (NULL,'Ann',30,1,72.500000,'Female',…);".
    Start();
    sql_ += Spelling::kWords.insert_head;
    sql_ += ' ';
    sql_ += Spelling::kWords.row_open;
    AppendValues(record, false);
    sql_ += Spelling::kWords.insert_end;
    Finish();
    return sql_;
}

template <class Arm, class Spelling>
const std::string& Statements<Arm, Spelling>::BatchInsertText(const std::vector<TestStruct>& records) {
    Start();
    sql_ += Spelling::kWords.insert_head;
    for (size_t i = 0; i < records.size(); ++i) {
        // Rows are joined with ", " and closed with ')' rather than insert_end, so a PostgreSQL
        // batch has no RETURNING. With no records, the head is followed directly by ';'.
        sql_ += i == 0 ? " " : ", ";
        sql_ += Spelling::kWords.row_open;
        AppendValues(records[i], false);
        sql_ += ')';
    }
    sql_ += ';';
    Finish();
    return sql_;
}

template <class Arm, class Spelling>
const std::string& Statements<Arm, Spelling>::UpdateText(const TestStruct& r) {
    constexpr const Words& words = Spelling::kWords;
    Start();
    sql_ += words.update_head;
    // The SQLite spelling sets [id] to its own value before the other columns; PostgreSQL leaves
    // id out.
    if (words.update_id != nullptr) {
        sql_ += words.update_id;
        sql_ += '=';
        AppendDecimal(sql_, r.id);
        sql_ += ", ";
    }
    AppendValues(r, true);
    sql_ += words.where_id;
    AppendDecimal(sql_, r.id);
    sql_ += ';';
    Finish();
    return sql_;
}

// ---- SQLite ----------------------------------------------------------------------------------

namespace {
// A fresh logger whose every record carries the back end's "c2" field, as a handle of the layer's
// does; no caller's logger is tagged.
quillet::Logger LoggerTaggedWith(const char* name) {
    quillet::Logger caller;
    caller.LogField("c2", name);
    return caller.Clone();
}
}  // namespace

// The SQLite spelling never uses the connection, so the base gets null.
Sqlite::Sqlite(sqlite3* db) : Statements(nullptr), db_(db), log_(LoggerTaggedWith("db_sqlite")) {}

bool Sqlite::Run(const char* sql, size_t length, std::string& message, const std::vector<double>* reals) {
    const char* end = sql + length;
    int rc = SQLITE_OK;
    size_t next = 0;
    // Runs each statement in turn; the loop stops at the first failure, leaving any later
    // statements unrun.
    while (rc == SQLITE_OK && sql < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        // The length with the terminating NUL spares SQLite a copy.
        rc = sqlite3_prepare_v2(db_, sql, static_cast<int>(end - sql) + 1, &statement, &tail);
        if (rc != SQLITE_OK) break;
        sql = tail;
        // Whitespace or a comment prepares to no statement; `tail` has still moved past it.
        if (statement == nullptr) continue;
        if (reals != nullptr) {
            const int count = sqlite3_bind_parameter_count(statement);
            // Parameters take reals in order across all statements in the text. A '?' with no
            // value left fails with SQLITE_RANGE.
            for (int i = 1; i <= count && rc == SQLITE_OK; ++i) {
                rc = next < reals->size() ? sqlite3_bind_double(statement, i, (*reals)[next++]) : SQLITE_RANGE;
            }
            if (rc != SQLITE_OK) {
                sqlite3_finalize(statement);
                break;
            }
        }
        // Result rows are stepped through and discarded. A step error comes back again from
        // finalize, which stops the loop.
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        }
        rc = sqlite3_finalize(statement);
    }
    if (rc != SQLITE_OK) message = sqlite3_errmsg(db_);
    return rc == SQLITE_OK;
}

bool Sqlite::Exec(const std::string& sql) {
    // The same text is logged and run, with nothing to bind.
    return Exec(sql, sql, {});
}

bool Sqlite::Exec(const std::string& sql, const std::string& run, const std::vector<double>& reals) {
    std::string message;
    // run is executed while sql, which shows the weights' literals, is what gets logged.
    const bool ok = Run(run.data(), run.size(), message, reals.empty() ? nullptr : &reals);
    log_.LogField("sql", sql);
    if (!ok) log_.LogField("msg", message);
    log_.LogInfo("execute sql");
    // failed_ stays set until the next successful Begin, so End will roll back.
    failed_ = failed_ || !ok;
    return ok;
}

bool Sqlite::Begin() {
    std::string message;
    const bool ok = Run("BEGIN TRANSACTION;", 18, message);
    if (!ok) log_.LogField("msg", message);
    log_.LogInfo("begin transaction block");
    // A failed BEGIN leaves failed_ as it was.
    if (ok) failed_ = false;
    return ok;
}

bool Sqlite::End() {
    std::string message;
    const bool commit = !failed_;
    // Rolls back if any Exec or Select has failed since Begin, and returns true only when the
    // commit itself succeeded.
    const bool ok = commit ? Run("END TRANSACTION;", 16, message) : Run("ROLLBACK;", 9, message);
    if (commit) {
        log_.LogField("sql", "END TRANSACTION;");
    } else {
        log_.LogField("sql", "ROLLBACK;");
    }
    if (!ok) log_.LogField("msg", message);
    log_.LogInfo("transaction block finished");
    return ok && commit;
}

bool Sqlite::Insert(TestStruct& record) {
    if (!RunBuilt(InsertText(record))) return false;
    // The rowid of this connection's latest insert, which is the row just written.
    record.id = sqlite3_last_insert_rowid(db_);
    return true;
}

std::vector<TestStruct> Sqlite::Select() {
    std::vector<TestStruct> records;
    // The log text's room is kept from one select to the next.
    std::string& values = values_;
    values.clear();
    std::string message;
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db_, kSelectText, sizeof kSelectText, &st, nullptr);
    // A table with a different shape exits the process before any row is read.
    if (rc == SQLITE_OK && sqlite3_column_count(st) != kColumns) {
        std::fprintf(stderr, "fair arm: the table has %d columns, not %d\n", sqlite3_column_count(st), kColumns);
        std::exit(1);
    }
    if (rc == SQLITE_OK) {
        SqliteRow row(st, values);
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            TestStruct& r = records.emplace_back();
            values += records.size() == 1 ? "(" : "; (";
            row.Integer(0, r.id);
            row.Separator();
            std::string_view text;
            if (row.StoredText(1, text)) r.name.assign(text.data(), text.size());
            row.Separator();
            int64_t v = 0;
            // Through uint32_t, only the low 32 bits count: 4294967295 becomes -1.
            if (row.Integer(2, v)) r.age = static_cast<int32_t>(static_cast<uint32_t>(v));
            row.Separator();
            // Only the low 32 bits are tested, so 4294967296 reads as false.
            if (row.Integer(3, v)) r.adult = static_cast<int32_t>(v) != 0;
            row.Separator();
            row.Real(4, r.weight);
            row.Separator();
            if (row.StoredText(5, text)) ReadSex(text.data(), text.size(), r.sex);
            row.Separator();
            // NULL JSON columns leave the lists as default-constructed; malformed JSON leaves them
            // empty.
            if (row.StoredText(6, text)) json.Read(text.data(), text.size(), r.records);
            row.Separator();
            if (row.StoredText(7, text)) json.Read(text.data(), text.size(), r.any_data);
            row.Separator();
            row.Integer(8, r.dt);
            row.Separator();
            if (row.Integer(9, v)) r.birth = static_cast<int32_t>(v);
            values += ')';
        }
        rc = sqlite3_finalize(st);
    }
    if (rc != SQLITE_OK) message = sqlite3_errmsg(db_);
    log_.LogField("sql", kSelectText);
    if (rc != SQLITE_OK) log_.LogField("msg", message);
    log_.LogInfo("execute sql");
    // The result is logged even after a failure, with whatever rows were read before it.
    failed_ = failed_ || rc != SQLITE_OK;
    log_.LogField("columns_value", values)
        .LogField("columns_name", records.empty() ? "" : kColumnNames)
        .LogField("table_name", "TestStruct")
        .LogInfo("select result");
    return records;
}

// ---- PostgreSQL ------------------------------------------------------------------------------

Pg::Pg(PGconn* conn) : Statements(conn), conn_(conn), log_(LoggerTaggedWith("db_postgres")) {}

template <size_t N>
bool Pg::Run(const char* sql, const std::string& logged, ExecStatusType expected, const char (&event)[N],
             bool sets_flag) {
    // Frees the previous result first; the new one stays in res_ for the caller to read.
    PQclear(res_);
    res_ = PQexec(conn_, sql);
    // The statement and the server's message, empty on success, are logged for every run.
    log_.LogField("sql", logged).LogField("msg", PQresultErrorMessage(res_)).LogInfo(event);
    if (PQresultStatus(res_) == expected) return true;
    // Only Exec and Select pass true; a failing BEGIN, COMMIT or ROLLBACK leaves failed_ alone.
    if (sets_flag) failed_ = true;
    return false;
}

bool Pg::Exec(const std::string& sql, ExecStatusType expected) {
    const bool ok = Run(sql.c_str(), sql, expected, "postgresql", true);
    // Clear is called here only for PGRES_COMMAND_OK; a caller expecting rows reads res_ first and
    // calls Clear itself, as Insert does.
    if (expected == PGRES_COMMAND_OK) Clear();
    return ok;
}

bool Pg::Begin() {
    static const std::string kLogged = "BEGIN TRANSACTION";
    // "BEGIN" is what runs and "BEGIN TRANSACTION" is what is logged.
    const bool ok = Run("BEGIN", kLogged, PGRES_COMMAND_OK, "begin transaction block", false);
    Clear();
    if (ok) failed_ = false;
    return ok;
}

bool Pg::End() {
    static const std::string kCommit = "COMMIT", kRollback = "ROLLBACK";
    const std::string& sql = failed_ ? kRollback : kCommit;
    const bool ok = Run(sql.c_str(), sql, PGRES_COMMAND_OK, "transaction block finished", false);
    Clear();
    // Returns true only when the transaction committed; after a ROLLBACK it is false even if the
    // ROLLBACK itself worked.
    return ok && !failed_;
}

bool Pg::Insert(TestStruct& record) {
    // Stops before building the text if the session cannot be put in UTF-8.
    if (!Writable()) return false;
    const bool ok = Exec(InsertText(record), PGRES_TUPLES_OK);
    if (ok && PQntuples(res_) > 0 && PQnfields(res_) > 0) {
        // The one row RETURNING id gives; if no row comes back, record.id keeps its old value.
        record.id = ParseInt64(PQgetvalue(res_, 0, 0), static_cast<size_t>(PQgetlength(res_, 0, 0)));
    }
    Clear();
    return ok;
}

std::vector<TestStruct> Pg::Select() {
    static const std::string kLogged = kSelectText;
    std::vector<TestStruct> records;
    if (!Run(kSelectText, kLogged, PGRES_TUPLES_OK, "postgresql", true)) {
        Clear();
        return records;
    }
    const int rows = PQntuples(res_);
    if (PQnfields(res_) != kColumns) {
        std::fprintf(stderr, "fair arm: the select has %d columns, not %d\n", PQnfields(res_), kColumns);
        std::exit(1);
    }
    // The whole result is at hand: the records and the log text are sized once.
    size_t bytes = 0;
    for (int r = 0; r < rows; ++r) {
        // Two extra bytes per field for ", " and three per row for "; (" and ")": a row of ten
        // one-character fields needs 33.
        for (int c = 0; c < kColumns; ++c) bytes += static_cast<size_t>(PQgetlength(res_, r, c)) + 2;
        bytes += 3;
    }
    // The log text's room is kept from one select to the next.
    std::string& values = values_;
    values.clear();
    values.reserve(bytes);
    records.reserve(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        TestStruct& r = records.emplace_back();
        values += row == 0 ? "(" : "; (";
        const char* text[kColumns];
        size_t length[kColumns];
        for (int c = 0; c < kColumns; ++c) {
            text[c] = PQgetvalue(res_, row, c);
            length[c] = static_cast<size_t>(PQgetlength(res_, row, c));
            if (c != 0) values += ", ";
            values.append(text[c], length[c]);
        }
        values += ')';
        r.id = ParseInt64(text[0], length[0]);
        r.name.assign(text[1], length[1]);
        // Wraps like the SQLite path, so both back ends give the same age.
        r.age = static_cast<int32_t>(static_cast<uint32_t>(ParseInt64(text[2], length[2])));
        // PostgreSQL writes booleans as 't' or 'f'; anything else reads as false.
        r.adult = length[3] == 1 && text[3][0] == 't';
        r.weight = ParseDouble(text[4], length[4]);
        ReadSex(text[5], length[5], r.sex);
        json.Read(text[6], length[6], r.records);
        json.Read(text[7], length[7], r.any_data);
        // The server's text form of a time stamp, parsed back to nanoseconds; a NULL column's
        // empty text fails to parse.
        r.dt = ParseTimestamp(text[8], length[8]);
        r.birth = ParseDate(text[9], length[9]);
    }
    log_.LogField("columns_value", values)
        .LogField("columns_name", rows == 0 ? "" : kColumnNames)
        .LogField("table_name", "TestStruct")
        .LogDebug("select result");
    Clear();
    return records;
}

// ---- The temporary database with the server's tables -----------------------------------------

namespace {

template <class T>
struct IsNumeric : std::false_type {};
template <int P, int S>
struct IsNumeric<DbNumeric<P, S>> : std::true_type {};

// SQLite's column type of a field kind.
template <class Kind>
constexpr const char* SqliteType() {
    // Chosen at compile time; a kind outside these branches reaches the static_assert, whose
    // condition is false there, and stops compilation.
    if constexpr (std::is_same_v<Kind, bool>) {
        return "NUMERIC";
    } else if constexpr (std::is_same_v<Kind, int32_t> || std::is_same_v<Kind, int64_t> ||
                         std::is_same_v<Kind, DbDate> || std::is_same_v<Kind, DbDateTime>) {
        return "INTEGER";
    } else if constexpr (std::is_same_v<Kind, double> || IsNumeric<Kind>::value) {
        return "REAL";
    } else if constexpr (std::is_same_v<Kind, std::string> || std::is_enum_v<Kind> || IsJsonContainer<Kind>::value) {
        return "TEXT";
    } else {
        static_assert(std::is_same_v<Kind, bool>, "a field kind without an SQLite column type");
        return "";
    }
}

// Collects ", [name] TYPE" per field of a record's field list.
struct ColumnDefs {
    std::string text;
    template <class Kind>
    ColumnDefs& Visit(NamedField<Kind> field) {
        text += ", [";
        text += field.name;
        text += "] ";
        text += SqliteType<Kind>();
        return *this;
    }
};

}  // namespace

const ServerTablesSql& SqliteServerTables() {
    // Built on the first call only; later calls return the same texts.
    static const ServerTablesSql sql = [] {
        ServerTablesSql s;
        ForEachServerTable([&]<class R>() {
            // For each server table R, a drop and a create with the same bracketed name. The id
            // column comes before the fields, and R must be default-constructible so its fields
            // can be visited.
            const std::string table = std::string("[") + R::table_name + "]";
            s.drops.push_back("DROP TABLE IF EXISTS " + table + ";");
            ColumnDefs defs;
            R record;
            record.VisitFields(defs);
            s.creates.push_back("CREATE TABLE " + table + " ( [id] INTEGER PRIMARY KEY AUTOINCREMENT" + defs.text + ");");
        });
        return s;
    }();
    return sql;
}

void CreateAndRemoveServerDb(const std::string& path) {
    sqlite3* db = nullptr;
    // Opens or creates the file; on failure the process exits.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "fair arm: cannot open %s: %s\n", path.c_str(), sqlite3_errstr(rc));
        std::exit(1);
    }
    {
        Sqlite fair(db);
        fair.logger().LogField("msg", sqlite3_errmsg(db)).LogInfo("open db file");
        const ServerTablesSql& sql = SqliteServerTables();
        // Drops run outside the transaction; the creates share one, so a single failed create
        // rolls them all back at End.
        for (const std::string& drop : sql.drops) fair.Exec(drop);
        if (fair.Begin()) {
            for (const std::string& create : sql.creates) fair.Exec(create);
            fair.End();
        }
    }
    sqlite3_close(db);
    std::error_code ignored;
    // The file is removed whether or not the creates worked; a failed removal is ignored.
    std::filesystem::remove(path, ignored);
}

// The member templates are defined only in this file, so these two pairings are the ones other
// files can link to.
template class Statements<Sqlite, SqliteSpelling>;
template class Statements<Pg, PgSpelling>;

}  // namespace fair
