#include "database/pg_connection.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/backend_logger.h"

PgConnection::PgConnection(quillet::Logger& caller_logger)
    : logger(BackendLogger(caller_logger, "db_postgres")) {}

void PgConnection::RunErrorCallbacks(const std::string& message) {
    for (auto& [key, callback] : error_callbacks) callback(message);
}

// Every failure after the statement's record: the callbacks, then the caller's error text. A
// missing result carries no message of its own; the connection's says why.
void PgConnection::ReportFailure(std::string message, std::string* err) {
    if (message.empty()) message = PQerrorMessage(conn.get());
    RunErrorCallbacks(message);
    if (err) *err = message;
}

bool PgConnection::Fail(std::string message, std::string* err) {
    ReportFailure(std::move(message), err);
    failed = true;
    return false;
}

namespace {

// What the readers rely on: ISO dates and float output that reads back exactly, sent as server
// options after whatever options the connection has already (the later setting wins), whatever
// the role, the database or the server configuration say. UTF-8 texts are pinned as libpq's
// client_encoding.
constexpr char kPinnedOptions[] = "-c DateStyle=ISO,MDY -c extra_float_digits=3";
// The same two settings as a statement, for a session whose options the layer cannot see.
constexpr char kPinningStatement[] = "SET DateStyle = 'ISO, MDY'; SET extra_float_digits = 3";
// The date style as the server reports it while the pin holds.
constexpr char kPinnedDateStyle[] = "ISO, MDY";
constexpr char kPinDateStyleStatement[] = "SET DateStyle = 'ISO, MDY'";
// All the pins, for a session whose styles a statement of its own changed: RESET and DISCARD
// go back to the session's defaults, which are not the pins when a statement set them.
constexpr char kRepinningStatement[] = "SET DateStyle = 'ISO, MDY'; SET extra_float_digits = 3; "
                                       "SET client_encoding = 'UTF8'";
// The connect timeout when nothing gives one, in seconds.
constexpr int kDefaultConnectTimeout = 10;

// The pinned styles that the server reports with every change, as it reports them while the pins
// hold. extra_float_digits is not reported.
struct ReportedPin {
    const char* name;
    const char* value;
};
constexpr ReportedPin kReportedPins[] = {{"DateStyle", kPinnedDateStyle}, {"client_encoding", "UTF8"}};

// The first reported style that is not its pin, as `DateStyle "SQL, DMY", not "ISO, MDY"`; empty
// while all hold.
std::string StyleOffPin(PGconn* conn) {
    for (const ReportedPin& pin : kReportedPins) {
        const char* value = PQparameterStatus(conn, pin.name);
        if (value == nullptr || std::strcmp(value, pin.value) != 0) {
            return std::string(pin.name) + " \"" + (value != nullptr ? value : "") + "\", not \"" + pin.value + "\"";
        }
    }
    return std::string();
}

using ConninfoList = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// The value of key in a list of libpq's connection options; null when it has none. An empty
// value counts as none, except where `empty_is_given` says that the list holds only what was
// written (a parsed connection string): there libpq takes an empty value as given.
const char* ValueOf(const ConninfoList& list, const char* key, bool empty_is_given = false) {
    for (const PQconninfoOption* option = list.get(); option != nullptr && option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, key) == 0) {
            return option->val != nullptr && (empty_is_given || *option->val != '\0') ? option->val : nullptr;
        }
    }
    return nullptr;
}

// Whether libpq reads a database name as a connection URI.
bool IsConnectionUri(const std::string& dbname) {
    return dbname.rfind("postgresql://", 0) == 0 || dbname.rfind("postgres://", 0) == 0;
}

// Whether libpq reads a database name as a connection string: it holds "=" or is a URI.
bool IsConnectionString(const std::string& dbname) {
    return dbname.find('=') != std::string::npos || IsConnectionUri(dbname);
}

// The options and the connect timeout that libpq itself would use: those of a connection string
// given as the database name, else those of the service and the environment (PQconndefaults
// reads both as libpq's connect does, the service first). A service that the connection string
// names itself only libpq reads: its options are kept by sending none (the pins then go to the
// session), its timeout is not seen, so one counts only from the environment.
struct InheritedSettings {
    std::string options;
    bool options_known = true;  // false: such a service decides them
    bool has_timeout = false;
};

