// Loading the holiday file from a configuration directory: what replaces the holiday set, what
// leaves it as it was, and the messages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "calendar/trading_calendar.h"
#include "calendar_test_util.h"
#include "process_probes.h"
#include "test_support.h"

namespace {

using calendar_test::Entries;
using calendar_test::LoadFrom;
using calendar_test::WriteFile;

constexpr const char* kFileName = "velnor_chinese_holiday.json";
// Left from an earlier load before every case, so that a failed load can be seen keeping it.
const std::set<int32_t> kEarlier = {20000103, 20000104};
constexpr const char* kUntouched = "message before the load";

enum class Outcome { kTrue, kFalse, kThrows };

struct Case {
    std::string what;
    std::optional<std::string> content;  // nullopt: no file at all
    Outcome outcome;
    // The message after the load, with the file's path appended for the failure texts that
    // name it; kUntouched for loads that leave it alone.
    std::string message;
    bool message_names_path;
    std::set<int32_t> holidays;
};

std::string Nested(size_t depth, bool closed) {
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

std::vector<Case> Cases() {
    const std::string parse_failure = "Failed to parse holidays json: ";
    const std::set<int32_t> none;
    return {
        {"empty array", "[]", Outcome::kTrue, kUntouched, false, none},
        {"white space around the array", " \n\t[ \"2024-01-01\" ]\r\n ", Outcome::kTrue,
         kUntouched, false, {20240101}},
        {"object", R"({"a": 1})", Outcome::kFalse, parse_failure, true, kEarlier},
        {"empty file", "", Outcome::kFalse, parse_failure, true, kEarlier},
        {"text after the array", R"(["2024-01-01"] x)", Outcome::kFalse, parse_failure, true,
         kEarlier},
        {"second array after the first", R"(["2024-01-01"][])", Outcome::kFalse, parse_failure,
         true, kEarlier},
        {"trailing comma", R"(["2024-01-01",])", Outcome::kFalse, parse_failure, true, kEarlier},
        {"comment", "[\"2024-01-01\"] // holidays", Outcome::kFalse, parse_failure, true,
         kEarlier},
        {"a string, not an array", R"("2024-01-01")", Outcome::kFalse, parse_failure, true,
         kEarlier},
        {"unclosed array", R"(["2024-01-01")", Outcome::kFalse, parse_failure, true, kEarlier},
        {"mixed array", R"(["2024-01-01", 20240102, "2024-1-3", null, "2024-02-10", "2024-02-10"])",
         Outcome::kTrue, kUntouched, false, {20240101, 20240210}},
        {"separators are not examined", R"(["2024/05/01"])", Outcome::kTrue, kUntouched, false,
         {20240501}},
        {"dates are not validated", R"(["2024-13-45"])", Outcome::kTrue, kUntouched, false,
         {20241345}},
        {"eleven characters", R"(["2024-01-011", " 2024-01-01"])", Outcome::kTrue, kUntouched,
         false, none},
        {"length counts up to the first NUL", R"(["2024-01-01\u0000junk", "2024-01\u0000-02"])",
         Outcome::kTrue, kUntouched, false, {20240101}},
        {"nested arrays and objects are skipped", R"([["2024-01-01"], {"d": "2024-01-02"}])",
         Outcome::kTrue, kUntouched, false, none},
        {"the runner's holiday file",
         "[\n      \"2024-01-01\", \"2024-02-10\", \"2024-02-11\", \"2024-02-12\", "
         "\"2024-02-13\", \n      \"2024-02-14\", \"2024-02-15\", \"2024-02-16\", "
         "\"2024-02-17\"\n    ]",
         Outcome::kTrue, kUntouched, false,
         {20240101, 20240210, 20240211, 20240212, 20240213, 20240214, 20240215, 20240216,
          20240217}},
        {"year without a number", R"(["abcd-01-01"])", Outcome::kThrows, kUntouched, false,
         kEarlier},
        {"bad date after good ones", R"(["2024-01-01", "2024-02-10", "2024-xx-01"])",
         Outcome::kThrows, kUntouched, false, kEarlier},
        {"day without a number", R"(["2024-01-ab"])", Outcome::kThrows, kUntouched, false,
         kEarlier},
        {"deeply nested, closed", Nested(100000, true), Outcome::kTrue, kUntouched, false, none},
        {"deeply nested, unclosed", Nested(100000, false), Outcome::kFalse, parse_failure, true,
         kEarlier},
        {"no file and no download address", std::nullopt, Outcome::kFalse,
         "Holiday data file missing and no download address set: ", true, kEarlier},
    };
}

class HolidayFileTest : public testing::Test {
protected:
    void SetUp() override { TradingCalendar::SetDownloadUrl(""); }
    void TearDown() override { TradingCalendar::SetDownloadUrl(""); }

    const calendar_test::ScopedEnv no_env_url_{"SERVER_TEST_HOLIDAY_URL", std::nullopt};
};

TEST_F(HolidayFileTest, Cases) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir earlier;
        ASSERT_TRUE(LoadFrom(earlier.path(), R"(["2000-01-03", "2000-01-04"])"));
        ASSERT_EQ(calendar.Holidays(), kEarlier);

        const test_support::TempDir dir;
        if (c.content) WriteFile(dir.path() / kFileName, *c.content);
        const std::string path = (dir.path() / kFileName).string();
        std::string message = kUntouched;
        switch (c.outcome) {
            case Outcome::kTrue:
                EXPECT_TRUE(calendar.LoadHolidays(message, dir.path().string()));
                break;
            case Outcome::kFalse:
                EXPECT_FALSE(calendar.LoadHolidays(message, dir.path().string()));
                break;
            case Outcome::kThrows:
                EXPECT_THROW(calendar.LoadHolidays(message, dir.path().string()),
                             std::invalid_argument);
                break;
        }
        EXPECT_EQ(message, c.message_names_path ? c.message + path : c.message);
        EXPECT_EQ(calendar.Holidays(), c.holidays);
        // A load never writes into the configuration directory unless it downloads.
        EXPECT_EQ(Entries(dir.path()).size(), c.content ? 1u : 0u);
    }
}

