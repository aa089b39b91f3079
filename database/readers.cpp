#include "database/readers.h"

#include <cstring>
#include <limits>

#include "kelplib/civil_date.h"
#include "kelplib/time.h"

namespace {

constexpr char kNoDay[] = "names no day of the calendar";
constexpr char kNoTime[] = "names no time of the calendar";
constexpr char kNotPgDate[] = "is not in the form YYYY-MM-DD";
constexpr char kNotPgTimestamp[] = "is not in the form YYYY-MM-DD HH:MM:SS";

// A date and time as a text spells it, with the offset east of UTC it names, if any.
struct SpelledTime {
    size_t year_digits = 0;
    int64_t year = 0;  // its first nine digits
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t nanosecond = 0;
    bool has_time = false;
    bool has_offset = false;
    int offset_seconds = 0;
};

// kBeyond: a fraction finer than the count's nanoseconds.
enum class Spelling { kRead, kOtherShape, kNoDay, kBeyond };

// The spellings of the two back ends:
// PostgreSQL's ISO style: YYYY[Y...]-MM-DD[ HH:MM:SS[.fraction]][+HH[:MM[:SS]]], the offset
// (with either sign) only where the column has a time zone;
// SQLite's: YYYY-MM-DD[( |T)HH:MM[:SS[.fraction]][Z|+HH:MM]].
// A fraction has at least one digit; one finer than nanoseconds names no instant the count holds.
enum class Dialect { kPg, kSqlite };

// isdigit's answer in every locale (the C standard allows it no other digits), inline.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ReadTwo(const char*& p, const char* end, int& value) {
    if (end - p < 2 || !IsDigit(p[0]) || !IsDigit(p[1])) {
        return false;
    }
    value = (p[0] - '0') * 10 + (p[1] - '0');
    p += 2;
    return true;
}

bool ReadChar(const char*& p, const char* end, char c) {
    if (p == end || *p != c) return false;
    ++p;
    return true;
}

Spelling ReadSpelledTime(const char* t, size_t n, Dialect dialect, SpelledTime& s) {
    const char* p = t;
    const char* const end = t + n;
    while (p != end && IsDigit(*p)) {
        if (s.year_digits < 9) s.year = s.year * 10 + (*p - '0');
        ++s.year_digits;
        ++p;
    }
    if (s.year_digits < 4 || (dialect == Dialect::kSqlite && s.year_digits != 4)) return Spelling::kOtherShape;
    if (!ReadChar(p, end, '-') || !ReadTwo(p, end, s.month) || !ReadChar(p, end, '-') || !ReadTwo(p, end, s.day)) {
        return Spelling::kOtherShape;
    }
    if (p != end) {
        if (!ReadChar(p, end, ' ') && !(dialect == Dialect::kSqlite && ReadChar(p, end, 'T'))) {
            return Spelling::kOtherShape;
        }
        s.has_time = true;
        if (!ReadTwo(p, end, s.hour) || !ReadChar(p, end, ':') || !ReadTwo(p, end, s.minute)) {
            return Spelling::kOtherShape;
        }
        const bool has_seconds = ReadChar(p, end, ':');
        if (has_seconds && !ReadTwo(p, end, s.second)) return Spelling::kOtherShape;
        if (!has_seconds && dialect == Dialect::kPg) return Spelling::kOtherShape;
        if (has_seconds && ReadChar(p, end, '.')) {
            int digits = 0;
            for (; p != end && IsDigit(*p); ++p, ++digits) {
                if (digits == 9) return Spelling::kBeyond;
                s.nanosecond = s.nanosecond * 10 + (*p - '0');
            }
            if (digits == 0) return Spelling::kOtherShape;
            for (int i = digits; i < 9; ++i) s.nanosecond *= 10;
        }
        if (p != end) {
            s.has_offset = true;
            if (dialect == Dialect::kSqlite && ReadChar(p, end, 'Z')) {
                if (p != end) return Spelling::kOtherShape;
            } else {
                const bool negative = *p == '-';
                if (!ReadChar(p, end, '+') && !ReadChar(p, end, '-')) return Spelling::kOtherShape;
                int hours = 0, minutes = 0, seconds = 0;
                if (!ReadTwo(p, end, hours)) return Spelling::kOtherShape;
                // SQLite writes the minutes always; PostgreSQL only where they are not 0, and
                // the seconds of an offset only where they are not 0 either.
                const bool has_minutes = ReadChar(p, end, ':');
                if (has_minutes && !ReadTwo(p, end, minutes)) return Spelling::kOtherShape;
                if (!has_minutes && dialect == Dialect::kSqlite) return Spelling::kOtherShape;
                if (has_minutes && dialect == Dialect::kPg && ReadChar(p, end, ':') && !ReadTwo(p, end, seconds)) {
                    return Spelling::kOtherShape;
                }
                if (p != end) return Spelling::kOtherShape;
                if (hours > 23 || minutes > 59 || seconds > 59) return Spelling::kNoDay;
                s.offset_seconds = (hours * 3600 + minutes * 60 + seconds) * (negative ? -1 : 1);
            }
        }
    }
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > kelplib::MonthLength(s.year, s.month) || s.hour > 23 ||
        s.minute > 59 || s.second > 59) {
        return Spelling::kNoDay;
    }
    return Spelling::kRead;
}

