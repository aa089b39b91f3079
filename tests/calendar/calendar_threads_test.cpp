// The process-wide calendar used from several threads at once: queries while another thread
// reloads the holidays, and the download address set while a load reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calendar/trading_calendar.h"
#include "calendar_test_util.h"
#include "kelplib/time.h"
#include "test_support.h"

namespace {

using calendar_test::WriteFile;

constexpr const char* kFileName = "velnor_chinese_holiday.json";
constexpr int kReaders = 4;
constexpr int kReloads = 300;
// However fast the reloads go, a reader stops after this many rounds.
constexpr int kMostRounds = 2000000;

// A holiday file of `first` and a filler of many more dates, so that each set takes a while to
// build and to free.
struct HolidayList {
    std::string text;
    std::set<int32_t> dates;
};

HolidayList ListOf(const std::vector<int32_t>& first, int32_t filler_year) {
    HolidayList list;
    std::vector<int32_t> dates = first;
    for (int32_t month = 1; month <= 12; ++month) {
        for (int32_t day = 1; day <= 28; ++day) dates.push_back((filler_year * 100 + month) * 100 + day);
    }
    list.text = "[";
    for (const int32_t date : dates) {
        char text[32];
        std::snprintf(text, sizeof text, "\"%04d-%02d-%02d\"", date / 10000, date / 100 % 100,
                      date % 100);
        if (list.text.size() > 1) list.text += ',';
        list.text += text;
        list.dates.insert(date);
    }
    list.text += "]";
    return list;
}

// The answers that one reader found wrong, with the first of them.
class Mistakes {
  public:
    void Add(const std::string& what) {
        std::lock_guard lock(mutex_);
        if (count_++ == 0) first_ = what;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::string first() const {
        std::lock_guard lock(mutex_);
        return first_;
    }

  private:
    mutable std::mutex mutex_;
    int count_ = 0;
    std::string first_;
};

// Monday 3 and Tuesday 4 March 2025 are holidays in one list, and Wednesday 5 and Thursday 6 in
// the other. From Sunday 2 March the next trading day is the 5th by the first list and the 3rd
// by the second; an answer taken from both lists at once (the 3rd found a holiday in the first,
// the 4th then found none in the second) would be the 4th.
TEST(CalendarThreads, QueriesDuringReloadsAnswerFromOneSetOrTheOther) {
    const HolidayList first = ListOf({20250303, 20250304}, 2030);
    const HolidayList second = ListOf({20250305, 20250306}, 2031);
    const test_support::TempDir first_dir;
    const test_support::TempDir second_dir;
    WriteFile(first_dir.path() / kFileName, first.text);
    WriteFile(second_dir.path() / kFileName, second.text);
    TradingCalendar& calendar = TradingCalendar::Instance();
    std::string message;
    ASSERT_TRUE(calendar.LoadHolidays(message, first_dir.path().string()));
    kelplib::MockDateTime(
        kelplib::StringToEpochNano("2025-03-02", "09:00:00", kelplib::kLocalUtcOffsetHours, 0));

    const auto either = [](int32_t day) { return day == 20250305 || day == 20250303; };
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    Mistakes mistakes;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            for (int round = 0; round < kMostRounds && !done; ++round) {
                switch ((round + r) % 4) {
                    case 0:
                        if (const int32_t d = calendar.GetNextTradingDay(20250302); !either(d)) {
                            mistakes.Add("GetNextTradingDay gave " + std::to_string(d));
                        }
                        break;
                    case 1:
                        if (const int32_t d = calendar.GetTradingDay(); !either(d)) {
                            mistakes.Add("GetTradingDay gave " + std::to_string(d));
                        }
                        break;
                    case 2: {
                        const std::set<int32_t> holidays = calendar.Holidays();
                        if (holidays != first.dates && holidays != second.dates) {
                            mistakes.Add("Holidays gave " + std::to_string(holidays.size()) +
                                         " dates of neither list");
                        }
                        break;
                    }
                    default:
                        // Monday the 3rd: closed by the first list, open by the second; either
                        // answer is right, what matters is that the lookup is safe.
                        calendar.IsTradingDay(20250303);
                        break;
                }
                ++rounds;
            }
        });
    }
    int loaded = 0;
    for (int i = 0; i < kReloads; ++i) {
        const test_support::TempDir& dir = i % 2 == 0 ? second_dir : first_dir;
        loaded += calendar.LoadHolidays(message, dir.path().string()) ? 1 : 0;
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(loaded, kReloads);
    EXPECT_EQ(mistakes.count(), 0) << mistakes.first();
    EXPECT_GT(rounds.load(), 0);
    // The last reload was of the first list.
    EXPECT_EQ(calendar.Holidays(), first.dates);
}

// The address is set on one thread while another reads it and a third loads from a directory
// without the file, so that each load reads the address and names it in its message. The
// addresses are plain http, refused before any connection, and long enough to live on the heap.
TEST(CalendarThreads, AddressSetDuringLoads) {
    const calendar_test::ScopedEnv no_env_url("SERVER_TEST_HOLIDAY_URL", std::nullopt);
    const std::string tail = "/" + std::string(200, 'a') + "/velnor_chinese_holiday.json";
    const std::string addresses[2] = {"http://127.0.0.1:9/first" + tail,
                                      "http://127.0.0.1:9/second" + tail};
    TradingCalendar::SetDownloadUrl(addresses[0]);
    std::atomic<bool> done{false};
    Mistakes mistakes;
    std::thread setter([&] {
        for (int round = 0; round < kMostRounds && !done; ++round) {
            TradingCalendar::SetDownloadUrl(addresses[round % 2]);
        }
    });
    std::thread reader([&] {
        for (int round = 0; round < kMostRounds && !done; ++round) {
            const std::string url = TradingCalendar::DownloadUrl();
            if (url != addresses[0] && url != addresses[1]) mistakes.Add("DownloadUrl gave " + url);
        }
    });
    const test_support::TempDir dir;
    for (int i = 0; i < 100; ++i) {
        std::string message;
        EXPECT_FALSE(TradingCalendar::Instance().LoadHolidays(message, dir.path().string()));
        bool names_one = false;
        for (const std::string& url : addresses) {
            const std::string start =
                "Failed to download holiday data from " + url + ", curl error code: 1 (";
            names_one = names_one || message.rfind(start, 0) == 0;
        }
        if (!names_one) mistakes.Add("load said " + message);
    }
    done = true;
    setter.join();
    reader.join();
    TradingCalendar::SetDownloadUrl("");
    EXPECT_EQ(mistakes.count(), 0) << mistakes.first();
    EXPECT_EQ(calendar_test::Entries(dir.path()), std::set<std::string>{});
}

}  // namespace