TEST_F(HolidayFileTest, EmptyConfigDirectoryIsRefused) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    const test_support::TempDir earlier;
    ASSERT_TRUE(LoadFrom(earlier.path(), R"(["2000-01-03", "2000-01-04"])"));
    std::string message = kUntouched;
    EXPECT_FALSE(calendar.LoadHolidays(message, ""));
    EXPECT_EQ(message, "Config directory not specified");
    EXPECT_EQ(calendar.Holidays(), kEarlier);
}

// The directory may or may not end in a separator; either way the file inside it is read.
TEST_F(HolidayFileTest, DirectoryWithOrWithoutTrailingSeparator) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    const test_support::TempDir dir;
    WriteFile(dir.path() / kFileName, R"(["2024-10-01"])");
    for (const std::string& config_dir : {dir.path().string(), dir.path().string() + "/"}) {
        ASSERT_TRUE(LoadFrom(dir.path() / "other", "[]"));
        std::string message = kUntouched;
        EXPECT_TRUE(calendar.LoadHolidays(message, config_dir)) << config_dir;
        EXPECT_EQ(message, kUntouched);
        EXPECT_EQ(calendar.Holidays(), std::set<int32_t>{20241001}) << config_dir;
    }
}

// A configuration path is shown escaped in every message that names it, so that a line feed or
// a byte that is not UTF-8 in a directory's name cannot break the message's line or its JSON.
TEST_F(HolidayFileTest, MessagesShowThePathEscaped) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    struct Case {
        std::string what;
        std::function<void(const std::filesystem::path&)> make;
        std::string message;  // the escaped path follows
        std::string after;    // what follows the path
    };
    const Case cases[] = {
        {"no file and no download address", [](const std::filesystem::path&) {},
         "Holiday data file missing and no download address set: ", ""},
        {"not JSON", [](const std::filesystem::path& p) { WriteFile(p, "{"); },
         "Failed to parse holidays json: ", ""},
        {"a directory of that name",
         [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "Failed to open holiday data file: ", " (a directory, not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir earlier;
        ASSERT_TRUE(LoadFrom(earlier.path(), R"(["2000-01-03", "2000-01-04"])"));
        const test_support::TempDir dir;
        const std::filesystem::path config_dir = dir.path() / "line\nfeed\r\xff\xe2\x80\xa8";
        std::filesystem::create_directory(config_dir);
        c.make(config_dir / kFileName);
        std::string message = kUntouched;
        EXPECT_FALSE(calendar.LoadHolidays(message, config_dir.string()));
        EXPECT_EQ(message, c.message + dir.path().string() + "/line\\nfeed\\r\\xff\\xe2\\x80\\xa8/" +
                               kFileName + c.after);
        EXPECT_EQ(calendar.Holidays(), kEarlier);
    }
}

// A file that opens but cannot be read fails the load as one that cannot be opened would, and
// the calendar keeps its holidays. Anything but a regular file fails it at once, saying what is
// there: a FIFO would otherwise hold the load in its open until a writer comes.
TEST_F(HolidayFileTest, UnreadableFileFailsLikeOneThatCannotBeOpened) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    struct Case {
        std::string what;
        std::function<void(const std::filesystem::path&)> make;
        std::string said;  // after the path
    };
    const Case cases[] = {
        {"a directory of that name",
         [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         " (a directory, not a regular file)"},
        // Reading this process's memory from address 0, which is never mapped, fails with EIO.
        {"an I/O error",
         [](const std::filesystem::path& p) {
             std::filesystem::create_symlink("/proc/self/mem", p);
         },
         ""},
        {"a FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         " (a FIFO, not a regular file)"},
        {"a link to a FIFO",
         [](const std::filesystem::path& p) {
             ASSERT_EQ(mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
             std::filesystem::create_symlink(p.string() + ".fifo", p);
         },
         " (a FIFO, not a regular file)"},
        {"a link to a character device",
         [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/null", p); },
         " (a character device, not a regular file)"},
        {"a socket",
         [](const std::filesystem::path& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             ASSERT_LT(p.string().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, p.c_str());
             ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             close(fd);
         },
         " (a socket, not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir earlier;
        ASSERT_TRUE(LoadFrom(earlier.path(), R"(["2000-01-03", "2000-01-04"])"));
        const test_support::TempDir dir;
        const std::filesystem::path path = dir.path() / kFileName;
        c.make(path);
        std::string message = kUntouched;
        const std::optional<bool> loaded = calendar_test::UnlessHeldByFifo(
            [&] { return calendar.LoadHolidays(message, dir.path().string()); },
            std::filesystem::is_symlink(path) ? path.string() + ".fifo" : path.string());
        ASSERT_TRUE(loaded.has_value()) << "the load waited in the open";
        EXPECT_FALSE(*loaded);
        EXPECT_EQ(message, "Failed to open holiday data file: " + path.string() + c.said);
        EXPECT_EQ(calendar.Holidays(), kEarlier);
    }
}

// A regular file that cannot be opened for want of a descriptor is no "not a regular file": the
// message names the file alone, as for any open that fails.
TEST_F(HolidayFileTest, RegularFileWithoutADescriptorLeft) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    const test_support::TempDir earlier;
    ASSERT_TRUE(LoadFrom(earlier.path(), R"(["2000-01-03", "2000-01-04"])"));
    const test_support::TempDir dir;
    const std::filesystem::path path = dir.path() / kFileName;
    WriteFile(path, R"(["2024-01-01"])");
    std::string message = kUntouched;
    bool loaded = true;
    {
        // Every descriptor below the lowest free one is in use: no open can succeed.
        const int lowest_free = ::dup(0);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit old {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit none_left = old;
        none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
        loaded = calendar.LoadHolidays(message, dir.path().string());
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(message, "Failed to open holiday data file: " + path.string());
    EXPECT_EQ(calendar.Holidays(), kEarlier);
    // With descriptors to spare, the same file loads.
    EXPECT_TRUE(calendar.LoadHolidays(message, dir.path().string()));
    EXPECT_EQ(calendar.Holidays(), std::set<int32_t>{20240101});
}

// Memory that runs out while the file on disk is read or parsed fails the load with a message;
// no exception leaves it, and the calendar keeps its holidays.
TEST_F(HolidayFileTest, MemoryRunningOutIsAFailedLoad) {
    TradingCalendar& calendar = TradingCalendar::Instance();
    // About 300 KB to read, in a block of 512 KiB; about 200 KB whose 100,000 elements take
    // 1.6 MB of JSON values.
    std::string long_list = R"(["2024-10-01")";
    long_list += std::string(300000, ' ') + "]";
    std::string dense = R"(["2024-10-01")";
    while (dense.size() < 200000) dense += ",0";
    dense += "]";
    struct Case {
        std::string what;
        std::string content;
        size_t refused_from;
    };
    const Case cases[] = {
        {"reading", long_list, 65536},
        {"parsing", dense, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir earlier;
        ASSERT_TRUE(LoadFrom(earlier.path(), R"(["2000-01-03", "2000-01-04"])"));
        const test_support::TempDir dir;
        WriteFile(dir.path() / kFileName, c.content);
        std::string message = kUntouched;
        bool loaded = true;
        size_t refused = 0;
        {
            const calendar_test::ScopedAllocationLimit limit(c.refused_from);
            try {
                loaded = calendar.LoadHolidays(message, dir.path().string());
            } catch (...) {
                ADD_FAILURE() << "an exception left the load";
            }
            refused = limit.refused();
        }
        EXPECT_GT(refused, 0u);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(message, "Out of memory while loading holiday data file: " +
                               (dir.path() / kFileName).string());
        EXPECT_EQ(calendar.Holidays(), kEarlier);
        // The same file loads when memory does not run out.
        EXPECT_TRUE(calendar.LoadHolidays(message, dir.path().string()));
        EXPECT_EQ(calendar.Holidays(), std::set<int32_t>{20241001});
    }
}

}  // namespace
