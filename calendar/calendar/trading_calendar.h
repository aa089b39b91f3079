// The futures market's trading calendar: weekends and the holidays of the holiday file are
// closed, and the trading day changes at an evening cut-off. Dates are YYYYMMDD integers and
// local time is UTC+8, whatever the machine's time zone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

class TradingCalendar {
public:
    // The process-wide calendar, built on first use with no holidays.
    static TradingCalendar& Instance();

    TradingCalendar(const TradingCalendar&) = delete;
    TradingCalendar& operator=(const TradingCalendar&) = delete;

    // Days of `month` (1 to 12) in `year` of the proleptic Gregorian calendar.
    int32_t DaysInMonth(int32_t year, int32_t month) const;
    int32_t NextDay(int32_t date) const;
    // False on Saturdays, Sundays and holidays.
    bool IsTradingDay(int32_t date) const;
    // The first trading day after `date`; `date` itself never.
    int32_t GetNextTradingDay(int32_t date) const;
    // The trading day of the current moment: from hour:minute (UTC+8) on, the moment already
    // belongs to the next trading day.
    int32_t GetTradingDay(int32_t hour = 20, int32_t minute = 0) const;

    // Replaces the holiday set with the dates of "velnor_chinese_holiday.json" in config_dir,
    // downloading the file first when it is missing (see DownloadHolidayFile). False with
    // `message` set when the set was not replaced; a successful download leaves its own note in
    // `message`. A date text without a number in it throws std::invalid_argument and leaves the
    // set unchanged.
    bool LoadHolidays(std::string& message, const std::string& config_dir);

    // The address the holiday file is downloaded from when missing. A non-empty address given
    // here wins; otherwise the environment variable SERVER_TEST_HOLIDAY_URL is read at the time
    // of each load. There is no default.
    static void SetDownloadUrl(std::string url);
    static std::string DownloadUrl();

    const std::set<int32_t>& Holidays() const { return m_holidays; }

private:
    TradingCalendar() = default;

    std::set<int32_t> m_holidays;
};

// What a download of the holiday file came to.
struct HolidayDownload {
    // libcurl's result code; 0 when the file is in place.
    int code = 0;
    // The transfer completed but its body was not a holiday file, so it was dropped; `code` is
    // then CURLE_WRITE_ERROR (23).
    bool not_holiday_file = false;
};

// How long a download may take as a whole, connection and TLS handshake included.
inline constexpr std::chrono::seconds kDownloadTimeLimit{30};

// Fetches the holiday file at url into the file at path. Only https is spoken, redirects
// included, and the server's certificate and host name are always verified. A PEM file named by
// the environment variable SERVER_TEST_CA_BUNDLE, read at each download, is libcurl's bundle of
// trusted certificate authorities in place of its default one. The body goes to a temporary
// file next to path that replaces path only after a complete transfer with a success status
// whose body a load would take, so a failed download neither leaves a file there nor spoils the
// one that was.
HolidayDownload DownloadHolidayFile(const char* url, const char* path,
                                    std::chrono::milliseconds time_limit = kDownloadTimeLimit);

// DownloadHolidayFile with the usual time limit, as libcurl's result code.
int DownloadFile(const char* url, const char* path);

// libcurl write callback; userdata is the open output FILE*.
size_t WriteToFile(char* data, size_t size, size_t count, void* userdata);
