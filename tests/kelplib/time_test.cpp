// The time layer against instants worked out independently of it (Python's datetime over the
// proleptic Gregorian calendar), run once per machine time zone: the results must not move.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "kelplib/time.h"
#include "test_support.h"

namespace {

using kelplib::LocalDateTime;

// The int64 nanosecond bounds. Every parser and converter below is expected to clamp an
// out-of-range instant to one of these rather than wrap.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kSecond = 1'000'000'000;
// Nanoseconds in one civil day, 8.64e13, far inside int64. The fixed offsets used here have no
// daylight saving time, so each local day is exactly this long.
constexpr int64_t kDay = 86'400 * kSecond;

// Fields follow the struct tm layout that the cases below rely on: year counts from 1900, month
// runs from 0 and day from 1. So Make(70, 0, 1, 8, 0, 0, 0) is 1970-01-01 08:00, which is the
// epoch at UTC+8.
LocalDateTime Make(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                   int32_t second, int64_t nanosecond) {
    LocalDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.nanosecond = nanosecond;
    return t;
}

// Comparing whole Show strings makes a failing EXPECT_EQ print every field of both values at once,
// instead of reporting one mismatched field.
std::string Show(const LocalDateTime& t) {
    return std::to_string(t.year) + "/" + std::to_string(t.month) + "/" + std::to_string(t.day) +
           " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
           std::to_string(t.second) + "." + std::to_string(t.nanosecond);
}

// Runs every test once with TZ unset and once per zone below; the zones lie on both sides of
// UTC, far from UTC+8, and some have daylight saving time.
class TimeTest : public testing::TestWithParam<const char*> {
protected:
    // The zone from the parameter is set before each test body and undone in TearDown, so no zone
    // leaks into the next instantiation.
    void SetUp() override { zone_.emplace(GetParam()); }
    void TearDown() override { zone_.reset(); }

private:
    // Held in an optional so it is constructed only in SetUp and destroyed before the next test
    // starts.
    std::optional<test_support::ScopedTimeZone> zone_;
};

// Text with an explicit offset names one instant whatever the machine zone is. For example,
// 20:55:19+08:00 and 12:55:19Z give the same value, and 00:00-05:30 is 5.5 × 3600 = 19800 s after
// the epoch.
TEST_P(TimeTest, DateTimeStringToEpochNanoGivesTheNamedInstant) {
    struct Case {
        const char* text;
        int64_t expected;
    };
    // The final group checks saturation: one nanosecond past either end, or a whole year such as
    // 1600 or 9999, gives kMin or kMax, never a wrapped value.
    const Case cases[] = {
        {"2021-12-28T20:55:19.273241000+08:00", 1640696119273241000},
        {"2021-12-28T20:55:19.000000000+08:00", 1640696119000000000},
        {"2021-12-28T20:55:19+08:00", 1640696119000000000},
        {"2021-12-28T12:55:19.273241Z", 1640696119273241000},
        {"2021-12-28T12:55:19.2Z", 1640696119200000000},
        {"2021-12-28T12:55:19.000000001Z", 1640696119000000001},
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T00:00:00-05:30", 19800 * kSecond},
        {"1970-01-01T07:59:59+08:00", -kSecond},
        {"1969-12-31T23:59:59.999999999Z", -1},
        {"1969-07-20T20:17:40Z", -14182940000000000},
        {"1912-04-15T02:20:00-05:00", -1821285600000000000},
        // Leap days: every fourth year, not 1900, but 2000.
        {"2024-02-29T00:00:00+08:00", 1709136000000000000},
        {"2000-02-29T23:59:59+08:00", 951839999000000000},
        {"1960-02-29T12:34:56+08:00", -310505104000000000},
        {"1900-02-28T12:00:00+08:00", -2203963200000000000},
        {"2100-03-01T00:00:00+08:00", 4107513600000000000},
        // The ends of the int64 range, and beyond them.
        {"2262-04-11T23:47:16.854775807Z", kMax},
        {"1677-09-21T00:12:43.145224192Z", kMin},
        {"2262-04-11T23:47:16.854775808Z", kMax},
        {"1677-09-21T00:12:43.145224191Z", kMin},
        {"9999-12-31T23:59:59.999999999-23:59", kMax},
        {"0000-01-01T00:00:00+23:59", kMin},
        {"1600-02-29T00:00:00+08:00", kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelplib::DateTimeStringToEpochNano(c.text), c.expected) << c.text;
    }
}

// Every rejected text gives zero. The parser demands exact widths, a literal T, a colon in the
// offset, upper-case Z, a real calendar date and nothing after the offset.
TEST_P(TimeTest, MalformedDateTimeTextsGiveZero) {
    const char* const texts[] = {
        "",
        "2021-12-28",
        "2021-12-28T20:55:19",                      // no offset
        "2021-12-28 20:55:19+08:00",                // space instead of T
        "2021-12-28T20:55:19.+08:00",               // fraction without digits
        "2021-12-28T20:55:19.2732410001+08:00",     // ten fraction digits
        "2021-12-28T20:55:19.273241000+0800",       // offset without colon
        "2021-12-28T20:55:19.273241000+8:00",
        "2021-12-28T20:55:19.273241000+24:00",
        "2021-12-28T20:55:19.273241000+08:60",
        "2021-12-28T20:55:19.273241000+08:00 ",     // trailing text
        "2021-12-28T20:55:19.273241000+08:00x",
        "2021-12-28T20:55:19Zx",
        "21-12-28T20:55:19Z",
        "2021-1-28T20:55:19Z",
        "2021-13-28T20:55:19Z",
        "2021-00-28T20:55:19Z",
        "2021-12-32T20:55:19Z",
        "2021-12-00T20:55:19Z",
        "2023-02-29T00:00:00Z",                     // not a leap year
        "1900-02-29T00:00:00Z",
        "2021-04-31T00:00:00Z",
        "2021-12-28T24:00:00Z",
        "2021-12-28T23:60:00Z",
        "2021-12-28T23:59:60Z",
        "-021-12-28T20:55:19Z",
        "2021-12-28T20:55:19z",
    };
    for (const char* text : texts) {
        EXPECT_EQ(kelplib::DateTimeStringToEpochNano(text), 0) << '"' << text << '"';
    }
    // A null pointer is rejected in the same way as an empty string.
    EXPECT_EQ(kelplib::DateTimeStringToEpochNano(nullptr), 0);
}

// StringToEpochNano reads a date and a time of day at a whole-hour offset, then adds `last`
// nanoseconds, which may be negative or huge. For example, 08:00:00 at +8 is the epoch, and last =
// -1 turns it into -1.
TEST_P(TimeTest, StringToEpochNanoReadsWallClockTimeAtTheOffset) {
    struct Case {
        const char* date;
        const char* time;
        int32_t hours;
        int64_t last;
        int64_t expected;
    };
    // The kSecond case pushes 23:59:59 on 2024-12-31 over midnight into 2025-01-01 at +8, which is
    // 2024-12-31T16:00Z. A last of kMax saturates rather than overflows.
    const Case cases[] = {
        {"2024-12-02", "09:00:00", 8, 0, 1733101200000000000},
        {"2024-12-02", "20:30:00", 8, 0, 1733142600000000000},
        {"2021-12-28", "20:55:19", 8, 273241000, 1640696119273241000},
        {"2021-12-28", "12:55:19", 0, 273241000, 1640696119273241000},
        {"1970-01-01", "00:00:00", 14, 0, -50400 * kSecond},
        {"1970-01-01", "00:00:00", -12, 0, 43200 * kSecond},
        {"1970-01-01", "07:59:59", 8, 0, -kSecond},
        {"1970-01-01", "07:59:59", 8, kSecond - 1, -1},
        {"1970-01-01", "08:00:00", 8, -1, -1},
        {"2024-12-31", "23:59:59", 8, kSecond, 1735660800000000000},  // carried into 2025
        {"2024-02-29", "00:00:00", 8, 0, 1709136000000000000},
        {"1900-02-28", "12:00:00", 8, 0, -2203963200000000000},
        {"1999-12-31", "16:00:00", 0, 0, 946656000000000000},
        {"2262-04-11", "23:47:16", 0, 854775807, kMax},
        {"2262-04-11", "23:47:16", 0, kMax, kMax},
        {"1677-09-21", "00:12:43", 0, kMin, kMin},
        {"1677-09-21", "00:12:43", 0, 145224192, kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelplib::StringToEpochNano(c.date, c.time, c.hours, c.last), c.expected)
            << c.date << ' ' << c.time << " +" << c.hours << " last " << c.last;
    }

    // Each part must be strict on its own: a one-digit day or hour, a missing seconds field, a
    // trailing space or a Z is rejected.
    const struct {
        const char* date;
        const char* time;
    } malformed[] = {
        {"2024-12-2", "09:00:00"},  {"2024/12/02", "09:00:00"}, {"2024-12-02 ", "09:00:00"},
        {"2023-02-29", "09:00:00"}, {"2024-12-02", "9:00:00"},  {"2024-12-02", "09:00"},
        {"2024-12-02", "24:00:00"}, {"2024-12-02", "09:00:00Z"}, {"", ""},
    };
    for (const auto& m : malformed) {
        EXPECT_EQ(kelplib::StringToEpochNano(m.date, m.time, 8, 0), 0) << m.date << ' ' << m.time;
    }
    // Either part being null gives zero, like malformed text.
    EXPECT_EQ(kelplib::StringToEpochNano(nullptr, "09:00:00", 8, 0), 0);
    EXPECT_EQ(kelplib::StringToEpochNano("2024-12-02", nullptr, 8, 0), 0);
}

// The inverse direction uses the same struct tm fields. Nanoseconds stay non-negative, so -1 at +0
// is 23:59:59.999999999 on the previous day, not a negative fraction.
TEST_P(TimeTest, EpochNanoToLocalDateTimeGivesTheWallClockAtTheOffset) {
    struct Case {
        int64_t ns;
        int32_t hours;
        LocalDateTime expected;
    };
    // With -23 hours the epoch falls back to 1969-12-31 01:00. kMax at +8 lands on 2262-04-12
    // (year 362, month 3), and kMin lands on 1677-09-21.
    const Case cases[] = {
        {0, 8, Make(70, 0, 1, 8, 0, 0, 0)},
        {0, 23, Make(70, 0, 1, 23, 0, 0, 0)},
        {0, -23, Make(69, 11, 31, 1, 0, 0, 0)},
        {-1, 0, Make(69, 11, 31, 23, 59, 59, 999999999)},
        {-1, 8, Make(70, 0, 1, 7, 59, 59, 999999999)},
        {-kSecond, 0, Make(69, 11, 31, 23, 59, 59, 0)},
        {-kDay, 0, Make(69, 11, 31, 0, 0, 0, 0)},
        {1640696119273241000, 8, Make(121, 11, 28, 20, 55, 19, 273241000)},
        {1640696119273241000, -5, Make(121, 11, 28, 7, 55, 19, 273241000)},
        {951839999000000000, 8, Make(100, 1, 29, 23, 59, 59, 0)},
        {951839999000000000, -10, Make(100, 1, 29, 5, 59, 59, 0)},
        {-2203963200000000000, 8, Make(0, 1, 28, 12, 0, 0, 0)},
        {-2203920000000000000, 8, Make(0, 2, 1, 0, 0, 0, 0)},  // 1900 has no 29 February
        {-310505104000000000, 8, Make(60, 1, 29, 12, 34, 56, 0)},
        {kMax, 8, Make(362, 3, 12, 7, 47, 16, 854775807)},
        {kMax, 0, Make(362, 3, 11, 23, 47, 16, 854775807)},
        {kMin, 8, Make(-223, 8, 21, 8, 12, 43, 145224192)},
        {kMin, 0, Make(-223, 8, 21, 0, 12, 43, 145224192)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(kelplib::EpochNanoToLocalDateTime(c.ns, c.hours)), Show(c.expected))
            << c.ns << " at +" << c.hours;
    }
}

// The fields are read as wall-clock time at UTC+8. Out-of-range fields carry into the next field,
// as in mktime, and only the final total is clamped.
TEST_P(TimeTest, LocalDateTimeToEpochNanoCarriesFieldsAndClamps) {
    struct Case {
        const char* what;
        LocalDateTime t;
        int64_t expected;
    };
    // "negative hour": hour -1 of 1970-01-01 is 23:00 the day before at +8, which is 15:00Z, so -9
    // h. The last case shows the clamp acts on the sum: 1600-01-01 is out of range alone, but
    // adding kMax nanoseconds brings it back inside.
    const Case cases[] = {
        {"plain", Make(121, 11, 28, 20, 55, 19, 273241000), 1640696119273241000},
        {"epoch", Make(70, 0, 1, 8, 0, 0, 0), 0},
        {"one before the epoch", Make(70, 0, 1, 7, 59, 59, 999999999), -1},
        {"leap day", Make(124, 1, 29, 0, 0, 0, 0), 1709136000000000000},
        {"month 12 is next January", Make(124, 12, 1, 0, 0, 0, 0), 1735660800000000000},
        {"month -1 is last December", Make(124, -1, 31, 0, 0, 0, 0), 1703952000000000000},
        {"month 13", Make(123, 13, 1, 0, 0, 0, 0), 1706716800000000000},
        {"day 0 is the last of the previous month", Make(124, 2, 0, 0, 0, 0, 0),
         1709136000000000000},
        {"day 0 of March in a common year", Make(123, 2, 0, 0, 0, 0, 0),
         1677600000000000000 - kDay},
        {"30 February 2024 is 1 March", Make(124, 1, 30, 0, 0, 0, 0), 1709222400000000000},
        {"29 February 1900 is 1 March", Make(0, 1, 29, 0, 0, 0, 0), -2203920000000000000},
        {"day 32 of December", Make(124, 11, 32, 0, 0, 0, 0), 1735660800000000000},
        {"hour 24", Make(124, 11, 31, 24, 0, 0, 0), 1735660800000000000},
        {"second 60", Make(124, 11, 31, 23, 59, 60, 0), 1735660800000000000},
        {"negative hour", Make(70, 0, 1, -1, 0, 0, 0), -9 * 3600 * kSecond},
        {"nanosecond carry", Make(124, 11, 31, 23, 59, 59, kSecond), 1735660800000000000},
        {"negative nanosecond", Make(70, 0, 1, 8, 0, 0, -1), -1},
        {"top of the range", Make(362, 3, 12, 7, 47, 16, 854775807), kMax},
        {"past the top", Make(362, 3, 12, 7, 47, 16, 854775808), kMax},
        {"bottom of the range", Make(-223, 8, 21, 8, 12, 43, 145224192), kMin},
        {"past the bottom", Make(-223, 8, 21, 8, 12, 43, 145224191), kMin},
        {"year 1600", Make(-300, 1, 29, 0, 0, 0, 0), kMin},
        {"largest fields", Make(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                                kMax),
         kMax},
        {"smallest fields", Make(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN,
                                 kMin),
         kMin},
        // Out of range on its own, back in range once the nanoseconds are added.
        {"year 1600 plus the largest nanoseconds", Make(-300, 0, 1, 0, 0, 0, kMax),
         -2452752763145224193},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kelplib::LocalDateTimeToEpochNano(c.t), c.expected) << c.what;
    }
}

