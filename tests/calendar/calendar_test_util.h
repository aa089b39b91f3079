// Small helpers of the calendar tests: files and the holiday file's loading.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calendar/trading_calendar.h"
#include "test_support.h"

namespace calendar_test {

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names of the entries of a directory, sorted.
inline std::set<std::string> Entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

using test_support::ScopedEnv;
using test_support::ScopedTimeZone;

// Loads the calendar's single instance from a file with `content` in a fresh directory.
inline bool LoadFrom(const std::filesystem::path& dir, const std::string& content) {
    std::filesystem::create_directories(dir);
    WriteFile(dir / "velnor_chinese_holiday.json", content);
    std::string message;
    return TradingCalendar::Instance().LoadHolidays(message, dir.string());
}

}  // namespace calendar_test
