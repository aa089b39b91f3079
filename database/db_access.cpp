#include "database/db_access.h"

std::shared_ptr<DBAccess> DBAccess::CreatePostgreSQL(const std::string& host, const std::string& port,
                                                     const std::string& user, const std::string& password,
                                                     const std::string& dbname, quillet::Logger& logger,
                                                     std::string* err) {
    auto handle = std::make_shared<DBAccess>();
    handle->pg = std::make_unique<PgConnection>(logger);
    if (!handle->pg->Connect(host, port, user, password, dbname, err)) return nullptr;
    return handle;
}

std::shared_ptr<DBAccess> DBAccess::CreateSQLite(const std::string& path, quillet::Logger& logger,
                                                 std::string* err) {
    auto handle = std::make_shared<DBAccess>();
    handle->sqlite = std::make_unique<SqliteConnection>(logger);
    if (!handle->sqlite->Open(path, err)) return nullptr;
    return handle;
}

bool DBAccess::BeginTransaction(std::string* err) {
    if (pg) return pg->BeginTransaction(err);
    SqliteConnection& s = *sqlite;
    char* raw = nullptr;
    const int rc = sqlite3_exec(s.db.get(), "BEGIN TRANSACTION;", nullptr, nullptr, &raw);
    SqliteErrMsg errmsg(raw);
    if (errmsg) s.logger.LogField("msg", *errmsg);
    s.logger.LogInfo("begin transaction block");
    if (rc == SQLITE_OK) {
        s.failed = false;
        return true;
    }
    if (err) *err = errmsg ? errmsg.get() : "";
    return false;
}

bool DBAccess::EndTransaction(std::string* err) {
    if (pg) return pg->EndTransaction(err);
    SqliteConnection& s = *sqlite;
    const std::string sql = s.failed ? "ROLLBACK;" : "END TRANSACTION;";
    char* raw = nullptr;
    const int rc = sqlite3_exec(s.db.get(), sql.c_str(), nullptr, nullptr, &raw);
    SqliteErrMsg errmsg(raw);
    s.logger.LogField("sql", sql);
    if (errmsg) s.logger.LogField("msg", *errmsg);
    s.logger.LogInfo("transaction block finished");
    if (rc != SQLITE_OK) {
        if (err) *err = errmsg ? errmsg.get() : "";
        // A commit refused for a lock leaves the block open: later statements "outside any
        // block" would only join it and be lost with the handle. Roll it back so the handle is
        // in autocommit again; the end still reports the commit's failure.
        if (sqlite3_get_autocommit(s.db.get()) == 0) {
            const char* rollback = "ROLLBACK;";
            raw = nullptr;
            sqlite3_exec(s.db.get(), rollback, nullptr, nullptr, &raw);
            SqliteErrMsg rollback_msg(raw);
            s.logger.LogField("sql", rollback);
            if (rollback_msg) s.logger.LogField("msg", *rollback_msg);
            s.logger.LogInfo("transaction block finished");
        }
        return false;
    }
    return !s.failed;
}
