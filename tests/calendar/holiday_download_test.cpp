// Downloading a missing holiday file from a real HTTP server on 127.0.0.1 that each test starts
// and stops itself.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "calendar/trading_calendar.h"
#include "calendar_test_util.h"
#include "loopback_http_server.h"
#include "test_support.h"

namespace {

using calendar_test::Entries;
using calendar_test::HttpResponse;
using calendar_test::LoopbackHttpServer;
using calendar_test::ReadFile;
using calendar_test::WriteFile;

constexpr const char* kFileName = "velnor_chinese_holiday.json";
constexpr const char* kFilePath = "/velnor_chinese_holiday.json";
constexpr const char* kBody = R"(["2025-01-01", "2025-01-28", "2025-01-29"])";
const std::set<int32_t> kBodyDates = {20250101, 20250128, 20250129};
const std::set<int32_t> kEarlier = {20000103};

HttpResponse Ok(const std::string& body) {
    HttpResponse r;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body;
    return r;
}

HttpResponse Status(int status, const std::string& reason, const std::string& body) {
    HttpResponse r = Ok(body);
    r.status = status;
    r.reason = reason;
    return r;
}

HttpResponse Redirect(const std::string& location) {
    HttpResponse r = Status(302, "Found", "");
    r.headers.emplace_back("Location", location);
    return r;
}

class HolidayDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        TradingCalendar::SetDownloadUrl("");
        server_.Route(kFilePath, Ok(kBody));
        server_.Route("/broken/velnor_chinese_holiday.json",
                      Status(500, "Internal Server Error", R"(["2030-01-01"])"));
        HttpResponse cut_short = Ok(R"(["2025-01-01", "20)");
        cut_short.announced_length = 1000;
        server_.Route("/short/velnor_chinese_holiday.json", cut_short);
        server_.Route("/moved/velnor_chinese_holiday.json", Redirect(server_.Url(kFilePath)));
        server_.Route("/secure/velnor_chinese_holiday.json",
                      Redirect("https://127.0.0.1:" + std::to_string(server_.port()) + kFilePath));
        server_.Route("/to-file/velnor_chinese_holiday.json",
                      Redirect("file://" + (earlier_.path() / kFileName).string()));
    }
    void TearDown() override { TradingCalendar::SetDownloadUrl(""); }

    // Puts kEarlier into the calendar from a directory of its own.
    void LoadEarlier() {
        ASSERT_TRUE(calendar_test::LoadFrom(earlier_.path(), R"(["2000-01-03"])"));
        ASSERT_EQ(calendar_.Holidays(), kEarlier);
    }

    const calendar_test::ScopedEnv no_env_url_{"SERVER_TEST_HOLIDAY_URL", std::nullopt};
    LoopbackHttpServer server_;
    TradingCalendar& calendar_ = TradingCalendar::Instance();
    const test_support::TempDir earlier_;
    const test_support::TempDir dir_;
};

