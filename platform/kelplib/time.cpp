#include "kelplib/time.h"

#include <atomic>
#include <chrono>
#include <limits>

#include "kelplib/civil_date.h"

namespace kelplib {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// The text form says the same offset as the hours.
static_assert(kLocalUtcOffsetHours >= 0 && kLocalUtcOffsetHours <= 23 && sizeof kLocalUtcOffsetText == 7 &&
              kLocalUtcOffsetText[0] == '+' && kLocalUtcOffsetText[1] - '0' == kLocalUtcOffsetHours / 10 &&
              kLocalUtcOffsetText[2] - '0' == kLocalUtcOffsetHours % 10 && kLocalUtcOffsetText[3] == ':' &&
              kLocalUtcOffsetText[4] == '0' && kLocalUtcOffsetText[5] == '0');

// Seconds since the epoch plus nanoseconds of that second, turned into one int64. The split is
// needed because seconds * 1e9 overflows long before the seconds themselves do; results past
// either end of the int64 range are clamped to it.
int64_t SecondsAndNanosToEpochNano(int64_t seconds, int64_t nanos) {
    seconds += FloorDiv(nanos, kNanosPerSecond);
    nanos = FloorMod(nanos, kNanosPerSecond);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMaxSeconds = FloorDiv(kMax, kNanosPerSecond);
    constexpr int64_t kMaxNanos = FloorMod(kMax, kNanosPerSecond);
    constexpr int64_t kMinSeconds = FloorDiv(kMin, kNanosPerSecond);
    constexpr int64_t kMinNanos = FloorMod(kMin, kNanosPerSecond);
    if (seconds > kMaxSeconds || (seconds == kMaxSeconds && nanos > kMaxNanos)) return kMax;
    if (seconds < kMinSeconds || (seconds == kMinSeconds && nanos < kMinNanos)) return kMin;
    // For negative seconds, step one second towards zero first: kMinSeconds * 1e9 alone is
    // already below the range.
    if (seconds < 0) return (seconds + 1) * kNanosPerSecond + (nanos - kNanosPerSecond);
    return seconds * kNanosPerSecond + nanos;
}

// Every argument may lie outside its usual range; the 64-bit sums below cannot overflow for any
// int32 fields (the largest term is about 2^31 years in days times 86400, near 2^56).
int64_t CivilToEpochNano(int64_t year, int64_t month0, int64_t day, int64_t hour, int64_t minute,
                         int64_t second, int64_t nanos, int64_t offset_seconds) {
    const int64_t months = year * 12 + month0;
    const int64_t days = DaysFromCivil(FloorDiv(months, 12), FloorMod(months, 12) + 1, 1) + day - 1;
    const int64_t seconds =
        days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
    return SecondsAndNanosToEpochNano(seconds, nanos);
}

// Fixed-width reading of the date-time texts: exactly `width` decimal digits.
bool ReadDigits(const char*& p, int width, int64_t& value) {
    value = 0;
    for (int i = 0; i < width; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
    }
    return true;
}

bool ReadChar(const char*& p, char c) {
    if (*p != c) return false;
    ++p;
    return true;
}

struct Fields {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY-MM-DD" with a real calendar date.
bool ReadDate(const char*& p, Fields& f) {
    if (!ReadDigits(p, 4, f.year) || !ReadChar(p, '-') || !ReadDigits(p, 2, f.month) ||
        !ReadChar(p, '-') || !ReadDigits(p, 2, f.day)) {
        return false;
    }
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= MonthLength(f.year, f.month);
}

// "HH:MM:SS" within the day.
bool ReadTime(const char*& p, Fields& f) {
    if (!ReadDigits(p, 2, f.hour) || !ReadChar(p, ':') || !ReadDigits(p, 2, f.minute) ||
        !ReadChar(p, ':') || !ReadDigits(p, 2, f.second)) {
        return false;
    }
    return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

// The test clock: zero-cost to read, and an atomic so that a clock fixed on one thread is seen
// on another.
std::atomic<bool> g_mocked{false};
std::atomic<int64_t> g_mock_ns{0};

}  // namespace

LocalDateTime EpochNanoToLocalDateTime(int64_t ns, int32_t hours) {
    const int64_t seconds = FloorDiv(ns, kNanosPerSecond) + int64_t{hours} * 3600;
    const int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const int64_t second_of_day = FloorMod(seconds, kSecondsPerDay);
    const CivilDate date = CivilFromDays(days);

    LocalDateTime t;
    t.year = static_cast<int32_t>(date.year - 1900);
    t.month = static_cast<int32_t>(date.month - 1);
    t.day = static_cast<int32_t>(date.day);
    t.hour = static_cast<int32_t>(second_of_day / 3600);
    t.minute = static_cast<int32_t>(second_of_day / 60 % 60);
    t.second = static_cast<int32_t>(second_of_day % 60);
    t.nanosecond = FloorMod(ns, kNanosPerSecond);
    return t;
}

int64_t LocalDateTimeToEpochNano(const LocalDateTime& t) {
    return CivilToEpochNano(int64_t{t.year} + 1900, t.month, t.day, t.hour, t.minute, t.second,
                            t.nanosecond, int64_t{kLocalUtcOffsetHours} * 3600);
}

int64_t NowAsEpochNano() {
    if (g_mocked.load(std::memory_order_acquire)) return g_mock_ns.load(std::memory_order_relaxed);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void MockDateTime(int64_t ns) {
    g_mock_ns.store(ns, std::memory_order_relaxed);
    g_mocked.store(true, std::memory_order_release);
}

int64_t StringToEpochNano(const char* date, const char* time, int32_t hours, int64_t last) {
    if (date == nullptr || time == nullptr) return 0;
    Fields f;
    if (!ReadDate(date, f) || *date != '\0' || !ReadTime(time, f) || *time != '\0') return 0;
    return CivilToEpochNano(f.year, f.month - 1, f.day, f.hour, f.minute, f.second, last,
                            int64_t{hours} * 3600);
}

int64_t DateTimeStringToEpochNano(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    Fields f;
    if (!ReadDate(p, f) || !ReadChar(p, 'T') || !ReadTime(p, f)) return 0;

    // A fraction of 1 to 9 digits is scaled to nanoseconds; more digits than that would claim a
    // precision the result cannot hold.
    int64_t nanos = 0;
    if (ReadChar(p, '.')) {
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            if (digits == 9) return 0;
            nanos = nanos * 10 + (*p - '0');
        }
        if (digits == 0) return 0;
        for (int i = digits; i < 9; ++i) nanos *= 10;
    }

    int64_t offset_seconds = 0;
    if (!ReadChar(p, 'Z')) {
        const bool negative = *p == '-';
        if (!ReadChar(p, '+') && !ReadChar(p, '-')) return 0;
        int64_t offset_hours = 0;
        int64_t offset_minutes = 0;
        if (!ReadDigits(p, 2, offset_hours) || !ReadChar(p, ':') ||
            !ReadDigits(p, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) {
            return 0;
        }
        offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (negative ? -1 : 1);
    }
    if (*p != '\0') return 0;
    return CivilToEpochNano(f.year, f.month - 1, f.day, f.hour, f.minute, f.second, nanos,
                            offset_seconds);
}

}  // namespace kelplib
