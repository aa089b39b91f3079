// Time services: instants are int64 nanoseconds since the Unix epoch; broken-down times are
// wall-clock times at a fixed offset east of UTC. Pure civil-calendar arithmetic: the machine's
// time zone never enters.
#pragma once

#include <cstdint>

namespace kelplib {

// Local time throughout the system is the exchange's wall clock, UTC+8 all year (no daylight
// saving): the offset in hours, for the conversions below, and as the text that ends an ISO 8601
// or SQL time stamp at that offset.
inline constexpr int32_t kLocalUtcOffsetHours = 8;
inline constexpr char kLocalUtcOffsetText[] = "+08:00";

struct LocalDateTime {
    int32_t year = 0;    // years since 1900
    int32_t month = 0;   // 0 to 11
    int32_t day = 0;     // day of the month, 1 to 31
    int32_t hour = 0;    // 0 to 23
    int32_t minute = 0;  // 0 to 59
    int32_t second = 0;  // 0 to 59
    int64_t nanosecond = 0;  // nanoseconds of the second
};

// The wall-clock time of the instant ns at `hours` east of UTC.
LocalDateTime EpochNanoToLocalDateTime(int64_t ns, int32_t hours);

// The instant whose wall-clock time at kLocalUtcOffsetHours the record holds. Fields out of their ranges are
// carried over arithmetically (month 12 is January of the next year, day 0 the last day of the
// previous month); a result beyond the int64 range is clamped to it.
int64_t LocalDateTimeToEpochNano(const LocalDateTime& t);

// The current instant, or the instant last given to MockDateTime.
int64_t NowAsEpochNano();
void MockDateTime(int64_t ns);

// "YYYY-MM-DD" and "HH:MM:SS" read as wall-clock time at `hours` east of UTC; `last` is added as
// nanoseconds of the second. A text that does not have that form gives 0.
int64_t StringToEpochNano(const char* date, const char* time, int32_t hours, int64_t last);

// An ISO 8601 date-time with an optional fraction of up to nine digits and an offset ("Z" or
// "+HH:MM"/"-HH:MM"), for example "2021-12-28T20:55:19.273241000+08:00". A text that does not
// have that form gives 0.
int64_t DateTimeStringToEpochNano(const char* text);

}  // namespace kelplib
