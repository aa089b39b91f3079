// Small helpers of the calendar tests: files and the holiday file's loading.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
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

// Runs `work` on a thread of its own and gives its result, or nothing when it has not returned
// within a few seconds: it is then taken to wait in an open of the FIFO at `fifo`, which is
// opened for writing and closed again, over and over for a minute at most, so that each such
// open goes on (reading nothing) and the test can end.
template <typename Work>
std::optional<std::invoke_result_t<Work>> UnlessHeldByFifo(Work work, const std::string& fifo) {
    auto result = std::async(std::launch::async, std::move(work));
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return result.get();
    for (int attempt = 0; attempt < 1200; ++attempt) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        if (result.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
    }
    result.get();
    return std::nullopt;
}

}  // namespace calendar_test
