// What the messages show of a text from outside: an address without its secrets, a path, an
// explanation from libcurl or the system. Shown this way a text fits one line of a message and of
// a JSON log line, and a long one is cut.
#pragma once

#include <cstddef>
#include <string>

// The most bytes of an address or an explanation that a message shows.
inline constexpr size_t kShownTextLimit = 256;

// The address as the messages show it, made from libcurl's own reading of it: the one a
// download's transfer makes (curl_url with the flags CURLOPT_URL applies; the download sets none
// of the options that change them). Scheme, user, host, port and path show as libcurl reads them,
// put together again by libcurl ("h/x" shows as "http://h/x", "HTTPS://u@h" as "https://u@h/"),
// with the password replaced by "***", the value of each query parameter (what follows its first
// '=' up to its '&') by "***" ("?token=***") and the fragment by "***". An address libcurl cannot
// read shows only the scheme it is written with, where libcurl would take one, and "***" for the
// rest ("https:***"). Then escaped as ShownText does and cut to kShownTextLimit bytes.
std::string ShownAddress(const std::string& url);

// `text` fit for a one-line message and a JSON log line: line feed, carriage return and tab as
// \n, \r and \t, the other control characters (C0, DEL and C1 in UTF-8), the line and paragraph
// separators U+2028 and U+2029, and every byte that is not part of well-formed UTF-8 (a lone
// continuation byte, a cut sequence, an overlong form, a surrogate) as \xHH per byte, and cut
// after at most `limit` bytes, not inside an escape or a UTF-8 sequence, with "..." at the end
// when cut. The messages show paths this way too, uncut (ShownPath).
std::string ShownText(const std::string& text, size_t limit = kShownTextLimit);

// A path as the messages show it: escaped as ShownText does, and whole.
inline std::string ShownPath(const std::string& path) { return ShownText(path, std::string::npos); }
