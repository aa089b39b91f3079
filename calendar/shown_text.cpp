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

// Where an address's password lies, as [begin, end) of its bytes; nothing when it has none.
// However the address is written (blanks or quotes before it, no scheme, a raw '/', '?', '#' or
// '@' in the password), its user information runs from after the first "//" (from the start when
// there is none before the '@') up to the text's last '@', and the password is what follows the
// first ':' in it: more than libcurl may take for the password, never less.
std::optional<std::pair<size_t, size_t>> PasswordSpan(std::string_view url) {
    const size_t at = url.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const size_t slashes = url.find("//");
    const size_t start = slashes != std::string_view::npos && slashes + 2 <= at ? slashes + 2 : 0;
    const size_t colon = url.substr(start, at - start).find(':');
    if (colon == std::string_view::npos || start + colon + 1 == at) return std::nullopt;
    return std::make_pair(start + colon + 1, at);
}

// Where the values of an address's query and fragment parameters lie, as [begin, end) spans:
// a token or key is often passed there. The query starts at the first '?' or '#' outside the
// password and the fragment at the first '#' from there on; the parameters of each are parted by
// '&', and what follows a parameter's first '=' is its value. A parameter without '=' is a name.
std::vector<std::pair<size_t, size_t>> ParameterValueSpans(
    std::string_view url, const std::optional<std::pair<size_t, size_t>>& password) {
    size_t query = url.find_first_of("?#");
    if (password && query != std::string_view::npos && query >= password->first) {
        query = url.find_first_of("?#", password->second);
    }
    std::vector<std::pair<size_t, size_t>> values;
    if (query == std::string_view::npos) return values;
    const size_t fragment = std::min(url.find('#', query), url.size());
    const auto add_values = [&](size_t begin, size_t end) {
        while (begin < end) {
            const size_t next = std::min(url.find('&', begin), end);
            const size_t equals = url.substr(begin, next - begin).find('=');
            if (equals != std::string_view::npos && begin + equals + 1 < next) {
                values.emplace_back(begin + equals + 1, next);
            }
            begin = next + 1;
        }
    };
    if (query < fragment) add_values(query + 1, fragment);
    if (fragment < url.size()) add_values(fragment + 1, url.size());
    return values;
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
    const std::optional<std::pair<size_t, size_t>> password = PasswordSpan(url);
    std::vector<std::pair<size_t, size_t>> hidden = ParameterValueSpans(url, password);
    if (password) hidden.push_back(*password);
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
