// What the messages show of an address and of any other text: the secrets of an address hidden,
// control characters and bytes that are not UTF-8 escaped, long texts cut.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "calendar/shown_text.h"

namespace {

TEST(ShownAddress, HidesThePassword) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://u:p@h/x", "https://u:***@h/x"},
        {"https://u:p@h:8443/x?q#f", "https://u:***@h:8443/x?q#f"},
        {"https://u@h/x", "https://u@h/x"},
        {"https://u:@h/x", "https://u:@h/x"},
        {"https://:p@h/x", "https://:***@h/x"},
        {"https://u:p:q@h/x", "https://u:***@h/x"},
        // libcurl takes the first '@'; hiding up to the last hides at least as much.
        {"https://u:p@ss@h/x", "https://u:***@h/x"},
        {"HTTPS://u:p@h", "HTTPS://u:***@h"},
        {"https:///u:p@h/x", "https:///u:***@h/x"},
        // No scheme: libcurl guesses one, and the address starts with its authority.
        {"u:p@h/x", "u:***@h/x"},
        {"user:p//w0rd@host/list", "user:***@host/list"},
        {"user:p/w0rd@host/list", "user:***@host/list"},
        {"//u:p@h/x", "//u:***@h/x"},
        {"u:1//w0rd@h/x", "u:***@h/x"},
        {"https://h:8443/x", "https://h:8443/x"},
        {"https://h/x@y:z", "https://h/x@y:z"},
        // A password up to the text's last '@' where that can be one: no '/' in the user name.
        {"https://h?a=b:c@d", "https://h?a=***"},
        {"https://h#a:b@c", "https://h#a:***@c"},
        {"https://u:p@[::1]:8443/x", "https://u:***@[::1]:8443/x"},
        {"", ""},
        {"https://u:p\r\n@h/\t", "https://u:***@h/\\t"},
        // Whatever comes before the address.
        {" https://u:p@h/x", " https://u:***@h/x"},
        {"\thttps://u:p@h/x", "\\thttps://u:***@h/x"},
        {"\nhttps://u:p@h/x", "\\nhttps://u:***@h/x"},
        {"\"https://u:p@h/x\"", "\"https://u:***@h/x\""},
        {"<https://u:p@h/x>", "<https://u:***@h/x>"},
        // A raw '/', '?', '#' or '@' in the password.
        {"https://u:pa/ss@h/x", "https://u:***@h/x"},
        {"https://u:pa?ss@h/x", "https://u:***@h/x"},
        {"https://u:pa#ss@h/x", "https://u:***@h/x"},
        {"https://u:pa@ss@h/x", "https://u:***@h/x"},
        // The password's '?' and '=' start no query: the host and the path stay readable.
        {"https://u:p?k=v@host/p?k=v", "https://u:***@host/p?k=***"},
        {"https://u:p?k=v@host/p", "https://u:***@host/p"},
        // No "//": everything after the first ':' up to the last '@'.
        {"https:u:p@h/x", "https:***@h/x"},
        {"u:p@h//x", "u:***@h//x"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(ShownAddress(url), shown) << url;
}

TEST(ShownAddress, ShowsTheNamesOfQueryAndFragmentParametersOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://h/x?token=abc", "https://h/x?token=***"},
        {"https://h/x?access_token=a&key=b&flag", "https://h/x?access_token=***&key=***&flag"},
        {"https://h/x#access_token=abc&state=1", "https://h/x#access_token=***&state=***"},
        {"https://h/x?key=a#token=b", "https://h/x?key=***#token=***"},
        {"https://h/x?a=b=c&&d=", "https://h/x?a=***&&d="},
        {"https://h/x?", "https://h/x?"},
        // The password's own '?' starts no query; a query's '@' is no end of a password.
        {"https://u:p?w@h/x?t=1", "https://u:***@h/x?t=***"},
        {"https://h/x?mail=a:b@c&token=z", "https://h/x?mail=***&token=***"},
        {"https://h/x?t=a\nb", "https://h/x?t=***"},
        {"https://h/x?a=1#b=2#c=3", "https://h/x?a=***#b=***#c=***"},
        {"https://h/x?next=https://u:p@e/y&t=1", "https://h/x?next=***&t=***"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(ShownAddress(url), shown) << url;
}

// An '@' in a query or fragment value, with a ':' or a "//" anywhere: the value stays hidden up
// to its '&' or '#'. Where the text also reads as a password with a raw '/', '?' or '#' (a user
// name without '/', a host without '=' or '&'), that password is hidden too.
TEST(ShownAddress, KeepsTheSecretsOfValuesHoldingAnAt) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://host:8080/list?token=abc@SECRETVALUE", "https://host:***"},
        {"https://u:p@host/list?token=abc@SECRETVALUE", "https://u:***"},
        {"https://host/a:b/list?token=abc@SECRETVALUE", "https://host/a:b/list?token=***"},
        {"https://host:8080/list#token=abc@SECRETVALUE", "https://host:***"},
        {"https://host/list?token=abc@SECRETVALUE", "https://host/list?token=***"},
        {"https://host/list#token=abc@SECRETVALUE", "https://host/list#token=***"},
        {"https://host/a:b/list?token=abc@SECRET&x=1", "https://host/a:b/list?token=***&x=***"},
        {"https://host/list?token=abc@SECRET#f=1", "https://host/list?token=***#f=***"},
        {"https://host/list?token=a//b@SECRET:1&x=1", "https://host/list?token=***&x=***"},
        {"https://u:p@host/list?mail=a@b.com&token=z",
         "https://u:***@host/list?mail=***&token=***"},
        {"host:8080/list?token=abc@SECRETVALUE", "host:***"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(ShownAddress(url), shown) << url;
        EXPECT_EQ(ShownAddress(url).find("SECRET"), std::string::npos) << url;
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
