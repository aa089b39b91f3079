#include "calendar/trading_calendar.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "calendar/civil_date.h"
#include "calendar/holiday_file.h"
#include "calendar/shown_text.h"
#include "kelplib/time.h"

namespace {

constexpr const char* kHolidayFileName = "velnor_chinese_holiday.json";
constexpr const char* kDownloadUrlVariable = "SERVER_TEST_HOLIDAY_URL";
constexpr const char* kCaBundleVariable = "SERVER_TEST_CA_BUNDLE";

// The address given to SetDownloadUrl, read and written under its lock only.
struct DownloadUrlSetting {
    std::mutex mutex;
    std::string url;
};

DownloadUrlSetting& TheDownloadUrlSetting() {
    static DownloadUrlSetting setting;
    return setting;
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

// False on Saturdays, Sundays and the dates of `holidays`.
bool IsTradingDayBy(const std::set<int32_t>& holidays, int32_t date) {
    const int64_t weekday = Weekday(date);
    if (weekday == 0 || weekday == 6) return false;
    return holidays.find(date) == holidays.end();
}

// A download's temporary file is named path + kTemporaryInfix + kTemporaryDigits lower-case hex
// digits.
constexpr std::string_view kTemporaryInfix = ".part-";
constexpr size_t kTemporaryDigits = 16;

// A name next to `path` that no other download uses at the same moment.
std::string TemporaryPathNextTo(const char* path) {
    std::random_device rd;
    std::mt19937_64 engine((uint64_t{rd()} << 32) ^ rd());
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(engine()));
    return std::string(path).append(kTemporaryInfix).append(digits);
}

// Whether `name` is one that TemporaryPathNextTo gives for a target named `target_name`.
bool IsTemporaryName(std::string_view name, std::string_view target_name) {
    if (name.size() != target_name.size() + kTemporaryInfix.size() + kTemporaryDigits ||
        name.substr(0, target_name.size()) != target_name ||
        name.substr(target_name.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
        return false;
    }
    const std::string_view digits = name.substr(name.size() - kTemporaryDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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

// Sets the options; `explanation` (when given) says why an option was refused where libcurl
// would not.
CURLcode TransferOptions(CURL* curl, const char* url, std::chrono::milliseconds time_limit,
                         std::string* explanation = nullptr) {
    // A refused option ends the download: better no file than one fetched with a check missing.
    CURLcode rc = HttpsOnly(curl);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_URL, url);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // A server that redirects to itself, or along a long chain, fails fast with code 47.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kDownloadRedirectLimit);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Another set of trusted authorities, never a way around the checks above. The bundle is
    // then the only one: libcurl would otherwise also trust every authority in its default
    // certificate directory.
    const char* ca_bundle = std::getenv(kCaBundleVariable);
    if (rc == CURLE_OK && ca_bundle != nullptr && *ca_bundle != '\0') {
        // libcurl would wait in the open of a FIFO past every time limit. What cannot be opened
        // is left to libcurl, which names the file in its own explanation.
        const holiday_file::RegularFile bundle = holiday_file::OpenRegularFile(ca_bundle);
        if (bundle.fd >= 0) ::close(bundle.fd);
        if (*bundle.kind != '\0') {
            if (explanation != nullptr) {
                *explanation = std::string("the CA bundle ") + ca_bundle + " is " + bundle.kind +
                               ", not a regular file";
            }
            return CURLE_SSL_CACERT_BADFILE;
        }
        rc = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle);
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // To libcurl 0 means no limit at all.
    const long limit_ms =
        static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, time_limit.count()));
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit_ms);
    // An error page is not a holiday file.
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // An announced length past the limit ends the transfer before the body; the write callback
    // counts what comes without one.
    if (rc == CURLE_OK) {
        rc = curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(kDownloadSizeLimit));
    }
    return rc;
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// Where the body goes: the temporary file, with a running count against the size limit.
struct BodySink {
    FILE* file = nullptr;
    int64_t written = 0;
    bool too_large = false;
    int write_errno = 0;  // errno of a failed fwrite
};