InheritedSettings Inherited(const std::string& dbname) {
    InheritedSettings inherited;
    ConninfoList given(IsConnectionString(dbname) ? PQconninfoParse(dbname.c_str(), nullptr) : nullptr,
                       PQconninfoFree);
    const char* service = ValueOf(given, "service");
    const char* env_service = std::getenv("PGSERVICE");
    // A service of the string's own, not the environment's, whose settings only libpq reads.
    const bool own_service = service != nullptr && (env_service == nullptr || std::strcmp(service, env_service) != 0);
    ConninfoList defaults(PQconndefaults(), PQconninfoFree);
    if (const char* options = ValueOf(given, "options", true)) {
        inherited.options = options;
    } else if (own_service) {
        inherited.options_known = false;
    } else if (const char* options = ValueOf(defaults, "options")) {
        inherited.options = options;
    }
    const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
    // An empty timeout that is given is libpq's to refuse, as libpq alone does.
    inherited.has_timeout = ValueOf(given, "connect_timeout", true) != nullptr ||
                            (own_service ? env_timeout != nullptr && *env_timeout != '\0'
                                         : ValueOf(defaults, "connect_timeout") != nullptr);
    return inherited;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// One argument of an options text as the server splits it: at white space that no backslash
// escapes, a backslash escaping the character after it.
struct OptionArgument {
    std::string value;
    size_t begin = 0, end = 0;  // where it stands in the text
};

std::vector<OptionArgument> SplitOptions(const std::string& text, bool* ends_in_escape) {
    std::vector<OptionArgument> arguments;
    bool escaped = false;
    for (size_t i = 0; i < text.size();) {
        if (IsSpace(text[i])) {
            ++i;
            continue;
        }
        OptionArgument argument;
        argument.begin = i;
        escaped = false;
        for (; i < text.size() && (escaped || !IsSpace(text[i])); ++i) {
            if (!escaped && text[i] == '\\') {
                escaped = true;
            } else {
                escaped = false;
                argument.value += text[i];
            }
        }
        argument.end = i;
        arguments.push_back(std::move(argument));
    }
    *ends_in_escape = escaped;
    return arguments;
}

// Whether the last argument is the "--" at which the server stops reading options, and not the
// value of an option before it. The letters are the server's options that take a value.
bool EndsWithEndOfOptions(const std::vector<OptionArgument>& arguments) {
    constexpr std::string_view kTakesValue = "BCDNSWcdfhkprtv-";
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i].value;
        if (a == "--") return i + 1 == arguments.size();
        if (a.size() < 2 || a[0] != '-') continue;  // not an option
        for (size_t j = 1; j < a.size(); ++j) {
            if (kTakesValue.find(a[j]) == std::string_view::npos) continue;
            if (j + 1 == a.size()) ++i;  // the value is the next argument
            break;
        }
    }
    return false;
}

// The options text with the pins after it as arguments of their own. A final "--" would end the
// options before them, a final backslash would escape the blank before them; at the end of the
// text neither means anything, so they are left out. A text the server refuses stays refused.
std::string WithPins(std::string options) {
    bool ends_in_escape = false;
    const std::vector<OptionArgument> arguments = SplitOptions(options, &ends_in_escape);
    if (!arguments.empty()) {
        const OptionArgument& last = arguments.back();
        if (EndsWithEndOfOptions(arguments)) {
            options.erase(last.begin, last.end - last.begin);
        } else if (ends_in_escape && !last.value.empty()) {
            options.pop_back();
        }
    }
    if (!options.empty()) options += ' ';
    return options + kPinnedOptions;
}

