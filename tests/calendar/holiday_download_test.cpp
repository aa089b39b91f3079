// Downloading a missing holiday file from real servers on 127.0.0.1 that each test starts and
// stops itself: HTTPS servers with certificates made for the test, and a plain HTTP server for
// what must be refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calendar/trading_calendar.h"
#include "calendar_test_util.h"
#include "loopback_http_server.h"
#include "test_certificates.h"
#include "test_support.h"

namespace {

using calendar_test::Entries;
using calendar_test::HttpResponse;
using calendar_test::LoopbackHttpServer;
using calendar_test::ReadFile;
using calendar_test::ScopedEnv;
using calendar_test::TestAuthority;
using calendar_test::WriteFile;

constexpr const char* kFileName = "velnor_chinese_holiday.json";
constexpr const char* kFilePath = "/velnor_chinese_holiday.json";
constexpr const char* kCaBundleVariable = "SERVER_TEST_CA_BUNDLE";
constexpr const char* kBody = R"(["2025-01-01", "2025-01-28", "2025-01-29"])";
const std::set<int32_t> kBodyDates = {20250101, 20250128, 20250129};
const std::set<int32_t> kEarlier = {20000103};
const std::vector<std::string> kLoopbackNames = {"127.0.0.1", "localhost"};

// Complete answers with a success status that are no holiday file.
struct NotHolidayBody {
    std::string what;
    std::string route;
    std::string body;
};
const std::vector<NotHolidayBody> kNotHolidayBodies = {
    {"maintenance page", "/maintenance/velnor_chinese_holiday.json",
     "<html><body>Down for maintenance</body></html>\n"},
    {"object", "/object/velnor_chinese_holiday.json", R"({"a":1})"},
    {"date without a number", "/letters/velnor_chinese_holiday.json", R"(["abcd-01-01"])"},
};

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

std::string Failed(const std::string& url, int code) {
    return "Failed to download holiday data from " + url +
           ", curl error code: " + std::to_string(code);
}

std::string NotAHolidayFile(const std::string& url) {
    return "Holiday data downloaded from " + url + " is not a holiday file";
}

std::string WriteCaBundle(const test_support::TempDir& dir, const TestAuthority& authority) {
    const std::string path = dir.File("ca.pem");
    WriteFile(path, authority.CertificatePem());
    return path;
}

class HolidayDownloadTest : public testing::Test {
protected:
    void SetUp() override {
        TradingCalendar::SetDownloadUrl("");
        for (LoopbackHttpServer* server : {&https_, &plain_, &self_signed_, &other_host_}) {
            server->Route(kFilePath, Ok(kBody));
        }
        https_.Route("/broken/velnor_chinese_holiday.json",
                     Status(500, "Internal Server Error", R"(["2030-01-01"])"));
        HttpResponse cut_short = Ok(R"(["2025-01-01", "20)");
        cut_short.announced_length = 1000;
        https_.Route("/short/velnor_chinese_holiday.json", cut_short);
        cut_short.stall = true;
        https_.Route("/stalled/velnor_chinese_holiday.json", cut_short);
        https_.Route("/moved/velnor_chinese_holiday.json", Redirect(https_.Url(kFilePath)));
        https_.Route("/to-http/velnor_chinese_holiday.json", Redirect(plain_.Url(kFilePath)));
        https_.Route("/to-file/velnor_chinese_holiday.json",
                     Redirect("file://" + (earlier_.path() / kFileName).string()));
        for (const NotHolidayBody& b : kNotHolidayBodies) https_.Route(b.route, Ok(b.body));
    }
    void TearDown() override { TradingCalendar::SetDownloadUrl(""); }

    // Puts kEarlier into the calendar from a directory of its own.
    void LoadEarlier() {
        ASSERT_TRUE(calendar_test::LoadFrom(earlier_.path(), R"(["2000-01-03"])"));
        ASSERT_EQ(calendar_.Holidays(), kEarlier);
    }

    // Every request the test's servers have seen, as "server path": server by server, each in
    // the order of arrival.
    std::vector<std::string> Requests() const { return RequestsSince({}); }

    // The requests that came after `before`, an earlier answer of Requests().
    std::vector<std::string> RequestsSince(const std::vector<std::string>& before) const {
        const std::pair<std::string, const LoopbackHttpServer*> servers[] = {
            {"https", &https_},
            {"plain", &plain_},
            {"self-signed", &self_signed_},
            {"other-host", &other_host_}};
        std::vector<std::string> seen;
        for (const auto& [name, server] : servers) {
            size_t earlier = 0;
            for (const std::string& request : before) {
                if (request.compare(0, name.size() + 1, name + " ") == 0) ++earlier;
            }
            const std::vector<std::string> paths = server->Requests();
            for (size_t i = earlier; i < paths.size(); ++i) seen.push_back(name + " " + paths[i]);
        }
        return seen;
    }

