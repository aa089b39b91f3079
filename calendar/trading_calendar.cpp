#include "calendar/trading_calendar.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "kelplib/time.h"

namespace {

constexpr const char* kHolidayFileName = "velnor_chinese_holiday.json";
constexpr const char* kDownloadUrlVariable = "SERVER_TEST_HOLIDAY_URL";
constexpr const char* kCaBundleVariable = "SERVER_TEST_CA_BUNDLE";
constexpr int64_t kLocalOffsetHours = 8;

std::string& DownloadUrlSetting() {
    static std::string url;
    return url;
}

// The date's parts by truncating division; 64-bit so that no int32 input can overflow.
struct DateParts {
    int64_t year;
    int64_t month;
    int64_t day;
};

DateParts Split(int32_t date) {
    const int64_t d = date;
    return {d / 10000, (d - d / 10000 * 10000) / 100, d - d / 100 * 100};
}

int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days since 1970-01-01 in the proleptic Gregorian calendar; years are counted from March so
// that the leap day closes the year. Not kelplib's: its conversions go through epoch
// nanoseconds, which span only 1677 to 2262, and the calendar takes dates such as 30010105.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(year, 400);
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// 0 is Sunday. 1970-01-01 was a Thursday.
int64_t Weekday(int32_t date) {
    const DateParts p = Split(date);
    const int64_t r = (DaysFromCivil(p.year, p.month, p.day) + 4) % 7;
    return r < 0 ? r + 7 : r;
}

// A name next to `path` that no other download uses at the same moment.
std::string TemporaryPathNextTo(const char* path) {
    std::random_device rd;
    std::mt19937_64 engine((uint64_t{rd()} << 32) ^ rd());
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".part-%016llx",
                  static_cast<unsigned long long>(engine()));
    return std::string(path) + suffix;
}

// The whole file, or nothing when it cannot be opened or read: a directory of that name or an
// I/O error. istream::read turns the read errors that libstdc++'s file buffer throws as
// std::ios_base::failure into badbit.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in.is_open()) return std::nullopt;
    std::string text;
    char buffer[16384];
    while (in) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return text;
}

// The holidays of a holiday file's text; nothing when the text is not a JSON array. A used date
// text without a number where std::stoi wants one throws as std::stoi does.
std::optional<std::set<int32_t>> ParseHolidays(const std::string& text) {
    // Iterative parsing keeps a deeply nested file from exhausting the stack.
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(text.data(),
                                                                             text.size());
    if (doc.HasParseError() || !doc.IsArray()) return std::nullopt;
    std::set<int32_t> holidays;
    for (const rapidjson::Value& element : doc.GetArray()) {
        if (!element.IsString() || std::strlen(element.GetString()) != 10) continue;
        const std::string date = element.GetString();
        const int year = std::stoi(date.substr(0, 4));
        const int month = std::stoi(date.substr(5, 2));
        const int day = std::stoi(date.substr(8, 2));
        holidays.insert((year * 100 + month) * 100 + day);
    }
    return holidays;
}

// Whether the file at path is one that a load would take.
bool IsHolidayFile(const std::string& path) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) return false;
    try {
        return ParseHolidays(*text).has_value();
    } catch (const std::logic_error&) {  // std::stoi's invalid_argument and out_of_range
        return false;
    }
}

// Nothing but https is spoken, for the first address as for every redirect: any other scheme
// would fetch without the certificate checks, or copy a local file into place.
CURLcode HttpsOnly(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075500
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
    const long https = CURLPROTO_HTTPS;
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS, https);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, https);
#endif
    return rc;
}

CURLcode Transfer(CURL* curl, const char* url, FILE* file, std::chrono::milliseconds time_limit) {
    // A refused option ends the download: better no file than one fetched with a check missing.
    CURLcode rc = HttpsOnly(curl);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_URL, url);
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                              static_cast<curl_write_callback>(WriteToFile));
    }
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Another set of trusted authorities, never a way around the checks above.
    const char* ca_bundle = std::getenv(kCaBundleVariable);
    if (rc == CURLE_OK && ca_bundle != nullptr && *ca_bundle != '\0') {
        rc = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle);
    }
    // To libcurl 0 means no limit at all.
    const long limit_ms =
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, time_limit.count()));
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit_ms);
    // An error page is not a holiday file.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    if (rc == CURLE_OK) rc = curl_easy_perform(curl);
    return rc;
}

}  // namespace

TradingCalendar& TradingCalendar::Instance() {
    static TradingCalendar calendar;
    return calendar;
}

int32_t TradingCalendar::DaysInMonth(int32_t year, int32_t month) const {
    static constexpr int32_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return kLengths[month - 1];
}

