#include "calendar/shown_text.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[i]; 0 when none does (a lone
// continuation byte, a cut sequence, an overlong form, a surrogate, past U+10FFFF).
size_t Utf8SequenceAt(const std::string& text, size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t length = 0;
    // The range of the second byte; the later ones are 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xbf)) return 0;
    }
    return length;
}

using Span = std::pair<size_t, size_t>;  // [begin, end) of an address's bytes

bool IsSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
}

bool IsAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the address's authority starts: after the "//" that follows its scheme (and any further
// '/'), or after a leading "//"; with neither, at the start, so that an address written without a
// scheme, "user:p//w0rd@host/x" say, is read from its user name on. Blanks, quotes or brackets
// before the address do not count.
size_t AuthorityStart(std::string_view url) {
    const size_t slashes = url.find("//");
    if (slashes == std::string_view::npos) return 0;
    size_t before = slashes;  // where the scheme starts, when there is one
    if (before > 0 && url[before - 1] == ':') {
        size_t scheme = before - 1;
        while (scheme > 0 && IsSchemeCharacter(url[scheme - 1])) --scheme;
        if (scheme < before - 1) before = scheme;
    }
    const std::string_view ahead = url.substr(0, before);
    if (std::any_of(ahead.begin(), ahead.end(), IsAlphanumeric)) return 0;
    return std::min(url.find_first_not_of('/', slashes), url.size());
}

// Whether `host_port` can be a host with an optional port: a port is digits only, and a host
// holds no ':' unless it is a bracketed IPv6 address.
bool IsHostAndPort(std::string_view host_port) {
    size_t port = host_port.find(':');
    if (!host_port.empty() && host_port[0] == '[') {
        const size_t close = host_port.find(']');
        if (close == std::string_view::npos) return false;
        if (close + 1 == host_port.size()) return true;
        if (host_port[close + 1] != ':') return false;
        port = close + 1;
    }
    if (port == std::string_view::npos) return true;
    return AllDigits(host_port.substr(port + 1));
}

// The values of the query and fragment parameters from `query` (the '?' or '#' that starts them)
// on: a token or key is often passed there. Parameters are parted by '&' and '#', and what follows
// a parameter's first '=' is its value, whatever it holds; one without '=' is a name.
void AddParameterValues(std::string_view url, size_t query, std::vector<Span>& hidden) {
    if (query >= url.size()) return;
    for (size_t begin = query + 1; begin < url.size();) {
        const size_t next = std::min(url.find_first_of("&#", begin), url.size());
        const size_t equals = url.substr(begin, next - begin).find('=');
        if (equals != std::string_view::npos && begin + equals + 1 < next) {
            hidden.emplace_back(begin + equals + 1, next);
        }
        begin = next + 1;
    }
}

// What one reading of the address hides: its password, from after the first ':' of its user
// information up to `at`, the '@' that ends it (none when `at` is npos), and the query and
// fragment values from the first '?' or '#' after `host_from` on.
std::vector<Span> Secrets(std::string_view url, size_t start, size_t at, size_t host_from) {
    std::vector<Span> hidden;
    if (at != std::string_view::npos) {
        const size_t colon = url.substr(start, at - start).find(':');
        if (colon != std::string_view::npos && start + colon + 1 < at) {
            hidden.emplace_back(start + colon + 1, at);
        }
    }
    AddParameterValues(url, std::min(url.find_first_of("?#", host_from), url.size()), hidden);
    return hidden;
}

// What the messages hide of an address, as spans that may overlap. It is read two ways, since
// the text may not be what libcurl would take. As a URL: the authority ends at the first '/', '?'
// or '#', its user information at the authority's last '@'. And with the password holding a raw
// '/', '?', '#' or '@': the user information runs up to the text's last '@'. A reading counts
// only when it makes sense (a URL's port is digits only; a user name with a raw '/' or a host
// past the '@' that holds another '=' or '&' is none), and where both do, or neither, what
// either hides is hidden: better a host or path hidden than a secret shown.
std::vector<Span> HiddenSpans(std::string_view url) {
    const size_t start = AuthorityStart(url);
    const size_t authority_end = std::min(url.find_first_of("/?#", start), url.size());
    const std::string_view authority = url.substr(start, authority_end - start);
    const size_t url_at = authority.rfind('@');
    const bool url_reading = IsHostAndPort(
        url_at == std::string_view::npos ? authority : authority.substr(url_at + 1));
    std::vector<Span> hidden =
        Secrets(url, start, url_at == std::string_view::npos ? url_at : start + url_at,
                authority_end);

    const size_t raw_at = url.rfind('@');
    if (raw_at == std::string_view::npos || raw_at < authority_end) return hidden;
    const size_t colon = url.substr(start, raw_at - start).find(':');
    if (colon == std::string_view::npos) return hidden;
    const std::string_view user = url.substr(start, colon);
    const size_t host_end = std::min(url.find_first_of("/?#", raw_at + 1), url.size());
    const std::string_view host = url.substr(raw_at + 1, host_end - raw_at - 1);
    const bool raw_reading = user.find('/') == std::string_view::npos &&
                             host.find_first_of("=&") == std::string_view::npos;
    std::vector<Span> raw = Secrets(url, start, raw_at, raw_at + 1);
    if (url_reading && !raw_reading) return hidden;
    if (raw_reading && !url_reading) return raw;
    hidden.insert(hidden.end(), raw.begin(), raw.end());
    return hidden;
}

}  // namespace

std::string ShownText(const std::string& text, size_t limit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escaped = [&](size_t from, size_t count) {
        std::string unit;
        for (size_t k = from; k < from + count; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            unit += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
        }
        return unit;
    };
    std::string shown;
    // Where the text may be cut with room left for "...".
    size_t cut = 0;
    const auto fits = [&](size_t more) { return shown.size() + more <= limit; };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::string unit;
        size_t used = 1;
        if (c == '\n') {
            unit = "\\n";
        } else if (c == '\r') {
            unit = "\\r";
        } else if (c == '\t') {
            unit = "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            unit = escaped(i, 1);
        } else if ((used = Utf8SequenceAt(text, i)) == 0) {
            // Not UTF-8: a JSON log line would be refused or mangled.
            used = 1;
            unit = escaped(i, 1);
        } else if ((used == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) ||
                   (used == 3 && text.compare(i, 2, "\xe2\x80") == 0 &&
                    (text[i + 2] == '\xa8' || text[i + 2] == '\xa9'))) {
            // A C1 control, or the line and paragraph separators U+2028 and U+2029, which end a
            // line for JavaScript and some log viewers.
            unit = escaped(i, used);
        } else {
            // A whole character, so that a cut never splits one.
            unit.assign(text, i, used);
        }
        if (!fits(unit.size())) {
            shown.resize(cut);
            return shown + "...";
        }
        shown += unit;
        if (fits(3)) cut = shown.size();
        i += used;
    }
    return shown;
}

std::string ShownAddress(const std::string& url) {
    std::vector<Span> hidden = HiddenSpans(url);
    std::sort(hidden.begin(), hidden.end());
    // Each run of overlapping spans becomes one "***".
    std::string shown;
    size_t done = 0;
    for (size_t i = 0; i < hidden.size();) {
        size_t end = hidden[i].second;
        size_t j = i + 1;
        while (j < hidden.size() && hidden[j].first <= end) end = std::max(end, hidden[j++].second);
        shown.append(url, done, hidden[i].first - done).append("***");
        done = end;
        i = j;
    }
    shown.append(url, done);
    return ShownText(shown);
}
