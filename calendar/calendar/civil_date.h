// The length of a month in the proleptic Gregorian calendar: the one date rule that both the
// trading rules and the holiday list's check of real dates use.
#pragma once

#include <cstdint>

// Days of `month` in `year`; 0 for a month outside 1 to 12.
inline int32_t MonthLength(int64_t year, int64_t month) {
    static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kLengths[month - 1];
}