TEST_F(HolidayDownloadTest, MissingFileIsDownloadedAndLoaded) {
    LoadEarlier();
    const std::string url = server_.Url(kFilePath);
    TradingCalendar::SetDownloadUrl(url);
    std::string message;
    EXPECT_TRUE(calendar_.LoadHolidays(message, dir_.path().string()));
    EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
    EXPECT_EQ(calendar_.Holidays(), kBodyDates);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{kFileName});
    EXPECT_EQ(ReadFile(dir_.path() / kFileName), kBody);
    EXPECT_EQ(server_.Requests(), std::vector<std::string>{kFilePath});

    // Now that the file is there, a second load reads it and fetches nothing.
    message = "untouched";
    EXPECT_TRUE(calendar_.LoadHolidays(message, dir_.path().string()));
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(HolidayDownloadTest, FailedDownloadsLeaveNoFile) {
    struct Case {
        std::string what;
        std::string url;
        int code;
        std::vector<std::string> requests;
    };
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(calendar_test::ClosedLoopbackPort()) + kFilePath;
    const Case cases[] = {
        {"nothing listens", closed, 7, {}},
        {"not found", server_.Url("/missing/velnor_chinese_holiday.json"), 22,
         {"/missing/velnor_chinese_holiday.json"}},
        {"server error with a holiday list as its body",
         server_.Url("/broken/velnor_chinese_holiday.json"), 22,
         {"/broken/velnor_chinese_holiday.json"}},
        {"connection closed before the announced length",
         server_.Url("/short/velnor_chinese_holiday.json"), 18,
         {"/short/velnor_chinese_holiday.json"}},
        {"redirect to plain http", server_.Url("/moved/velnor_chinese_holiday.json"), 1,
         {"/moved/velnor_chinese_holiday.json"}},
        {"redirect to a local file", server_.Url("/to-file/velnor_chinese_holiday.json"), 1,
         {"/to-file/velnor_chinese_holiday.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const size_t requests_before = server_.Requests().size();
        TradingCalendar::SetDownloadUrl(c.url);
        std::string message = "untouched";
        EXPECT_FALSE(calendar_.LoadHolidays(message, dir_.path().string()));
        EXPECT_EQ(message, "Failed to download holiday data from " + c.url +
                               ", curl error code: " + std::to_string(c.code));
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
        const std::vector<std::string> all = server_.Requests();
        const std::vector<std::string> new_requests(
            all.begin() + static_cast<std::ptrdiff_t>(requests_before), all.end());
        EXPECT_EQ(new_requests, c.requests);
    }
}

// A redirect to https is followed: here the next hop is the same plain server, so the TLS
// handshake fails, which is a different failure from the refused redirects above.
TEST_F(HolidayDownloadTest, RedirectToHttpsIsFollowed) {
    LoadEarlier();
    const std::string url = server_.Url("/secure/velnor_chinese_holiday.json");
    TradingCalendar::SetDownloadUrl(url);
    std::string message;
    EXPECT_FALSE(calendar_.LoadHolidays(message, dir_.path().string()));
    const std::string prefix =
        "Failed to download holiday data from " + url + ", curl error code: ";
    ASSERT_EQ(message.substr(0, prefix.size()), prefix);
    const int code = std::stoi(message.substr(prefix.size()));
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 1) << "the https redirect was refused";
    EXPECT_EQ(calendar_.Holidays(), kEarlier);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
}

TEST_F(HolidayDownloadTest, AddressComesFromTheSetterOrElseTheEnvironment) {
    const std::string good = server_.Url(kFilePath);
    const std::string missing = server_.Url("/missing/velnor_chinese_holiday.json");
    struct Case {
        std::string what;
        std::optional<std::string> env;
        std::string setter;
        bool loaded;
        std::string message;  // the file's path is appended when it ends in ": "
    };
    const Case cases[] = {
        {"environment only", good, "", true, "Holiday data downloaded successfully from " + good},
        {"setter only", std::nullopt, good, true,
         "Holiday data downloaded successfully from " + good},
        {"setter wins over the environment", good, missing, false,
         "Failed to download holiday data from " + missing + ", curl error code: 22"},
        {"empty environment variable", std::string(), "", false,
         "Holiday data file missing and no download address set: "},
        {"neither", std::nullopt, "", false,
         "Holiday data file missing and no download address set: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const calendar_test::ScopedEnv env("SERVER_TEST_HOLIDAY_URL", c.env);
        TradingCalendar::SetDownloadUrl(c.setter);
        const test_support::TempDir dir;
        const std::string path = (dir.path() / kFileName).string();
        std::string message;
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.loaded);
        const bool names_path =
            c.message.size() >= 2 && c.message.substr(c.message.size() - 2) == ": ";
        EXPECT_EQ(message, names_path ? c.message + path : c.message);
        EXPECT_EQ(calendar_.Holidays(), c.loaded ? kBodyDates : kEarlier);
        EXPECT_EQ(Entries(dir.path()).size(), c.loaded ? 1u : 0u);
    }
}

TEST_F(HolidayDownloadTest, DownloadFileReplacesOnlyOnSuccess) {
    const std::string path = (dir_.path() / kFileName).string();
    struct Case {
        std::string what;
        std::string url;
        int code;
        std::string content_after;
    };
    const Case cases[] = {
        {"404 keeps the old file", server_.Url("/missing/velnor_chinese_holiday.json"), 22, "old"},
        {"short body keeps the old file", server_.Url("/short/velnor_chinese_holiday.json"), 18,
         "old"},
        {"success replaces it", server_.Url(kFilePath), 0, kBody},
        {"redirect to plain http keeps it", server_.Url("/moved/velnor_chinese_holiday.json"), 1,
         "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "old");
        EXPECT_EQ(DownloadFile(c.url.c_str(), path.c_str()), c.code);
        EXPECT_EQ(ReadFile(path), c.content_after);
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{kFileName});
    }
    // No directory to write into: libcurl's write error, before anything is fetched.
    const size_t requests = server_.Requests().size();
    const std::string nowhere = (dir_.path() / "absent" / kFileName).string();
    EXPECT_EQ(DownloadFile(server_.Url(kFilePath).c_str(), nowhere.c_str()), 23);
    EXPECT_EQ(server_.Requests().size(), requests);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "absent"));
}

TEST(WriteToFile, WritesTheItemsToTheGivenFile) {
    const test_support::TempDir dir;
    const std::string path = (dir.path() / "out").string();
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    char data[] = "2024-01-012024-01-02";
    struct Case {
        size_t size;
        size_t count;
        size_t expected;
        FILE* file;
    };
    const Case cases[] = {
        {1, 10, 10, file},
        {5, 2, 2, file},
        {1, 0, 0, file},
        {1, 10, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteToFile(data, c.size, c.count, c.file), c.expected)
            << c.size << " x " << c.count;
    }
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(ReadFile(path), "2024-01-012024-01-01");
}

}  // namespace
