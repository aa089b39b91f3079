// What the messages show of a text from outside: an address without its secrets, a path, an
// explanation from libcurl or the system. Shown this way a text fits one line of a message and of
// a JSON log line, and a long one is cut.
#pragma once

#include <cstddef>
#include <string>

// The most bytes of an address or an explanation that a message shows.
inline constexpr size_t kShownTextLimit = 256;

// The address as the messages show it: a password in it, and the value of each query and
// fragment parameter up to its '&' or '#', replaced by "***" ("?token=***"), control characters
// escaped as ShownText does, and cut to kShownTextLimit bytes. A password is hidden with a scheme
// or without one, and also where it holds a raw '/', '?', '#' or '@'; where the text can be read
// both as a URL and as one with such a password, what either reading calls a secret is hidden,
// even if the host and the path go with it ("https://host:8080/x?t=a@b" shows as
// "https://host:***").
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
