#include "database/db_access.h"

#include <utility>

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

bool PgConnection::Connect(const std::string& host, const std::string& port, const std::string& user,
                           const std::string& password, const std::string& dbname, std::string* err) {
    conn.reset(PQsetdbLogin(host.c_str(), port.c_str(), nullptr, nullptr, dbname.c_str(), user.c_str(),
                            password.c_str()));
    std::string msg = conn ? PQerrorMessage(conn.get()) : "out of memory";
    logger.LogField("msg", msg).LogInfo("db connection");
    if (!conn || PQstatus(conn.get()) == CONNECTION_BAD) {
        conn.reset();
        RunErrorCallbacks(msg);
        if (err) *err = msg;
        return false;
    }
    return true;
}

bool PgConnection::Exec(const std::string& sql, std::string* err) {
    PgResult res(PQexec(conn.get(), sql.c_str()));
    std::string msg = PQresultErrorMessage(res.get());
    logger.LogField("sql", sql).LogField("msg", msg).LogInfo("postgresql");
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK) return true;
    ReportFailure(std::move(msg), err);
    failed = true;
    return false;
}

bool PgConnection::Query(const std::string& sql, PgResult* out, std::string* err) {
    out->reset(PQexec(conn.get(), sql.c_str()));
    std::string msg = PQresultErrorMessage(out->get());
    logger.LogField("sql", sql).LogField("msg", msg).LogInfo("postgresql");
    if (PQresultStatus(out->get()) == PGRES_TUPLES_OK) return true;
    ReportFailure(std::move(msg), err);
    failed = true;
    return false;
}

bool PgConnection::BeginTransaction(std::string* err) {
    PgResult res(PQexec(conn.get(), "BEGIN"));
    std::string msg = PQresultErrorMessage(res.get());
    // The record names the block, not the keyword sent.
    logger.LogField("sql", "BEGIN TRANSACTION").LogField("msg", msg).LogInfo("begin transaction block");
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK) {
        failed = false;
        return true;
    }
    ReportFailure(std::move(msg), err);
    return false;
}

bool PgConnection::EndTransaction(std::string* err) {
    const std::string sql = failed ? "ROLLBACK" : "COMMIT";
    PgResult res(PQexec(conn.get(), sql.c_str()));
    std::string msg = PQresultErrorMessage(res.get());
    logger.LogField("sql", sql).LogField("msg", msg).LogInfo("transaction block finished");
    if (PQresultStatus(res.get()) == PGRES_COMMAND_OK) return !failed;
    ReportFailure(std::move(msg), err);
    return false;
}

bool PgConnection::FailUnsent(const std::string& message, std::string* err) {
    ReportFailure(message, err);
    failed = true;
    return false;
}
