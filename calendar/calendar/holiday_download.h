// The download of the holiday file when it is missing: one HTTPS transfer with its options
// (https only, verified certificates, the trusted authorities, time, size and redirect limits),
// the temporary file the body goes to, its way to disk and into the file's place, and the
// removal of what killed downloads left behind. The calendar's load calls it; the pieces the
// tests drive on their own are in holiday_download_detail.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// What a download of the holiday file came to.
struct HolidayDownload {
    enum class Outcome {
        // The file is in place; `code` is 0 and `error` empty.
        kInPlace,
        // The body was larger than kDownloadSizeLimit, so the transfer was stopped and nothing
        // kept: `code` is CURLE_FILESIZE_EXCEEDED (63) when the server announced the length,
        // CURLE_WRITE_ERROR (23) when the running count went past the limit.
        kTooLarge,
        // The transfer completed but its body was not a list of real calendar dates
        // (YYYY-MM-DD), so it was dropped; `code` is CURLE_WRITE_ERROR (23).
        kNotHolidayFile,
        // Any other failure, with libcurl's result code in `code`.
        kFailed,
    };
    Outcome outcome = Outcome::kInPlace;
    // libcurl's result code; 0 when the file is in place.
    int code = 0;
    // Why the download failed, as the messages show it: libcurl's own explanation
    // (CURLOPT_ERRORBUFFER, or curl_easy_strerror when libcurl left the buffer empty) escaped and
    // cut as ShownText does, or the failure outside libcurl ("cannot create <path>: File exists",
    // "out of memory", why the body is no holiday list, ...) with its paths whole as ShownPath
    // shows them and the system's reason always at the end. After a redirect it first names the
    // address the transfer ended at, as ShownAddress shows it ("after a redirect to <address>: ",
    // or "the redirect to <address> was refused: " for a scheme other than https). Empty when
    // the file is in place.
    std::string error;
};

// How long a download may take as a whole, connection and TLS handshake included.
inline constexpr std::chrono::seconds kDownloadTimeLimit{30};
// The most bytes a downloaded body may have; a holiday list is a few kilobytes.
inline constexpr int64_t kDownloadSizeLimit = int64_t{1} << 20;
// The most redirects a download follows.
inline constexpr long kDownloadRedirectLimit = 5;

// Fetches the holiday file at url into the file at path. Never throws.
//
// The transfer: only https is spoken, redirects included (kDownloadRedirectLimit of them at
// most), and the server's certificate and host name are always verified. A body larger than
// kDownloadSizeLimit is stopped.
//
// Trusted authorities: a PEM file named by the environment variable SERVER_TEST_CA_BUNDLE, read
// at each download, is then the only set: libcurl's default bundle and its certificate directory
// are both set aside. When it names something other than a regular file (a FIFO, a directory)
// the download fails at once with CURLE_SSL_CACERT_BADFILE (77) and says what is there.
//
// The temporary file: the body goes to a file next to path, created anew (an existing file or
// link of that name is refused) with the permissions of a file the process creates (0666 less
// the umask).
//
// What replaces path: only a complete transfer whose final answer has a 2xx status other than
// 204 and 206 (any other status fails with CURLE_HTTP_RETURNED_ERROR, 22, naming the status)
// and whose body is a JSON list of real calendar dates in the file's form and nothing else (see
// holiday_file::DownloadedListFault), as read back through the descriptor that wrote it, and
// only once the file is on disk (fsync). The directory is written to disk after the rename.
//
// Every other way out removes the temporary file, so a failed download neither leaves a file
// there nor spoils the one that was. The one exception: when only the directory's fsync after
// the rename fails, that is reported as a failure with the complete file in place.
//
// libcurl's global state is set up by the first download and never torn down, so that a
// download still under way on another thread while the process exits finds it whole; libcurl is
// then safe to use from any thread. libcurl's TLS library here is OpenSSL (Debian's
// libcurl4-openssl-dev), which would free its own state from an exit handler: when libcurl's is
// the very OpenSSL this program links, it is told to keep it (OPENSSL_INIT_NO_ATEXIT) before
// libcurl first initialises it. That holds only when nothing else in the process initialised
// OpenSSL before the first download. With another TLS library under libcurl that library's own
// clean-up at exit is left as it is. A set-up that fails fails each download with its code.
//
// What a killed download left behind goes with the next one: before it starts, a download
// removes the regular files next to path named path + ".part-" + 16 lower-case hex digits (the
// temporary file's own pattern) that were last written longer ago than its time limit and 2 s
// more (the file's way to disk after the transfer). A time_limit past what nanoseconds can count
// removes none. A time_limit of zero or less is the shortest limit, 1 ms, for the transfer and
// for the removal alike.
HolidayDownload DownloadHolidayFile(const char* url, const char* path,
                                    std::chrono::milliseconds time_limit = kDownloadTimeLimit);

// DownloadHolidayFile with the usual time limit, as libcurl's result code.
int DownloadFile(const char* url, const char* path);

// libcurl write callback; userdata is the open output FILE*.
size_t WriteToFile(char* data, size_t size, size_t count, void* userdata);
