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
#include "database/connect_secrets.h"

void LogRows::SizeForRest(const PGresult* res, int row, std::string& log) {
    const int rows = PQntuples(res), fields = PQnfields(res);
    size_t rest = 0;
    for (int r = row; r < rows; ++r) {
        for (int c = 0; c < fields; ++c) rest += static_cast<size_t>(PQgetlength(res, r, c)) + 2;
        rest += 3;
    }
    log.reserve(log.size() + rest);
    sized = true;
}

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
// Added to the message of a statement whose connection was lost after it went out: the server
// may have run it (a row stored, a COMMIT committed), so running it again may do it twice.
constexpr char kOutcomeUnknown[] =
    "the connection was lost after the statement was sent: whether it took effect is unknown\n";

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

// The connect timeout as libpq's blocking connect reads it: seconds, none (0) where libpq waits
// without a limit, at least two seconds (libpq takes 1 as 2). A value libpq refuses gives false
// with the words libpq adds to the connection's message.
bool ConnectTimeoutOf(PGconn* conn, int* seconds, std::string* refusal) {
    *seconds = 0;
    ConninfoList used(PQconninfo(conn), PQconninfoFree);
    const char* text = ValueOf(used, "connect_timeout", true);
    if (text == nullptr) return true;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end == text || errno != 0 || value != static_cast<int>(value) || *end != '\0') {
        *refusal = std::string("invalid integer value \"") + text + "\" for connection option \"connect_timeout\"\n";
        return false;
    }
    *seconds = value <= 0 ? 0 : std::max(2, static_cast<int>(value));
    return true;
}

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The deadline `seconds` from now; none for 0, libpq's "no limit".
Deadline DeadlineIn(int seconds) {
    if (seconds <= 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

enum class Wait { kReady, kTimedOut, kFailed };

// Waits until the connection's socket is ready for `events` or the deadline has passed.
Wait WaitForSocket(PGconn* conn, short events, const Deadline& deadline) {
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Wait::kTimedOut;
            timeout_ms = static_cast<int>(std::min<long long>(left.count(), 60'000));
        }
        pollfd socket{PQsocket(conn), events, 0};
        const int ready = poll(&socket, 1, timeout_ms);
        if (ready > 0) return Wait::kReady;
        if (ready < 0 && errno != EINTR) return Wait::kFailed;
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
        if (WaitForSocket(conn, POLLOUT, deadline) != Wait::kReady) return *timed_out = true, std::string();
    }
    if (flushed < 0) return failure(nullptr);
    for (;;) {
        while (PQisBusy(conn)) {
            if (WaitForSocket(conn, POLLIN, deadline) != Wait::kReady) return *timed_out = true, std::string();
            if (PQconsumeInput(conn) == 0) return failure(nullptr);
        }
        PgResult res(PQgetResult(conn));
        if (!res) return std::string();
        // Only the statements' completions may come. Anything else ends the connect at once: a
        // COPY the server started gives a new result at every call and never the end of them.
        if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return failure(PQresultErrorMessage(res.get()));
        // Completions that keep coming from the buffer would not wait on the socket.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return *timed_out = true, std::string();
    }
}

// libpq's notice processor would print server notices to stderr, past the log.
void LogNotice(void* arg, const PGresult* res) {
    std::string text = PQresultErrorMessage(res);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<PgConnection*>(arg)->logger.LogWarning(text);
}

// A comma-separated list of a connection option, split as libpq splits it; none for an empty text.
std::vector<std::string> CommaList(const char* text) {
    std::vector<std::string> items;
    if (text == nullptr || *text == '\0') return items;
    for (std::string_view rest(text);;) {
        const size_t comma = rest.find(',');
        items.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) return items;
        rest.remove_prefix(comma + 1);
    }
}

// The host entries of a connection, which libpq tries in order, each with all its addresses.
class HostEntries {
public:
    explicit HostEntries(PGconn* conn) {
        ConninfoList used(PQconninfo(conn), PQconninfoFree);
        hosts_ = CommaList(ValueOf(used, "host", true));
        addresses_ = CommaList(ValueOf(used, "hostaddr", true));
        ports_ = CommaList(ValueOf(used, "port", true));
        count_ = !addresses_.empty() ? addresses_.size() : std::max<size_t>(hosts_.size(), 1);
    }

    // The first entry after `after` (npos: from the first) that names the host and port libpq
    // reports; an empty text names any.
    size_t Find(size_t after, const char* host, const char* port) const {
        const auto names = [](const std::string& text, const char* reported) {
            return text.empty() || (reported != nullptr && text == reported);
        };
        for (size_t i = after == npos ? 0 : after + 1; i < count_; ++i) {
            const std::string& name = i < hosts_.size() && !hosts_[i].empty() ? hosts_[i] : Item(addresses_, i);
            if (names(name, host) && names(ports_.size() == 1 ? ports_[0] : Item(ports_, i), port)) return i;
        }
        return after == npos ? 0 : after + 1;
    }

    // Every option conn was made with, as a connection string, with the lists of one item per
    // entry cut to the entries after `entry`, into `conninfo`; false when it is the last. Empty
    // values stand as given: libpq reads an empty entry of a list as its default (the local
    // socket for a host), but skips an empty option it is handed on its own, which would leave the
    // whole list in force.
    bool Rest(PGconn* conn, size_t entry, std::string* conninfo) const {
        if (entry == npos || entry + 1 >= count_) return false;
        ConninfoList used(PQconninfo(conn), PQconninfoFree);
        conninfo->clear();
        for (const PQconninfoOption* option = used.get(); option != nullptr && option->keyword != nullptr; ++option) {
            if (option->val == nullptr) continue;
            const std::string_view key = option->keyword;
            const std::vector<std::string>* items = key == "host"       ? &hosts_
                                                    : key == "hostaddr" ? &addresses_
                                                    : key == "port"     ? &ports_
                                                                        : nullptr;
            std::string value;
            if (items != nullptr && items->size() == count_) {
                for (size_t i = entry + 1; i < count_; ++i) {
                    if (i > entry + 1) value += ',';
                    value += (*items)[i];
                }
            } else {
                value = option->val;
            }
            // In single quotes, with quotes and backslashes escaped.
            if (!conninfo->empty()) *conninfo += ' ';
            conninfo->append(key);
            *conninfo += "='";
            for (const char c : value) {
                if (c == '\'' || c == '\\') *conninfo += '\\';
                *conninfo += c;
            }
            *conninfo += '\'';
        }
        return true;
    }

private:
    static constexpr size_t npos = std::string::npos;

    static const std::string& Item(const std::vector<std::string>& items, size_t i) {
        static const std::string kNone;
        return i < items.size() ? items[i] : kNone;
    }

    std::vector<std::string> hosts_, addresses_, ports_;
    size_t count_ = 1;
};

// A connect made as libpq's blocking connect makes it, started apart so that the notice
// receiver is in place before the server says anything: each host, and each address libpq moves
// on to, gets the connect timeout afresh, and a host that times out gives way to the next entry
// of the list. libpq's public calls cannot move on within one connection, so the later entries
// get a connection of their own, with the options of the first and the lists cut (further
// addresses of a host name that timed out are not tried). The message is libpq's, the given-up
// hosts' first.
struct LibpqConnect {
    PgConnHandle conn;
    std::string msg;
    int timeout = 0;  // seconds, 0 for none
};

LibpqConnect ConnectAsLibpq(std::vector<const char*> keys, std::vector<const char*> values,
                            PQnoticeReceiver receiver, void* receiver_arg) {
    LibpqConnect out;
    std::string given_up;
    std::string rest;  // the connection string of the entries not yet tried
    for (;;) {
        keys.push_back(nullptr);
        values.push_back(nullptr);
        out.conn.reset(PQconnectStartParams(keys.data(), values.data(), 1));
        keys.pop_back();
        values.pop_back();
        PGconn* conn = out.conn.get();
        if (conn == nullptr) {
            out.msg = given_up + "out of memory\n";
            return out;
        }
        PQsetNoticeReceiver(conn, receiver, receiver_arg);
        std::string refusal;
        if (PQstatus(conn) == CONNECTION_BAD || !ConnectTimeoutOf(conn, &out.timeout, &refusal)) {
            out.msg = given_up + PQerrorMessage(conn) + refusal;
            out.conn.reset();
            return out;
        }
        const HostEntries entries(conn);
        size_t entry = std::string::npos;
        const char *host = nullptr, *port = nullptr;
        std::string address;
        Deadline deadline;
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        Wait wait = Wait::kReady;
        int wait_errno = 0;
        while (state == PGRES_POLLING_READING || state == PGRES_POLLING_WRITING) {
            const char* address_now = PQhostaddr(conn) != nullptr ? PQhostaddr(conn) : "";
            if (PQhost(conn) != host || PQport(conn) != port || address != address_now) {
                // libpq's copies of the entries' texts lie apart, also where the texts are alike.
                if (PQhost(conn) != host || PQport(conn) != port) entry = entries.Find(entry, PQhost(conn), PQport(conn));
                host = PQhost(conn);
                port = PQport(conn);
                address = address_now;
                deadline = DeadlineIn(out.timeout);
            }
            wait = WaitForSocket(conn, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
            wait_errno = errno;
            if (wait != Wait::kReady) break;
            state = PQconnectPoll(conn);
        }
        if (state == PGRES_POLLING_OK) {
            out.msg = PQerrorMessage(conn);
            return out;
        }
        out.msg = given_up + PQerrorMessage(conn);
        if (wait == Wait::kFailed) out.msg += std::string("poll() failed: ") + std::strerror(wait_errno) + "\n";
        if (wait != Wait::kTimedOut || (out.msg += "timeout expired\n", !entries.Rest(conn, entry, &rest))) {
            out.conn.reset();
            return out;
        }
        given_up = out.msg;
        keys = {"dbname"};
        values = {rest.c_str()};
    }
}

}  // namespace

bool PgConnection::Connect(const std::string& host, const std::string& port, const std::string& user,
                           const std::string& password, const std::string& dbname, std::string* err) {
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
    // Notices of the connect go to the log as every later one does.
    LibpqConnect connected = ConnectAsLibpq(std::move(keys), std::move(values), LogNotice, this);
    conn = std::move(connected.conn);
    std::string msg = std::move(connected.msg);
    if (conn) {
        // libpq sends PGDATESTYLE after the options, where it wins over the pinned date style,
        // and options the layer could not see went without the pins. The session is set
        // straight, only where needed: no statement record, the failed-statement flag untouched.
        // The statement gets the connect timeout afresh from the moment libpq connected (a
        // connect that waited on hosts before leaves it as much time as on its own), and the
        // server's word is checked afterwards.
        const char* pinning = !inherited.options_known         ? kPinningStatement
                              : !StyleOffPin(conn.get()).empty() ? kPinDateStyleStatement
                                                                 : nullptr;
        if (pinning != nullptr) {
            const Deadline deadline = DeadlineIn(connected.timeout);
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
    // libpq quotes the connection string it cannot read, and a password with it.
    const char* pgpassword = std::getenv("PGPASSWORD");
    msg = HideConnectSecrets(std::move(msg), dbname, {password, pgpassword != nullptr ? pgpassword : ""});
    logger.LogField("msg", msg).LogInfo("db connection");
    if (!conn) {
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

void PgConnection::RequireWritingEncoding() {
    // libpq follows the encoding the server reports; the walk of Repin over the reported styles
    // is left for a session that has moved off it.
    static const int utf8 = pg_char_to_encoding("UTF8");
    if (PQclientEncoding(conn.get()) == utf8) return;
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
                       const char (&event)[N], FailureMarksBlock marks, PgResult& res, std::string* err) {
    res.reset(PQexec(conn.get(), sql.c_str()));
    // Without a result (no connection, no memory) the statement never went out, and libpq's
    // message says why.
    std::string msg = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn.get());
    logger.LogField("sql", logged).LogField("msg", msg).LogInfo(event);
    if (PQresultStatus(res.get()) == expected) return true;
    // libpq's whole message, as psql shows it: on a lost connection the result holds only libpq's
    // own words, the connection's message the server's last ones before them ("FATAL: terminating
    // connection due to administrator command").
    if (const char* whole = PQerrorMessage(conn.get()); *whole != '\0') msg = whole;
    if (res && PQstatus(conn.get()) == CONNECTION_BAD) msg += kOutcomeUnknown;
    ReportFailure(std::move(msg), err);
    if (marks == FailureMarksBlock::kYes) failed = true;
    return false;
}

// Every statement sets the flag when it fails; the block statements never do.
bool PgConnection::Exec(const std::string& sql, std::string* err) {
    PgResult res;
    return Run(sql, sql, PGRES_COMMAND_OK, "postgresql", FailureMarksBlock::kYes, res, err);
}

bool PgConnection::Query(const std::string& sql, PgResult* out, std::string* err) {
    return Run(sql, sql, PGRES_TUPLES_OK, "postgresql", FailureMarksBlock::kYes, *out, err);
}

bool PgConnection::BeginTransaction(std::string* err) {
    PgResult res;
    // The record names the block, not the keyword sent.
    if (!Run("BEGIN", "BEGIN TRANSACTION", PGRES_COMMAND_OK, "begin transaction block", FailureMarksBlock::kNo, res,
             err)) {
        return false;
    }
    failed = false;
    return true;
}

bool PgConnection::EndTransaction(std::string* err) {
    const std::string sql = failed ? "ROLLBACK" : "COMMIT";
    PgResult res;
    return Run(sql, sql, PGRES_COMMAND_OK, "transaction block finished", FailureMarksBlock::kNo, res, err) &&
           !failed;
}

bool PgConnection::FailUnsent(const std::string& message, std::string* err) { return Fail(message, err); }
