// The date rules of the calendar: month lengths, the next calendar date, weekdays and holidays,
// and the trading day of a fixed clock with its evening cut-off, under several machine time
// zones.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "calendar/trading_calendar.h"
#include "calendar_test_util.h"
#include "kelplib/time.h"
#include "test_support.h"

namespace {

using calendar_test::LoadFrom;

// New Year's Day 2024 and the Spring Festival week, as the runner's calendar suite writes it.
const char* const kTestHolidays =
    R"(["2024-01-01", "2024-02-10", "2024-02-11", "2024-02-12", "2024-02-13",
        "2024-02-14", "2024-02-15", "2024-02-16", "2024-02-17"])";

// Which holiday list a case loads: kNone an empty list, kTest the nine dates of kTestHolidays.
enum class Holidays { kNone, kTest };

// One query on the calendar with its expected value; what labels a failure.
struct Case {
    std::string what;
    Holidays holidays;
    // Every query returns an int32_t so that one list can hold all of them; booleans come back as
    // 1 or 0.
    std::function<int32_t(const TradingCalendar&)> query;
    int32_t expected;
};

// Leap years follow the century rule in the cases below: 1900 and 2100 give 28 days, 2000 gives
// 29.
Case DaysInMonth(int32_t year, int32_t month, int32_t expected) {
    return {"DaysInMonth(" + std::to_string(year) + ", " + std::to_string(month) + ")",
            Holidays::kNone, [=](const TradingCalendar& c) { return c.DaysInMonth(year, month); },
            expected};
}

// Dates are YYYYMMDD integers; NextDay(99991231) gives 100000101, so the year carries past four
// digits.
Case NextDay(int32_t date, int32_t expected) {
    return {"NextDay(" + std::to_string(date) + ")", Holidays::kNone,
            [=](const TradingCalendar& c) { return c.NextDay(date); }, expected};
}

Case IsTradingDay(Holidays holidays, int32_t date, bool expected) {
    return {"IsTradingDay(" + std::to_string(date) + ")", holidays,
            [=](const TradingCalendar& c) { return c.IsTradingDay(date) ? 1 : 0; },
            expected ? 1 : 0};
}

// The next trading day after date, skipping weekends and any loaded holiday. From Friday 20240209
// with the test list, the days through 20240217 and the Sunday after are skipped, giving 20240219.
Case NextTradingDay(Holidays holidays, int32_t date, int32_t expected) {
    return {"GetNextTradingDay(" + std::to_string(date) + ")", holidays,
            [=](const TradingCalendar& c) { return c.GetNextTradingDay(date); }, expected};
}

// The clock is fixed at date and time read at UTC+8, then the trading day asked for.
Case TradingDayAt(Holidays holidays, const char* date, const char* time, int32_t expected,
                  int32_t hour = -1, int32_t minute = -1) {
    std::string what = std::string("GetTradingDay at ") + date + " " + time;
    if (hour >= 0) what += " cut-off " + std::to_string(hour) + ":" + std::to_string(minute);
    return {what, holidays,
            [=](const TradingCalendar& c) {
                // A zero result is reported as a failed parse, together with the date and time.
                const int64_t ns = kelplib::StringToEpochNano(date, time, 8, 0);
                EXPECT_NE(ns, 0) << date << " " << time;
                // The clock stays fixed at this instant for the query, so the real time of the run
                // does not matter.
                kelplib::MockDateTime(ns);
                // Hour -1 leaves the cut-off to GetTradingDay's default, which the cases show at
                // 20:00: 19:59:59 stays on 20241202 and 20:00:00 moves to 20241203. At or after a
                // given cut-off the next trading day is returned. With 21:30, 20:45 stays on the
                // day, and a 0:00 cut-off moves even midnight forward.
                return hour >= 0 ? c.GetTradingDay(hour, minute) : c.GetTradingDay();
            },
            expected};
}

