#include "calendar/holiday_download.h"
#include "calendar/holiday_download_detail.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "calendar/holiday_file.h"
#include "calendar/shown_text.h"
#include "descriptor.h"
#include "temporary_file.h"

namespace {

using calendar_detail::Descriptor;
using Outcome = HolidayDownload::Outcome;

constexpr const char* kCaBundleVariable = "SERVER_TEST_CA_BUNDLE";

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

// The time limit as the transfer keeps it: libcurl takes 0 for no limit at all, so zero or less
// is the shortest limit there is.
std::chrono::milliseconds TransferLimit(std::chrono::milliseconds time_limit) {
    return std::max(time_limit, std::chrono::milliseconds(1));
}

// What went wrong with what a redirect led to.
std::string AfterRedirect(const std::string& redirected_to, const std::string& reason) {
    return redirected_to.empty() ? reason : "after a redirect to " + redirected_to + ": " + reason;
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

// A failure of the file system's, as the messages show it: what was done to the path, shown
// whole, and the system's reason, never cut.
std::string FileSystemFailure(const char* what, const std::string& path, int error,
                              const char* after = "") {
    return std::string(what) + " " + ShownPath(path) + after + ": " + ErrnoText(error);
}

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
    void Arm() { armed_ = true; }
    void Disarm() { armed_ = false; }

  private:
    const std::string& path_;
    bool armed_ = false;
};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Sets up libcurl's global state on the first download and never tears it down, nor lets
// OpenSSL tear its own down at exit: a thread may still be in a transfer while the process exits,
// and either clean-up would free what that transfer uses. libcurl's result code of the set-up.
CURLcode LibcurlOnce() {
    static const CURLcode code = [] {
        // OpenSSL registers its exit handler on its first initialisation, which libcurl's would
        // be; only when libcurl's TLS library is the very OpenSSL this program links.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        const std::string ours = std::string("OpenSSL/") + OpenSSL_version(OPENSSL_VERSION_STRING);
        if (info != nullptr && info->ssl_version != nullptr && ours == info->ssl_version &&
            OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
            return CURLE_FAILED_INIT;
        }
        return curl_global_init(CURL_GLOBAL_ALL);
    }();
    return code;
}

struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

HolidayDownload Failure(CURLcode code, std::string error, Outcome outcome = Outcome::kFailed) {
    HolidayDownload result;
    result.outcome = outcome;
    result.code = static_cast<int>(code);
    result.error = std::move(error);
    return result;
}

// The failed download that the exception being handled stands for; throws nothing. The texts fit
// a string's own buffer, so they need no memory.
HolidayDownload FailureOfCurrentException() {
    HolidayDownload result;
    result.outcome = Outcome::kFailed;
    try {
        throw;
    } catch (const std::bad_alloc&) {
        result.code = CURLE_OUT_OF_MEMORY;
        result.error = "out of memory";
    } catch (const std::exception& e) {
        result.code = CURLE_WRITE_ERROR;
        try {
            result.error = ShownText(e.what());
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
    const std::filesystem::path dir = calendar_detail::DirectoryOf(path);
    const Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        return FileSystemFailure("cannot open the directory", dir.string(), error);
    }
    const bool synced = ::fsync(fd.get()) == 0;
    const int error = errno;
    if (!synced) {
        return FileSystemFailure("cannot write the directory", dir.string(), error, " to disk");
    }
    return std::nullopt;
}

// Where a transfer that followed redirects ended: the address it failed at, as the messages
// show it; empty when it was not redirected.
std::string RedirectedTo(CURL* curl) {
    long redirects = 0;
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK ||
        redirects <= 0 || curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK ||
        url == nullptr) {
        return "";
    }
    return ShownAddress(url);
}

// Why a transfer failed, as the messages show it: only libcurl's own text is cut.
std::string TransferFailure(CURLcode rc, const char* error_buffer,
                            const std::string& redirected_to) {
    std::string reason = ShownText(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc));
    if (redirected_to.empty()) return reason;
    // libcurl says which scheme it refused, not that it was a redirect's.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
        return "the redirect to " + redirected_to + " was refused: " + reason;
    }
    return AfterRedirect(redirected_to, reason);
}

using TemporaryFile = std::unique_ptr<FILE, FileCloser>;

// Creates the temporary file anew: an existing file or link of that name is refused rather than
// followed or truncated. 0666 less the umask are the final file's permissions, as fopen would
// give them. Readable too: the check before the rename reads back through this descriptor.
// `remove_temporary` is armed as soon as the file exists; on success `file` writes it.
std::optional<HolidayDownload> CreateTemporary(const std::string& temporary,
                                               RemoveOnExit& remove_temporary,
                                               TemporaryFile& file) {
    Descriptor fd(
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR, FileSystemFailure("cannot create", temporary, error));
    }
    remove_temporary.Arm();
    file.reset(::fdopen(fd.get(), "wb"));
    if (!file) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR, FileSystemFailure("cannot open", temporary, error));
    }
    fd.release();  // the FILE closes it
    return std::nullopt;
}

