// Civil-date arithmetic in the proleptic Gregorian calendar, on plain day counts: no instants,
// so no range but int64's. Written once here for the time conversions and the trading calendar.
#pragma once

#include <cstdint>

namespace kelplib {

// Integer division and remainder rounding towards negative infinity, so that instants and dates
// before 1970 land on the second and day they belong to instead of the one after.
constexpr int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Taken from the truncating remainder: FloorDiv(a, b) * b itself may overflow.
constexpr int64_t FloorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Days since 1970-01-01 of a date (month 1 to 12). Counting in 400-year eras starting on 1 March
// keeps the leap day at the end of the year.
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(year, 400);
    const int64_t year_of_era = year - era * 400;  // [0, 399]
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146'097 + day_of_era - 719'468;
}

struct CivilDate {
    int64_t year;
    int64_t month;  // 1 to 12
    int64_t day;
};

// The date `days` after 1970-01-01; the inverse of DaysFromCivil.
constexpr CivilDate CivilFromDays(int64_t days) {
    days += 719'468;
    const int64_t era = FloorDiv(days, 146'097);
    const int64_t day_of_era = days - era * 146'097;  // [0, 146096]
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;  // month counted from March
    const int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    return {era * 400 + year_of_era + (month <= 2 ? 1 : 0), month, day};
}

static_assert(DaysFromCivil(1970, 1, 1) == 0);
static_assert(DaysFromCivil(1969, 12, 31) == -1);
static_assert(DaysFromCivil(2000, 3, 1) == 11'017);
static_assert(CivilFromDays(-1).year == 1969 && CivilFromDays(-1).day == 31);

// Days of `month` in `year`; 0 for a month outside 1 to 12.
constexpr int32_t MonthLength(int64_t year, int64_t month) {
    constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kLengths[month - 1];
}

}  // namespace kelplib
