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
constexpr char kNotSqliteTime[] = "is not in SQLite's date and time formats";

// A date and time as a text spells it, with the offset east of UTC it names, if any.
struct SpelledTime {
    size_t year_digits = 0;
    int64_t year = 0;  // its first nine digits
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int64_t nanosecond = 0;
    bool year_before_christ = false;  // SQLite's minus sign before the year
    bool has_time = false;
    bool has_offset = false;
    int offset_seconds = 0;
};

// kBeyond: a fraction finer than the count's nanoseconds.
enum class Spelling { kRead, kOtherShape, kNoDay, kBeyond };

// isdigit's answer in every locale (the C standard allows it no other digits), inline.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// isspace of the C locale, which is SQLite's set of blanks too.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

void SkipBlanks(const char*& p, const char* end) {
    while (p != end && IsBlank(*p)) ++p;
}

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

// The pieces both spellings share.

// The year's digits, however many; the count keeps the first nine.
void ReadYear(const char*& p, const char* end, SpelledTime& s) {
    for (; p != end && IsDigit(*p); ++p) {
        if (s.year_digits < 9) s.year = s.year * 10 + (*p - '0');
        ++s.year_digits;
    }
}

// -MM-DD after the year.
bool ReadMonthDay(const char*& p, const char* end, SpelledTime& s) {
    return ReadChar(p, end, '-') && ReadTwo(p, end, s.month) && ReadChar(p, end, '-') && ReadTwo(p, end, s.day);
}

// HH:MM, where the time begins.
bool ReadHourMinute(const char*& p, const char* end, SpelledTime& s) {
    s.has_time = true;
    return ReadTwo(p, end, s.hour) && ReadChar(p, end, ':') && ReadTwo(p, end, s.minute);
}

// The digits of a fraction of a second after its point, as nanoseconds (those past the ninth
// left out); how many digits there were.
int ReadFraction(const char*& p, const char* end, int64_t& nanosecond) {
    int digits = 0;
    for (; p != end && IsDigit(*p); ++p, ++digits) {
        if (digits < 9) nanosecond = nanosecond * 10 + (*p - '0');
    }
    for (int i = digits; i < 9; ++i) nanosecond *= 10;
    return digits;
}

// The offset's sign, + or -.
bool ReadSign(const char*& p, const char* end, bool& negative) {
    negative = p != end && *p == '-';
    return ReadChar(p, end, '+') || ReadChar(p, end, '-');
}

// An offset read whole, up to `last_hour` hours: kNoDay beyond it.
Spelling SetOffset(SpelledTime& s, bool negative, int hours, int minutes, int seconds, int last_hour) {
    s.has_offset = true;
    if (hours > last_hour || minutes > 59 || seconds > 59) return Spelling::kNoDay;
    s.offset_seconds = (hours * 3600 + minutes * 60 + seconds) * (negative ? -1 : 1);
    return Spelling::kRead;
}

// Whether the date and time read name a day and time of the calendar, the hour up to `last_hour`.
Spelling DayOf(const SpelledTime& s, int last_hour) {
    if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > kelplib::MonthLength(s.year, s.month) ||
        s.hour > last_hour || s.minute > 59 || s.second > 59) {
        return Spelling::kNoDay;
    }
    return Spelling::kRead;
}

// PostgreSQL's spelling.

// An offset with either sign, +HH[:MM[:SS]], to the end of the text: the server writes the
// minutes only where they are not 0, and the seconds only where they are not 0 either.
Spelling ReadPgOffset(const char*& p, const char* end, SpelledTime& s) {
    bool negative = false;
    int hours = 0, minutes = 0, seconds = 0;
    if (!ReadSign(p, end, negative) || !ReadTwo(p, end, hours)) return Spelling::kOtherShape;
    if (ReadChar(p, end, ':')) {
        if (!ReadTwo(p, end, minutes)) return Spelling::kOtherShape;
        if (ReadChar(p, end, ':') && !ReadTwo(p, end, seconds)) return Spelling::kOtherShape;
    }
    if (p != end) return Spelling::kOtherShape;
    return SetOffset(s, negative, hours, minutes, seconds, 23);
}

