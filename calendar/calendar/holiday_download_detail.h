// The pieces of the holiday download that the tests drive on their own: the transfer's options
// on an easy handle of the test's, and a download through a temporary file the test names. The
// calendar's callers use holiday_download.h.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

#include "calendar/holiday_download.h"

namespace calendar_detail {

// Sets on `curl` every option of a holiday download except where the body goes and the error
// buffer: the protocols, url, redirects and their limit, the certificate checks, the trusted
// authorities, the time limit, failure on an error status and the announced-size limit. libcurl's
// code of the first option refused, CURLE_OK when all are set; `refusal` (when given) says why an
// option was refused where libcurl would not.
CURLcode SetTransferOptions(CURL* curl, const char* url,
                            std::chrono::milliseconds time_limit = kDownloadTimeLimit,
                            std::string* refusal = nullptr);

// DownloadHolidayFile through the temporary file `temporary` instead of one it names itself: the
// tests' way to have something already there.
HolidayDownload DownloadThroughTemporary(const char* url, const char* path, const char* temporary,
                                         std::chrono::milliseconds time_limit = kDownloadTimeLimit);

}  // namespace calendar_detail