// The connect timeout libpq used, in seconds, read as libpq reads it; none (0) where libpq waits
// without a limit, the layer's default where no valid value is at hand.
int ConnectTimeoutOf(PGconn* conn) {
    ConninfoList used(PQconninfo(conn), PQconninfoFree);
    const char* text = ValueOf(used, "connect_timeout");
    if (text == nullptr) return kDefaultConnectTimeout;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text, &end, 10);
    while (end != nullptr && IsSpace(*end)) ++end;
    if (end == text || errno != 0 || end == nullptr || *end != '\0' || seconds > 1000000) return kDefaultConnectTimeout;
    if (seconds <= 0) return 0;
    return seconds == 1 ? 2 : static_cast<int>(seconds);  // libpq waits two seconds at least
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Waits until the connection's socket is ready for `events` or the deadline has passed; false
// on the deadline or a failed wait.
bool WaitForSocket(PGconn* conn, short events, const Deadline& deadline) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            timeout_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
        }
        pollfd socket{PQsocket(conn), events, 0};
        const int ready = poll(&socket, 1, timeout_ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Sends the statement without blocking and reads its results until the deadline. Empty on
// success, else why not; `timed_out` tells a deadline that passed.
std::string SendAndWait(PGconn* conn, const char* statement, const Deadline& deadline, bool* timed_out) {
    *timed_out = false;
    // An empty message must not read as success.
    const auto failure = [conn](const char* message) {
        std::string why = message != nullptr ? message : "";
        if (why.empty()) why = PQerrorMessage(conn);
        return why.empty() ? std::string("the session's output styles could not be set\n") : why;
    };
    struct Blocking {
        PGconn* conn;
        ~Blocking() { PQsetnonblocking(conn, 0); }
    };
    if (PQsetnonblocking(conn, 1) != 0) return failure(nullptr);
    const Blocking blocking{conn};
    if (PQsendQuery(conn, statement) == 0) return failure(nullptr);
    int flushed = 0;
    while ((flushed = PQflush(conn)) == 1) {
        if (!WaitForSocket(conn, POLLOUT, deadline)) return *timed_out = true, std::string();
    }
    if (flushed < 0) return failure(nullptr);
    std::string error;
    for (;;) {
        while (PQisBusy(conn)) {
            if (!WaitForSocket(conn, POLLIN, deadline)) return *timed_out = true, std::string();
            if (PQconsumeInput(conn) == 0) return failure(nullptr);
        }
        PgResult res(PQgetResult(conn));
        if (!res) break;
        if (PQresultStatus(res.get()) != PGRES_COMMAND_OK && error.empty()) {
            error = failure(PQresultErrorMessage(res.get()));
        }
    }
    return error;
}

// The secrets that a connect may show in its messages: the password argument, PGPASSWORD's
// value, and what a connection string or URI given as the database name holds as a password.
// libpq quotes what it cannot parse, and what it takes for another part (a host, a bare word)
// may be part of a password, so the pieces count as well as the whole.
class Secrets {
public:
    Secrets(const std::string& password, const std::string& dbname) {
        Add(password);
        if (const char* env = std::getenv("PGPASSWORD")) Add(env);
        if (IsConnectionUri(dbname)) {
            FromUri(dbname);
        } else if (dbname.find('=') != std::string::npos) {
            FromKeywordValues(dbname);
        }
    }

    // The text with every secret replaced, the longest first.
    std::string HiddenIn(std::string text) const {
        std::vector<std::string> secrets = secrets_;
        std::sort(secrets.begin(), secrets.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const std::string& secret : secrets) {
            for (size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += sizeof kHidden - 1) {
                text.replace(at, secret.size(), kHidden);
            }
        }
        return text;
    }

private:
    static constexpr char kHidden[] = "********";

    void Add(std::string secret) {
        // The mark itself is never searched for, so a secret that holds it cannot loop.
        if (!secret.empty() && secret.find(kHidden) == std::string::npos) secrets_.push_back(std::move(secret));
    }

    // A secret, the parts between the characters that may end it early for libpq, and its
    // percent-decoded form.
    void AddWithPieces(const std::string& secret, const char* separators, bool decode) {
        Add(secret);
        for (size_t begin = 0; begin <= secret.size();) {
            const size_t end = std::min(secret.find_first_of(separators, begin), secret.size());
            if (end - begin < secret.size()) Add(secret.substr(begin, end - begin));
            begin = end + 1;
        }
        if (decode) Add(PercentDecoded(secret));
    }

    static std::string PercentDecoded(const std::string& text) {
        std::string decoded;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += text[i];
            }
        }
        return decoded;
    }

    static bool IsPasswordKey(std::string_view key) {
        constexpr std::string_view kPassword = "password";  // sslpassword too
        return key.size() >= kPassword.size() && key.substr(key.size() - kPassword.size()) == kPassword;
    }

    // postgresql://user:password@host/db?password=...: the user information reaches to the last
    // "@" before the query, as a password may hold "@" or "/"; a password in the query reaches
    // to the next parameter with a "=".
    void FromUri(const std::string& uri) {
        const size_t start = uri.find("://") + 3;
        const size_t query = std::min(uri.find('?', start), uri.size());
        const size_t at = uri.rfind('@', query);
        if (at != std::string::npos && at >= start) {
            const std::string user_info = uri.substr(start, at - start);
            const size_t colon = user_info.find(':');
            if (colon != std::string::npos) AddWithPieces(user_info.substr(colon + 1), "@/:", true);
        }
        std::vector<std::string> parameters;
        for (size_t begin = query + 1; begin <= uri.size() && query < uri.size();) {
            const size_t end = std::min(uri.find('&', begin), uri.size());
            parameters.push_back(uri.substr(begin, end - begin));
            begin = end + 1;
        }
        for (size_t i = 0; i < parameters.size(); ++i) {
            const size_t equals = parameters[i].find('=');
            if (equals == std::string::npos || !IsPasswordKey(PercentDecoded(parameters[i].substr(0, equals)))) continue;
            std::string value = parameters[i].substr(equals + 1);
            for (; i + 1 < parameters.size() && parameters[i + 1].find('=') == std::string::npos; ++i) {
                value += '&' + parameters[i + 1];
            }
            AddWithPieces(value, "&", true);
        }
    }

    // key=value pairs: a password's value, quoted or not, with the bare words after it that
    // libpq refuses (they may be the rest of a password with a blank).
    void FromKeywordValues(const std::string& text) {
        size_t i = 0;
        const auto skip_space = [&] {
            while (i < text.size() && IsSpace(text[i])) ++i;
        };
        for (;;) {
            skip_space();
            if (i >= text.size()) return;
            const size_t key_begin = i;
            while (i < text.size() && !IsSpace(text[i]) && text[i] != '=') ++i;
            const std::string key = text.substr(key_begin, i - key_begin);
            skip_space();
            if (i >= text.size() || text[i] != '=') continue;  // a bare word
            ++i;
            skip_space();
            std::string value, raw;
            const size_t value_begin = i;
            if (i < text.size() && text[i] == '\'') {
                for (++i; i < text.size() && text[i] != '\''; ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) ++i;
                    value += text[i];
                }
                if (i < text.size()) ++i;
            } else {
                for (; i < text.size() && !IsSpace(text[i]); ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) ++i;
                    value += text[i];
                }
            }
            raw = text.substr(value_begin, i - value_begin);
            if (!IsPasswordKey(key)) continue;
            Add(value);
            Add(raw);
            // The bare words up to the next key=value.
            for (;;) {
                const size_t mark = i;
                skip_space();
                const size_t word_begin = i;
                while (i < text.size() && !IsSpace(text[i]) && text[i] != '=') ++i;
                size_t look = i;
                while (look < text.size() && IsSpace(text[look])) ++look;
                if (i == word_begin || (look < text.size() && text[look] == '=')) {
                    i = mark;
                    break;
                }
                Add(text.substr(word_begin, i - word_begin));
            }
        }
    }

    std::vector<std::string> secrets_;
};

