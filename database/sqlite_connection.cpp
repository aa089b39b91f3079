#include "database/db_access.h"

SqliteConnection::SqliteConnection(quillet::Logger& caller_logger)
    : logger((caller_logger.LogField("c2", "db_sqlite"), caller_logger.Clone())) {
    // Accepted only before SQLite initialises, that is before the process's first opening;
    // later calls are refused and the first registration stays in force.
    sqlite3_config(SQLITE_CONFIG_LOG, SqliteErrorLog, nullptr);
}

bool SqliteConnection::Open(const std::string& path, std::string* err) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(path.c_str(), &raw);
    db.reset(raw);
    std::string msg = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    logger.LogField("msg", msg).LogInfo("open db file");
    if (rc != SQLITE_OK) {
        if (err) *err = msg;
        return false;
    }
    return true;
}

bool SqliteConnection::Exec(const std::string& sql, RowCallback callback, void* arg, std::string* err) {
    char* raw = nullptr;
    const int rc = sqlite3_exec(db.get(), sql.c_str(), callback, arg, &raw);
    SqliteErrMsg errmsg(raw);
    logger.LogField("sql", sql);
    if (errmsg) logger.LogField("msg", *errmsg);
    logger.LogInfo("execute sql");
    if (rc == SQLITE_OK) return true;
    if (err) *err = errmsg ? errmsg.get() : "";
    failed = true;
    return false;
}

bool SqliteConnection::Exec(const std::string& sql, std::string* err) {
    return Exec(sql, nullptr, nullptr, err);
}

bool SqliteConnection::FailUnsent(const std::string& message, std::string* err) {
    if (err) *err = message;
    failed = true;
    return false;
}