// Dates on both sides of 19700101 and far ahead of it check the weekday rule away from the epoch.
std::vector<Case> Cases() {
    const Holidays none = Holidays::kNone;
    const Holidays test = Holidays::kTest;
    return {
        DaysInMonth(2024, 2, 29),
        DaysInMonth(2023, 2, 28),
        DaysInMonth(1900, 2, 28),
        DaysInMonth(2000, 2, 29),
        DaysInMonth(2100, 2, 28),
        DaysInMonth(2024, 1, 31),
        DaysInMonth(2024, 4, 30),
        DaysInMonth(2024, 6, 30),
        DaysInMonth(2024, 9, 30),
        DaysInMonth(2024, 11, 30),
        DaysInMonth(2024, 12, 31),

        NextDay(20241231, 20250101),
        NextDay(20240228, 20240229),
        NextDay(20240229, 20240301),
        NextDay(20230228, 20230301),
        NextDay(19000228, 19000301),
        NextDay(20000228, 20000229),
        NextDay(20241130, 20241201),
        NextDay(20241202, 20241203),
        NextDay(20240430, 20240501),
        NextDay(19691231, 19700101),
        NextDay(99991231, 100000101),

        IsTradingDay(none, 20241202, true),    // Monday
        IsTradingDay(none, 20241206, true),    // Friday
        IsTradingDay(none, 20241207, false),   // Saturday
        IsTradingDay(none, 20241208, false),   // Sunday
        IsTradingDay(none, 19691231, true),    // Wednesday
        IsTradingDay(none, 19700101, true),    // Thursday
        IsTradingDay(none, 19700103, false),   // Saturday
        IsTradingDay(none, 30010103, false),   // Saturday
        IsTradingDay(none, 30010104, false),   // Sunday
        IsTradingDay(none, 30010105, true),    // Monday
        IsTradingDay(none, 16000101, false),   // Saturday
        IsTradingDay(none, 20240229, true),    // Thursday
        IsTradingDay(none, 20240101, true),    // a Monday, and no holidays loaded
        IsTradingDay(test, 20240101, false),   // the same Monday as a holiday
        IsTradingDay(test, 20240212, false),
        IsTradingDay(test, 20240209, true),
        IsTradingDay(test, 20240219, true),
        IsTradingDay(test, 20241207, false),

        NextTradingDay(test, 20241202, 20241203),
        NextTradingDay(test, 20241203, 20241204),
        NextTradingDay(test, 20241206, 20241209),  // over the weekend
        NextTradingDay(test, 20241207, 20241209),  // from a Saturday
        NextTradingDay(test, 20240209, 20240219),  // over the Spring Festival week
        NextTradingDay(test, 20231229, 20240102),  // over the weekend and New Year's Day
        NextTradingDay(none, 20231229, 20240101),
        NextTradingDay(test, 20241231, 20250101),

        TradingDayAt(test, "2024-12-02", "09:00:00", 20241202),
        TradingDayAt(test, "2024-12-02", "00:00:00", 20241202),
        TradingDayAt(test, "2024-12-02", "19:59:59", 20241202),
        TradingDayAt(test, "2024-12-02", "20:00:00", 20241203),
        TradingDayAt(test, "2024-12-02", "20:30:00", 20241203),
        TradingDayAt(test, "2024-12-02", "23:59:59", 20241203),
        TradingDayAt(test, "2024-12-06", "20:30:00", 20241209),  // Friday evening
        TradingDayAt(test, "2024-12-07", "09:00:00", 20241209),  // Saturday
        TradingDayAt(test, "2024-12-08", "19:00:00", 20241209),  // Sunday
        TradingDayAt(test, "2024-02-09", "20:30:00", 20240219),  // before the holidays
        TradingDayAt(test, "2024-02-09", "19:00:00", 20240209),
        TradingDayAt(test, "2024-02-12", "10:00:00", 20240219),  // during the holidays
        TradingDayAt(none, "2024-02-09", "20:30:00", 20240212),
        TradingDayAt(test, "2024-12-31", "20:00:00", 20250101),
        TradingDayAt(test, "2024-12-02", "21:29:00", 20241202, 21, 30),
        TradingDayAt(test, "2024-12-02", "21:29:59", 20241202, 21, 30),
        TradingDayAt(test, "2024-12-02", "21:30:00", 20241203, 21, 30),
        TradingDayAt(test, "2024-12-02", "20:45:00", 20241202, 21, 30),
        TradingDayAt(test, "2024-12-02", "22:00:00", 20241203, 21, 30),
        TradingDayAt(test, "2024-12-06", "21:30:00", 20241209, 21, 30),
        TradingDayAt(test, "2024-12-02", "00:00:00", 20241203, 0, 0),
    };
}

// The parameter is a time zone name, and each instance runs every case under that zone.
class TradingRulesTest : public testing::TestWithParam<const char*> {};

TEST_P(TradingRulesTest, DateCases) {
    // The machine zone under test. Each expected value is the same in every zone, since times are
    // given at UTC+8.
    const calendar_test::ScopedTimeZone zone(GetParam());
    const test_support::TempDir dir;
    // The calendar is one shared instance, so it keeps whatever holiday list was last loaded.
    const TradingCalendar& calendar = TradingCalendar::Instance();
    for (const Case& c : Cases()) {
        // The list is loaded again before every case, so no case sees the previous case's holidays
        // and the order of cases does not matter.
        ASSERT_TRUE(LoadFrom(dir.path(), c.holidays == Holidays::kTest ? kTestHolidays : "[]"));
        EXPECT_EQ(c.query(calendar), c.expected) << c.what;
    }
}

// One instance per zone from OtherTimeZones; each test name comes from ZoneTestName on the zone
// and its index.
INSTANTIATE_TEST_SUITE_P(Zones, TradingRulesTest,
                         testing::ValuesIn(test_support::OtherTimeZones()),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return test_support::ZoneTestName(info.param, info.index);
                         });

}  // namespace
