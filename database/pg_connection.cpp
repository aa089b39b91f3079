#include "database/pg_connection.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

PgConnection::PgConnection(quillet::Logger& caller_logger)
    : logger((caller_logger.LogField("c2", "db_postgres"), caller_logger.Clone())) {}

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

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// libpq sends PGDATESTYLE as a setting of its own after the connection's options, where it would
// override the pinned date style. The layer runs on one thread, so the variable is hidden for the
// duration of the connect and put back afterwards.
class HiddenEnv {
public:
    explicit HiddenEnv(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
            had_ = true;
            unsetenv(name);
        }
    }
    ~HiddenEnv() {
        if (had_) setenv(name_, saved_.c_str(), 1);
    }
    HiddenEnv(const HiddenEnv&) = delete;
    HiddenEnv& operator=(const HiddenEnv&) = delete;

private:
    const char* name_;
    std::string saved_;
    bool had_ = false;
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
    // The readers rely on ISO dates, float output that reads back exactly and UTF-8 texts, so
    // these are pinned as options of the connection, after any the environment gives (the later
    // setting wins), whatever the role, the database or the server configuration say.
    std::string options;
    if (const char* given = Env("PGOPTIONS")) options = std::string(given) + " ";
    options += "-c DateStyle=ISO,MDY -c extra_float_digits=3";
    std::vector<const char*> keys = {"host", "port", "dbname", "user", "password", "options", "client_encoding"};
    std::vector<const char*> values = {host.c_str(), port.c_str(), dbname.c_str(), user.c_str(),
                                       password.c_str(), options.c_str(), "UTF8"};
    // A server that accepts connections but never answers must not hang the caller.
    if (Env("PGCONNECT_TIMEOUT") == nullptr) {
        keys.push_back("connect_timeout");
        values.push_back("10");
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    {
        HiddenEnv datestyle("PGDATESTYLE");
        conn.reset(PQconnectdbParams(keys.data(), values.data(), 0));
    }
    std::string msg = conn ? PQerrorMessage(conn.get()) : "out of memory";
    logger.LogField("msg", msg).LogInfo("db connection");
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) {
        conn.reset();
        RunErrorCallbacks(msg);
        if (err) *err = msg;
        return false;
    }
    PQsetNoticeReceiver(conn.get(), LogNotice, this);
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
