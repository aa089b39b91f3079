#include "calendar/trading_calendar.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "calendar/holiday_download.h"
#include "calendar/holiday_file.h"
#include "calendar/shown_text.h"
#include "kelplib/civil_date.h"
#include "kelplib/time.h"

namespace {

constexpr const char* kHolidayFileName = "velnor_chinese_holiday.json";
constexpr const char* kDownloadUrlVariable = "SERVER_TEST_HOLIDAY_URL";

// The address given to SetDownloadUrl, read and written under its lock only.
struct DownloadUrlSetting {
    std::mutex mutex;
    std::string url;
};

// Built on first use and never destroyed: a thread that is still running when main returns may
// set or read the address while the process exits.
DownloadUrlSetting& TheDownloadUrlSetting() {
    static DownloadUrlSetting* const setting = new DownloadUrlSetting();
    return *setting;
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

// 0 is Sunday. 1970-01-01 was a Thursday. From the day count, not from kelplib's instants:
// epoch nanoseconds span only 1677 to 2262, and the calendar takes dates such as 30010105.
int64_t Weekday(int32_t date) {
    const DateParts p = Split(date);
    return kelplib::FloorMod(kelplib::DaysFromCivil(p.year, p.month, p.day) + 4, 7);
}

// False on Saturdays, Sundays and the dates of `holidays`.
bool IsTradingDayBy(const std::set<int32_t>& holidays, int32_t date) {
    const int64_t weekday = Weekday(date);
    if (weekday == 0 || weekday == 6) return false;
    return holidays.find(date) == holidays.end();
}

// The holiday file's path in config_dir, as the messages show it.
std::string PathText(const std::string& config_dir) {
    return ShownPath((std::filesystem::path(config_dir) / kHolidayFileName).string());
}

// Sets message to make(), or to `short_text` when memory runs out on the way: a text of no more
// than 15 characters fits the string's own buffer, so setting it needs none.
template <typename Make>
void SetMessage(std::string& message, const Make& make, const char* short_text) {
    try {
        message = make();
    } catch (const std::bad_alloc&) {
        message = short_text;
    }
}

// What a message says of why a download failed; the download's text is already as shown.
std::string Explanation(const HolidayDownload& download) { return " (" + download.error + ")"; }

// The load's message after a download from `url`: the note a download that put the file in place
// leaves, or why the load fails.
std::string DownloadMessage(const HolidayDownload& download, const std::string& url) {
    const std::string shown = ShownAddress(url);
    switch (download.outcome) {
        case HolidayDownload::Outcome::kInPlace:
            return "Holiday data downloaded successfully from " + shown;
        case HolidayDownload::Outcome::kTooLarge:
            return "Holiday data downloaded from " + shown + " is too large: more than " +
                   std::to_string(kDownloadSizeLimit) + " bytes";
        case HolidayDownload::Outcome::kNotHolidayFile:
            return "Holiday data downloaded from " + shown + " is not a holiday file" +
                   Explanation(download);
        case HolidayDownload::Outcome::kFailed:
            break;
    }
    return "Failed to download holiday data from " + shown + ", curl error code: " +
           std::to_string(download.code) + Explanation(download);
}

// Fetches the missing holiday file to `path` from the address set for it. False with `message`
// saying why when it is not in place; on success `message` holds the download's note.
bool FetchMissingFile(std::string& message, const std::string& path) {
    const std::string url = TradingCalendar::DownloadUrl();
    if (url.empty()) {
        message = "Holiday data file missing and no download address set: " + ShownPath(path);
        return false;
    }
    const HolidayDownload download = DownloadHolidayFile(url.c_str(), path.c_str());
    message = DownloadMessage(download, url);
    return download.outcome == HolidayDownload::Outcome::kInPlace;
}

// The holidays of the file at `path`; nothing, with `message` saying why, when it cannot be read
// or is no JSON list. A date text that std::stoi rejects throws out of here.
std::optional<std::set<int32_t>> ReadHolidayFile(std::string& message,
                                                 const std::filesystem::path& path) {
    const char* kind = "";
    const std::optional<std::string> text = holiday_file::ReadWholeFile(path, &kind);
    if (!text) {
        message = "Failed to open holiday data file: " + ShownPath(path.string());
        if (*kind != '\0') message += std::string(" (") + kind + ", not a regular file)";
        return std::nullopt;
    }
    std::optional<std::set<int32_t>> holidays = holiday_file::ParseHolidays(*text);
    if (!holidays) message = "Failed to parse holidays json: " + ShownPath(path.string());
    return holidays;
}

}  // namespace

// Built on first use and never destroyed, so that threads still asking it while the process
// exits (detached, or not yet joined when main returns) find it whole.
TradingCalendar& TradingCalendar::Instance() {
    static TradingCalendar* const calendar = new TradingCalendar();
    return *calendar;
}

int32_t TradingCalendar::DaysInMonth(int32_t year, int32_t month) const {
    return kelplib::MonthLength(year, month);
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

TradingCalendar::HolidaySet TradingCalendar::Snapshot() const {
    const std::lock_guard lock(m_holidays_mutex);
    return m_holidays;
}

std::set<int32_t> TradingCalendar::Holidays() const { return *Snapshot(); }

bool TradingCalendar::IsTradingDay(int32_t date) const { return IsTradingDayBy(*Snapshot(), date); }

// One set for the whole walk, so that a load on the way cannot mix two.
int32_t TradingCalendar::NextTradingDayBy(const std::set<int32_t>& holidays, int32_t date) const {
    int32_t d = NextDay(date);
    while (!IsTradingDayBy(holidays, d)) d = NextDay(d);
    return d;
}

int32_t TradingCalendar::GetNextTradingDay(int32_t date) const {
    return NextTradingDayBy(*Snapshot(), date);
}

int32_t TradingCalendar::GetTradingDay(int32_t hour, int32_t minute) const {
    const kelplib::LocalDateTime t =
        kelplib::EpochNanoToLocalDateTime(kelplib::NowAsEpochNano(), kelplib::kLocalUtcOffsetHours);
    const int32_t today = ((t.year + 1900) * 100 + t.month + 1) * 100 + t.day;
    const bool before_cut_off = t.hour < hour || (t.hour == hour && t.minute < minute);
    const HolidaySet holidays = Snapshot();
    if (IsTradingDayBy(*holidays, today) && before_cut_off) return today;
    return NextTradingDayBy(*holidays, today);
}

void TradingCalendar::SetDownloadUrl(std::string url) {
    DownloadUrlSetting& setting = TheDownloadUrlSetting();
    const std::lock_guard lock(setting.mutex);
    // The old text is freed after the lock is let go, outside it.
    setting.url.swap(url);
}

std::string TradingCalendar::DownloadUrl() {
    {
        DownloadUrlSetting& setting = TheDownloadUrlSetting();
        const std::lock_guard lock(setting.mutex);
        if (!setting.url.empty()) return setting.url;
    }
    const char* value = std::getenv(kDownloadUrlVariable);
    return value != nullptr ? value : "";
}

bool TradingCalendar::LoadHolidays(std::string& message, const std::string& config_dir) {
    try {
        return LoadHolidaysOrThrow(message, config_dir);
    } catch (const std::invalid_argument&) {
        throw;  // a date text without a number in the file on disk
    } catch (const std::filesystem::filesystem_error&) {
        throw;  // testing for the file failed
    } catch (const std::bad_alloc&) {
        SetMessage(
            message,
            [&] {
                return "Out of memory while loading holiday data file: " + PathText(config_dir);
            },
            "Out of memory");
    } catch (const std::exception& e) {
        SetMessage(
            message,
            [&] {
                return "Failed to load holiday data file: " + PathText(config_dir) + " (" +
                       ShownText(e.what()) + ")";
            },
            "Load failed");
    } catch (...) {
        SetMessage(
            message, [&] { return "Failed to load holiday data file: " + PathText(config_dir); },
            "Load failed");
    }
    return false;
}

bool TradingCalendar::LoadHolidaysOrThrow(std::string& message, const std::string& config_dir) {
    if (config_dir.empty()) {
        message = "Config directory not specified";
        return false;
    }
    const std::filesystem::path path = std::filesystem::path(config_dir) / kHolidayFileName;
    if (!std::filesystem::exists(path) && !FetchMissingFile(message, path.string())) return false;
    // Read into a set aside, so that a file that fails, or throws, leaves the calendar's holidays.
    std::optional<std::set<int32_t>> holidays = ReadHolidayFile(message, path);
    if (!holidays) return false;
    Replace(std::move(*holidays));
    return true;
}

void TradingCalendar::Replace(std::set<int32_t> holidays) {
    HolidaySet loaded = std::make_shared<const std::set<int32_t>>(std::move(holidays));
    {
        const std::lock_guard lock(m_holidays_mutex);
        m_holidays.swap(loaded);
    }
    // `loaded` now holds the old set, freed here unless a query still holds it.
}