int32_t TradingCalendar::NextDay(int32_t date) const {
    const DateParts p = Split(date);
    // The parts of an int32 date fit int32; the sums are formed in 64 bits and narrowed, so a
    // number that is not a date cannot overflow.
    int64_t next;
    if (p.day + 1 <= DaysInMonth(static_cast<int32_t>(p.year), static_cast<int32_t>(p.month))) {
        next = (p.year * 100 + p.month) * 100 + p.day + 1;
    } else if (p.month + 1 <= 12) {
        next = (p.year * 100 + p.month + 1) * 100 + 1;
    } else {
        next = ((p.year + 1) * 100 + 1) * 100 + 1;
    }
    return static_cast<int32_t>(next);
}

bool TradingCalendar::IsTradingDay(int32_t date) const {
    const int64_t weekday = Weekday(date);
    if (weekday == 0 || weekday == 6) return false;
    return m_holidays.find(date) == m_holidays.end();
}

int32_t TradingCalendar::GetNextTradingDay(int32_t date) const {
    int32_t d = NextDay(date);
    while (!IsTradingDay(d)) d = NextDay(d);
    return d;
}

int32_t TradingCalendar::GetTradingDay(int32_t hour, int32_t minute) const {
    const kelplib::LocalDateTime t =
        kelplib::EpochNanoToLocalDateTime(kelplib::NowAsEpochNano(), kLocalOffsetHours);
    const int32_t today = ((t.year + 1900) * 100 + t.month + 1) * 100 + t.day;
    const bool before_cut_off = t.hour < hour || (t.hour == hour && t.minute < minute);
    if (IsTradingDay(today) && before_cut_off) return today;
    return GetNextTradingDay(today);
}

void TradingCalendar::SetDownloadUrl(std::string url) { DownloadUrlSetting() = std::move(url); }

std::string TradingCalendar::DownloadUrl() {
    if (!DownloadUrlSetting().empty()) return DownloadUrlSetting();
    const char* value = std::getenv(kDownloadUrlVariable);
    return value != nullptr ? value : "";
}

bool TradingCalendar::LoadHolidays(std::string& message, const std::string& config_dir) {
    if (config_dir.empty()) {
        message = "Config directory not specified";
        return false;
    }
    const std::filesystem::path path = std::filesystem::path(config_dir) / kHolidayFileName;
    const std::string path_text = path.string();

    if (!std::filesystem::exists(path)) {
        const std::string url = DownloadUrl();
        if (url.empty()) {
            message = "Holiday data file missing and no download address set: " + path_text;
            return false;
        }
        const HolidayDownload download = DownloadHolidayFile(url.c_str(), path_text.c_str());
        if (download.not_holiday_file) {
            message = "Holiday data downloaded from " + url + " is not a holiday file";
            return false;
        }
        if (download.code != 0) {
            message = "Failed to download holiday data from " + url +
                      ", curl error code: " + std::to_string(download.code);
            return false;
        }
        message = "Holiday data downloaded successfully from " + url;
    }

    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        message = "Failed to open holiday data file: " + path_text;
        return false;
    }
    // A date text that std::stoi rejects throws out of here; the set is built aside, so the
    // calendar keeps its holidays.
    std::optional<std::set<int32_t>> holidays = ParseHolidays(*text);
    if (!holidays) {
        message = "Failed to parse holidays json: " + path_text;
        return false;
    }
    m_holidays.swap(*holidays);
    return true;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* userdata) {
    FILE* file = static_cast<FILE*>(userdata);
    if (file == nullptr) return 0;
    return std::fwrite(data, size, count, file);
}

HolidayDownload DownloadHolidayFile(const char* url, const char* path,
                                    std::chrono::milliseconds time_limit) {
    if (path == nullptr) return {CURLE_WRITE_ERROR, false};
    curl_global_init(CURL_GLOBAL_ALL);

    const std::string temporary = TemporaryPathNextTo(path);
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        curl_global_cleanup();
        return {CURLE_WRITE_ERROR, false};
    }

    CURLcode rc = CURLE_FAILED_INIT;
    if (CURL* curl = curl_easy_init()) {
        rc = Transfer(curl, url, file, time_limit);
        curl_easy_cleanup(curl);
    }

    // Only a complete transfer, fully flushed, of a holiday file takes the holiday file's place:
    // anything else put there would fail every later load, which never downloads again.
    HolidayDownload result;
    if (std::fclose(file) != 0 && rc == CURLE_OK) rc = CURLE_WRITE_ERROR;
    if (rc == CURLE_OK && !IsHolidayFile(temporary)) {
        rc = CURLE_WRITE_ERROR;
        result.not_holiday_file = true;
    }
    if (rc == CURLE_OK) {
        std::error_code ec;
        std::filesystem::rename(temporary, path, ec);
        if (ec) rc = CURLE_WRITE_ERROR;
    }
    if (rc != CURLE_OK) std::remove(temporary.c_str());
    curl_global_cleanup();
    result.code = static_cast<int>(rc);
    return result;
}

int DownloadFile(const char* url, const char* path) { return DownloadHolidayFile(url, path).code; }