// At a fixed offset the two conversions must be exact inverses, including at kMin and kMax
// themselves and just beside a missing 29 February.
TEST_P(TimeTest, RoundTripsAtUtcPlusEight) {
    const int64_t instants[] = {
        0, -1, 1, kMax, kMin, kMax - 1, kMin + 1, 1640696119273241000, -1821285600000000000,
        951839999000000000, 951840000000000000, -2203920000000000001, 1709136000000000000 - 1,
    };
    for (int64_t ns : instants) {
        EXPECT_EQ(kelplib::LocalDateTimeToEpochNano(kelplib::EpochNanoToLocalDateTime(ns, 8)), ns)
            << ns;
    }
    // A walk over the whole range in uneven steps, so that every time of day and many month
    // ends come up.
    constexpr int64_t kStep = 7 * kDay + 3 * 3600 * kSecond + 17 * kSecond + 123456789;
    // Stopping below kMax - kStep keeps ns += kStep from overflowing. With a step of about 6.16e14
    // ns, the walk takes roughly 30,000 steps.
    for (int64_t ns = kMin; ns < kMax - kStep; ns += kStep) {
        // ASSERT stops at the first mismatch, so a broken conversion does not flood the log with
        // thousands of failures.
        ASSERT_EQ(kelplib::LocalDateTimeToEpochNano(kelplib::EpochNanoToLocalDateTime(ns, 8)), ns)
            << ns;
    }
}