size_t WriteToSink(char* data, size_t size, size_t count, void* userdata) {
    BodySink* sink = static_cast<BodySink*>(userdata);
    // libcurl passes size 1; the product is the byte count.
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    if (bytes > static_cast<uint64_t>(kDownloadSizeLimit - sink->written)) {
        sink->too_large = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    errno = 0;
    const size_t items = WriteToFile(data, size, count, sink->file);
    if (items != count) sink->write_errno = errno != 0 ? errno : EIO;
    sink->written += static_cast<int64_t>(items * size);
    return items;
}

// Removes the temporary file on every way out of the download unless it was renamed into place.
// Armed only once the file was created here, so that what someone else put there is never
// removed.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(const std::string& path) : path_(path) {}
    ~RemoveOnExit() {
        if (armed_) ::unlink(path_.c_str());
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void Disarm() { armed_ = false; }

  private:
    const std::string& path_;
    bool armed_ = true;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

HolidayDownload Failure(CURLcode code, std::string error) {
    HolidayDownload result;
    result.code = static_cast<int>(code);
    result.error = std::move(error);
    return result;
}

// The failed download that the exception being handled stands for; throws nothing. The texts fit
// a string's own buffer, so they need no memory.
HolidayDownload FailureOfCurrentException() {
    HolidayDownload result;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        result.code = CURLE_OUT_OF_MEMORY;
        result.error = "out of memory";
    } catch (const std::exception& e) {
        result.code = CURLE_WRITE_ERROR;
        try {
            result.error = e.what();
        } catch (const std::bad_alloc&) {
            result.error = "out of memory";
        }
    } catch (...) {
        result.code = CURLE_WRITE_ERROR;
        result.error = "failed";
    }
    return result;
}

// Writes the directory's entries to disk: the rename into it survives a power cut.
std::optional<std::string> SyncDirectoryOf(const char* path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return "cannot open the directory " + dir.string() + ": " + ErrnoText(error);
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) {
        return "cannot write the directory " + dir.string() + " to disk: " + ErrnoText(error);
    }
    return std::nullopt;
}

// Removes what downloads killed on the way (SIGKILL, a power cut) left next to path: regular
// files of exactly the temporary name pattern for this target, last written longer ago than
// `time_limit`, so that none can still belong to a running download (a transfer writes or ends
// within its limit). Anything else, a link or a directory of such a name included, stays;
// failures are ignored, the download goes on.
void RemoveStaleTemporaries(const char* path, std::chrono::milliseconds time_limit) {
    const std::filesystem::path target(path);
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    const std::string target_name = target.filename().string();
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR* entries = ::fdopendir(dir_fd);
    if (entries == nullptr) {
        ::close(dir_fd);
        return;
    }
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto nanos = [](const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const int64_t oldest_kept =
        nanos(now) - std::chrono::duration_cast<std::chrono::nanoseconds>(time_limit).count();
    while (const dirent* entry = ::readdir(entries)) {
        if (!IsTemporaryName(entry->d_name, target_name)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || nanos(st.st_mtim) >= oldest_kept) {
            continue;
        }
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(entries);
}

// The download proper; may throw std::bad_alloc, and the temporary file goes with the unwinding.
HolidayDownload Download(const char* url, const char* path, const std::string& temporary,
                         std::chrono::milliseconds time_limit) {
    const CurlGlobal curl_global;
    RemoveStaleTemporaries(path, time_limit);

    // Created anew: an existing file or link of that name is refused rather than followed or
    // truncated. 0666 less the umask are the final file's permissions, as fopen would give them.
    // Readable too: the check before the rename reads back through this descriptor.
    const int fd =
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR, "cannot create " + temporary + ": " + ErrnoText(error));
    }
    RemoveOnExit remove_temporary(temporary);
    std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "wb"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        return Failure(CURLE_WRITE_ERROR, "cannot open " + temporary + ": " + ErrnoText(error));
    }

    BodySink sink;
    sink.file = file.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_FAILED_INIT;
    long status = 0;
    std::string refusal;  // why an option was refused, where libcurl says nothing
    {
        const std::unique_ptr<CURL, CurlEasyCleanup> curl(curl_easy_init());
        if (!curl) return Failure(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        rc = curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
        if (rc == CURLE_OK) rc = TransferOptions(curl.get(), url, time_limit, &refusal);
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                                  static_cast<curl_write_callback>(WriteToSink));
        }
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
        if (rc == CURLE_OK) rc = curl_easy_perform(curl.get());
        // libcurl fails only statuses from 400 on, and takes a 3xx without a Location as the
        // final answer: the body of anything but a plain success is no holiday file. 204 has
        // none, and a 206 is a part nobody asked for.
        if (rc == CURLE_OK && curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) !=
                                  CURLE_OK) {
            status = 0;
        }
    }
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        HolidayDownload result = Failure(
            rc, sink.too_large
                    ? "the body is larger than " + std::to_string(kDownloadSizeLimit) + " bytes"
                    : std::string(error_buffer));
        result.too_large = true;
        return result;
    }
    if (rc != CURLE_OK) {
        if (rc == CURLE_WRITE_ERROR && sink.write_errno != 0) {
            return Failure(rc, "cannot write " + temporary + ": " + ErrnoText(sink.write_errno));
        }
        if (!refusal.empty()) return Failure(rc, std::move(refusal));
        return Failure(rc, error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc));
    }
    if (status < 200 || status > 299 || status == 204 || status == 206) {
        return Failure(CURLE_HTTP_RETURNED_ERROR,
                       "the server answered with status " + std::to_string(status) +
                           ", not a success");
    }

    // On disk before the rename: after a power cut an empty file under the final name would be
    // read on every later load and never fetched again.
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR,
                       "cannot write " + temporary + " to disk: " + ErrnoText(error));
    }
    // Only a complete transfer, on disk, of a holiday file takes the holiday file's place:
    // anything else put there would fail every later load, which never downloads again. What is
    // checked is what was written, read back through the descriptor that wrote it: a file put
    // under the temporary name in the meantime is never the one checked.
    std::optional<std::string> written;
    if (::lseek(fd, 0, SEEK_SET) == 0) written = holiday_file::ReadAll(fd);
    if (!written) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR,
                       "cannot read " + temporary + " back: " + ErrnoText(error));
    }
    if (!holiday_file::IsHolidayText(*written)) {
        HolidayDownload result = Failure(CURLE_WRITE_ERROR, "not a holiday file");
        result.not_holiday_file = true;
        return result;
    }
    written.reset();
    if (std::fclose(file.release()) != 0) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR, "cannot close " + temporary + ": " + ErrnoText(error));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        return Failure(CURLE_WRITE_ERROR,
                       "cannot rename " + temporary + " to " + path + ": " + ec.message());
    }
    remove_temporary.Disarm();
    if (std::optional<std::string> error = SyncDirectoryOf(path)) {
        return Failure(CURLE_WRITE_ERROR, std::move(*error));
    }
    return {};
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

