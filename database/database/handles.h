// Owners of the C handles of SQLite and libpq, so that no path leaks one.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <memory>

// Deleter of PgConnHandle: PQfinish closes the connection and frees the PGconn.
struct PgConnCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
// Each PGresult must be freed once with PQclear; PgResult does this when it goes out of scope.
struct PgResultClearer {
    void operator()(PGresult* res) const { PQclear(res); }
};
// Frees buffers that libpq allocates for the caller, such as escaped text, through libpq's own
// allocator.
struct PgMemFreer {
    void operator()(char* p) const { PQfreemem(p); }
};
// sqlite3_close returns SQLITE_BUSY and leaves the database open while statements remain
// unfinalized, so every SqliteStatement must be destroyed before its SqliteHandle.
struct SqliteCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
// Frees text that SQLite allocates, such as sqlite3_exec's error message, which must go back
// through sqlite3_free.
struct SqliteMemFreer {
    void operator()(char* p) const { sqlite3_free(p); }
};

using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultClearer>;
using PgMem = std::unique_ptr<char, PgMemFreer>;
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;
using SqliteErrMsg = std::unique_ptr<char, SqliteMemFreer>;
