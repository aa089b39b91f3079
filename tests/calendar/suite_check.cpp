// The runner's calendar suite compiled together with checks on its fixture: the holiday file it
// writes, a leftover directory, and the clean-up.
#include "server_test/base/test_trading_calendar.cpp"

#include <iterator>
#include <set>
#include <vector>

namespace {

// Wraps a date in double quotes, as each date appears in the JSON holiday file.
std::string Quoted(const std::string& date) { return "\"" + date + "\""; }

// The holiday file as described: four lines, no line feed after the last.
std::string ExpectedHolidayFile() {
    // Six spaces of indent, then five dates each followed by a comma and a space, so this line
    // ends in ", " before its line feed: 6 + 5 × 14 = 76 bytes.
    std::string second = "      ";
    const std::vector<std::string> first = {"2024-01-01", "2024-02-10", "2024-02-11",
                                            "2024-02-12", "2024-02-13"};
    for (const std::string& date : first) second += Quoted(date) + ", ";
    std::string third = "      ";
    const std::vector<std::string> rest = {"2024-02-14", "2024-02-15", "2024-02-16", "2024-02-17"};
    // The separator goes before every date but the first, so this line has no trailing comma: 6 +
    // 4 × 12 + 3 × 2 = 60 bytes.
    for (size_t i = 0; i < rest.size(); ++i) third += (i > 0 ? ", " : "") + Quoted(rest[i]);
    // With the 2-byte opening, the line feed between the lines and the 6-byte close, this makes 2
    // + 76 + 1 + 60 + 6 = 145 bytes, the size the first test checks.
    return "[\n" + second + "\n" + third + "\n    ]";
}

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The nine holiday dates as YYYYMMDD integers: the set the calendar holds after the fixture's
// load.
const std::set<int32_t> kNineDates = {20240101, 20240210, 20240211, 20240212, 20240213,
                                      20240214, 20240215, 20240216, 20240217};

}  // namespace

TEST_F(TestTradingCalendar, WritesTheHolidayFileByteForByte) {
    const std::filesystem::path file = m_config_dir / "velnor_chinese_holiday.json";
    EXPECT_EQ(m_config_dir, std::filesystem::temp_directory_path() / "ky_test");
    EXPECT_EQ(std::filesystem::file_size(file), 145u);
    EXPECT_EQ(Read(file), ExpectedHolidayFile());
    EXPECT_EQ(m_calendar, &TradingCalendar::Instance());
    EXPECT_EQ(m_calendar->Holidays(), kNineDates);
}

// With the download pointed at a loopback port where nothing listens, the load in SetUp still
// fills the calendar: it read the file and fetched nothing.
TEST_F(TestTradingCalendar, LoadsWithoutDownloading) {
    TradingCalendar::SetDownloadUrl("https://127.0.0.1:1/velnor_chinese_holiday.json");
    const std::filesystem::path empty = m_config_dir / "empty";
    std::filesystem::create_directories(empty);
    std::string message;
    // An empty directory has no holiday file, so this load must download, and it fails against the
    // closed port.
    ASSERT_FALSE(m_calendar->LoadHolidays(message, empty.string()));
    const std::string failed =
        "Failed to download holiday data from "
        "https://127.0.0.1:1/velnor_chinese_holiday.json, curl error code: 7 (";
    // Only the prefix is compared. Curl error 7 is a failed connect, and the text in parentheses
    // after it comes from curl.
    ASSERT_EQ(message.substr(0, failed.size()), failed);
    ASSERT_EQ(message.back(), ')');

    // SetUp loads again while the URL is still unreachable, so the full set it yields can only
    // have come from the file.
    SetUp();
    TradingCalendar::SetDownloadUrl("");
    EXPECT_EQ(m_calendar->Holidays(), kNineDates);
}

TEST_F(TestTradingCalendar, ReusesALeftoverDirectory) {
    const std::filesystem::path file = m_config_dir / "velnor_chinese_holiday.json";
    {
        std::ofstream out(file);
        // Other dates plus a non-date entry. The load below still succeeds, so the entry "x" does
        // not make it fail.
        out << R"(["2030-01-01", "2030-01-02", "2030-01-03", "2030-01-04", "2030-01-05", "x"])";
    }
    std::string message;
    ASSERT_TRUE(m_calendar->LoadHolidays(message, m_config_dir.string()));
    ASSERT_EQ(m_calendar->Holidays().count(20300101), 1u);

    SetUp();
    EXPECT_EQ(Read(file), ExpectedHolidayFile());
    EXPECT_EQ(m_calendar->Holidays(), kNineDates);
}

TEST_F(TestTradingCalendar, TearDownRemovesTheDirectory) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // TearDown.
    std::ofstream(m_config_dir / "extra.txt") << "more";
    std::filesystem::create_directories(m_config_dir / "sub" / "dir");
    ASSERT_TRUE(std::filesystem::exists(m_config_dir));
    // TearDown removes the whole tree, files and nested directories alike.
    TearDown();
    EXPECT_FALSE(std::filesystem::exists(m_config_dir));
}
