// Downloading a missing holiday file from real servers on 127.0.0.1 that each test starts and
// stops itself: HTTPS servers with certificates made for the test, and a plain HTTP server for
// what must be refused.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calendar/holiday_download.h"
#include "calendar/holiday_download_detail.h"
#include "calendar/shown_text.h"
#include "calendar/trading_calendar.h"
#include "calendar_test_util.h"
#include "loopback_http_server.h"
#include "process_probes.h"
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
using Outcome = HolidayDownload::Outcome;

constexpr const char* kFileName = "velnor_chinese_holiday.json";
constexpr const char* kFilePath = "/velnor_chinese_holiday.json";
constexpr const char* kCaBundleVariable = "SERVER_TEST_CA_BUNDLE";
constexpr const char* kBody = R"(["2025-01-01", "2025-01-28", "2025-01-29"])";
const std::set<int32_t> kBodyDates = {20250101, 20250128, 20250129};
const std::set<int32_t> kEarlier = {20000103};
const std::vector<std::string> kLoopbackNames = {"127.0.0.1", "localhost"};

// Complete answers with a success status that are no holiday file, and why.
struct NotHolidayBody {
    std::string what;
    std::string route;
    std::string body;
    std::string reason;
};

std::string NotADate(int entry, const std::string& shown) {
    return "entry " + std::to_string(entry) + " of the list is not a real YYYY-MM-DD date: " +
           shown;
}

const std::vector<NotHolidayBody> kNotHolidayBodies = {
    {"maintenance page", "/maintenance/velnor_chinese_holiday.json",
     "<html><body>Down for maintenance</body></html>\n", "the body is not a JSON list"},
    {"object", "/object/velnor_chinese_holiday.json", R"({"a":1})", "the body is not a JSON list"},
    {"empty body", "/nothing/velnor_chinese_holiday.json", "", "the body is empty"},
    // RapidJSON takes a NUL for the end of the text, and would read the list before it alone.
    {"NUL byte after the list", "/nul/velnor_chinese_holiday.json",
     std::string("[\"2025-01-01\"]\0[\"x\"]", 20),
     "the body is not a JSON list: it holds a NUL byte"},
    {"date without a number", "/letters/velnor_chinese_holiday.json", R"(["abcd-01-01"])",
     NotADate(1, "\"abcd-01-01\"")},
    // Lists that name no holiday: taken, they would make every weekday a trading day.
    {"list of objects", "/objects/velnor_chinese_holiday.json",
     R"([{"date":"2025-01-01","name":"New Year"}])", NotADate(1, "an object")},
    {"list of numbers", "/numbers/velnor_chinese_holiday.json", "[1,2,3]",
     NotADate(1, "a number")},
    {"empty list", "/empty/velnor_chinese_holiday.json", "[]", "the list holds no real date"},
    // Impossible dates: a load would take them as 20250230, 99999999, ...
    {"30 February", "/feb-30/velnor_chinese_holiday.json", R"(["2025-02-30"])",
     NotADate(1, "\"2025-02-30\"")},
    {"29 February of a common year", "/feb-29/velnor_chinese_holiday.json", R"(["2023-02-29"])",
     NotADate(1, "\"2023-02-29\"")},
    {"31 April", "/apr-31/velnor_chinese_holiday.json", R"(["2025-04-31"])",
     NotADate(1, "\"2025-04-31\"")},
    {"months 99 and 0", "/nines/velnor_chinese_holiday.json", R"(["9999-99-99","0000-00-00"])",
     NotADate(1, "\"9999-99-99\"")},
    {"month 13, day 0", "/month-13/velnor_chinese_holiday.json",
     R"(["2025-01-01","2025-13-01","2025-01-00"])", NotADate(2, "\"2025-13-01\"")},
    {"day 0", "/day-0/velnor_chinese_holiday.json", R"(["2024-01-00"])",
     NotADate(1, "\"2024-01-00\"")},
    {"day 0 after a real date", "/day-0-after/velnor_chinese_holiday.json",
     R"(["2024-01-01","2024-02-00"])", NotADate(2, "\"2024-02-00\"")},
    {"other orders and separators", "/orders/velnor_chinese_holiday.json",
     R"(["01-01-2025","2025/01/28"])", NotADate(1, "\"01-01-2025\"")},
    {"blank and one-digit month", "/blank/velnor_chinese_holiday.json", R"([" 2025-1-01"])",
     NotADate(1, "\" 2025-1-01\"")},
    {"signs", "/signs/velnor_chinese_holiday.json", R"(["+025-01-01","2025--1-01"])",
     NotADate(1, "\"+025-01-01\"")},
    {"a NUL escape as the only entry", "/nul-escape/velnor_chinese_holiday.json",
     R"(["2025-01-01\u0000x"])", NotADate(1, "\"2025-01-01\\x00x\"")},
    // One real date lets nothing else through: the load would read each of these as a date, or
    // skip it without a word.
    {"impossible dates before a real one", "/real-last/velnor_chinese_holiday.json",
     R"(["2025-02-30","9999-99-99","2025-02-28"])", NotADate(1, "\"2025-02-30\"")},
    {"a letter in the month", "/mixed-1/velnor_chinese_holiday.json",
     R"(["2025-10-01","2025-1x-01"])", NotADate(2, "\"2025-1x-01\"")},
    {"slashes", "/mixed-2/velnor_chinese_holiday.json", R"(["2025-10-01","2025/01/01"])",
     NotADate(2, "\"2025/01/01\"")},
    {"signs as parts", "/mixed-3/velnor_chinese_holiday.json", R"(["2025-10-01","+025--1--1"])",
     NotADate(2, "\"+025--1--1\"")},
    {"a NUL escape after a date", "/mixed-4/velnor_chinese_holiday.json",
     R"(["2025-10-01","2025-10-01\u0000xx"])", NotADate(2, "\"2025-10-01\\x00xx\"")},
    {"a number", "/mixed-5/velnor_chinese_holiday.json", R"(["2025-10-01",20250101])",
     NotADate(2, "a number")},
    {"a nested list", "/mixed-6/velnor_chinese_holiday.json",
     R"(["2025-10-01",["2025-01-01"]])", NotADate(2, "a list")},
    {"a time stamp", "/mixed-7/velnor_chinese_holiday.json",
     R"(["2025-10-01","2025-01-01T00:00:00Z"])", NotADate(2, "\"2025-01-01T00:00:00Z\"")},
    {"null", "/mixed-8/velnor_chinese_holiday.json", R"(["2025-10-01",null])",
     NotADate(2, "null")},
    // Each shape check of a real date on its own.
    {"a letter for the second dash", "/shape-1/velnor_chinese_holiday.json",
     R"(["2025-10-01","2024-01x05"])", NotADate(2, "\"2024-01x05\"")},
    {"a letter O in the year", "/shape-2/velnor_chinese_holiday.json",
     R"(["2025-10-01","2O24-01-01"])", NotADate(2, "\"2O24-01-01\"")},
    {"the character after 9", "/shape-3/velnor_chinese_holiday.json",
     R"(["2025-10-01","2024-01-1:"])", NotADate(2, "\"2024-01-1:\"")},
    {"the character before 0", "/shape-4/velnor_chinese_holiday.json",
     R"(["2025-10-01","2024-01-1/"])", NotADate(2, "\"2024-01-1/\"")},
    {"a long entry, cut", "/long-entry/velnor_chinese_holiday.json",
     "[\"2025-10-01\",\"" + std::string(100, 'x') + "\"]",
     NotADate(2, "\"" + std::string(61, 'x') + "...\"")},
};

// A holiday list of exactly `size` bytes: one date, then white space.
std::string ListOfSize(size_t size) {
    const std::string head = R"(["2025-01-01")";
    return head + std::string(size - head.size() - 1, ' ') + "]";
}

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

