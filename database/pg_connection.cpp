#include "database/pg_connection.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "database/backend_logger.h"
#include "database/connect_secrets.h"
#include "pg_connect.h"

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

// Added to the message of a statement whose connection was lost after it went out: the server
// may have run it (a row stored, a COMMIT committed), so running it again may do it twice.
constexpr char kOutcomeUnknown[] =
    "the connection was lost after the statement was sent: whether it took effect is unknown\n";

// libpq's notice processor would print server notices to stderr, past the log.
void LogNotice(void* arg, const PGresult* res) {
    std::string text = PQresultErrorMessage(res);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<PgConnection*>(arg)->logger.LogWarning(text);
}

}  // namespace

bool PgConnection::Connect(const std::string& host, const std::string& port, const std::string& user,
                           const std::string& password, const std::string& dbname, std::string* err) {
    // Notices of the connect go to the log as every later one does.
    PgConnected connected = ConnectPinned({host, port, user, password, dbname}, LogNotice, this);
    conn = std::move(connected.conn);
    // libpq quotes the connection string it cannot read, and a password with it.
    const char* pgpassword = std::getenv("PGPASSWORD");
    const std::string msg =
        HideConnectSecrets(std::move(connected.msg), dbname, {password, pgpassword != nullptr ? pgpassword : ""});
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
    static const int utf8 = pg_char_to_encoding(kPinnedEncoding);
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