// PostgreSQL's ISO style: YYYY[Y...]-MM-DD[ HH:MM:SS[.fraction]][+HH[:MM[:SS]]], the offset
// only where the column has a time zone. A fraction has at least one digit; one finer than
// nanoseconds names no instant the count holds.
Spelling ReadPgSpelledTime(const char* t, size_t n, SpelledTime& s) {
    const char* p = t;
    const char* const end = t + n;
    ReadYear(p, end, s);
    if (s.year_digits < 4 || !ReadMonthDay(p, end, s)) return Spelling::kOtherShape;
    if (p == end) return DayOf(s, 23);
    if (!ReadChar(p, end, ' ') || !ReadHourMinute(p, end, s) || !ReadChar(p, end, ':') || !ReadTwo(p, end, s.second)) {
        return Spelling::kOtherShape;
    }
    if (ReadChar(p, end, '.')) {
        const int digits = ReadFraction(p, end, s.nanosecond);
        if (digits == 0) return Spelling::kOtherShape;
        if (digits > 9) return Spelling::kBeyond;
    }
    if (p != end) {
        if (const Spelling offset = ReadPgOffset(p, end, s); offset != Spelling::kRead) return offset;
    }
    return DayOf(s, 23);
}

// SQLite's spelling.

// Z, z or an offset with either sign and its minutes, +HH:MM, up to 14:59, with blanks after it
// to the end of the text.
Spelling ReadSqliteOffset(const char*& p, const char* end, SpelledTime& s) {
    bool negative = false;
    int hours = 0, minutes = 0;
    if (!ReadChar(p, end, 'Z') && !ReadChar(p, end, 'z')) {
        if (!ReadSign(p, end, negative) || !ReadTwo(p, end, hours) || !ReadChar(p, end, ':') ||
            !ReadTwo(p, end, minutes)) {
            return Spelling::kOtherShape;
        }
    }
    SkipBlanks(p, end);
    if (p != end) return Spelling::kOtherShape;
    return SetOffset(s, negative, hours, minutes, 0, 14);
}

// SQLite's, as its date and time functions read them: [-]YYYY-MM-DD[(blank|T)...HH:MM[:SS[.
// fraction]][blank...][(Z|z|+HH:MM|-HH:MM)[blank...]]], the hour up to 24 (which SQLite carries
// into the next day). A fraction has at least one digit; SQLite reads every digit, and the count
// keeps nanoseconds.
Spelling ReadSqliteSpelledTime(const char* t, size_t n, SpelledTime& s) {
    const char* p = t;
    const char* const end = t + n;
    s.year_before_christ = ReadChar(p, end, '-');
    ReadYear(p, end, s);
    if (s.year_digits != 4 || !ReadMonthDay(p, end, s)) return Spelling::kOtherShape;
    // SQLite takes any run of blanks and "T"s before the time, none at all included.
    while (p != end && (IsBlank(*p) || *p == 'T')) ++p;
    if (p == end) return DayOf(s, 24);
    if (!ReadHourMinute(p, end, s)) return Spelling::kOtherShape;
    if (ReadChar(p, end, ':')) {
        if (!ReadTwo(p, end, s.second)) return Spelling::kOtherShape;
        if (ReadChar(p, end, '.') && ReadFraction(p, end, s.nanosecond) == 0) return Spelling::kOtherShape;
    }
    SkipBlanks(p, end);
    if (p != end) {
        if (const Spelling offset = ReadSqliteOffset(p, end, s); offset != Spelling::kRead) return offset;
    }
    return DayOf(s, 24);
}

// One dialect's reader of its spelling.
using SpellingReader = Spelling (*)(const char* text, size_t length, SpelledTime& s);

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

