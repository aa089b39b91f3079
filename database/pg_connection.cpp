#include "database/pg_connection.h"

#include <cstdlib>
#include <cstring>
#include <memory>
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

using ConninfoList = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// The value of key in a list of libpq's connection options; null when it has none.
const char* ValueOf(const ConninfoList& list, const char* key) {
    for (const PQconninfoOption* option = list.get(); option != nullptr && option->keyword != nullptr; ++option) {
        if (std::strcmp(option->keyword, key) == 0) {
            return option->val != nullptr && *option->val != '\0' ? option->val : nullptr;
        }
    }
    return nullptr;
}

// Whether libpq reads a database name as a connection string: it holds "=" or is a URI.
bool IsConnectionString(const std::string& dbname) {
    return dbname.find('=') != std::string::npos || dbname.rfind("postgresql://", 0) == 0 ||
           dbname.rfind("postgres://", 0) == 0;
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
    if (const char* options = ValueOf(given, "options")) {
        inherited.options = options;
    } else if (own_service) {
        inherited.options_known = false;
    } else if (const char* options = ValueOf(defaults, "options")) {
        inherited.options = options;
    }
    const char* env_timeout = std::getenv("PGCONNECT_TIMEOUT");
    inherited.has_timeout = ValueOf(given, "connect_timeout") != nullptr ||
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

// libpq's notice processor would print server notices to stderr, past the log.
void LogNotice(void* arg, const PGresult* res) {
    std::string text = PQresultErrorMessage(res);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<PgConnection*>(arg)->logger.LogWarning(text);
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
    if (!inherited.has_timeout) {
        keys.push_back("connect_timeout");
        values.push_back("10");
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
        const char* date_style = PQparameterStatus(conn.get(), "DateStyle");
        const char* pinning = !inherited.options_known ? kPinningStatement
                              : date_style == nullptr || std::strcmp(date_style, kPinnedDateStyle) != 0
                                  ? kPinDateStyleStatement
                                  : nullptr;
        if (pinning != nullptr) {
            PgResult res(PQexec(conn.get(), pinning));
            if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
                msg = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn.get());
                conn.reset();
            }
        }
    }
    logger.LogField("msg", msg).LogInfo("db connection");
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) {
        conn.reset();
        RunErrorCallbacks(msg);
        if (err) *err = msg;
        return false;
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

bool PgConnection::FailUnsent(const std::string& message, std::string* err) {
    ReportFailure(message, err);
    failed = true;
    return false;
}
