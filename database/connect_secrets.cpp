#include "database/connect_secrets.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "c_space.h"

namespace {

constexpr size_t npos = std::string::npos;
constexpr char kHidden[] = "********";

// Where a key of a connection string (at the start or after a blank) or of a URI's query (after
// "?" or "&") may begin.
bool IsKeySeparator(char c) { return IsSpace(c) || c == '?' || c == '&'; }

// A password by its key: password, sslpassword.
bool IsPasswordKey(std::string_view key) {
    constexpr std::string_view kPassword = "password";
    return key.size() >= kPassword.size() && key.substr(key.size() - kPassword.size()) == kPassword;
}

// A text percent-decoded as libpq decodes a URI, with where each decoded character was written.
struct Decoded {
    std::string text;
    std::vector<size_t> written_at;  // one per character of text, and the written text's length last
};

Decoded PercentDecoded(std::string_view raw) {
    Decoded decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
        decoded.written_at.push_back(i);
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            decoded.text += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded.text += raw[i];
        }
    }
    decoded.written_at.push_back(raw.size());
    return decoded;
}

// The "=" after the key that begins at i, with the key's end; npos where none follows it.
size_t EqualsAfterKey(const std::string& text, size_t i, size_t* key_end) {
    size_t k = i;
    while (k < text.size() && !IsKeySeparator(text[k]) && text[k] != '=') ++k;
    if (k == i) return npos;
    *key_end = k;
    while (k < text.size() && IsSpace(text[k])) ++k;
    return k < text.size() && text[k] == '=' ? k : npos;
}

struct Span {
    size_t begin, end;
};

// The password of a URI's user information, as libpq reads it and as a plain reading would.
// libpq ends the user information at the first "@" unless a "/" comes first, and the password at
// that "@". A password may hold a raw "/" or "@", and "?", "#" or "&" too, so the plain reading
// takes it up to the last "@" before the first "/" after the first "@"; but not where the text
// reads as host:port/path?query with an "@" in the query: digits after the ":" up to a "/", "?"
// or ",", and a "?" before the first "@".
void UriUserPassword(const std::string& uri, std::vector<Span>* spans) {
    const size_t start = uri.find("://") + 3;
    const size_t first_at = uri.find('@', start);
    if (first_at == npos) return;
    const size_t colon = uri.find(':', start);
    if (uri.find('/', start) > first_at && colon < first_at) spans->push_back({colon + 1, first_at});
    const size_t slash = std::min(uri.find('/', first_at), uri.size());
    const size_t at = uri.rfind('@', slash - 1);
    if (colon >= at) return;
    const size_t port_end = std::min(uri.find_first_of("/?,", colon + 1), uri.size());
    const bool port = port_end > colon + 1 &&
                      std::all_of(uri.begin() + static_cast<std::ptrdiff_t>(colon + 1),
                                  uri.begin() + static_cast<std::ptrdiff_t>(port_end),
                                  [](char c) { return c >= '0' && c <= '9'; });
    if (port && uri.find('?', start) < first_at) return;
    spans->push_back({colon + 1, at});
}

// The values of password keys in a URI's query, their keys percent-decoded, and in key=value
// pairs written after a URI (which libpq takes into the database name or a query value). A value
// reaches to the next key with an "=": the words between may be the rest of a password with a
// blank or an "&", which libpq refuses and quotes.
void UriKeyedPasswords(const std::string& text, std::vector<Span>* spans) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsKeySeparator(text[i]) || (i > 0 && !IsKeySeparator(text[i - 1]))) continue;
        size_t key_end = 0;
        const size_t equals = EqualsAfterKey(text, i, &key_end);
        if (equals == npos || !IsPasswordKey(PercentDecoded(std::string_view(text).substr(i, key_end - i)).text)) {
            continue;
        }
        size_t value = equals + 1;
        while (value < text.size() && IsSpace(text[value])) ++value;
        size_t end = value;
        if (end < text.size() && text[end] == '\'') {
            for (++end; end < text.size() && text[end] != '\''; ++end) {
                if (text[end] == '\\') ++end;
            }
            end = std::min(end + 1, text.size());
        }
        while (end < text.size()) {
            if (!IsKeySeparator(text[end])) {
                ++end;
                continue;
            }
            size_t word = end;
            while (word < text.size() && IsKeySeparator(text[word])) ++word;
            size_t ignored = 0;
            if (word < text.size() && EqualsAfterKey(text, word, &ignored) != npos) break;
            end = word;
        }
        while (end > value && IsSpace(text[end - 1])) --end;
        if (end > value) spans->push_back({value, end});
    }
}