// libpq's notice processor would print server notices to stderr, past the log.
void LogNotice(void* arg, const PGresult* res) {
    std::string text = PQresultErrorMessage(res);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<PgConnection*>(arg)->logger.LogWarning(text);
}

}  // namespace

bool PgConnection::Connect(const std::string& host, const std::string& port, const std::string& user,
                           const std::string& password, const std::string& dbname, std::string* err) {
    const auto started = std::chrono::steady_clock::now();
    const InheritedSettings inherited = Inherited(dbname);
    const std::string options = WithPins(inherited.options);
    // The database name first: a connection string given as the name is expanded, as
    // PQsetdbLogin does, and the arguments and pins after it win over what it says. libpq skips
    // the empty ones.
    std::vector<const char*> keys = {"dbname", "host", "port", "user", "password", "client_encoding"};
    std::vector<const char*> values = {dbname.c_str(), host.c_str(), port.c_str(), user.c_str(), password.c_str(),
                                       "UTF8"};
    if (inherited.options_known) {
        keys.push_back("options");
        values.push_back(options.c_str());
    }
    // A server that accepts connections but never answers must not hang the caller.
    const std::string default_timeout = std::to_string(kDefaultConnectTimeout);
    if (!inherited.has_timeout) {
        keys.push_back("connect_timeout");
        values.push_back(default_timeout.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    std::string msg = conn ? PQerrorMessage(conn.get()) : "out of memory";
    if (conn && PQstatus(conn.get()) != CONNECTION_BAD) {
        PQsetNoticeReceiver(conn.get(), LogNotice, this);
        // libpq sends PGDATESTYLE after the options, where it wins over the pinned date style,
        // and options the layer could not see went without the pins. The session is set
        // straight, only where needed: no statement record, the failed-statement flag untouched.
        // The statement gets what is left of the connect timeout, and the server's word is
        // checked afterwards.
        const char* pinning = !inherited.options_known         ? kPinningStatement
                              : !StyleOffPin(conn.get()).empty() ? kPinDateStyleStatement
                                                                 : nullptr;
        if (pinning != nullptr) {
            const int timeout = ConnectTimeoutOf(conn.get());
            const Deadline deadline =
                timeout > 0 ? Deadline(started + std::chrono::seconds(timeout)) : Deadline(std::nullopt);
            bool timed_out = false;
            msg = SendAndWait(conn.get(), pinning, deadline, &timed_out);
            if (timed_out) msg = "timeout expired while the server set the session's output styles\n";
            if (!msg.empty()) conn.reset();
        }
        if (conn) {
            if (const std::string off = StyleOffPin(conn.get()); !off.empty()) {
                msg = "the server did not take the session's output styles: " + off + "\n";
                conn.reset();
            }
        }
    }
    // libpq quotes the connection string it cannot read, and the password with it.
    msg = Secrets(password, dbname).HiddenIn(std::move(msg));
    logger.LogField("msg", msg).LogInfo("db connection");
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) {
        conn.reset();
        RunErrorCallbacks(msg);
        if (err) *err = msg;
        return false;
    }
    return true;
}

std::string PgConnection::Repin() {
    if (StyleOffPin(conn.get()).empty()) return std::string();
    PgResult res(PQexec(conn.get(), kRepinningStatement));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
        std::string msg = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn.get());
        return msg.empty() ? "the session's output styles could not be set again" : msg;
    }
    if (const std::string off = StyleOffPin(conn.get()); !off.empty()) {
        return "the server did not take the session's output styles again: " + off;
    }
    return std::string();
}