    const ScopedEnv no_env_url_{"SERVER_TEST_HOLIDAY_URL", std::nullopt};
    // A proxy of the machine's must not stand between the download and the loopback servers.
    const ScopedEnv no_proxy_{"no_proxy", std::string("127.0.0.1,localhost")};
    const test_support::TempDir pki_dir_;
    const TestAuthority authority_{"holiday test authority"};
    const std::string ca_bundle_ = WriteCaBundle(pki_dir_, authority_);
    const ScopedEnv trust_{kCaBundleVariable, ca_bundle_};
    LoopbackHttpServer https_{authority_.Issue(kLoopbackNames)};
    LoopbackHttpServer plain_;
    LoopbackHttpServer self_signed_{calendar_test::SelfSigned(kLoopbackNames)};
    LoopbackHttpServer other_host_{authority_.Issue({"other.example"})};
    TradingCalendar& calendar_ = TradingCalendar::Instance();
    const test_support::TempDir earlier_;
    const test_support::TempDir dir_;
};

TEST_F(HolidayDownloadTest, MissingFileIsDownloadedAndLoaded) {
    LoadEarlier();
    const std::string url = https_.Url(kFilePath);
    TradingCalendar::SetDownloadUrl(url);
    std::string message;
    EXPECT_TRUE(calendar_.LoadHolidays(message, dir_.path().string()));
    EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
    EXPECT_EQ(calendar_.Holidays(), kBodyDates);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{kFileName});
    EXPECT_EQ(ReadFile(dir_.path() / kFileName), kBody);
    EXPECT_EQ(Requests(), std::vector<std::string>{std::string("https ") + kFilePath});

    // Now that the file is there, a second load reads it and fetches nothing.
    message = "untouched";
    EXPECT_TRUE(calendar_.LoadHolidays(message, dir_.path().string()));
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(HolidayDownloadTest, FailedDownloadsLeaveNoFile) {
    struct Case {
        std::string what;
        std::string url;
        std::string message;
        std::vector<std::string> requests;
    };
    const std::string closed =
        "https://127.0.0.1:" + std::to_string(calendar_test::ClosedLoopbackPort()) + kFilePath;
    const std::string file_url = "file://" + (earlier_.path() / kFileName).string();
    std::vector<Case> cases = {
        {"nothing listens", closed, Failed(closed, 7), {}},
        {"plain http address", plain_.Url(kFilePath), Failed(plain_.Url(kFilePath), 1), {}},
        {"local file address", file_url, Failed(file_url, 1), {}},
        {"self-signed certificate", self_signed_.Url(kFilePath),
         Failed(self_signed_.Url(kFilePath), 60), {}},
        {"certificate for another host", other_host_.Url(kFilePath),
         Failed(other_host_.Url(kFilePath), 60), {}},
    };
    struct OnHttps {
        std::string what;
        std::string route;
        int code;
    };
    const OnHttps refused_on_https[] = {
        {"not found", "/missing/velnor_chinese_holiday.json", 22},
        {"a holiday list sent with status 500", "/broken/velnor_chinese_holiday.json", 22},
        {"closed before the announced length", "/short/velnor_chinese_holiday.json", 18},
        {"redirect to plain http", "/to-http/velnor_chinese_holiday.json", 1},
        {"redirect to a local file", "/to-file/velnor_chinese_holiday.json", 1},
    };
    for (const OnHttps& r : refused_on_https) {
        const std::string url = https_.Url(r.route);
        cases.push_back({r.what, url, Failed(url, r.code), {"https " + r.route}});
    }
    for (const NotHolidayBody& b : kNotHolidayBodies) {
        const std::string url = https_.Url(b.route);
        cases.push_back({b.what, url, NotAHolidayFile(url), {"https " + b.route}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const std::vector<std::string> requests_before = Requests();
        TradingCalendar::SetDownloadUrl(c.url);
        const test_support::TempDir dir;
        std::string message = "untouched";
        EXPECT_FALSE(calendar_.LoadHolidays(message, dir.path().string()));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
        EXPECT_EQ(RequestsSince(requests_before), c.requests);
    }
}

TEST_F(HolidayDownloadTest, RedirectToHttpsIsFollowed) {
    LoadEarlier();
    const std::string url = https_.Url("/moved/velnor_chinese_holiday.json");
    TradingCalendar::SetDownloadUrl(url);
    std::string message;
    EXPECT_TRUE(calendar_.LoadHolidays(message, dir_.path().string()));
    EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
    EXPECT_EQ(calendar_.Holidays(), kBodyDates);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"https /moved/velnor_chinese_holiday.json",
                                                    std::string("https ") + kFilePath}));
}