// The values of password keys in a connection string of key=value pairs, read as libpq reads
// them: a key up to "=" or a blank, a value in single quotes or up to a blank, a backslash taking
// the character after it as it is (so no key stands inside a quoted value); the keys
// percent-decoded. Where libpq stops at a word without "=", the reading goes on, and such words
// after a password's value are the rest of a password with a blank, which libpq quotes.
void KeywordPasswords(const std::string& text, std::vector<Span>* spans) {
    const size_t n = text.size();
    bool after_password = false;
    for (size_t cp = 0; cp < n;) {
        if (IsSpace(text[cp])) {
            ++cp;
            continue;
        }
        const size_t key = cp;
        while (cp < n && text[cp] != '=' && !IsSpace(text[cp])) ++cp;
        const size_t key_end = cp;
        while (cp < n && IsSpace(text[cp])) ++cp;
        if (cp == n || text[cp] != '=') {
            if (after_password) spans->back().end = key_end;
            continue;
        }
        for (++cp; cp < n && IsSpace(text[cp]);) ++cp;
        const size_t value = cp;
        if (cp < n && text[cp] == '\'') {
            for (++cp; cp < n && text[cp] != '\''; ++cp) {
                if (text[cp] == '\\') ++cp;
            }
            ++cp;
        } else {
            for (; cp < n && !IsSpace(text[cp]); ++cp) {
                if (text[cp] == '\\') ++cp;
            }
        }
        cp = std::min(cp, n);
        after_password = IsPasswordKey(PercentDecoded(std::string_view(text).substr(key, key_end - key)).text);
        if (after_password) spans->push_back({value, cp});
    }
}

bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '%';
}

// Whether word stands in text as a word of its own, not as part of a longer one (the password
// "1" is no part of the host "127.0.0.1", "test" none of the user "test2").
bool HoldsWord(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != npos; at = text.find(word, at + 1)) {
        const size_t after = at + word.size();
        if ((at == 0 || !IsWordCharacter(text[at - 1])) && (after == text.size() || !IsWordCharacter(text[after]))) {
            return true;
        }
    }
    return false;
}

// A connection string or URI given as the database name, with where it holds passwords.
class Conninfo {
public:
    Conninfo(const std::string& text, const std::vector<std::string>& passwords)
        : raw_(text), decoded_(PercentDecoded(text)) {
        if (IsConnectionUri(text)) {
            UriUserPassword(text, &spans_);
            UriKeyedPasswords(text, &spans_);
        } else {
            KeywordPasswords(text, &spans_);
        }
        for (const std::string& password : passwords) {
            if (!password.empty()) passwords_.push_back(password);
        }
    }