// Reads the text as a date or time in the spelling `read` takes: false for a text in another shape; throws
// UnreadableValue (of `kind`, with `no_day` as the reason) for a day or time the calendar does
// not have, and for a fraction finer than nanoseconds.
bool ReadNameable(const char* text, size_t length, SpellingReader read, const char* kind, const char* no_day,
                  SpelledTime& s) {
    const Spelling spelling = read(text, length, s);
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
    if (!ReadNameable(text, length, ReadPgSpelledTime, "date", kNoDay, s) || s.has_time) {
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
        if (ReadPgSpelledTime(text, length, s) == Spelling::kRead && s.year_digits == 4) {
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
    if (!ReadNameable(text, length, ReadPgSpelledTime, "time stamp", kNoTime, s)) {
        throw UnreadableValue("time stamp", text, length, kNotPgTimestamp);
    }
    return InstantOf(s, text, length, 1000);
}

namespace {

// Why a text that SQLite's spellings do not take is no date or time: one of PostgreSQL's words
// for a date or time no member holds, or no date or time at all.
UnreadableValue NotSqliteTime(const char* kind, const char* text, size_t length) {
    if (detail::IsPgInfinity(text) || detail::EndsWithEraBC(text, length)) return UnreadableValue(kind, text, length);
    return UnreadableValue(kind, text, length, kNotSqliteTime);
}

// The last millisecond SQLite's date functions take: 9999-12-31 23:59:59.999 UTC.
constexpr int64_t kSqliteLastMillisecond = kelplib::DaysFromCivil(10000, 1, 1) * 86'400'000 - 1;

}  // namespace

int64_t SqliteTextToEpochNano(const char* text, size_t length) {
    if (length == 0) return 0;
    SpelledTime s;
    if (!ReadNameable(text, length, ReadSqliteSpelledTime, "time stamp", kNoTime, s)) {
        throw NotSqliteTime("time stamp", text, length);
    }
    if (s.year_before_christ) throw UnreadableValue("time stamp", text, length);
    return InstantOf(s, text, length, 1);
}

int32_t SqliteTextToYyyymmdd(const char* text, size_t length) {
    if (length == 0) return 0;
    SpelledTime s;
    if (!ReadNameable(text, length, ReadSqliteSpelledTime, "date", kNoDay, s)) throw NotSqliteTime("date", text, length);
    if (s.year_before_christ) throw UnreadableValue("date", text, length);
    // The day at UTC+8 by day counts, not through an instant, whose nanoseconds end in 2262: the
    // text's own day, the next one for hour 24, or, with an offset, the day of the instant.
    const int64_t days = kelplib::DaysFromCivil(s.year, s.month, s.day);
    const int64_t offset_minutes = s.has_offset ? s.offset_seconds / 60 : kelplib::kLocalUtcOffsetHours * 60;
    const int64_t minutes_utc = days * 1440 + s.hour * 60 + s.minute - offset_minutes;
    // SQLite takes a text without an offset as UTC and rounds the fraction to milliseconds; past
    // its last millisecond it reads none of them.
    const int64_t sqlite_minutes = s.has_offset ? minutes_utc : days * 1440 + s.hour * 60 + s.minute;
    if ((sqlite_minutes * 60 + s.second) * 1000 + (s.nanosecond + 500'000) / 1'000'000 > kSqliteLastMillisecond) {
        throw UnreadableValue("date", text, length, kNoDay);
    }
    const kelplib::CivilDate local =
        kelplib::CivilFromDays(kelplib::FloorDiv(minutes_utc + kelplib::kLocalUtcOffsetHours * 60, 1440));
    // Year 0 is 1 BC.
    if (local.year < 1) throw UnreadableValue("date", text, length);
    return static_cast<int32_t>((local.year * 100 + local.month) * 100 + local.day);
}

namespace detail {

namespace {

// Whether the n bytes at t are a number as SQLite reads one when it stores a text in a numeric
// column: blanks, an optional sign, digits with an optional point among or after them (one digit
// at least), an optional exponent with at least one digit, blanks.
bool IsNumberText(const char* t, size_t n) {
    const char* p = t;
    const char* const end = t + n;
    SkipBlanks(p, end);
    if (p != end && (*p == '+' || *p == '-')) ++p;
    size_t digits = 0;
    for (; p != end && IsDigit(*p); ++p) ++digits;
    if (p != end && *p == '.') {
        for (++p; p != end && IsDigit(*p); ++p) ++digits;
    }
    if (digits == 0) return false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !IsDigit(*p)) return false;
        while (p != end && IsDigit(*p)) ++p;
    }
    SkipBlanks(p, end);
    return p == end;
}

}  // namespace

int64_t NumberTextToInt64(const char* kind, const char* t, size_t n, const char* not_number) {
    if (n == 0) return 0;
    if (!IsNumberText(t, n)) throw UnreadableValue(kind, t, n, not_number);
    RequireHoldable<int64_t>(kind, t, n);
    return std::atoll(t);
}

double NumberTextToDouble(const char* t, size_t n) {
    if (n == 0) return 0;
    // "nan" and "-nan" as the layer writes a NaN on SQLite; "NaN", "Infinity" and "-Infinity" as
    // PostgreSQL prints a double precision.
    for (const char* word : {"nan", "-nan", "NaN", "Infinity", "-Infinity"}) {
        if (std::strlen(word) == n && std::memcmp(word, t, n) == 0) return StrtodC(t);
    }
    if (!IsNumberText(t, n)) throw UnreadableValue("double", t, n, kNotANumber);
    const double value = StrtodC(t);
    // An overflow gives infinity; an underflow is a number near 0.
    if (std::isinf(value)) throw UnreadableValue("double", t, n);
    return value;
}

}  // namespace detail