bool PgConnection::HoldPins(std::string* err) {
    std::string msg = Repin();
    return msg.empty() || Fail(std::move(msg), err);
}

void PgConnection::RequirePins() {
    if (std::string msg = Repin(); !msg.empty()) throw StatementError(msg);
}

bool PgConnection::ReadsUnderPins(std::string* err) {
    if (const std::string off = StyleOffPin(conn.get()); !off.empty()) {
        return Fail("the result came with " + off + ", and is not read", err);
    }
    return true;
}

template <size_t N>
bool PgConnection::Run(const std::string& sql, const std::string& logged, ExecStatusType expected,
                       const char (&event)[N], bool sets_flag, PgResult& res, std::string* err) {
    res.reset(PQexec(conn.get(), sql.c_str()));
    std::string msg = PQresultErrorMessage(res.get());
    logger.LogField("sql", logged).LogField("msg", msg).LogInfo(event);
    if (PQresultStatus(res.get()) == expected) return true;
    ReportFailure(std::move(msg), err);
    if (sets_flag) failed = true;
    return false;
}

// Every statement sets the flag when it fails; the block statements never do.
bool PgConnection::Exec(const std::string& sql, std::string* err) {
    PgResult res;
    return Run(sql, sql, PGRES_COMMAND_OK, "postgresql", true, res, err);
}

bool PgConnection::Query(const std::string& sql, PgResult* out, std::string* err) {
    return Run(sql, sql, PGRES_TUPLES_OK, "postgresql", true, *out, err);
}

bool PgConnection::BeginTransaction(std::string* err) {
    PgResult res;
    // The record names the block, not the keyword sent.
    if (!Run("BEGIN", "BEGIN TRANSACTION", PGRES_COMMAND_OK, "begin transaction block", false, res, err)) return false;
    failed = false;
    return true;
}

bool PgConnection::EndTransaction(std::string* err) {
    const std::string sql = failed ? "ROLLBACK" : "COMMIT";
    PgResult res;
    return Run(sql, sql, PGRES_COMMAND_OK, "transaction block finished", false, res, err) && !failed;
}

bool PgConnection::FailUnsent(const std::string& message, std::string* err) { return Fail(message, err); }