// Runs the transfer into `file` and says why it failed, if it did; `redirected_to` is set to
// where a transfer that followed redirects ended, as RedirectedTo gives it.
std::optional<HolidayDownload> Transfer(const char* url, std::chrono::milliseconds time_limit,
                                        FILE* file, const std::string& temporary,
                                        std::string& redirected_to) {
    BodySink sink;
    sink.file = file;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_FAILED_INIT;
    long status = 0;
    std::string refusal;  // why an option was refused, where libcurl says nothing
    {
        const std::unique_ptr<CURL, CurlEasyCleanup> curl(curl_easy_init());
        if (!curl) return Failure(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        rc = curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
        if (rc == CURLE_OK) {
            rc = calendar_detail::SetTransferOptions(curl.get(), url, time_limit, &refusal);
        }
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
        redirected_to = RedirectedTo(curl.get());
    }
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        return Failure(rc,
                       sink.too_large ? "the body is larger than " +
                                            std::to_string(kDownloadSizeLimit) + " bytes"
                                      : ShownText(error_buffer),
                       Outcome::kTooLarge);
    }
    if (rc != CURLE_OK) {
        if (rc == CURLE_WRITE_ERROR && sink.write_errno != 0) {
            return Failure(rc, FileSystemFailure("cannot write", temporary, sink.write_errno));
        }
        if (!refusal.empty()) return Failure(rc, std::move(refusal));
        return Failure(rc, TransferFailure(rc, error_buffer, redirected_to));
    }
    if (status < 200 || status > 299 || status == 204 || status == 206) {
        return Failure(CURLE_HTTP_RETURNED_ERROR,
                       AfterRedirect(redirected_to, "the server answered with status " +
                                                        std::to_string(status) +
                                                        ", not a success"));
    }
    return std::nullopt;
}

// Puts what the transfer wrote in the holiday file's place: on disk, read back, checked, closed,
// renamed, and the directory synced.
HolidayDownload PutInPlace(TemporaryFile file, const std::string& temporary, const char* path,
                           const std::string& redirected_to, RemoveOnExit& remove_temporary) {
    // On disk before the rename: after a power cut an empty file under the final name would be
    // read on every later load and never fetched again.
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR,
                       FileSystemFailure("cannot write", temporary, error, " to disk"));
    }
    // Only a complete transfer, on disk, of a holiday file takes the holiday file's place:
    // anything else put there would fail every later load, which never downloads again. What is
    // checked is what was written, read back through the descriptor that wrote it: a file put
    // under the temporary name in the meantime is never the one checked.
    const int fd = ::fileno(file.get());
    std::optional<std::string> written;
    if (::lseek(fd, 0, SEEK_SET) == 0) written = holiday_file::ReadAll(fd);
    if (!written) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR,
                       FileSystemFailure("cannot read", temporary, error, " back"));
    }
    if (std::optional<std::string> fault = holiday_file::DownloadedListFault(*written)) {
        return Failure(CURLE_WRITE_ERROR, AfterRedirect(redirected_to, std::move(*fault)),
                       Outcome::kNotHolidayFile);
    }
    written.reset();
    if (std::fclose(file.release()) != 0) {
        const int error = errno;
        return Failure(CURLE_WRITE_ERROR, FileSystemFailure("cannot close", temporary, error));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        return Failure(CURLE_WRITE_ERROR, "cannot rename " + ShownPath(temporary) + " to " +
                                              ShownPath(path) + ": " + ec.message());
    }
    remove_temporary.Disarm();
    if (std::optional<std::string> error = SyncDirectoryOf(path)) {
        return Failure(CURLE_WRITE_ERROR, std::move(*error));
    }
    return {};
}

// The download proper; may throw std::bad_alloc, and the temporary file goes with the unwinding.
HolidayDownload Download(const char* url, const char* path, const std::string& temporary,
                         std::chrono::milliseconds time_limit) {
    if (const CURLcode code = LibcurlOnce(); code != CURLE_OK) {
        return Failure(code, curl_easy_strerror(code));
    }
    calendar_detail::RemoveStaleTemporaries(path, TransferLimit(time_limit));
    // Declared before the file, so that the file is closed before it is removed.
    RemoveOnExit remove_temporary(temporary);
    TemporaryFile file;
    if (std::optional<HolidayDownload> failure =
            CreateTemporary(temporary, remove_temporary, file)) {
        return std::move(*failure);
    }
    std::string redirected_to;
    if (std::optional<HolidayDownload> failure =
            Transfer(url, time_limit, file.get(), temporary, redirected_to)) {
        return std::move(*failure);
    }
    return PutInPlace(std::move(file), temporary, path, redirected_to, remove_temporary);
}

}  // namespace

size_t WriteToFile(char* data, size_t size, size_t count, void* userdata) {
    FILE* file = static_cast<FILE*>(userdata);
    if (file == nullptr) return 0;
    return std::fwrite(data, size, count, file);
}

HolidayDownload DownloadHolidayFile(const char* url, const char* path,
                                    std::chrono::milliseconds time_limit) {
    if (path == nullptr) return Failure(CURLE_WRITE_ERROR, "no file to write");
    try {
        const std::string temporary = calendar_detail::TemporaryPathNextTo(path);
        return calendar_detail::DownloadThroughTemporary(url, path, temporary.c_str(), time_limit);
    } catch (...) {
        return FailureOfCurrentException();
    }
}

int DownloadFile(const char* url, const char* path) { return DownloadHolidayFile(url, path).code; }

namespace calendar_detail {

HolidayDownload DownloadThroughTemporary(const char* url, const char* path, const char* temporary,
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

CURLcode SetTransferOptions(CURL* curl, const char* url, std::chrono::milliseconds time_limit,
                            std::string* refusal) {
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
        const Descriptor close_bundle(bundle.fd);
        if (*bundle.kind != '\0') {
            if (refusal != nullptr) {
                *refusal = "the CA bundle " + ShownPath(ca_bundle) + " is " + bundle.kind +
                           ", not a regular file";
            }
            return CURLE_SSL_CACERT_BADFILE;
        }
        rc = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle);
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    const long limit_ms = static_cast<long>(TransferLimit(time_limit).count());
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

}  // namespace calendar_detail
