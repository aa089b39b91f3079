// Small helpers of the calendar tests: files, environment variables and the machine's time
// zone, each put back as it was.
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

// Sets (or, with nullopt, unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        Apply(value);
    }
    ~ScopedEnv() { Apply(saved_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> saved_;
};

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        Set(tz);
    }
    ~ScopedTimeZone() { Set(saved_ ? saved_->c_str() : nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void Set(const char* tz) {
        if (tz != nullptr) {
            setenv("TZ", tz, 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> saved_;
};

// Zones on both sides of UTC and far from UTC+8, with and without daylight saving time; nullptr
// leaves TZ unset.
inline const std::vector<const char*>& OtherTimeZones() {
    static const std::vector<const char*> zones = {
        nullptr,           "UTC0",          "America/New_York", "Pacific/Kiritimati",
        "Pacific/Pago_Pago", "Asia/Kolkata", "EST5EDT,M3.2.0,M11.1.0", "<-12>12",
    };
    return zones;
}

// Loads the calendar's single instance from a file with `content` in a fresh directory.
inline bool LoadFrom(const std::filesystem::path& dir, const std::string& content) {
    std::filesystem::create_directories(dir);
    WriteFile(dir / "velnor_chinese_holiday.json", content);
    std::string message;
    return TradingCalendar::Instance().LoadHolidays(message, dir.string());
}

}  // namespace calendar_test
