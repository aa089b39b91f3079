// The two back ends of a database handle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/handles.h"
#include "quillet/logger.h"

// SQLite's library-wide log callback: turns SQLite's messages into warning records.
void SqliteErrorLog(void* arg, int code, const char* message);

// Each handle's PostgreSQL back end is used by one thread at a time; copying is deleted, so its
// connection, logger and failed-statement flag belong to that one handle.
class PgConnection {
public:
    // The logger is the caller's, tagged and cloned through BackendLogger with "db_postgres" under
    // the constructors' shared lock, so threads may build handles from one logger at once.
    explicit PgConnection(quillet::Logger& caller_logger);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // Waits on each host up to the connect timeout (10 s when none is given), then pins DateStyle,
    // client_encoding and extra_float_digits; a password quoted from dbname is masked in err.
    bool Connect(const std::string& host, const std::string& port, const std::string& user,
                 const std::string& password, const std::string& dbname, std::string* err);

    // A statement that returns no rows.
    bool Exec(const std::string& sql, std::string* err);
    // A statement that returns rows; the result is handed out on success and on failure.
    bool Query(const std::string& sql, PgResult* out, std::string* err);
    // Clears failed only when BEGIN succeeds; BEGIN itself never sets it.
    bool BeginTransaction(std::string* err);
    // Sends ROLLBACK when failed is set, else COMMIT; true only if that statement succeeded with
    // failed clear, and failed stays as it was.
    bool EndTransaction(std::string* err);

    template <class R>
    bool DropTable(std::string* err);
    template <class R>
    bool CreateIndex(const std::string& index, const std::vector<std::string>& columns, std::string* err);

    template <class T>
    bool Insert(T& record, std::string* err);
    template <class T>
    bool BatchInsert(const std::vector<T>& records, std::string* err);
    template <class T>
    bool Update(const T& record, std::string* err);
    template <class T>
    bool Delete(const T& record, std::string* err);
    template <class T>
    bool Delete(const std::string& where, std::string* err);

    template <class R>
    std::vector<R> Select(const std::string& where, std::string* err);
    // Throws std::invalid_argument before sending when start and a bounded end differ in sign;
    // order_column must be a plain identifier here.
    template <class R>
    std::vector<R> SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                               const std::string& order_column);

    // A statement that could not be built (a value with no literal form) fails like a statement
    // the server rejected, without anything being sent.
    bool FailUnsent(const std::string& message, std::string* err);

    PgConnHandle conn;
    quillet::Logger logger;
    // Set by every failed statement and by FailUnsent, whether inside a block or not.
    bool failed = false;
    // Called in key order with the message of every failure reported.
    std::map<std::string, std::function<void(const std::string&)>> error_callbacks;

private:
    void RunErrorCallbacks(const std::string& message);
    void ReportFailure(std::string message, std::string* err);
    template <class R>
    std::vector<R> RunSelect(const std::string& sql, std::string* err);
};

class SqliteConnection {
public:
    using RowCallback = int (*)(void*, int, char**, char**);

    // Tags with "db_sqlite"; the first such constructor does SQLite's process-wide set-up before
    // its file opens.
    explicit SqliteConnection(quillet::Logger& caller_logger);
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    bool Open(const std::string& path, std::string* err);

    // Rows handed to callback before a failure stay delivered.
    bool Exec(const std::string& sql, RowCallback callback, void* arg, std::string* err);
    bool Exec(const std::string& sql, std::string* err);

    template <class R>
    bool DropTable(std::string* err);
    // The index name is written bare here, so anything but a plain identifier fails before
    // sending.
    template <class R>
    bool CreateIndex(const std::string& index, const std::vector<std::string>& columns, std::string* err);
    template <class T>
    bool Delete(const T& record, std::string* err);
    template <class T>
    bool Delete(const std::string& where, std::string* err);

    template <class R>
    std::vector<R> Select(const std::string& where, std::string* err);
    template <class R>
    std::vector<R> SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                               const std::string& order_column);

    bool FailUnsent(const std::string& message, std::string* err);

    SqliteHandle db;
    quillet::Logger logger;
    // After a failed statement in a block, SQLite is asked whether it rolled the block back; if
    // so, later statements fail unrun.
    bool failed = false;

private:
    template <class R>
    std::vector<R> RunSelect(const std::string& sql, std::string* err);
};