    // Whether libpq may have copied quoted from this text (as written or percent-decoded), and it
    // holds a password there, or one given on its own as a word. libpq rebuilds lists, joining
    // their items with ",": each piece between those is looked for apart. The server's words may
    // quote a user or database named in the text, never a password given on its own.
    bool HidesIn(const std::string& quoted, bool by_server) const {
        bool copied = false;
        for (size_t begin = 0; begin < quoted.size();) {
            const size_t end = std::min(quoted.find(',', begin), quoted.size());
            const std::string piece = quoted.substr(begin, end - begin);
            begin = end + 1;
            if (piece.empty()) continue;
            for (size_t at = raw_.find(piece); at != npos; at = raw_.find(piece, at + 1)) {
                copied = true;
                if (HoldsPassword(at, at + piece.size())) return true;
            }
            for (size_t at = decoded_.text.find(piece); at != npos; at = decoded_.text.find(piece, at + 1)) {
                copied = true;
                if (HoldsPassword(decoded_.written_at[at], decoded_.written_at[at + piece.size()])) return true;
            }
        }
        return copied && !by_server && std::any_of(passwords_.begin(), passwords_.end(),
                                     [&](const std::string& password) { return HoldsWord(quoted, password); });
    }

private:
    bool HoldsPassword(size_t begin, size_t end) const {
        return std::any_of(spans_.begin(), spans_.end(),
                           [&](const Span& span) { return begin < span.end && span.begin < end; });
    }

    std::string raw_;
    Decoded decoded_;
    std::vector<Span> spans_;
    std::vector<std::string> passwords_;
};

// Where the server's words stand in a message: from the severity libpq writes before them to the
// end of the line, and the lines of their details.
std::vector<bool> ServersWords(const std::string& message) {
    std::vector<bool> by_server(message.size(), false);
    for (size_t line = 0; line < message.size();) {
        const size_t end = std::min(message.find('\n', line), message.size());
        const std::string_view text = std::string_view(message).substr(line, end - line);
        size_t from = npos;
        for (const char* severity : {"FATAL:  ", "ERROR:  ", "PANIC:  "}) from = std::min(from, text.find(severity));
        for (const char* detail : {"DETAIL:  ", "HINT:  ", "CONTEXT:  "}) {
            if (text.rfind(detail, 0) == 0) from = 0;
        }
        if (from != npos) std::fill(by_server.begin() + line + from, by_server.begin() + end, true);
        line = end + 1;
    }
    return by_server;
}

// Whether libpq reads the connection string, as the connect does, and finds no password in it.
bool ReadsNoPassword(const std::string& conninfo) {
    const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), nullptr), PQconninfoFree);
    if (!options) return false;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (IsPasswordKey(option->keyword) && option->val != nullptr && *option->val != '\0') return false;
    }
    return true;
}

}  // namespace

bool IsConnectionUri(const std::string& dbname) {
    return dbname.rfind("postgresql://", 0) == 0 || dbname.rfind("postgres://", 0) == 0;
}

bool IsConnectionString(const std::string& dbname) {
    return dbname.find('=') != std::string::npos || IsConnectionUri(dbname);
}

std::string HideConnectSecrets(std::string message, const std::string& dbname,
                               const std::vector<std::string>& passwords) {
    if (!IsConnectionString(dbname)) return message;
    const bool given = std::any_of(passwords.begin(), passwords.end(),
                                   [](const std::string& password) { return !password.empty(); });
    // key=value pairs that libpq reads without a password, none given besides: the message holds
    // none. (A URI that libpq reads may still hold one with a raw "/" that it took for hosts and
    // ports, as the plain reading below sees.)
    if (!given && !IsConnectionUri(dbname) && ReadsNoPassword(dbname)) return message;
    const Conninfo conninfo(dbname, passwords);
    const std::vector<bool> by_server = ServersWords(message);
    std::vector<size_t> quotes;
    for (size_t at = message.find('"'); at != npos; at = message.find('"', at + 1)) quotes.push_back(at);
    // Each quoted text whole, the longest first: a quoted URI may hold quotes of its own.
    std::string hidden;
    size_t copied = 0;
    for (size_t open = 0; open + 1 < quotes.size(); ++open) {
        for (size_t close = quotes.size() - 1; close > open; --close) {
            const size_t begin = quotes[open] + 1;
            const std::string quoted = message.substr(begin, quotes[close] - begin);
            if (quoted.empty() || !conninfo.HidesIn(quoted, by_server[quotes[open]])) continue;
            hidden.append(message, copied, begin - copied).append(kHidden);
            copied = quotes[close];
            open = close;
            break;
        }
    }
    return hidden.append(message, copied, npos);
}
