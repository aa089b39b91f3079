// The futures market's trading calendar: weekends and the holidays of the holiday file are
// closed, and the trading day changes at an evening cut-off. Dates are YYYYMMDD integers and
// local time is UTC+8, whatever the machine's time zone.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Threads: every member may be called from any thread at any time, loads included, until the
// process ends: the calendar and the address setting are never destroyed, so threads still
// running while main returns and the process exits may go on asking them, and a load's download
// under way then finds libcurl's and OpenSSL's state whole (see holiday_download.h). A load
// swaps in a new holiday set whole, so that a query answers from the set before or the one after
// it, never from a mixture; the address setting is guarded likewise.
class TradingCalendar {
public:
    // The process-wide calendar, built on first use with no holidays and never destroyed.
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
    // downloading the file first when it is missing (see DownloadHolidayFile in
    // holiday_download.h). False with `message` set when the set was not replaced; a successful
    // download leaves its own note in `message`. Only a regular file is read: anything else at the
    // path (a FIFO, a directory, a device) fails the load at once, and the message says what is
    // there. The messages show the download address as ShownAddress (shown_text.h) does. Of the
    // file already on disk, a date text without a number in it throws std::invalid_argument and
    // leaves the set unchanged, and a file-system error while testing for the file throws
    // std::filesystem::filesystem_error, as callers of the load expect; no other exception leaves
    // the load (running out of memory is a failed load with a message).
    bool LoadHolidays(std::string& message, const std::string& config_dir);

    // The address the holiday file is downloaded from when missing. A non-empty address given
    // here wins; otherwise the environment variable SERVER_TEST_HOLIDAY_URL is read at the time
    // of each load. There is no default. Setting it while loads run is safe: a load takes the
    // address before or after the setting, whole.
    static void SetDownloadUrl(std::string url);
    static std::string DownloadUrl();

    // A copy of the holiday set as it is now: a later load leaves it as it is.
    std::set<int32_t> Holidays() const;

private:
    using HolidaySet = std::shared_ptr<const std::set<int32_t>>;

    TradingCalendar() = default;
    // LoadHolidays, with every exception let through.
    bool LoadHolidaysOrThrow(std::string& message, const std::string& config_dir);
    // Puts `holidays` in the place of the holiday set, whole.
    void Replace(std::set<int32_t> holidays);
    // The holiday set of this moment; it stays whole however many loads follow.
    HolidaySet Snapshot() const;
    // The first trading day after `date` by `holidays`.
    int32_t NextTradingDayBy(const std::set<int32_t>& holidays, int32_t date) const;

    // Never changed, only replaced whole under m_holidays_mutex, which guards the pointer alone.
    HolidaySet m_holidays = std::make_shared<const std::set<int32_t>>();
    mutable std::mutex m_holidays_mutex;
};
