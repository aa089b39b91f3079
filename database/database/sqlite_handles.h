// Owners of SQLite's handles, so that no path leaks one.
#pragma once

#include <sqlite3.h>

#include <memory>

// Each deleter releases its pointer with SQLite's matching routine: the connection is closed, the
// prepared statement finalized and the message buffer freed through sqlite3_free.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
struct SqliteMemFreer {
    void operator()(char* p) const { sqlite3_free(p); }
};

using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;
using SqliteErrMsg = std::unique_ptr<char, SqliteMemFreer>;