// What a message says of why a download failed.
std::string Explanation(const HolidayDownload& download) {
    return " (" + ShownText(download.error) + ")";
}

}  // namespace

TradingCalendar& TradingCalendar::Instance() {
    static TradingCalendar calendar;
    return calendar;
}

int32_t TradingCalendar::DaysInMonth(int32_t year, int32_t month) const {
    return MonthLength(year, month);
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
    const std::string path_text = path.string();

    if (!std::filesystem::exists(path)) {
        const std::string url = DownloadUrl();
        if (url.empty()) {
            message =
                "Holiday data file missing and no download address set: " + ShownPath(path_text);
            return false;
        }
        const HolidayDownload download = DownloadHolidayFile(url.c_str(), path_text.c_str());
        const std::string shown = ShownAddress(url);
        if (download.too_large) {
            message = "Holiday data downloaded from " + shown + " is too large: more than " +
                      std::to_string(kDownloadSizeLimit) + " bytes";
            return false;
        }
        if (download.not_holiday_file) {
            message = "Holiday data downloaded from " + shown + " is not a holiday file";
            return false;
        }
        if (download.code != 0) {
            message = "Failed to download holiday data from " + shown +
                      ", curl error code: " + std::to_string(download.code) + Explanation(download);
            return false;
        }
        message = "Holiday data downloaded successfully from " + shown;
    }

    const char* kind = "";
    const std::optional<std::string> text = holiday_file::ReadWholeFile(path, &kind);
    if (!text) {
        message = "Failed to open holiday data file: " + ShownPath(path_text);
        if (*kind != '\0') message += std::string(" (") + kind + ", not a regular file)";
        return false;
    }
    // A date text that std::stoi rejects throws out of here; the set is built aside, so the
    // calendar keeps its holidays.
    std::optional<std::set<int32_t>> holidays = holiday_file::ParseHolidays(*text);
    if (!holidays) {
        message = "Failed to parse holidays json: " + ShownPath(path_text);
        return false;
    }
    HolidaySet loaded = std::make_shared<const std::set<int32_t>>(std::move(*holidays));
    {
        const std::lock_guard lock(m_holidays_mutex);
        m_holidays.swap(loaded);
    }
    // `loaded` now holds the old set, freed here unless a query still holds it.
    return true;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* userdata) {
    FILE* file = static_cast<FILE*>(userdata);
    if (file == nullptr) return 0;
    return std::fwrite(data, size, count, file);
}

HolidayDownload DownloadHolidayFile(const char* url, const char* path,
                                    std::chrono::milliseconds time_limit) {
    if (path == nullptr) return Failure(CURLE_WRITE_ERROR, "no file to write");
    try {
        const std::string temporary = TemporaryPathNextTo(path);
        return DownloadHolidayFileVia(url, path, temporary.c_str(), time_limit);
    } catch (...) {
        return FailureOfCurrentException();
    }
}

HolidayDownload DownloadHolidayFileVia(const char* url, const char* path, const char* temporary,
                                       std::chrono::milliseconds time_limit) {
    if (path == nullptr || temporary == nullptr) {
        return Failure(CURLE_WRITE_ERROR, "no file to write");
    }
    // Nothing leaves a download: the temporary file is gone by the time the handler runs.
    try {
        return Download(url, path, temporary, time_limit);
    } catch (...) {
        return FailureOfCurrentException();
    }
}

int SetHolidayTransferOptions(void* curl, const char* url, std::chrono::milliseconds time_limit) {
    return static_cast<int>(TransferOptions(static_cast<CURL*>(curl), url, time_limit));
}

int DownloadFile(const char* url, const char* path) { return DownloadHolidayFile(url, path).code; }
