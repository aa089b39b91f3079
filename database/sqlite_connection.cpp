#include "database/sqlite_connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

bool ReadsBackAs(const char* text, double value) {
    double back = 0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, back);
    return result.ec == std::errc() && result.ptr == end && back == value;
}

// A finite REAL in SQLite's own notation ("%!.15g": always a point, "2.0", "1.0e+20"), with 16
// or 17 significant digits only where 15 do not read back to the same double. SQLite's text
// of the REAL is used as it is when it reads back; SQLite's printf is not exact for some
// large exponents even with 17 digits, so the last resort is the exact 17-digit text of the
// C library, put into the same notation.
const char* SqliteRealText(double value, const char* own, std::array<char, 40>& buffer) {
    if (own != nullptr && ReadsBackAs(own, value)) return own;
    for (const int digits : {16, 17}) {
        sqlite3_snprintf(static_cast<int>(buffer.size()), buffer.data(), "%!.*g", digits, value);
        if (ReadsBackAs(buffer.data(), value)) return buffer.data();
    }
    char exact[32];
    char* end = std::to_chars(exact, exact + sizeof exact, value, std::chars_format::general, 17).ptr;
    const std::string_view text(exact, static_cast<size_t>(end - exact));
    const size_t exponent = std::min(text.find('e'), text.size());
    std::string spelled(text.substr(0, exponent));
    if (spelled.find('.') == std::string::npos) spelled += ".0";
    spelled += text.substr(exponent);
    std::memcpy(buffer.data(), spelled.c_str(), spelled.size() + 1);
    return buffer.data();
}

// Runs every statement of sql like sqlite3_exec: the callback gets each result row with the
// column names, NULL as a null pointer, and aborts the run by returning non-zero. SQLite's own
// text of a REAL keeps 15 significant digits (0.30000000000000004 would read back as 0.3, the
// largest double as infinity), so a REAL is handed over with the digits it needs (see
// SqliteRealText); every other column is SQLite's text. Unlike sqlite3_exec, a statement that
// returns no row never calls the callback, whatever PRAGMA empty_result_callbacks says: the
// row readers take every call for a row. Returns SQLite's result code; message is set when it
// is not SQLITE_OK.
int ExecStatements(sqlite3* db, const char* sql, SqliteConnection::RowCallback callback, void* arg,
                   std::string& message) {
    int rc = SQLITE_OK;
    std::vector<const char*> names;
    std::vector<char*> values;
    std::vector<std::array<char, 40>> reals;
    while (rc == SQLITE_OK && *sql != '\0') {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        rc = sqlite3_prepare_v2(db, sql, -1, &raw, &tail);
        if (rc != SQLITE_OK) break;
        SqliteStatement statement(raw);
        sql = tail;
        if (!statement) continue;  // white space or a comment
        const int count = sqlite3_column_count(raw);
        bool named = false;
        while (true) {
            rc = sqlite3_step(raw);
            if (rc != SQLITE_ROW) break;
            if (callback == nullptr) continue;
            if (!named) {
                names.resize(static_cast<size_t>(count));
                values.resize(static_cast<size_t>(count));
                reals.resize(static_cast<size_t>(count));
                for (int i = 0; i < count; ++i) names[i] = sqlite3_column_name(raw, i);
                named = true;
            }
            for (int i = 0; i < count; ++i) {
                const int type = sqlite3_column_type(raw, i);
                values[i] = const_cast<char*>(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)));
                if (values[i] == nullptr && type != SQLITE_NULL) {
                    rc = SQLITE_NOMEM;
                    break;
                }
                if (type == SQLITE_FLOAT) {
                    const double real = sqlite3_column_double(raw, i);
                    // Infinities keep SQLite's "Inf" and "-Inf".
                    if (std::isfinite(real)) values[i] = const_cast<char*>(SqliteRealText(real, values[i], reals[i]));
                }
            }
            if (rc == SQLITE_NOMEM) break;
            if (callback(arg, count, values.data(), const_cast<char**>(names.data())) != 0) {
                rc = SQLITE_ABORT;
                break;
            }
        }
        if (rc == SQLITE_ABORT || rc == SQLITE_NOMEM) {
            message = sqlite3_errstr(rc);
            return rc;
        }
        // The statement's own outcome, with SQLite's message for it.
        rc = sqlite3_finalize(statement.release());
        while (rc == SQLITE_OK && (*sql == ' ' || (*sql >= '\t' && *sql <= '\r'))) ++sql;
    }
    if (rc != SQLITE_OK) message = sqlite3_errmsg(db);
    return rc;
}

}  // namespace

SqliteConnection::SqliteConnection(quillet::Logger& caller_logger)
    : logger((caller_logger.LogField("c2", "db_sqlite"), caller_logger.Clone())) {
    // Accepted only before SQLite initialises, that is before the process's first opening;
    // later calls are refused and the first registration stays in force.
    sqlite3_config(SQLITE_CONFIG_LOG, SqliteErrorLog, nullptr);
}

bool SqliteConnection::Open(const std::string& path, std::string* err) {
    sqlite3* raw = nullptr;
    // sqlite3_open's flags, without the connection's own mutex: a handle is used from one
    // thread at a time, and every column access would otherwise take the lock.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    db.reset(raw);
    std::string msg = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    logger.LogField("msg", msg).LogInfo("open db file");
    if (rc != SQLITE_OK) {
        if (err) *err = msg;
        return false;
    }
    return true;
}

template <size_t N>
bool SqliteConnection::Run(const std::string& sql, bool log_sql, const char (&event)[N], bool sets_flag,
                           RowCallback callback, void* arg, std::string* err) {
    std::string message;
    const int rc = ExecStatements(db.get(), sql.c_str(), callback, arg, message);
    if (log_sql) logger.LogField("sql", sql);
    if (rc != SQLITE_OK) logger.LogField("msg", message);
    logger.LogInfo(event);
    if (rc == SQLITE_OK) return true;
    if (err) *err = message;
    if (sets_flag) failed = true;
    return false;
}

// Every statement sets the flag when it fails; the block statements never do.
bool SqliteConnection::Exec(const std::string& sql, RowCallback callback, void* arg, std::string* err) {
    return Run(sql, true, "execute sql", true, callback, arg, err);
}

bool SqliteConnection::Exec(const std::string& sql, std::string* err) {
    return Exec(sql, nullptr, nullptr, err);
}

// Its record has no "sql" field.
bool SqliteConnection::BeginTransaction(std::string* err) {
    if (!Run("BEGIN TRANSACTION;", false, "begin transaction block", false, nullptr, nullptr, err)) return false;
    failed = false;
    return true;
}

bool SqliteConnection::EndTransaction(std::string* err) {
    const std::string sql = failed ? "ROLLBACK;" : "END TRANSACTION;";
    if (Run(sql, true, "transaction block finished", false, nullptr, nullptr, err)) return !failed;
    // A commit refused for a lock leaves the block open: later statements "outside any block"
    // would only join it and be lost with the handle. Roll it back so the handle is in
    // autocommit again; the end still reports the commit's failure.
    if (sqlite3_get_autocommit(db.get()) == 0) {
        Run("ROLLBACK;", true, "transaction block finished", false, nullptr, nullptr, nullptr);
    }
    return false;
}

bool SqliteConnection::FailUnsent(const std::string& message, std::string* err) {
    if (err) *err = message;
    failed = true;
    return false;
}