// The start of a failed download's message: libcurl's explanation follows in parentheses.
std::string Failed(const std::string& url, int code) {
    return "Failed to download holiday data from " + url +
           ", curl error code: " + std::to_string(code) + " (";
}

std::string NotAHolidayFile(const std::string& url, const std::string& reason) {
    return "Holiday data downloaded from " + url + " is not a holiday file (" + reason + ")";
}

std::string TooLarge(const std::string& url) {
    return "Holiday data downloaded from " + url + " is too large: more than 1048576 bytes";
}

bool HasControlCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Whether `message` is `expected`; when `expected` is a Failed() start, whether the message is
// that start, an explanation that is not empty and has no control character, and ")". The
// explanation must hold `explanation_has`.
testing::AssertionResult IsMessage(const std::string& message, const std::string& expected,
                                   const std::string& explanation_has = "") {
    const bool failure = expected.size() >= 2 && expected.substr(expected.size() - 2) == " (";
    if (!failure) {
        if (message == expected) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "message\n  " << message << "\nexpected\n  " << expected;
    }
    if (message.compare(0, expected.size(), expected) != 0 || message.back() != ')' ||
        message.size() < expected.size() + 2) {
        return testing::AssertionFailure()
               << "message\n  " << message << "\nexpected a start of\n  " << expected
               << "explanation)";
    }
    const std::string explanation =
        message.substr(expected.size(), message.size() - expected.size() - 1);
    if (HasControlCharacters(explanation) ||
        explanation.find(explanation_has) == std::string::npos) {
        return testing::AssertionFailure()
               << "explanation \"" << explanation << "\" should hold \"" << explanation_has << "\"";
    }
    return testing::AssertionSuccess();
}

std::string WriteCaBundle(const test_support::TempDir& dir, const TestAuthority& authority) {
    const std::string path = dir.File("ca.pem");
    WriteFile(path, authority.CertificatePem());
    return path;
}

// Makes the file at `path` (a link itself, not what it points to) look last written `seconds`
// before this moment, to the nanosecond: a sweep's margin of a second or two is then what the
// test says it is.
testing::AssertionResult Age(const std::filesystem::path& path, time_t seconds) {
    timespec then {};
    clock_gettime(CLOCK_REALTIME, &then);
    then.tv_sec -= seconds;
    const timespec times[2] = {then, then};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "cannot age " << path;
}

// A path of `size` bytes in `dir`, not yet there.
std::string LongPathIn(const test_support::TempDir& dir, size_t size) {
    const std::string base = dir.path().string() + "/";
    return base + std::string(size - base.size(), 'd');
}

// Whether `text` is `before`, a temporary file's 16 hex digits and `after`.
testing::AssertionResult IsWithTemporary(const std::string& text, const std::string& before,
                                         const std::string& after) {
    const bool matches =
        text.size() == before.size() + 16 + after.size() && text.rfind(before, 0) == 0 &&
        text.compare(before.size() + 16, std::string::npos, after) == 0 &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(before.size()),
                    text.begin() + static_cast<std::ptrdiff_t>(before.size() + 16),
                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (matches) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\n  " << text << "\nshould be\n  " << before
                                       << "<16 hex digits>" << after;
}

// While alive, no file of the process may grow past `bytes`: a write past it fails with EFBIG
// (SIGXFSZ is ignored meanwhile).
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lowered = old_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~ScopedFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  private:
    rlimit old_ {};
    void (*old_handler_)(int);
};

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

    // The holiday file's path in `dir`.
    std::string PathIn(const test_support::TempDir& dir) const {
        return (dir.path() / kFileName).string();
    }

    // Serves `response` at a route of its own, prefix + index + the file's path, and loads the
    // calendar, holding kEarlier before, into `dir` from there; the route's address.
    std::string LoadServed(const std::string& prefix, size_t index, const HttpResponse& response,
                           const test_support::TempDir& dir, std::string& message,
                           bool& loaded) {
        const std::string route = prefix + std::to_string(index) + kFilePath;
        https_.Route(route, response);
        const std::string url = https_.Url(route);
        LoadEarlier();
        TradingCalendar::SetDownloadUrl(url);
        loaded = calendar_.LoadHolidays(message, dir.path().string());
        return url;
    }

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
        std::string explanation_has;  // of libcurl's explanation after a Failed() start
        std::vector<std::string> requests;
    };
    const std::string closed =
        "https://127.0.0.1:" + std::to_string(calendar_test::ClosedLoopbackPort()) + kFilePath;
    const std::string file_url = "file://" + (earlier_.path() / kFileName).string();
    std::vector<Case> cases = {
        {"nothing listens", closed, Failed(closed, 7), "Couldn't connect to server", {}},
        {"plain http address",
         plain_.Url(kFilePath),
         Failed(plain_.Url(kFilePath), 1),
         "Protocol \"http\" not supported",
         {}},
        {"local file address",
         file_url,
         Failed(file_url, 1),
         "Protocol \"file\" not supported",
         {}},
        {"self-signed certificate",
         self_signed_.Url(kFilePath),
         Failed(self_signed_.Url(kFilePath), 60),
         "SSL certificate problem",
         {}},
        {"certificate for another host",
         other_host_.Url(kFilePath),
         Failed(other_host_.Url(kFilePath), 60),
         "'127.0.0.1'",
         {}},
    };
    struct OnHttps {
        std::string what;
        std::string route;
        int code;
        std::string explanation_has;
    };
    const OnHttps refused_on_https[] = {
        {"not found", "/missing/velnor_chinese_holiday.json", 22, "returned error: 404"},
        {"a holiday list sent with status 500", "/broken/velnor_chinese_holiday.json", 22,
         "returned error: 500"},
        {"closed before the announced length", "/short/velnor_chinese_holiday.json", 18,
         "bytes remaining to read"},
        {"redirect to plain http", "/to-http/velnor_chinese_holiday.json", 1,
         "Protocol \"http\" not supported"},
        {"redirect to a local file", "/to-file/velnor_chinese_holiday.json", 1,
         "Protocol \"file\" not supported"},
    };
    for (const OnHttps& r : refused_on_https) {
        const std::string url = https_.Url(r.route);
        cases.push_back(
            {r.what, url, Failed(url, r.code), r.explanation_has, {"https " + r.route}});
    }
    for (const NotHolidayBody& b : kNotHolidayBodies) {
        const std::string url = https_.Url(b.route);
        cases.push_back({b.what, url, NotAHolidayFile(url, b.reason), "", {"https " + b.route}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const std::vector<std::string> requests_before = Requests();
        TradingCalendar::SetDownloadUrl(c.url);
        const test_support::TempDir dir;
        std::string message = "untouched";
        EXPECT_FALSE(calendar_.LoadHolidays(message, dir.path().string()));
        EXPECT_TRUE(IsMessage(message, c.message, c.explanation_has));
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
        EXPECT_EQ(RequestsSince(requests_before), c.requests);
    }
}

// Only a 2xx answer other than 204 and 206 is taken, whatever body comes with the others: a 3xx
// without a Location is the final answer to libcurl, and FAILONERROR sees only 400 and up.
TEST_F(HolidayDownloadTest, OnlyASuccessStatusReplacesTheFile) {
    struct Case {
        int status;
        std::string reason;
        bool taken;
    };
    const Case cases[] = {
        {200, "OK", true},
        {203, "Non-Authoritative Information", true},
        {204, "No Content", false},
        {206, "Partial Content", false},
        {300, "Multiple Choices", false},
        {301, "Moved Permanently", false},
        {302, "Found", false},
        {303, "See Other", false},
        {304, "Not Modified", false},
        {307, "Temporary Redirect", false},
        {308, "Permanent Redirect", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // A holiday list with every status, and no Location with the redirects.
        const std::string route = "/status-" + std::to_string(c.status) + kFilePath;
        https_.Route(route, Status(c.status, c.reason, kBody));
        const std::string url = https_.Url(route);
        LoadEarlier();
        TradingCalendar::SetDownloadUrl(url);
        const test_support::TempDir dir;
        std::string message;
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.taken);
        EXPECT_EQ(RequestsSince({}).back(), "https " + route);
        if (c.taken) {
            EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
            EXPECT_EQ(calendar_.Holidays(), kBodyDates);
            EXPECT_EQ(Entries(dir.path()), std::set<std::string>{kFileName});
            continue;
        }
        EXPECT_EQ(message, Failed(url, 22) + "the server answered with status " +
                               std::to_string(c.status) + ", not a success)");
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});

        // Straight, over an old file that stays as it was.
        const std::string path = PathIn(dir);
        WriteFile(path, "old");
        const HolidayDownload download = DownloadHolidayFile(url.c_str(), path.c_str());
        EXPECT_EQ(download.code, 22);
        EXPECT_EQ(download.outcome, Outcome::kFailed);
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{kFileName});
    }
}

