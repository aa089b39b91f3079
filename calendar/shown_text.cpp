#include "calendar/shown_text.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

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

bool IsSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '-' || c == '.';
}

struct CurlUrlCleanup {
    void operator()(CURLU* reading) const { curl_url_cleanup(reading); }
};

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

// How libcurl reads the address of a transfer (CURLOPT_URL): a scheme guessed where none is
// written, and any scheme read, a refused one being the transfer's to fail later. The options
// that would change the reading (CURLOPT_PATH_AS_IS, CURLOPT_DISALLOW_USERNAME_IN_URL, and
// CURLOPT_DEFAULT_PROTOCOL, which writes a scheme before the address) the download leaves unset.
constexpr unsigned int kTransferReading = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;

// One part of libcurl's reading, as libcurl holds it: `text` is none where the address has no
// such part (libcurl answers `absent`), `failed` set where libcurl could not give it.
struct Part {
    bool failed = false;
    std::optional<std::string> text;
};

Part PartOf(CURLU* reading, CURLUPart part, CURLUcode absent) {
    Part got;
    char* text = nullptr;
    const CURLUcode rc = curl_url_get(reading, part, &text, 0);
    const std::unique_ptr<char, CurlFree> owned(text);
    if (rc == CURLUE_OK && text != nullptr) {
        got.text = text;
    } else if (rc != absent) {
        got.failed = true;
    }
    return got;
}

// A query with the value of each parameter replaced by "***": parameters are parted by '&', and
// what follows a parameter's first '=' is its value; one without '=' is a name.
std::string WithHiddenValues(const std::string& query) {
    std::string hidden;
    for (size_t begin = 0; begin <= query.size();) {
        const size_t next = std::min(query.find('&', begin), query.size());
        const size_t equals = query.find('=', begin);
        if (equals < next && equals + 1 < next) {
            hidden.append(query, begin, equals + 1 - begin).append("***");
        } else {
            hidden.append(query, begin, next - begin);
        }
        if (next < query.size()) hidden += '&';
        begin = next + 1;
    }
    return hidden;
}

// What is shown of an address libcurl cannot read: the scheme it is written with, where libcurl
// would take one (letters, digits, '+', '-' and '.' after a letter, then ":/"), and "***" for
// the rest.
std::string SchemeOnly(const std::string& url) {
    if (url.empty()) return url;
    size_t colon = 0;
    if ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z')) {
        colon = 1;
        while (colon < url.size() && IsSchemeCharacter(url[colon])) ++colon;
        if (url.compare(colon, 2, ":/") != 0) colon = 0;
    }
    return colon == 0 ? "***" : url.substr(0, colon + 1) + "***";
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
    // libcurl's own reading with its secrets replaced, put together again by libcurl. Whatever
    // libcurl cannot read or give back shows as the scheme alone.
    const std::unique_ptr<CURLU, CurlUrlCleanup> reading(curl_url());
    if (!reading ||
        curl_url_set(reading.get(), CURLUPART_URL, url.c_str(), kTransferReading) != CURLUE_OK) {
        return ShownText(SchemeOnly(url));
    }
    const Part password = PartOf(reading.get(), CURLUPART_PASSWORD, CURLUE_NO_PASSWORD);
    const Part query = PartOf(reading.get(), CURLUPART_QUERY, CURLUE_NO_QUERY);
    const Part fragment = PartOf(reading.get(), CURLUPART_FRAGMENT, CURLUE_NO_FRAGMENT);
    bool readable = !password.failed && !query.failed && !fragment.failed;
    const auto replace = [&](CURLUPart part, const std::string& text) {
        readable = readable && curl_url_set(reading.get(), part, text.c_str(), 0) == CURLUE_OK;
    };
    // An empty password or fragment hides nothing.
    if (password.text && !password.text->empty()) replace(CURLUPART_PASSWORD, "***");
    if (query.text) {
        const std::string hidden = WithHiddenValues(*query.text);
        if (hidden != *query.text) replace(CURLUPART_QUERY, hidden);
    }
    if (fragment.text && !fragment.text->empty()) replace(CURLUPART_FRAGMENT, "***");
    const Part shown = readable ? PartOf(reading.get(), CURLUPART_URL, CURLUE_OK) : Part{true, {}};
    return ShownText(shown.text ? *shown.text : SchemeOnly(url));
}
