// What the messages show of an address and of any other text: the secrets of an address hidden,
// control characters and bytes that are not UTF-8 escaped, long texts cut.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "calendar/shown_text.h"

namespace {

TEST(ShownAddress, HidesThePassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://u:p@h/x", "https://u:***@h/x"},
        {"https://u:p@h:8443/x?q#f", "https://u:***@h:8443/x?q#***"},
        {"https://u@h/x", "https://u@h/x"},
        {"https://u:@h/x", "https://u:@h/x"},
        {"https://:p@h/x", "https://:***@h/x"},
        {"https://u:p:q@h/x", "https://u:***@h/x"},
        // libcurl takes no host with an '@' in it.
        {"https://u:p@ss@h/x", "https:***"},
        {"HTTPS://u:p@h", "https://u:***@h/"},
        {"https:///u:p@h/x", "https://u:***@h/x"},
        // No scheme: libcurl guesses one, and the address starts with its authority; a password
        // with a raw '/' is a port libcurl refuses.
        {"u:p@h/x", "http://u:***@h/x"},
        {"user:p//w0rd@host/list", "***"},
        {"user:p/w0rd@host/list", "***"},
        {"//u:p@h/x", "***"},
        // A port and a path to libcurl.
        {"u:1//w0rd@h/x", "http://u:1//w0rd@h/x"},
        {"https://h:8443/x", "https://h:8443/x"},
        {"https://h/x@y:z", "https://h/x@y:z"},
        {"https://h?a=b:c@d", "https://h/?a=***"},
        {"https://h#a:b@c", "https://h/#***"},
        {"https://u:p@[::1]:8443/x", "https://u:***@[::1]:8443/x"},
        {"", ""},
        {"https://u:p\r\n@h/\t", "https:***"},
        // Whatever comes before the address: libcurl reads none of these.
        {" https://u:p@h/x", "***"},
        {"\thttps://u:p@h/x", "***"},
        {"\nhttps://u:p@h/x", "***"},
        {"\"https://u:p@h/x\"", "***"},
        {"<https://u:p@h/x>", "***"},
        // A raw '/', '?', '#' or '@' in the password: libcurl reads a port that is none, or a
        // host with an '@'.
        {"https://u:pa/ss@h/x", "https:***"},
        {"https://u:pa?ss@h/x", "https:***"},
        {"https://u:pa#ss@h/x", "https:***"},
        {"https://u:pa@ss@h/x", "https:***"},
        {"https://u:p?k=v@host/p?k=v", "https:***"},
        {"https://u:p?k=v@host/p", "https:***"},
        // No "//": the scheme is a user name to libcurl, which guesses one.
        {"https:u:p@h/x", "http://https:***@h/x"},
        {"u:p@h//x", "http://u:***@h//x"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(ShownAddress(url), shown) << url;
}

TEST(ShownAddress, ShowsTheNamesOfQueryParametersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/x?token=abc", "https://h/x?token=***"},
        {"https://h/x?access_token=a&key=b&flag", "https://h/x?access_token=***&key=***&flag"},
        {"https://h/x#access_token=abc&state=1", "https://h/x#***"},
        {"https://h/x?key=a#token=b", "https://h/x?key=***#***"},
        {"https://h/x?a=b=c&&d=", "https://h/x?a=***&&d="},
        {"https://h/x?", "https://h/x"},
        {"https://u:p?w@h/x?t=1", "https:***"},
        {"https://h/x?mail=a:b@c&token=z", "https://h/x?mail=***&token=***"},
        {"https://h/x?t=a\nb", "https:***"},
        {"https://h/x?a=1#b=2#c=3", "https://h/x?a=***#***"},
        {"https://h/x?next=https://u:p@e/y&t=1", "https://h/x?next=***&t=***"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(ShownAddress(url), shown) << url;
}

// An '@' in a query or fragment value, with a ':' or a "//" anywhere: libcurl reads no password
// there, and the value stays hidden up to its '&', the fragment whole.
TEST(ShownAddress, KeepsTheSecretsOfValuesHoldingAnAt) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://host:8080/list?token=abc@SECRETVALUE", "https://host:8080/list?token=***"},
        {"https://u:p@host/list?token=abc@SECRETVALUE", "https://u:***@host/list?token=***"},
        {"https://host/a:b/list?token=abc@SECRETVALUE", "https://host/a:b/list?token=***"},
        {"https://host:8080/list#token=abc@SECRETVALUE", "https://host:8080/list#***"},
        {"https://host/list?token=abc@SECRETVALUE", "https://host/list?token=***"},
        {"https://host/list#token=abc@SECRETVALUE", "https://host/list#***"},
        {"https://host/a:b/list?token=abc@SECRET&x=1", "https://host/a:b/list?token=***&x=***"},
        {"https://host/list?token=abc@SECRET#f=1", "https://host/list?token=***#***"},
        {"https://host/list?token=a//b@SECRET:1&x=1", "https://host/list?token=***&x=***"},
        {"https://u:p@host/list?mail=a@b.com&token=z",
         "https://u:***@host/list?mail=***&token=***"},
        {"host:8080/list?token=abc@SECRETVALUE", "http://host:8080/list?token=***"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(ShownAddress(url), shown) << url;
        EXPECT_EQ(ShownAddress(url).find("SECRET"), std::string::npos) << url;
    }
}

// libcurl's reading of an address as a transfer makes it (CURLOPT_URL's flags), of the parts the
// messages hide.
struct Reading {
    bool read = false;  // false: libcurl cannot read the address
    std::optional<std::string> password, query, fragment;
    bool operator==(const Reading&) const = default;
};

std::optional<std::string> CurlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string got = text;
    curl_free(text);
    return got;
}

Reading CurlsReading(const std::string& address) {
    Reading reading;
    CURLU* url = curl_url();
    reading.read = curl_url_set(url, CURLUPART_URL, address.c_str(),
                                CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    if (reading.read) {
        reading.password = CurlPart(url, CURLUPART_PASSWORD);
        reading.query = CurlPart(url, CURLUPART_QUERY);
        reading.fragment = CurlPart(url, CURLUPART_FRAGMENT);
    }
    curl_url_cleanup(url);
    return reading;
}

std::ostream& operator<<(std::ostream& out, const Reading& r) {
    if (!r.read) return out << "unreadable";
    const auto part = [&](const char* name, const std::optional<std::string>& text) {
        out << " " << name << (text ? "=\"" + *text + "\"" : std::string(" none"));
    };
    part("password", r.password);
    part("query", r.query);
    part("fragment", r.fragment);
    return out;
}

Reading Read(std::optional<std::string> password, std::optional<std::string> query,
             std::optional<std::string> fragment) {
    return {true, std::move(password), std::move(query), std::move(fragment)};
}

const Reading kUnreadable;
constexpr std::nullopt_t none = std::nullopt;

// What the messages show is libcurl's own reading: one to three slashes after the scheme, an '@'
// only up to the end of the authority, a guessed scheme for an address that starts with
// punctuation, the query of a file address unused, the path with its dot segments removed.
TEST(ShownAddress, IsMadeFromLibcurlsReading) {
    struct Case {
        std::string url;
        Reading reading;
        std::string shown;
    };
    const Case cases[] = {
        {"https:/u:s3cretpw@127.0.0.1:1/x?a=b@c&d=e", Read("s3cretpw", "a=b@c&d=e", none),
         "https://u:***@127.0.0.1:1/x?a=***&d=***"},
        {"https:/u:s3cretpw@127.0.0.1:1/a//b@c=d", Read("s3cretpw", none, none),
         "https://u:***@127.0.0.1:1/a//b@c=d"},
        {"https:///u:s3cretpw@127.0.0.1:1/x", Read("s3cretpw", none, none),
         "https://u:***@127.0.0.1:1/x"},
        {"https:////u:s3cretpw@127.0.0.1:1/x", kUnreadable, "https:***"},
        {"-#//a=s3cretval", Read(none, none, "//a=s3cretval"), "http://-/#***"},
        {"-?https://h/x=s3cretval", Read(none, "https://h/x=s3cretval", none),
         "http://-/?https://h/x=***"},
        {"file:///a:b/x?t=ab@cdefgh", Read(none, "t=ab@cdefgh", none), "file:///a:b/x"},
        {"file:///a:b/x?t=ab@cdefgh#s3cret", Read(none, "t=ab@cdefgh", "s3cret"),
         "file:///a:b/x#***"},
        {"https://u:p@h?x=@host", Read("p", "x=@host", none), "https://u:***@h/?x=***"},
        {"HTTPS://u:s3cret@H/a/./b/../c?t=s3cret#s3cret", Read("s3cret", "t=s3cret", "s3cret"),
         "https://u:***@H/a/c?t=***#***"},
        {"https://u:s3cret;o@h/", Read("s3cret;o", none, none), "https://u:***@h/"},
        {"imap://u:s3cret;AUTH=x@h/", Read("s3cret", none, none), "imap://u:***;AUTH=x@h/"},
        {"https://[fe80::1%25eth0]:1/x?t=s3cret", Read(none, "t=s3cret", none),
         "https://[fe80::1%25eth0]:1/x?t=***"},
        {"https://h:99999/x?t=s3cret", kUnreadable, "https:***"},
        {"mailto:s3cret", kUnreadable, "***"},
        {"https://h/" + std::string(8000000, 'a'), kUnreadable, "https:***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        EXPECT_EQ(CurlsReading(c.url), c.reading);
        EXPECT_EQ(ShownAddress(c.url), c.shown);
    }
}

TEST(ShownText, EscapesControlCharactersAndCuts) {
    EXPECT_EQ(ShownText("a\r\nb\tc\x01\x1f\x7f"
                        "d"),
              "a\\r\\nb\\tc\\x01\\x1f\\x7fd");
    EXPECT_EQ(ShownText("C1 \xc2\x9b, not C1 \xc2\xa0 \xc3\xa9"),
              "C1 \\xc2\\x9b, not C1 \xc2\xa0 \xc3\xa9");
    // The C1 range's ends.
    EXPECT_EQ(ShownText("\xc2\x80 \xc2\x9f \xc2\xa0"), "\\xc2\\x80 \\xc2\\x9f \xc2\xa0");
    EXPECT_EQ(ShownText(std::string("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(ShownText(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(ShownText(std::string(257, 'a')), std::string(253, 'a') + "...");
    // Cut neither inside an escape nor inside a character.
    EXPECT_EQ(ShownText(std::string(252, 'a') + "\x01" + "bbbb"), std::string(252, 'a') + "...");
    EXPECT_EQ(ShownText(std::string(252, 'a') + "\xe2\x82\xac" + "bbbb"),
              std::string(252, 'a') + "...");
    EXPECT_EQ(ShownText(std::string(250, 'a') + "\xe2\x82\xac" + "bbbb"),
              std::string(250, 'a') + "\xe2\x82\xac" + "...");
    EXPECT_EQ(ShownText("abcdef", 5), "ab...");
    // Bytes that are not well-formed UTF-8, and the line and paragraph separators.
    const std::pair<std::string, std::string> bytes[] = {
        {"lone continuation \x80 byte", "lone continuation \\x80 byte"},
        {"cut \xe2\x82 sequence", "cut \\xe2\\x82 sequence"},
        {"cut at the end \xf0\x9f\x98", "cut at the end \\xf0\\x9f\\x98"},
        {"overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
         "overlong \\xc0\\xaf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past U+10FFFF \xf4\x90\x80\x80 \xf5\xff", "past U+10FFFF \\xf4\\x90\\x80\\x80 \\xf5\\xff"},
        {"U+2028 \xe2\x80\xa8 U+2029 \xe2\x80\xa9", "U+2028 \\xe2\\x80\\xa8 U+2029 \\xe2\\x80\\xa9"},
        {"kept: \xe2\x80\xa7 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \xdf\xbf",
         "kept: \xe2\x80\xa7 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xed\x9f\xbf \xdf\xbf"},
    };
    for (const auto& [text, shown] : bytes) EXPECT_EQ(ShownText(text), shown);
    // An escape is never cut either.
    EXPECT_EQ(ShownText(std::string(252, 'a') + "\x80" + "bbbb"), std::string(252, 'a') + "...");
    EXPECT_EQ(ShownText(std::string(9000000, '\n')).size(), 255u);
}

}  // namespace