// A list of real dates only is taken, each date as the load reads it.
TEST_F(HolidayDownloadTest, ListsOfRealDatesAreTaken) {
    struct Case {
        std::string what;
        std::string body;
        std::set<int32_t> holidays;
    };
    const Case cases[] = {
        {"leap day", R"(["2024-02-29"])", {20240229}},
        {"last days of months", R"(["2025-12-31","2025-04-30","2025-02-28","2000-02-29"])",
         {20251231, 20250430, 20250228, 20000229}},
        {"year 0000", R"(["0000-01-01"])", {101}},
        {"duplicates", R"(["2025-10-01","2025-10-01"])", {20251001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir dir;
        std::string message;
        bool loaded = false;
        const std::string url = LoadServed("/real/", &c - cases, Ok(c.body), dir, message, loaded);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
        EXPECT_EQ(calendar_.Holidays(), c.holidays);
        EXPECT_EQ(ReadFile(dir.path() / kFileName), c.body);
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

// Where the transfer was redirected, a failure names the address it failed at, without its
// secrets, and a scheme refused on a redirect is said to be the redirect's. The unknown host is
// one under ".invalid", which never resolves and whose look-up stays in this program.
TEST_F(HolidayDownloadTest, FailuresAfterARedirectNameTheAddress) {
    const std::string secrets = "holiday:Pw0rdSecret@";
    const std::string hidden = "holiday:***@";
    const std::string query = "?token=Tk3nValue";
    const std::string shown_query = "?token=***";
    const std::string plain_host = "127.0.0.1:" + std::to_string(plain_.port());
    const std::string unknown_host = "no-such.invalid:" + std::to_string(https_.port());
    const std::string file = (earlier_.path() / kFileName).string();
    const std::string missing = "/missing/velnor_chinese_holiday.json";
    const std::string empty = "/empty/velnor_chinese_holiday.json";
    struct Case {
        std::string what;
        std::string location;
        int code;
        std::string explanation;  // the message's text in parentheses
        size_t invalid_lookups;
    };
    const Case cases[] = {
        {"to plain http", "http://" + secrets + plain_host + kFilePath + query, 1,
         "the redirect to http://" + hidden + plain_host + kFilePath + shown_query +
             " was refused: Protocol \"http\" not supported or disabled in libcurl",
         0},
        {"to a local file", "file://" + file, 1,
         "the redirect to file://" + file +
             " was refused: Protocol \"file\" not supported or disabled in libcurl",
         0},
        {"to an unknown host", "https://" + secrets + unknown_host + kFilePath + query, 6,
         "after a redirect to https://" + hidden + unknown_host + kFilePath + shown_query +
             ": Could not resolve host: no-such.invalid",
         1},
        {"to a missing file", https_.Url(missing + query), 22,
         "after a redirect to " + https_.Url(missing + shown_query) +
             ": The requested URL returned error: 404",
         0},
        {"to no holiday file", https_.Url(empty), 23,
         "after a redirect to " + https_.Url(empty) + ": the list holds no real date", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir dir;
        std::string message;
        bool loaded = true;
        const size_t lookups = calendar_test::InvalidNameLookups();
        const auto start = std::chrono::steady_clock::now();
        const std::string url =
            LoadServed("/redirect/", &c - cases, Redirect(c.location), dir, message, loaded);
        EXPECT_FALSE(loaded);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(calendar_test::InvalidNameLookups() - lookups, c.invalid_lookups);
        EXPECT_EQ(message, c.code == 23 ? NotAHolidayFile(url, c.explanation)
                                        : Failed(url, c.code) + c.explanation + ")");
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
    }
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
    const std::string absent = pki_dir_.File("absent.pem");
    const Case cases[] = {
        {"the test's authority", ca_bundle_, 0},
        {"unset: the system's authorities", std::nullopt, 60},
        {"empty: the system's authorities", std::string(), 60},
        {"another authority", stranger_bundle, 60},
        {"no such file", absent, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        const ScopedEnv bundle(kCaBundleVariable, c.bundle);
        const test_support::TempDir dir;
        TradingCalendar::SetDownloadUrl(url);
        std::string message;
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.code == 0);
        EXPECT_TRUE(IsMessage(message, c.code == 0
                                           ? "Holiday data downloaded successfully from " + url
                                           : Failed(url, c.code)));
        EXPECT_EQ(calendar_.Holidays(), c.code == 0 ? kBodyDates : kEarlier);
        EXPECT_EQ(Entries(dir.path()).size(), c.code == 0 ? 1u : 0u);
    }
    // libcurl's own explanation says which file it could not read.
    LoadEarlier();
    const ScopedEnv bundle(kCaBundleVariable, absent);
    TradingCalendar::SetDownloadUrl(url);
    std::string message;
    EXPECT_FALSE(calendar_.LoadHolidays(message, dir_.path().string()));
    EXPECT_EQ(message, Failed(url, 77) + "error setting certificate file: " + absent + ")");
}

// A bundle setting that names something other than a regular file fails the download at once,
// before a request: libcurl would wait in the open of a FIFO past the time limit.
TEST_F(HolidayDownloadTest, CaBundleThatIsNoRegularFileFailsAtOnce) {
    const std::string url = https_.Url(kFilePath);
    const std::string fifo = pki_dir_.File("fifo.pem");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string directory = pki_dir_.File("directory.pem");
    std::filesystem::create_directory(directory);
    // A path that a message shows whole, past the cut of libcurl's own text.
    const std::string long_fifo = LongPathIn(pki_dir_, 250);
    ASSERT_EQ(mkfifo(long_fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "a FIFO"},
        {directory, "a directory"},
        {long_fifo, "a FIFO"},
    };
    for (const auto& [bundle_path, kind] : cases) {
        SCOPED_TRACE(kind);
        LoadEarlier();
        const size_t requests = Requests().size();
        const ScopedEnv bundle(kCaBundleVariable, bundle_path);
        TradingCalendar::SetDownloadUrl(url);
        const test_support::TempDir dir;
        std::string message;
        const std::optional<bool> loaded = calendar_test::UnlessHeldByFifo(
            [&] { return calendar_.LoadHolidays(message, dir.path().string()); }, bundle_path);
        ASSERT_TRUE(loaded.has_value()) << "the download waited in the open of the bundle";
        EXPECT_FALSE(*loaded);
        EXPECT_EQ(message, Failed(url, 77) + "the CA bundle " + bundle_path + " is " + kind +
                               ", not a regular file)");
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
        EXPECT_EQ(Requests().size(), requests);
    }
}

// With a bundle named, libcurl's certificate directory is set aside too, so that the bundle's
// authorities are the only ones. libcurl reports the file and the directory it verifies with as
// it starts the handshake; CURLINFO_CAPATH would not do, since libcurl 7.88 answers it with its
// built-in default whatever the handle is set to.
TEST_F(HolidayDownloadTest, CaBundleIsTheOnlySetOfAuthorities) {
    struct Case {
        std::string what;
        std::optional<std::string> bundle;
        int code;
    };
    const Case cases[] = {
        {"the test's authority", ca_bundle_, 0},
        {"unset: libcurl's defaults", std::nullopt, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv bundle(kCaBundleVariable, c.bundle);
        CURL* curl = curl_easy_init();
        ASSERT_NE(curl, nullptr);
        EXPECT_EQ(calendar_detail::SetTransferOptions(curl, https_.Url(kFilePath).c_str()), 0);
        std::string verbose;
        const curl_debug_callback record = [](CURL*, curl_infotype type, char* data, size_t size,
                                              void* text) {
            if (type == CURLINFO_TEXT) static_cast<std::string*>(text)->append(data, size);
            return 0;
        };
        const curl_write_callback discard = [](char*, size_t size, size_t count, void*) {
            return size * count;
        };
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, record);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &verbose);
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
        EXPECT_EQ(curl_easy_perform(curl), c.code);
        curl_easy_cleanup(curl);
        const auto line = [&](const std::string& key) {
            const size_t at = verbose.find(key);
            if (at == std::string::npos) return std::string("(not reported)");
            return verbose.substr(at + key.size(), verbose.find('\n', at) - at - key.size());
        };
        if (c.bundle) {
            EXPECT_EQ(line(" CAfile: "), *c.bundle);
            EXPECT_EQ(line(" CApath: "), "none");
        } else {
            // The probe sees the directory when it is in force.
            EXPECT_NE(line(" CApath: "), "none");
            EXPECT_NE(line(" CApath: "), "(not reported)");
        }
    }
}

// A server that never answers, or stops in the middle of the body, is given up on when the time
// limit runs out; a short limit keeps the test quick. A limit of zero or less is the shortest
// there is, never none: libcurl itself would take 0 for no limit and wait for the server.
TEST_F(HolidayDownloadTest, StalledServersAreAbandonedAtTheTimeLimit) {
    using std::chrono::milliseconds;
    LoopbackHttpServer silent{authority_.Issue(kLoopbackNames)};
    silent.Silence();
    const std::string path = (dir_.path() / kFileName).string();
    struct Case {
        std::string what;
        std::string url;
        milliseconds limit;
    };
    const Case cases[] = {
        {"no TLS handshake", silent.Url(kFilePath), milliseconds(500)},
        {"body stops short", https_.Url("/stalled/velnor_chinese_holiday.json"),
         milliseconds(500)},
        {"no TLS handshake, no time at all", silent.Url(kFilePath), milliseconds(0)},
        {"no TLS handshake, a negative limit", silent.Url(kFilePath), milliseconds(-1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        const HolidayDownload download =
            DownloadHolidayFile(c.url.c_str(), path.c_str(), c.limit);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(download.code, 28);
        EXPECT_EQ(download.outcome, Outcome::kFailed);
        EXPECT_GE(elapsed, c.limit);
        // The servers hold out for ten seconds: well before that, even on a loaded machine,
        // where a half-second limit was seen to take up to about one.
        EXPECT_LT(elapsed, std::chrono::seconds(8));
        EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
    }
}

// A temporary file of the pattern written a moment ago may be another download's at work: no
// time limit lets a download remove it, whether the usual one, none at all (zero), a negative
// one or the longest there is; and one past what nanoseconds can count removes no temporary,
// however old. Within the limit and its 2 s margin a file stays however old it is: one written
// 1 s ago with no time limit (the shortest one, 1 ms), 6 s ago with a limit of 5 s.
TEST_F(HolidayDownloadTest, NoTimeLimitRemovesATemporaryJustWritten) {
    using std::chrono::milliseconds;
    const std::string own = std::string(kFileName) + ".part-";
    const std::string fresh = own + "0123456789abcdef";
    const std::string second = own + "1111111111111111";
    const std::string six_seconds = own + "6666666666666666";
    const std::string old = own + "fedcba9876543210";
    const milliseconds nanosecond_range =
        std::chrono::duration_cast<milliseconds>(std::chrono::nanoseconds::max());
    struct Case {
        std::string what;
        milliseconds limit;
        std::set<std::string> removed;
    };
    const Case cases[] = {
        {"usual limit", kDownloadTimeLimit, {old}},
        {"5 s", std::chrono::seconds(5), {old}},
        {"zero", milliseconds(0), {old, six_seconds}},
        {"negative", milliseconds(-3600000), {old, six_seconds}},
        {"most negative", milliseconds::min(), {old, six_seconds}},
        {"at the end of the nanosecond range", nanosecond_range, {}},
        {"past the nanosecond range", nanosecond_range + milliseconds(1), {}},
        {"longest", milliseconds::max(), {}},
    };
    const std::pair<std::string, time_t> ages[] = {
        {old, 3600}, {six_seconds, 6}, {second, 1}, {fresh, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir dir;
        std::set<std::string> expected;
        for (const auto& [name, seconds] : ages) {
            WriteFile(dir.path() / name, "left");
            ASSERT_TRUE(Age(dir.path() / name, seconds));
            if (c.removed.count(name) == 0) expected.insert(name);
        }
        const std::string path = PathIn(dir);
        const HolidayDownload download = DownloadHolidayFile(
            https_.Url("/missing/velnor_chinese_holiday.json").c_str(), path.c_str(), c.limit);
        EXPECT_NE(download.code, 0);
        EXPECT_EQ(Entries(dir.path()), expected);
    }
}

// The name a download gives its temporary file is one the sweep of a later download knows:
// left behind by a killed download, it goes once stale.
TEST_F(HolidayDownloadTest, OwnTemporaryNamesAreSweptOnceStale) {
    std::string made;
    {
        const calendar_test::SyncRecorder record([&](const calendar_test::SyncEvent& event) {
            made = std::filesystem::path(event.path).filename().string();
        });
        const HolidayDownload download =
            DownloadHolidayFile(https_.Url(kFilePath).c_str(), PathIn(dir_).c_str());
        ASSERT_EQ(download.code, 0) << download.error;
    }
    ASSERT_EQ(made.rfind(std::string(kFileName) + ".part-", 0), 0u) << made;
    const test_support::TempDir dir;
    const std::filesystem::path left = dir.path() / made;
    WriteFile(left, "left by a killed download");
    ASSERT_TRUE(Age(left, 3600));
    const HolidayDownload download = DownloadHolidayFile(
        https_.Url("/missing/velnor_chinese_holiday.json").c_str(), PathIn(dir).c_str());
    EXPECT_EQ(download.code, 22);
    EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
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
        {"setter wins over the environment", good, missing, false,
         Failed(missing, 22) + "The requested URL returned error: 404)"},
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
        Outcome outcome;
        std::string error = {};  // checked when not empty
    };
    std::vector<Case> cases = {
        {"404", https_.Url("/missing/velnor_chinese_holiday.json"), 22, Outcome::kFailed},
        {"short body", https_.Url("/short/velnor_chinese_holiday.json"), 18, Outcome::kFailed},
        {"redirect to plain http", https_.Url("/to-http/velnor_chinese_holiday.json"), 1,
         Outcome::kFailed},
        {"plain http address", plain_.Url(kFilePath), 1, Outcome::kFailed},
        {"self-signed certificate", self_signed_.Url(kFilePath), 60, Outcome::kFailed},
        {"success", https_.Url(kFilePath), 0, Outcome::kInPlace},
    };
    for (const NotHolidayBody& b : kNotHolidayBodies) {
        cases.push_back({b.what, https_.Url(b.route), 23, Outcome::kNotHolidayFile, b.reason});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, "old");
        const HolidayDownload download = DownloadHolidayFile(c.url.c_str(), path.c_str());
        EXPECT_EQ(download.code, c.code);
        EXPECT_EQ(download.outcome, c.outcome);
        EXPECT_EQ(download.error.empty(), c.code == 0) << download.error;
        if (!c.error.empty()) {
            EXPECT_EQ(download.error, c.error);
        }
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
    const HolidayDownload download =
        DownloadHolidayFile(https_.Url(kFilePath).c_str(), nowhere.c_str());
    EXPECT_EQ(download.error.rfind("cannot create " + nowhere + ".part-", 0), 0u) << download.error;
    EXPECT_EQ(download.error.substr(download.error.size() - 27), ": No such file or directory");
    EXPECT_EQ(Requests().size(), requests);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "absent"));
}

// A body past the size limit stops the transfer: at once when its length is announced, as soon
// as the count passes the limit when it is not, so an endless body ends in a moment.
TEST_F(HolidayDownloadTest, OversizedBodiesAreStopped) {
    const size_t limit = static_cast<size_t>(kDownloadSizeLimit);
    HttpResponse endless = Ok(R"("2025-01-01", )");
    endless.endless = true;
    https_.Route("/endless/velnor_chinese_holiday.json", endless);
    // Only the length is too large; the server sends a short body and closes.
    HttpResponse announced = Ok(R"(["2025-01-01"])");
    announced.announced_length = limit + 1;
    https_.Route("/announced/velnor_chinese_holiday.json", announced);
    https_.Route("/big/velnor_chinese_holiday.json", Ok(ListOfSize(limit + 1)));
    HttpResponse big_unannounced = Ok(ListOfSize(limit + 1));
    big_unannounced.unannounced_length = true;
    https_.Route("/big-unannounced/velnor_chinese_holiday.json", big_unannounced);
    https_.Route("/at-limit/velnor_chinese_holiday.json", Ok(ListOfSize(limit)));
    HttpResponse at_limit_unannounced = Ok(ListOfSize(limit));
    at_limit_unannounced.unannounced_length = true;
    https_.Route("/at-limit-unannounced/velnor_chinese_holiday.json", at_limit_unannounced);

    struct Case {
        std::string what;
        std::string route;
        int code;  // 0: taken
    };
    const Case cases[] = {
        {"endless body", "/endless/velnor_chinese_holiday.json", 23},
        {"announced length past the limit", "/announced/velnor_chinese_holiday.json", 63},
        {"valid list past the limit, length announced", "/big/velnor_chinese_holiday.json", 63},
        {"valid list past the limit, no length", "/big-unannounced/velnor_chinese_holiday.json",
         23},
        {"list of the limit's size, length announced", "/at-limit/velnor_chinese_holiday.json", 0},
        {"list of the limit's size, no length", "/at-limit-unannounced/velnor_chinese_holiday.json",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = https_.Url(c.route);
        // Through the load.
        LoadEarlier();
        const std::vector<std::string> requests_before = Requests();
        TradingCalendar::SetDownloadUrl(url);
        const test_support::TempDir dir;
        std::string message;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.code == 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(RequestsSince(requests_before), std::vector<std::string>{"https " + c.route});
        if (c.code == 0) {
            EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
            EXPECT_EQ(calendar_.Holidays(), std::set<int32_t>{20250101});
            EXPECT_EQ(Entries(dir.path()), std::set<std::string>{kFileName});
            EXPECT_EQ(ReadFile(dir.path() / kFileName), ListOfSize(limit));
            continue;
        }
        EXPECT_EQ(message, TooLarge(url));
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});

        // Straight, over an old file that stays as it was.
        const std::string path = PathIn(dir);
        WriteFile(path, "old");
        const HolidayDownload download = DownloadHolidayFile(url.c_str(), path.c_str());
        EXPECT_EQ(download.code, c.code);
        EXPECT_EQ(download.outcome, Outcome::kTooLarge);
        EXPECT_EQ(download.error, c.code == 63 ? "Maximum file size exceeded"
                                               : "the body is larger than 1048576 bytes");
        EXPECT_EQ(ReadFile(path), "old");
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{kFileName});
    }
}

// Memory that runs out in the middle of a download is a failed load, never an exception out of
// it, and the temporary file goes: while reading the body back, and inside the JSON check, whose
// allocator throws where RapidJSON's default would hand it a null pointer.
TEST_F(HolidayDownloadTest, MemoryRunningOutIsAFailedLoad) {
    // About 300 KB: reading it back needs a block of 512 KiB.
    https_.Route("/long/velnor_chinese_holiday.json", Ok(ListOfSize(300000)));
    // About 255 KB, read back in a block of 256 KiB; its 19,600 dates take 314 KB of JSON
    // values.
    std::string dense = R"(["2025-01-01")";
    for (int i = 1; i < 19600; ++i) dense += R"(,"2025-01-01")";
    https_.Route("/dense/velnor_chinese_holiday.json", Ok(dense + "]"));
    struct Case {
        std::string what;
        std::string route;
        size_t refused_from;
    };
    const Case cases[] = {
        {"reading the body back", "/long/velnor_chinese_holiday.json", 65536},
        {"checking the JSON", "/dense/velnor_chinese_holiday.json", 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = https_.Url(c.route);
        LoadEarlier();
        TradingCalendar::SetDownloadUrl(url);
        const test_support::TempDir dir;
        std::string message;
        bool loaded = true;
        size_t refused = 0;
        {
            const calendar_test::ScopedAllocationLimit allocation_limit(c.refused_from);
            try {
                loaded = calendar_.LoadHolidays(message, dir.path().string());
            } catch (...) {
                ADD_FAILURE() << "an exception left the load";
            }
            refused = allocation_limit.refused();
        }
        EXPECT_GT(refused, 0u);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(message, Failed(url, 27) + "out of memory)");
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
        EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
        EXPECT_EQ(Requests().back(), "https " + c.route);

        // Without the limit the same body loads.
        EXPECT_TRUE(calendar_.LoadHolidays(message, dir.path().string()));
        EXPECT_EQ(calendar_.Holidays(), std::set<int32_t>{20250101});
    }
}

TEST_F(HolidayDownloadTest, RedirectsAreLimitedToFive) {
    // hop-1 -> hop-2 -> ... -> hop-6 -> the file: six redirects from hop-1, five from hop-2.
    for (int hop = 1; hop <= 6; ++hop) {
        const std::string next =
            hop < 6 ? "/hop-" + std::to_string(hop + 1) + kFilePath : std::string(kFilePath);
        https_.Route("/hop-" + std::to_string(hop) + kFilePath, Redirect(https_.Url(next)));
    }
    const std::string loop = "/loop/velnor_chinese_holiday.json";
    https_.Route(loop, Redirect(https_.Url(loop)));
    std::vector<std::string> from_hop_2;
    for (int hop = 2; hop <= 6; ++hop) {
        from_hop_2.push_back("https /hop-" + std::to_string(hop) + kFilePath);
    }
    from_hop_2.push_back(std::string("https ") + kFilePath);
    std::vector<std::string> from_hop_1 = {"https /hop-1/velnor_chinese_holiday.json"};
    from_hop_1.insert(from_hop_1.end(), from_hop_2.begin(), from_hop_2.end() - 1);
    struct Case {
        std::string what;
        std::string route;
        bool loaded;
        std::vector<std::string> requests;
        std::string last;  // where a failed one ended
    };
    const Case cases[] = {
        {"five redirects", "/hop-2/velnor_chinese_holiday.json", true, from_hop_2, ""},
        {"six redirects", "/hop-1/velnor_chinese_holiday.json", false, from_hop_1,
         "/hop-6/velnor_chinese_holiday.json"},
        {"a redirect to itself", loop, false, std::vector<std::string>(6, "https " + loop), loop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string url = https_.Url(c.route);
        LoadEarlier();
        const std::vector<std::string> requests_before = Requests();
        TradingCalendar::SetDownloadUrl(url);
        const test_support::TempDir dir;
        std::string message;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.loaded);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(RequestsSince(requests_before), c.requests);
        if (c.loaded) {
            EXPECT_EQ(message, "Holiday data downloaded successfully from " + url);
            EXPECT_EQ(calendar_.Holidays(), kBodyDates);
        } else {
            EXPECT_EQ(message, Failed(url, 47) + "after a redirect to " + https_.Url(c.last) +
                                   ": Maximum (5) redirects followed)");
            EXPECT_EQ(calendar_.Holidays(), kEarlier);
            EXPECT_EQ(Entries(dir.path()), std::set<std::string>{});
        }
    }
}

// The file is on disk, whole, before it takes the holiday file's name, and the directory with
// the new name is written to disk after the rename.
TEST_F(HolidayDownloadTest, FileIsOnDiskBeforeTheRenameAndTheDirectoryAfter) {
    const std::string path = PathIn(dir_);
    const std::string canonical_dir = std::filesystem::canonical(dir_.path()).string();
    const calendar_test::SyncRecorder syncs;
    const HolidayDownload download =
        DownloadHolidayFile(https_.Url(kFilePath).c_str(), path.c_str());
    ASSERT_EQ(download.code, 0) << download.error;
    const std::vector<calendar_test::SyncEvent> events = syncs.Events();
    ASSERT_EQ(events.size(), 2u);
    const std::string temporary_start = canonical_dir + "/" + kFileName + ".part-";
    EXPECT_EQ(events[0].path.compare(0, temporary_start.size(), temporary_start), 0)
        << events[0].path;
    EXPECT_FALSE(events[0].directory);
    EXPECT_EQ(events[0].size, static_cast<int64_t>(std::string(kBody).size()));
    EXPECT_EQ(events[1].path, canonical_dir);
    EXPECT_TRUE(events[1].directory);
    EXPECT_EQ(events[1].entries, std::set<std::string>{kFileName});
    EXPECT_EQ(ReadFile(path), kBody);
}

// The check before the rename reads what the download wrote, through its own descriptor: a
// holiday file put under the temporary name once the body is on disk is not what is checked, so
// a body that is no holiday file is still refused.
TEST_F(HolidayDownloadTest, CheckReadsWhatTheDownloadWrote) {
    const std::string path = PathIn(dir_);
    const std::string holiday_file = earlier_.File("swapped-in");
    std::string swapped;
    const calendar_test::SyncRecorder swap([&](const calendar_test::SyncEvent& event) {
        WriteFile(holiday_file, kBody);
        if (std::rename(holiday_file.c_str(), event.path.c_str()) == 0) swapped = event.path;
    });
    const std::string url = https_.Url("/empty/velnor_chinese_holiday.json");
    const HolidayDownload download = DownloadHolidayFile(url.c_str(), path.c_str());
    EXPECT_EQ(swapped.rfind(std::filesystem::canonical(dir_.path()).string() + "/" + kFileName +
                                ".part-",
                            0),
              0u)
        << swapped;
    EXPECT_EQ(download.code, 23);
    EXPECT_EQ(download.outcome, Outcome::kNotHolidayFile);
    EXPECT_EQ(Entries(dir_.path()), std::set<std::string>{});
}

// What a killed download left behind (its temporary file, of the name pattern "<target>.part-"
// and 16 lower-case hex digits) goes with the next download into that directory once it is older
// than the transfer's time limit; a fresh one, which may be another download's at work, and
// anything of another name or kind stay. The next download removes them whatever its outcome.
TEST_F(HolidayDownloadTest, NextDownloadRemovesStaleTemporaryFiles) {
    const std::string own = std::string(kFileName) + ".part-";
    struct Entry {
        std::string name;
        int age_seconds;
        char kind;  // 'f' regular file, 'l' link to a file, 'd' directory
    };
    const Entry entries[] = {
        {own + "0123456789abcdef", 3600, 'f'},
        {own + "fedcba9876543210", 10, 'f'},
        {own + "00000000000000ff", 0, 'f'},
        {own + "0123456789ABCDEF", 3600, 'f'},
        {own + "0123456789abcde", 3600, 'f'},
        {own + "0123456789abcdef0", 3600, 'f'},
        {own + "0123456789abcdeg", 3600, 'f'},
        {own + "0123456789abcdef.bak", 3600, 'f'},
        {own + "test", 3600, 'f'},
        {std::string("other.json.part-0123456789abcdef"), 3600, 'f'},
        {std::string("x") + own + "0123456789abcdef", 3600, 'f'},
        {own + "1111111111111111", 3600, 'l'},
        {own + "2222222222222222", 3600, 'd'},
    };
    struct Case {
        std::string what;
        std::string route;
        std::chrono::milliseconds limit;
        std::set<std::string> removed;
    };
    const Case cases[] = {
        {"success, usual limit", kFilePath, kDownloadTimeLimit, {own + "0123456789abcdef"}},
        {"failure, usual limit", "/missing/velnor_chinese_holiday.json", kDownloadTimeLimit,
         {own + "0123456789abcdef"}},
        {"success, 5 s limit", kFilePath, std::chrono::seconds(5),
         {own + "0123456789abcdef", own + "fedcba9876543210"}},
        // Older than half the limit is not yet stale.
        {"success, 15 s limit", kFilePath, std::chrono::seconds(15), {own + "0123456789abcdef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::TempDir dir;
        const std::string victim = earlier_.File("victim");
        WriteFile(victim, "victim");
        // As old as the stale temporaries: a sweep that looked through the link at its target
        // would take the link for one of them.
        ASSERT_TRUE(Age(victim, 3600));
        std::set<std::string> expected;
        for (const Entry& e : entries) {
            const std::filesystem::path p = dir.path() / e.name;
            if (e.kind == 'f') WriteFile(p, "left");
            if (e.kind == 'l') std::filesystem::create_symlink(victim, p);
            if (e.kind == 'd') std::filesystem::create_directory(p);
            ASSERT_TRUE(Age(p, e.age_seconds));
            if (c.removed.count(e.name) == 0) expected.insert(e.name);
        }
        const std::string path = PathIn(dir);
        const HolidayDownload download =
            DownloadHolidayFile(https_.Url(c.route).c_str(), path.c_str(), c.limit);
        EXPECT_EQ(download.code, c.route == kFilePath ? 0 : 22);
        if (download.code == 0) expected.insert(kFileName);
        EXPECT_EQ(Entries(dir.path()), expected);
        EXPECT_EQ(ReadFile(victim), "victim");
    }
}

// However long the configuration directory's path, a message shows the paths whole and ends in
// the system's reason: in a directory that is not there, a rename onto a directory, a write past
// the file size limit, both in the body's write and on its way to disk.
TEST_F(HolidayDownloadTest, FileSystemFailuresShowTheWholePathAndTheReason) {
    https_.Route("/long-list/velnor_chinese_holiday.json", Ok(ListOfSize(20000)));
    const std::string url = https_.Url(kFilePath);
    const std::string long_url = https_.Url("/long-list/velnor_chinese_holiday.json");
    const std::string temporary = std::string("/") + kFileName + ".part-";
    {
        SCOPED_TRACE("no such directory");
        LoadEarlier();
        const test_support::TempDir parent;
        const std::string dir = LongPathIn(parent, 250);
        TradingCalendar::SetDownloadUrl(url);
        std::string message;
        EXPECT_FALSE(calendar_.LoadHolidays(message, dir));
        EXPECT_TRUE(IsWithTemporary(message, Failed(url, 23) + "cannot create " + dir + temporary,
                                    ": No such file or directory)"));
    }
    {
        SCOPED_TRACE("rename onto a directory");
        LoadEarlier();
        const test_support::TempDir parent;
        const std::string dir = LongPathIn(parent, 250);
        std::filesystem::create_directory(dir);
        const std::string path = dir + "/" + kFileName;
        // Once the body is on disk, a directory takes the holiday file's name.
        const calendar_test::SyncRecorder in_the_way([&](const calendar_test::SyncEvent&) {
            std::filesystem::create_directories(path + "/in-the-way");
        });
        TradingCalendar::SetDownloadUrl(url);
        std::string message;
        EXPECT_FALSE(calendar_.LoadHolidays(message, dir));
        EXPECT_TRUE(IsWithTemporary(message, Failed(url, 23) + "cannot rename " + dir + temporary,
                                    " to " + path + ": Is a directory)"));
        EXPECT_EQ(Entries(dir), std::set<std::string>{kFileName});
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
    }
    struct WriteCase {
        std::string what;
        std::string url;
        std::string after;
    };
    const WriteCase writes[] = {
        {"a write past the size limit", long_url, ": File too large)"},
        {"the way to disk past the size limit", url, " to disk: File too large)"},
    };
    for (const WriteCase& w : writes) {
        SCOPED_TRACE(w.what);
        LoadEarlier();
        const test_support::TempDir parent;
        const std::string dir = LongPathIn(parent, 250);
        std::filesystem::create_directory(dir);
        TradingCalendar::SetDownloadUrl(w.url);
        std::string message;
        bool loaded = true;
        {
            const ScopedFileSizeLimit limit(10);
            loaded = calendar_.LoadHolidays(message, dir);
        }
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(IsWithTemporary(message, Failed(w.url, 23) + "cannot write " + dir + temporary,
                                    w.after));
        EXPECT_EQ(Entries(dir), std::set<std::string>{});
        EXPECT_EQ(calendar_.Holidays(), kEarlier);
    }
}

// The temporary file is made anew: whatever already has its name, a file or a link, is refused
// and left as it is, and nothing is fetched. A file made anew has the permissions the process
// gives any file it creates.
TEST_F(HolidayDownloadTest, TemporaryFileIsCreatedAnew) {
    const std::string path = PathIn(dir_);
    const std::string temporary = path + ".part-test";
    const std::string victim = earlier_.File("victim");
    struct Case {
        std::string what;
        bool link;
        bool victim_exists;
    };
    const Case cases[] = {
        {"a file of that name", false, false},
        {"a link to another file", true, true},
        {"a link to nothing", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(victim);
        if (c.victim_exists) WriteFile(victim, "victim");
        if (c.link) {
            std::filesystem::create_symlink(victim, temporary);
        } else {
            WriteFile(temporary, "mine");
        }
        const size_t requests = Requests().size();
        const HolidayDownload download =
            calendar_detail::DownloadThroughTemporary(https_.Url(kFilePath).c_str(), path.c_str(),
                                                      temporary.c_str());
        EXPECT_EQ(download.code, 23);
        EXPECT_EQ(download.error, "cannot create " + temporary + ": File exists");
        EXPECT_EQ(Requests().size(), requests);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::is_symlink(temporary), c.link);
        if (c.link) {
            EXPECT_EQ(std::filesystem::exists(victim), c.victim_exists);
            if (c.victim_exists) {
                EXPECT_EQ(ReadFile(victim), "victim");
            }
        } else {
            EXPECT_EQ(ReadFile(temporary), "mine");
        }
        std::filesystem::remove(temporary);
    }

    for (const mode_t mask : {mode_t{027}, mode_t{002}}) {
        SCOPED_TRACE(mask == 027 ? "umask 027" : "umask 002");
        std::filesystem::remove(path);
        const mode_t old_mask = umask(mask);
        const HolidayDownload download =
            DownloadHolidayFile(https_.Url(kFilePath).c_str(), path.c_str());
        umask(old_mask);
        ASSERT_EQ(download.code, 0) << download.error;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

// The address in the messages: its password hidden, its control characters escaped, and cut; one
// that libcurl refuses to read (a control character in it, more than 8 MB) shows its scheme only.
TEST_F(HolidayDownloadTest, MessagesShowTheAddressSafely) {
    const std::string port = std::to_string(https_.port());
    const std::string with_password = "https://holiday:secret@127.0.0.1:" + port;
    const std::string shown = "https://holiday:***@127.0.0.1:" + port;
    const std::string missing = "/missing/velnor_chinese_holiday.json";
    const std::string object = "/object/velnor_chinese_holiday.json";
    const std::string base = "https://127.0.0.1:" + port;
    const std::string long_path = "/" + std::string(5000, 'a');
    struct Case {
        std::string what;
        std::string url;
        bool loaded;
        std::string message;
        std::string explanation_has;
    };
    const Case cases[] = {
        {"password, success", with_password + kFilePath, true,
         "Holiday data downloaded successfully from " + shown + kFilePath, ""},
        {"password, failure", with_password + missing, false, Failed(shown + missing, 22),
         "returned error: 404"},
        {"password, not a holiday file", with_password + object, false,
         NotAHolidayFile(shown + object, "the body is not a JSON list"), ""},
        {"line feed and carriage return", base + "/a\r\nX-Injected: 1\x01.json", false,
         Failed("https:***", 3), ""},
        {"invalid UTF-8 and the line separators", base + "/a\x80\xc0\xaf\xe2\x82\xe2\x80\xa8\xe2\x80\xa9.json",
         false, Failed(base + "/a\\x80\\xc0\\xaf\\xe2\\x82\\xe2\\x80\\xa8\\xe2\\x80\\xa9.json", 22),
         "returned error: 404"},
        {"5000 bytes", base + long_path, false, Failed(ShownText(base + long_path), 22),
         "returned error: 404"},
        {"9 MB", base + "/" + std::string(9000000, 'a'), false, Failed("https:***", 43), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEarlier();
        TradingCalendar::SetDownloadUrl(c.url);
        const test_support::TempDir dir;
        std::string message;
        EXPECT_EQ(calendar_.LoadHolidays(message, dir.path().string()), c.loaded);
        EXPECT_TRUE(IsMessage(message, c.message, c.explanation_has));
        EXPECT_EQ(message.find("secret"), std::string::npos);
        EXPECT_FALSE(HasControlCharacters(message));
        EXPECT_LT(message.size(), 700u);
    }
}

// However the address is written, neither the message of a success nor that of a failure shows
// its secrets. Each address is tried twice: for the file, and for a path the server does not have.
TEST_F(HolidayDownloadTest, NoMessageShowsTheAddressSecrets) {
    const std::string host = "127.0.0.1:" + std::to_string(https_.port());
    const std::string missing = "/missing/velnor_chinese_holiday.json";
    struct Case {
        std::string what;
        std::string before_host;  // the address up to the host
        std::string after_path;   // what follows the path in the request
        std::string after;        // what follows, not sent
        std::string shown_before_host;
        std::string shown_after;  // for after_path and after
    };
    // An address libcurl cannot read shows as its scheme only ("https:***") or, written after
    // something else, as "***", the host and the path hidden too: shown_before_host is then all
    // there is.
    const Case cases[] = {
        {"password", "https://alice:Pw0rdSecret@", "", "", "https://alice:***@", ""},
        {"leading blank", " https://alice:Pw0rdSecret@", "", "", "***", ""},
        {"leading tab", "\thttps://alice:Pw0rdSecret@", "", "", "***", ""},
        {"leading line feed", "\nhttps://alice:Pw0rdSecret@", "", "", "***", ""},
        {"in quotes", "\"https://alice:Pw0rdSecret@", "", "\"", "***", ""},
        {"in angle brackets", "<https://alice:Pw0rdSecret@", "", ">", "***", ""},
        {"raw '?' in the password", "https://alice:Pw0rd?Secret@", "", "", "https:***", ""},
        {"raw '/' in the password", "https://alice:Pw0rd/Secret@", "", "", "https:***", ""},
        {"raw '#' in the password", "https://alice:Pw0rd#Secret@", "", "", "https:***", ""},
        {"raw '@' in the password", "https://alice:Pw0rd@Secret@", "", "", "https:***", ""},
        {"token in the query", "https://", "?token=Tk3nValue", "", "https://", "?token=***"},
        {"access token in the query", "https://", "?v=2&access_token=Tk3nValue", "", "https://",
         "?v=***&access_token=***"},
        {"key in the query", "https://", "?key=Tk3nValue", "", "https://", "?key=***"},
        {"access token in the fragment", "https://", "", "#access_token=Tk3nValue", "https://",
         "#***"},
        {"password and token", "https://alice:Pw0rd?Secret@", "?token=Tk3nValue", "",
         "https:***", ""},
    };
    // The addresses that libcurl reads and takes: the others fail before a request.
    const std::set<std::string> fetched = {"password", "token in the query",
                                           "access token in the query", "key in the query",
                                           "access token in the fragment"};
    for (const Case& c : cases) {
        for (const std::string& path : {std::string(kFilePath), missing}) {
            SCOPED_TRACE(c.what + " " + path);
            https_.Route(kFilePath + c.after_path, Ok(kBody));
            const std::string url = c.before_host + host + path + c.after_path + c.after;
            LoadEarlier();
            TradingCalendar::SetDownloadUrl(url);
            const test_support::TempDir dir;
            std::string message;
            const bool loaded = calendar_.LoadHolidays(message, dir.path().string());
            EXPECT_EQ(loaded, path == kFilePath && fetched.count(c.what) == 1);
            const std::string shown = fetched.count(c.what) == 1
                                          ? c.shown_before_host + host + path + c.shown_after
                                          : c.shown_before_host;
            if (loaded) {
                EXPECT_EQ(message, "Holiday data downloaded successfully from " + shown);
            } else {
                EXPECT_EQ(message.rfind("Failed to download holiday data from " + shown +
                                            ", curl error code: ",
                                        0),
                          0u)
                    << message;
            }
            for (const char* secret : {"Pw0rd", "Secret", "Tk3n"}) {
                EXPECT_EQ(message.find(secret), std::string::npos) << message;
            }
        }
    }
}

// Addresses with an '@', a ':' or a "//" in the query, the fragment, the path or the password:
// whatever the server makes of them, no message shows a secret. Where libcurl fetches the file,
// the route holds the query that it sends.
TEST_F(HolidayDownloadTest, NoMessageShowsTheSecretsOfOddAddresses) {
    const std::string host = "127.0.0.1:" + std::to_string(https_.port());
    const std::string path = kFilePath;
    struct Case {
        std::string what;
        std::string url;
        std::string shown;
        std::string route;  // empty: nothing is fetched
    };
    const Case cases[] = {
        {"port and an '@' in the query", "https://" + host + path + "?token=abc@Tk3nSecret",
         "https://" + host + path + "?token=***", path + "?token=abc@Tk3nSecret"},
        {"password and an '@' in the query",
         "https://holiday:Pw0rd@" + host + path + "?token=abc@Tk3nSecret",
         "https://holiday:***@" + host + path + "?token=***", path + "?token=abc@Tk3nSecret"},
        {"':' in the path and an '@' in the query",
         "https://" + host + "/a:b" + path + "?token=abc@Tk3nSecret",
         "https://" + host + "/a:b" + path + "?token=***", "/a:b" + path + "?token=abc@Tk3nSecret"},
        {"an '@' in the fragment", "https://" + host + path + "#token=abc@Tk3nSecret",
         "https://" + host + path + "#***", path},
        {"an address in the query",
         "https://" + host + path + "?next=https://u:Pw0rd@other/x&token=Tk3n",
         "https://" + host + path + "?next=***&token=***",
         path + "?next=https://u:Pw0rd@other/x&token=Tk3n"},
        {"'//' in the password, no scheme", "holiday:Pw0rd//Secret@" + host + path, "***", ""},
        {"'?' and '=' in the password", "https://holiday:Pw0rd?k=Secret@" + host + path + "?k=Tk3n",
         "https:***", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.route.empty()) https_.Route(c.route, Ok(kBody));
        LoadEarlier();
        const std::vector<std::string> requests_before = Requests();
        TradingCalendar::SetDownloadUrl(c.url);
        const test_support::TempDir dir;
        std::string message;
        const bool loaded = calendar_.LoadHolidays(message, dir.path().string());
        EXPECT_EQ(loaded, !c.route.empty());
        EXPECT_EQ(RequestsSince(requests_before),
                  c.route.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"https " + c.route});
        if (loaded) {
            EXPECT_EQ(message, "Holiday data downloaded successfully from " + c.shown);
        } else {
            EXPECT_EQ(message.rfind("Failed to download holiday data from " + c.shown +
                                        ", curl error code: ",
                                    0),
                      0u)
                << message;
        }
        for (const char* secret : {"Pw0rd", "Secret", "Tk3n"}) {
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
        }
    }
}

// A failure's message shows the address as the transfer read it: libcurl takes one to three
// slashes after the scheme, ends the authority at its first '/', '?' or '#', guesses a scheme for
// an address that starts with punctuation and removes dot segments from the path. Each address
// goes to a closed loopback port or has a scheme the download refuses, and a transfer with the
// download's options reads it as `read_as` says (libcurl's effective address).
TEST_F(HolidayDownloadTest, MessagesShowTheAddressAsTheTransferReadsIt) {
    const std::string port = std::to_string(calendar_test::ClosedLoopbackPort());
    const std::string at = "127.0.0.1:" + port;
    struct Case {
        std::string url;
        std::optional<std::string> read_as;  // none: libcurl cannot read it
        int code;
        std::string shown;
        std::string explanation_has;
    };
    const std::string refused = "not supported or disabled in libcurl";
    const Case cases[] = {
        {"https:/u:s3cretpw@" + at + "/x?a=b@c&d=e", "https://u:s3cretpw@" + at + "/x?a=b@c&d=e",
         7, "https://u:***@" + at + "/x?a=***&d=***", "127.0.0.1 port " + port},
        {"https:/u:s3cretpw@" + at + "/a//b@c=d", "https://u:s3cretpw@" + at + "/a//b@c=d", 7,
         "https://u:***@" + at + "/a//b@c=d", "127.0.0.1 port " + port},
        {"HTTPS:///u:s3cretpw@" + at + "/a/./b/../c?t=s3cret#s3cret",
         "https://u:s3cretpw@" + at + "/a/c?t=s3cret#s3cret", 7,
         "https://u:***@" + at + "/a/c?t=***#***", "127.0.0.1 port " + port},
        {"https://" + at + "?x=@s3cret", "https://" + at + "/?x=@s3cret", 7,
         "https://" + at + "/?x=***", "127.0.0.1 port " + port},
        {"-#//a=s3cretval", "http://-/#//a=s3cretval", 1, "http://-/#***",
         "Protocol \"http\" " + refused},
        {"-?https://h/x=s3cretval", "http://-/?https://h/x=s3cretval", 1,
         "http://-/?https://h/x=***", "Protocol \"http\" " + refused},
        {"file:///a:b/x?t=ab@cdefgh", "file:///a:b/x", 1, "file:///a:b/x",
         "Protocol \"file\" " + refused},
        {"https:////u:s3cretpw@" + at + "/x", std::nullopt, 3, "https:***", ""},
        {"https://u:s3c/retpw@" + at + "/x", std::nullopt, 3, "https:***", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.read_as) {
            CURL* curl = curl_easy_init();
            ASSERT_NE(curl, nullptr);
            EXPECT_EQ(calendar_detail::SetTransferOptions(curl, c.url.c_str()), 0);
            EXPECT_EQ(curl_easy_perform(curl), c.code);
            char* effective = nullptr;
            curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
            EXPECT_EQ(std::string(effective != nullptr ? effective : ""), *c.read_as);
            curl_easy_cleanup(curl);
        }
        LoadEarlier();
        TradingCalendar::SetDownloadUrl(c.url);
        const test_support::TempDir dir;
        std::string message;
        EXPECT_FALSE(calendar_.LoadHolidays(message, dir.path().string()));
        EXPECT_TRUE(IsMessage(message, Failed(c.shown, c.code), c.explanation_has));
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    }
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
