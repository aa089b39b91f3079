/*
 * Builds a shared DBAccess handle that is backed by either a PostgreSQL or an SQLite connection.
 * Each factory fills only its own member, opens the connection, and returns the handle only when
 * opening succeeds.
 */
#include "database/db_access.h"

std::shared_ptr<DBAccess> DBAccess::CreatePostgreSQL(const std::string& host, const std::string& port,
                                                     const std::string& user, const std::string& password,
                                                     const std::string& dbname, quillet::Logger& logger,
                                                     std::string* err) {
    auto handle = std::make_shared<DBAccess>();
    handle->pg = std::make_unique<PgConnection>(logger);
    // On a failed connect the handle is dropped along with its connection, and the caller gets
    // null. err goes to Connect unchanged.
    if (!handle->pg->Connect(host, port, user, password, dbname, err)) return nullptr;
    return handle;
}

std::shared_ptr<DBAccess> DBAccess::CreateSQLite(const std::string& path, quillet::Logger& logger,
                                                 std::string* err) {
    auto handle = std::make_shared<DBAccess>();
    handle->sqlite = std::make_unique<SqliteConnection>(logger);
    // As above: a failed open returns null and releases the handle.
    if (!handle->sqlite->Open(path, err)) return nullptr;
    return handle;
}