// The certificate authorities trusted are the system's, or those of the file that the setting
// names; none of them vouches for the test's servers unless the test's own authority is named.
TEST_F(HolidayDownloadTest, TrustComesFromTheCaBundleSetting) {
    const TestAuthority stranger("another authority");
    const std::string stranger_bundle = WriteCaBundle(dir_, stranger);
    const std::string url = https_.Url(kFilePath);
    struct Case {
        std::string what;
        std::optional<std::string> bundle;
        int code;
    };
    const Case cases[] = {
        {"the test's authority", ca_bundle_, 0},
        {"unset: the system's authorities", std::nullopt, 60},
        {"empty: the system's authorities", std::string(), 60},
        {"another authority", stranger_bundle, 60},
        {"no such file", pki_dir_.File("absent.pem"), 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const ScopedEnv bundle(kCaBundleVariable, c.bundle);
        const test_support::TempDir dir;
        TradingCalendar::SetDownloadUrl(url);
        std::string message;
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.code == 0);
        EXPECT_EQ(message, c.code == 0 ? "Holiday data downloaded successfully from " + url
                                       : Failed(url, c.code));
        EXPECT_EQ(calendar_.Holidays(), c.code == 0 ? kBodyDates : kEarlier);
        EXPECT_EQ(Entries(dir.path()).size(), c.code == 0 ? 1u : 0u);
    }
}

// A server that never answers, or stops in the middle of the body, is given up on when the time
// limit runs out; a short limit keeps the test quick.
TEST_F(HolidayDownloadTest, StalledServersAreAbandonedAtTheTimeLimit) {
    constexpr auto kLimit = std::chrono::milliseconds(500);
    LoopbackHttpServer silent{authority_.Issue(kLoopbackNames)};
    silent.Silence();
    const std::string path = (dir_.path() / kFileName).string();
    struct Case {
        std::string what;
        std::string url;
    };
    const Case cases[] = {
        {"no TLS handshake", silent.Url(kFilePath)},
        {"body stops short", https_.Url("/stalled/velnor_chinese_holiday.json")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const HolidayDownload download = DownloadHolidayFile(c.url.c_str(), path.c_str(), kLimit);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(download.code, 28);
        EXPECT_FALSE(download.not_holiday_file);
        EXPECT_GE(elapsed, kLimit);
        EXPECT_LT(elapsed, std::chrono::seconds(4));  // the servers hold out for five
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
    }
}

TEST_F(HolidayDownloadTest, AddressComesFromTheSetterOrElseTheEnvironment) {
    const std::string good = https_.Url(kFilePath);
    const std::string missing = https_.Url("/missing/velnor_chinese_holiday.json");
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
        {"setter wins over the environment", good, missing, false, Failed(missing, 22)},
        {"empty environment variable", std::string(), "", false,
         "Holiday data file missing and no download address set: "},
        {"neither", std::nullopt, "", false,
         "Holiday data file missing and no download address set: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const ScopedEnv env("SERVER_TEST_HOLIDAY_URL", c.env);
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
        bool not_holiday_file;
    };
    std::vector<Case> cases = {
        {"404", https_.Url("/missing/velnor_chinese_holiday.json"), 22, false},
        {"short body", https_.Url("/short/velnor_chinese_holiday.json"), 18, false},
        {"redirect to plain http", https_.Url("/to-http/velnor_chinese_holiday.json"), 1, false},
        {"plain http address", plain_.Url(kFilePath), 1, false},
        {"self-signed certificate", self_signed_.Url(kFilePath), 60, false},
        {"success", https_.Url(kFilePath), 0, false},
    };
    for (const NotHolidayBody& b : kNotHolidayBodies) {
        cases.push_back({b.what, https_.Url(b.route), 23, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "old");
        const HolidayDownload download = DownloadHolidayFile(c.url.c_str(), path.c_str());
        EXPECT_EQ(download.code, c.code);
        EXPECT_EQ(download.not_holiday_file, c.not_holiday_file);
        EXPECT_EQ(ReadFile(path), c.code == 0 ? kBody : "old");
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{kFileName});

        WriteFile(path, "old");
        EXPECT_EQ(DownloadFile(c.url.c_str(), path.c_str()), c.code);
        EXPECT_EQ(ReadFile(path), c.code == 0 ? kBody : "old");
    }
    // No directory to write into: libcurl's write error, before anything is fetched.
    const size_t requests = Requests().size();
    const std::string nowhere = (dir_.path() / "absent" / kFileName).string();
    EXPECT_EQ(DownloadFile(https_.Url(kFilePath).c_str(), nowhere.c_str()), 23);
    EXPECT_EQ(Requests().size(), requests);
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