// Counts the days from 1678 to 2261 with a calendar of its own and checks that every local
// midnight comes out as exactly that date.
TEST_P(TimeTest, EveryLocalMidnightIsTheNextCivilDate) {
    // The Gregorian rule: every fourth year, except centuries that are not divisible by 400.
    const auto is_leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month is zero-based, matching LocalDateTime, so it can index `lengths` directly.
    int year = 1678, month = 0, day = 1;
    // 1678 is the first whole year inside the int64 range, because kMin falls in September 1677.
    int64_t midnight = kelplib::StringToEpochNano("1678-01-01", "00:00:00", 8, 0);
    // Zero is the failure value of StringToEpochNano, so it would mean the start date was
    // rejected.
    ASSERT_NE(midnight, 0);
    // The walk ends before 2262, whose April already passes kMax.
    while (year < 2262) {
        const LocalDateTime t = kelplib::EpochNanoToLocalDateTime(midnight, 8);
        ASSERT_EQ(Show(t), Show(Make(year - 1900, month, day, 0, 0, 0, 0)));
        // One nanosecond before each midnight must be the last instant of the previous day, 86399
        // s and 999999999 ns. This catches an off-by-one day boundary.
        const LocalDateTime before = kelplib::EpochNanoToLocalDateTime(midnight - 1, 8);
        ASSERT_EQ(before.hour * 3600 + before.minute * 60 + before.second, 86399);
        ASSERT_EQ(before.nanosecond, kSecond - 1);
        const int length = lengths[month] + (month == 1 && is_leap(year) ? 1 : 0);
        if (++day > length) {
            day = 1;
            if (++month == 12) {
                month = 0;
                ++year;
            }
        }
        // The offset is fixed at +8, so the next local midnight is always exactly one kDay later.
        midnight += kDay;
    }
}

