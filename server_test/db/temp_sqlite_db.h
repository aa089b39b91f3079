// A temporary SQLite database file holding the server's forty tables, removed when closed.
#pragma once

#include <memory>
#include <string>

#include "database/db_access.h"

class TempSqliteDb {
public:
    TempSqliteDb() = default;
    TempSqliteDb(std::string file_path, std::shared_ptr<DBAccess> handle)
        : path(std::move(file_path)), db(std::move(handle)) {}
    TempSqliteDb(const TempSqliteDb&) = delete;
    TempSqliteDb& operator=(const TempSqliteDb&) = delete;
    TempSqliteDb(TempSqliteDb&& other) noexcept;
    TempSqliteDb& operator=(TempSqliteDb&& other) noexcept;
    ~TempSqliteDb() { Close(); }

    // Releases the handle (closing the file when this was its last holder), then removes the file.
    void Close();
    // Removes the file at path; failures are ignored.
    void RemoveDbFile();

    std::string path;
    std::shared_ptr<DBAccess> db;
};

// "ky_testdb_<microseconds>_<random>.db3" in the system's temporary directory.
std::string MakeTempDbPath();

// A new database file with the forty server tables dropped and created again in one block;
// err receives the error of the opening, of BEGIN or of the closing statement.
TempSqliteDb CreateTempSqliteDb(quillet::Logger& logger, std::string* err);