// The instant the text names: its wall-clock time at its own offset, or at UTC+8 without one.
// `slack`: how far below the count's range a text may lie and still name its smallest count
// (PostgreSQL keeps microseconds, and the layer writes the smallest count as the microsecond
// before it).
int64_t InstantOf(const SpelledTime& s, const char* text, size_t length, int64_t slack) {
    kelplib::LocalDateTime t;
    t.year = static_cast<int32_t>(s.year - 1900);
    t.month = s.month - 1;
    t.day = s.day;
    t.hour = s.hour;
    t.minute = s.minute;
    // The same instant's wall clock at UTC+8; the conversion carries the seconds over.
    t.second = s.second + (s.has_offset ? kelplib::kLocalUtcOffsetHours * 3600 - s.offset_seconds : 0);
    t.nanosecond = s.nanosecond;
    const int64_t instant = kelplib::LocalDateTimeToEpochNano(t);
    // The conversion clamps to the count's range: a clamped result is beyond it, unless it is
    // the smallest count within the slack.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    kelplib::LocalDateTime other = t;
    if (instant == kMax) {
        other.nanosecond -= 1;
        if (kelplib::LocalDateTimeToEpochNano(other) == kMax) throw UnreadableValue("time stamp", text, length);
    } else if (instant == kMin) {
        other.nanosecond += slack;
        if (kelplib::LocalDateTimeToEpochNano(other) == kMin) throw UnreadableValue("time stamp", text, length);
    }
    return instant;
}

// Reads the text as a date or time of the dialect: false for a text in another shape; throws
// UnreadableValue (of `kind`, with `no_day` as the reason) for a day or time the calendar does
// not have, and for a fraction finer than nanoseconds.
bool ReadNameable(const char* text, size_t length, Dialect dialect, const char* kind, const char* no_day,
                  SpelledTime& s) {
    const Spelling spelling = ReadSpelledTime(text, length, dialect, s);
    if (spelling == Spelling::kNoDay) throw UnreadableValue(kind, text, length, no_day);
    if (spelling == Spelling::kBeyond) throw UnreadableValue(kind, text, length);
    return spelling == Spelling::kRead;
}

}  // namespace

int32_t PgDateToYyyymmdd(const char* text, size_t length) {
    // An SQL NULL.
    if (length == 0) return 0;
    if (detail::IsPgInfinity(text) || detail::EndsWithEraBC(text, length)) throw UnreadableValue("date", text, length);
    SpelledTime s;
    if (!ReadNameable(text, length, Dialect::kPg, "date", kNoDay, s) || s.has_time) {
        throw UnreadableValue("date", text, length, kNotPgDate);
    }
    // Year 0 is 1 BC, which the server prints with its era.
    if (s.year_digits > 9 || s.year == 0) throw UnreadableValue("date", text, length);
    const int64_t value = (s.year * 100 + s.month) * 100 + s.day;
    if (value > std::numeric_limits<int32_t>::max()) throw UnreadableValue("date", text, length);
    return static_cast<int32_t>(value);
}

int64_t PgTimestampToEpochNano(const char* text) { return PgTimestampToEpochNano(text, std::strlen(text)); }

int64_t PgTimestampToEpochNano(const char* text, size_t length) {
    // An SQL NULL reads as 0, as every other kind reads it.
    if (length == 0) return 0;
    // The usual text in the one pass that reads it, with the length the caller gives: a text
    // read whole in the ISO shape with a four-digit year ends in a digit, so it is neither an
    // infinity nor a date before Christ, and it gets what the checks below give it. Every other
    // outcome takes them in their order, for their messages.
    {
        SpelledTime s;
        if (ReadSpelledTime(text, length, Dialect::kPg, s) == Spelling::kRead && s.year_digits == 4) {
            return InstantOf(s, text, length, 1000);
        }
    }
    const size_t year_digits = std::strspn(text, "0123456789");
    // Years from 10000 on are beyond 2262, the last year of the nanosecond count.
    if (detail::IsPgInfinity(text) || detail::EndsWithEraBC(text, length) ||
        (year_digits > 4 && text[year_digits] == '-')) {
        throw UnreadableValue("time stamp", text, length);
    }
    SpelledTime s;
    if (!ReadNameable(text, length, Dialect::kPg, "time stamp", kNoTime, s)) {
        throw UnreadableValue("time stamp", text, length, kNotPgTimestamp);
    }
    return InstantOf(s, text, length, 1000);
}

bool SqliteDateTimeToEpochNano(const char* text, size_t length, int64_t& instant) {
    SpelledTime s;
    if (!ReadNameable(text, length, Dialect::kSqlite, "time stamp", kNoTime, s)) return false;
    instant = InstantOf(s, text, length, 1);
    return true;
}

bool SqliteDateTimeToYyyymmdd(const char* text, size_t length, int32_t& date) {
    SpelledTime s;
    if (!ReadNameable(text, length, Dialect::kSqlite, "date", kNoDay, s)) return false;
    if (s.has_offset) {
        // The day at UTC+8 of the instant it names.
        int64_t instant = 0;
        try {
            instant = InstantOf(s, text, length, 1);
        } catch (const UnreadableValue&) {
            throw UnreadableValue("date", text, length);
        }
        const kelplib::LocalDateTime local = kelplib::EpochNanoToLocalDateTime(instant, kelplib::kLocalUtcOffsetHours);
        s.year = int64_t{local.year} + 1900;
        s.month = local.month + 1;
        s.day = local.day;
    }
    // Year 0 is 1 BC.
    if (s.year == 0) throw UnreadableValue("date", text, length);
    date = static_cast<int32_t>((s.year * 100 + s.month) * 100 + s.day);
    return true;
}
