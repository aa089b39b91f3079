#include "pg_connect.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "c_space.h"
#include "database/connect_secrets.h"

namespace {

// The date style as the server reports it while the pin holds.
constexpr char kPinnedDateStyle[] = "ISO, MDY";
// The connect timeout when nothing gives one, in seconds.
constexpr int kDefaultConnectTimeout = 10;

// The pinned styles that the server reports with every change, as it reports them while the pins
// hold.
struct ReportedPin {
    const char* name;
    const char* value;
};
constexpr ReportedPin kReportedPins[] = {{"DateStyle", kPinnedDateStyle}, {"client_encoding", kPinnedEncoding}};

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

// The keywords and values of a connect, as PQconnectStartParams takes them (without the closing
// nulls); the values point into texts that outlive the connect's start.
struct ConnectParams {
    std::vector<const char*> keys, values;

    void Add(const char* key, const char* value) {
        keys.push_back(key);
        values.push_back(value);
    }
};

// The database name first: a connection string given as the name is expanded, as PQsetdbLogin
// does, and the arguments and pins after it win over what it says. libpq skips the empty ones.
// `options` and `default_timeout` are sent only where libpq would not decide them itself.
ConnectParams ParamsOf(const PgLogin& login, const InheritedSettings& inherited, const std::string& options,
                       const std::string& default_timeout) {
    ConnectParams params;
    params.Add("dbname", login.dbname.c_str());
    params.Add("host", login.host.c_str());
    params.Add("port", login.port.c_str());
    params.Add("user", login.user.c_str());
    params.Add("password", login.password.c_str());
    params.Add("client_encoding", kPinnedEncoding);
    if (inherited.options_known) params.Add("options", options.c_str());
    if (!inherited.has_timeout) params.Add("connect_timeout", default_timeout.c_str());
    return params;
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

// Why the pinning statement failed: the given message, else the connection's; never empty, which
// would read as success.
std::string PinningFailure(PGconn* conn, const char* message = nullptr) {
    std::string why = message != nullptr ? message : "";
    if (why.empty()) why = PQerrorMessage(conn);
    return why.empty() ? std::string("the session's output styles could not be set\n") : why;
}

// Sends the statement on a non-blocking connection and flushes it until the deadline. Empty once
// it is out, else why not; `timed_out` tells a deadline that passed.
std::string SendWithin(PGconn* conn, const char* statement, const Deadline& deadline, bool* timed_out) {
    if (PQsendQuery(conn, statement) == 0) return PinningFailure(conn);
    int flushed = 0;
    while ((flushed = PQflush(conn)) == 1) {
        if (WaitForSocket(conn, POLLOUT, deadline) != Wait::kReady) return *timed_out = true, std::string();
    }
    return flushed < 0 ? PinningFailure(conn) : std::string();
}

// Reads a sent statement's results until the last or the deadline. Empty on success, else why
// not; `timed_out` tells a deadline that passed.
std::string CompletionsWithin(PGconn* conn, const Deadline& deadline, bool* timed_out) {
    for (;;) {
        while (PQisBusy(conn)) {
            if (WaitForSocket(conn, POLLIN, deadline) != Wait::kReady) return *timed_out = true, std::string();
            if (PQconsumeInput(conn) == 0) return PinningFailure(conn);
        }
        PgResult res(PQgetResult(conn));
        if (!res) return std::string();
        // Only the statements' completions may come. Anything else ends the connect at once: a
        // COPY the server started gives a new result at every call and never the end of them.
        if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return PinningFailure(conn, PQresultErrorMessage(res.get()));
        // Completions that keep coming from the buffer would not wait on the socket.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) return *timed_out = true, std::string();
    }
}

// Runs the statement without blocking, within the deadline. Empty on success, else why not;
// `timed_out` tells a deadline that passed.
std::string SendAndWait(PGconn* conn, const char* statement, const Deadline& deadline, bool* timed_out) {
    *timed_out = false;
    struct Blocking {
        PGconn* conn;
        ~Blocking() { PQsetnonblocking(conn, 0); }
    };
    if (PQsetnonblocking(conn, 1) != 0) return PinningFailure(conn);
    const Blocking blocking{conn};
    std::string failure = SendWithin(conn, statement, deadline, timed_out);
    if (!failure.empty() || *timed_out) return failure;
    return CompletionsWithin(conn, deadline, timed_out);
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

// key='value' after a blank, the value in single quotes with quotes and backslashes escaped, as
// a connection string takes it.
void AppendOption(std::string* conninfo, std::string_view key, const std::string& value) {
    if (!conninfo->empty()) *conninfo += ' ';
    conninfo->append(key);
    *conninfo += "='";
    for (const char c : value) {
        if (c == '\'' || c == '\\') *conninfo += '\\';
        *conninfo += c;
    }
    *conninfo += '\'';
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
            const std::vector<std::string>* items = ListOf(option->keyword);
            AppendOption(conninfo, option->keyword,
                         items != nullptr && items->size() == count_ ? JoinedAfter(*items, entry) : option->val);
        }
        return true;
    }

private:
    static constexpr size_t npos = std::string::npos;

    static const std::string& Item(const std::vector<std::string>& items, size_t i) {
        static const std::string kNone;
        return i < items.size() ? items[i] : kNone;
    }

    // The entries' list of an option, or null for an option of the connection as a whole.
    const std::vector<std::string>* ListOf(std::string_view key) const {
        return key == "host" ? &hosts_ : key == "hostaddr" ? &addresses_ : key == "port" ? &ports_ : nullptr;
    }

    // The items after `entry`, joined with commas.
    static std::string JoinedAfter(const std::vector<std::string>& items, size_t entry) {
        std::string joined;
        for (size_t i = entry + 1; i < items.size(); ++i) {
            if (i > entry + 1) joined += ',';
            joined += items[i];
        }
        return joined;
    }

    std::vector<std::string> hosts_, addresses_, ports_;
    size_t count_ = 1;
};

// A connection started apart from its polling, so that the notice receiver is in place before
// the server says anything; null where libpq had no memory for it.
PgConnHandle StartConnect(ConnectParams params, PQnoticeReceiver receiver, void* receiver_arg) {
    params.Add(nullptr, nullptr);
    PgConnHandle conn(PQconnectStartParams(params.keys.data(), params.values.data(), 1));
    if (conn) PQsetNoticeReceiver(conn.get(), receiver, receiver_arg);
    return conn;
}

// How the polling of one connection ended.
struct Polled {
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    Wait wait = Wait::kReady;
    int wait_errno = 0;
    size_t entry = std::string::npos;  // the host entry tried last
};

// Polls a started connection until it is made, fails, or a host's time runs out: each host, and
// each address libpq moves on to, gets `timeout` seconds afresh.
Polled PollConnect(PGconn* conn, const HostEntries& entries, int timeout) {
    Polled polled;
    const char *host = nullptr, *port = nullptr;
    std::string address;
    Deadline deadline;
    while (polled.state == PGRES_POLLING_READING || polled.state == PGRES_POLLING_WRITING) {
        const char* address_now = PQhostaddr(conn) != nullptr ? PQhostaddr(conn) : "";
        if (PQhost(conn) != host || PQport(conn) != port || address != address_now) {
            // libpq's copies of the entries' texts lie apart, also where the texts are alike.
            if (PQhost(conn) != host || PQport(conn) != port) {
                polled.entry = entries.Find(polled.entry, PQhost(conn), PQport(conn));
            }
            host = PQhost(conn);
            port = PQport(conn);
            address = address_now;
            deadline = DeadlineIn(timeout);
        }
        polled.wait = WaitForSocket(conn, polled.state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
        polled.wait_errno = errno;
        if (polled.wait != Wait::kReady) break;
        polled.state = PQconnectPoll(conn);
    }
    return polled;
}

// What the layer adds to libpq's message where the waiting ended the polling.
std::string WaitFailure(const Polled& polled) {
    switch (polled.wait) {
        case Wait::kFailed:
            return std::string("poll() failed: ") + std::strerror(polled.wait_errno) + "\n";
        case Wait::kTimedOut:
            return "timeout expired\n";
        case Wait::kReady:
            break;
    }
    return std::string();
}

// A connect made as libpq's blocking connect makes it, and the connect timeout it ran under
// (seconds, 0 for none). libpq's public calls cannot move on from a host that timed out within
// one connection, so the later entries of the host list get a connection of their own, with the
// options of the first and the lists cut (further addresses of a host name that timed out are
// not tried). The message is libpq's, the given-up hosts' first.
struct LibpqConnect {
    PgConnHandle conn;
    std::string msg;
    int timeout = 0;
};

LibpqConnect ConnectAsLibpq(ConnectParams params, PQnoticeReceiver receiver, void* receiver_arg) {
    LibpqConnect out;
    std::string given_up;
    std::string rest;  // the connection string of the entries not yet tried
    for (;;) {
        out.conn = StartConnect(std::move(params), receiver, receiver_arg);
        PGconn* conn = out.conn.get();
        if (conn == nullptr) {
            out.msg = given_up + "out of memory\n";
            return out;
        }
        std::string refusal;
        if (PQstatus(conn) == CONNECTION_BAD || !ConnectTimeoutOf(conn, &out.timeout, &refusal)) {
            out.msg = given_up + PQerrorMessage(conn) + refusal;
            out.conn.reset();
            return out;
        }
        const HostEntries entries(conn);
        const Polled polled = PollConnect(conn, entries, out.timeout);
        if (polled.state == PGRES_POLLING_OK) {
            out.msg = PQerrorMessage(conn);
            return out;
        }
        out.msg = given_up + PQerrorMessage(conn) + WaitFailure(polled);
        if (polled.wait != Wait::kTimedOut || !entries.Rest(conn, polled.entry, &rest)) {
            out.conn.reset();
            return out;
        }
        given_up = out.msg;
        params = ConnectParams();
        params.Add("dbname", rest.c_str());
    }
}

// Sets a new connection's session straight where it is off its pins, within the connect timeout
// counted afresh from the moment libpq connected (a connect that waited on hosts before leaves it
// as much time as on its own), and checks the server's word afterwards. On failure the
// connection is dropped and the message says why; on success the message is empty.
void PinSession(LibpqConnect& connected, bool options_known) {
    PGconn* conn = connected.conn.get();
    const char* pinning = !options_known                 ? kPinningStatement
                          : !StyleOffPin(conn).empty() ? kPinDateStyleStatement
                                                       : nullptr;
    if (pinning != nullptr) {
        bool timed_out = false;
        connected.msg = SendAndWait(conn, pinning, DeadlineIn(connected.timeout), &timed_out);
        if (timed_out) connected.msg = "timeout expired while the server set the session's output styles\n";
        if (!connected.msg.empty()) {
            connected.conn.reset();
            return;
        }
    }
    if (const std::string off = StyleOffPin(conn); !off.empty()) {
        connected.msg = "the server did not take the session's output styles: " + off + "\n";
        connected.conn.reset();
    }
}

}  // namespace

std::string StyleOffPin(PGconn* conn) {
    for (const ReportedPin& pin : kReportedPins) {
        const char* value = PQparameterStatus(conn, pin.name);
        if (value == nullptr || std::strcmp(value, pin.value) != 0) {
            return std::string(pin.name) + " \"" + (value != nullptr ? value : "") + "\", not \"" + pin.value + "\"";
        }
    }
    return std::string();
}

PgConnected ConnectPinned(const PgLogin& login, PQnoticeReceiver receiver, void* receiver_arg) {
    const InheritedSettings inherited = Inherited(login.dbname);
    const std::string options = WithPins(inherited.options);
    const std::string default_timeout = std::to_string(kDefaultConnectTimeout);
    LibpqConnect connected =
        ConnectAsLibpq(ParamsOf(login, inherited, options, default_timeout), receiver, receiver_arg);
    if (connected.conn) PinSession(connected, inherited.options_known);
    return {std::move(connected.conn), std::move(connected.msg)};
}