// The only test here that touches the clock: once mocked it stays mocked for the process.
TEST(Clock, NowFollowsTheSystemClockUntilMocked) {
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    using std::chrono::system_clock;
    // The system clock is read just before and just after the call, so an unmocked NowAsEpochNano
    // must fall between the two readings.
    const int64_t before =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t now = kelplib::NowAsEpochNano();
    const int64_t after =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);

    // The mocked values include both int64 ends and -1, to show the mock returns them unchanged
    // instead of clamping or adjusting them.
    const int64_t mocked[] = {1733142600000000000, -1, kMin, kMax, 0};
    for (int64_t ns : mocked) {
        kelplib::MockDateTime(ns);
        EXPECT_EQ(kelplib::NowAsEpochNano(), ns);
        // A second read must match as well, so the mocked time does not advance between calls.
        EXPECT_EQ(kelplib::NowAsEpochNano(), ns);
    }
}

// Each TimeTest case runs once per entry of OtherTimeZones. Clock is not parameterized, so it runs
// only once.
INSTANTIATE_TEST_SUITE_P(Zones, TimeTest,
                         testing::ValuesIn(test_support::OtherTimeZones()),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // The index goes into the name so that every instantiation gets its
                             // own test name.
                             return test_support::ZoneTestName(info.param, info.index);
                         });

}  // namespace
