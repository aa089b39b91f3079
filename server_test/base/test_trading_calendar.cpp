// The trading calendar suite: a holiday file in a temporary configuration directory, the trading
// day of a fixed clock and the next trading day after a date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "calendar/trading_calendar.h"
#include "kelplib/time.h"

class TestTradingCalendar : public testing::Test {
protected:
    void SetUp() override {
        m_config_dir = std::filesystem::temp_directory_path() / "ky_test";
        std::filesystem::create_directories(m_config_dir);
        {
            std::ofstream file(m_config_dir / "velnor_chinese_holiday.json");
            file << "[\n"
                    "      \"2024-01-01\", \"2024-02-10\", \"2024-02-11\", \"2024-02-12\", "
                    "\"2024-02-13\", \n"
                    "      \"2024-02-14\", \"2024-02-15\", \"2024-02-16\", \"2024-02-17\"\n"
                    "    ]";
        }
        m_calendar = &TradingCalendar::Instance();
        // The file is in place, so this only reads it; a failed load shows up in the checks.
        std::string message;
        m_calendar->LoadHolidays(message, m_config_dir.string());
    }

    // Never throws: a second run sharing this directory may be writing into it.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_config_dir, ignored);
    }

    TradingCalendar* m_calendar = nullptr;
    std::filesystem::path m_config_dir;
};

TEST_F(TestTradingCalendar, GetTradingDay) {
    kelplib::MockDateTime(kelplib::StringToEpochNano("2024-12-02", "09:00:00", kelplib::kLocalUtcOffsetHours, 0));
    EXPECT_EQ(m_calendar->GetTradingDay(), 20241202);
    kelplib::MockDateTime(kelplib::StringToEpochNano("2024-12-02", "20:30:00", kelplib::kLocalUtcOffsetHours, 0));
    EXPECT_EQ(m_calendar->GetTradingDay(), 20241203);
    kelplib::MockDateTime(kelplib::StringToEpochNano("2024-12-06", "20:30:00", kelplib::kLocalUtcOffsetHours, 0));
    EXPECT_EQ(m_calendar->GetTradingDay(), 20241209);
    kelplib::MockDateTime(kelplib::StringToEpochNano("2024-02-09", "20:30:00", kelplib::kLocalUtcOffsetHours, 0));
    EXPECT_EQ(m_calendar->GetTradingDay(), 20240219);
}

TEST_F(TestTradingCalendar, GetNextTradingDay) {
    EXPECT_EQ(m_calendar->GetNextTradingDay(20241202), 20241203);
    EXPECT_EQ(m_calendar->GetNextTradingDay(20241206), 20241209);
    EXPECT_EQ(m_calendar->GetNextTradingDay(20240209), 20240219);
}
