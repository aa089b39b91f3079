#include "database/sqlite_connection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "database/backend_logger.h"
#include "database/sqlite_log.h"

namespace {

const std::vector<double> kNoReals;

bool ReadsBackAs(const char* text, size_t length, double value) {
    double back = 0;
    const auto result = std::from_chars(text, text + length, back);
    return result.ec == std::errc() && result.ptr == text + length && back == value &&
           std::signbit(back) == std::signbit(value);
}

// Binds each parameter of the statement to the next of the doubles, from `next` on; a statement
// with more parameters than doubles left is refused (the texts of the writes never have that).
int BindReals(sqlite3_stmt* statement, const std::vector<double>& reals, size_t& next, std::string& message) {
    const int count = sqlite3_bind_parameter_count(statement);
    if (static_cast<size_t>(count) > reals.size() - next) {
        message = "the statement has more parameters than values to bind";
        return SQLITE_RANGE;
    }
    for (int i = 1; i <= count; ++i) {
        const int rc = sqlite3_bind_double(statement, i, reals[next++]);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// Runs every statement of sql (up to a NUL in it, if any), each binding its parameters to the
// next of `reals` (none: the parameters stay unbound); on_row gets the statement at each result
// row and answers SQLITE_OK to go on, or the code that ends the run. Returns SQLite's result code;
// message is set when it is not SQLITE_OK. A statement that returns no row never calls on_row.
// A NUL follows sql's last byte (the text of a std::string or a literal): SQLite is given the
// length with it, which spares it a copy of the text.
template <class OnRow>
int ExecStatements(sqlite3* db, std::string_view text, const std::vector<double>& reals, OnRow&& on_row,
                   std::string& message) {
    int rc = SQLITE_OK;
    size_t next = 0;
    const char* sql = text.data();
    const char* const end = sql + text.size();
    while (rc == SQLITE_OK && sql < end && *sql != '\0') {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const auto left = static_cast<size_t>(end - sql);
        rc = sqlite3_prepare_v2(db, sql, left < INT_MAX ? static_cast<int>(left) + 1 : -1, &raw, &tail);
        if (rc != SQLITE_OK) break;
        SqliteStatement statement(raw);
        sql = tail;
        if (!statement) continue;  // white space or a comment
        if (!reals.empty() && (rc = BindReals(raw, reals, next, message)) != SQLITE_OK) {
            if (message.empty()) message = sqlite3_errmsg(db);
            return rc;
        }
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            rc = on_row(raw);
            if (rc != SQLITE_OK) {
                message = sqlite3_errstr(rc);
                return rc;
            }
        }
        // The statement's own outcome, with SQLite's message for it.
        rc = sqlite3_finalize(statement.release());
        while (rc == SQLITE_OK && (*sql == ' ' || (*sql >= '\t' && *sql <= '\r'))) ++sql;
    }
    if (rc != SQLITE_OK) message = sqlite3_errmsg(db);
    return rc;
}

// The rows of a statement as sqlite3_exec hands them over: the texts with the column names, NULL
// as a null pointer, each REAL with the digits it needs (see SqliteColumnText); a non-zero answer
// from the callback aborts the run. Unlike sqlite3_exec, an empty result never calls the
// callback, whatever PRAGMA empty_result_callbacks says: the row readers take every call for
// a row.
class TextRows {
public:
    TextRows(SqliteConnection::RowCallback callback, void* arg) : callback_(callback), arg_(arg) {}

    int operator()(sqlite3_stmt* statement) {
        if (callback_ == nullptr) return SQLITE_OK;
        const int count = sqlite3_column_count(statement);
        names_.resize(static_cast<size_t>(count));
        values_.resize(static_cast<size_t>(count));
        reals_.resize(static_cast<size_t>(count));
        // Each row asks again: the run moves from one statement to the next.
        for (int i = 0; i < count; ++i) names_[i] = sqlite3_column_name(statement, i);
        for (int i = 0; i < count; ++i) {
            sqlite3_value* const value = sqlite3_column_value(statement, i);
            const int type = sqlite3_value_type(value);
            size_t length = 0;
            const char* text = SqliteColumnText(value, type, reals_[i], length);
            if (text == nullptr && type != SQLITE_NULL) return SQLITE_NOMEM;
            values_[i] = const_cast<char*>(text);
        }
        return callback_(arg_, count, values_.data(), const_cast<char**>(names_.data())) != 0 ? SQLITE_ABORT : SQLITE_OK;
    }

private:
    SqliteConnection::RowCallback callback_;
    void* arg_;
    std::vector<const char*> names_;
    std::vector<char*> values_;
    std::vector<std::array<char, 40>> reals_;
};

// SQLite's own text of a REAL keeps 15 significant digits (0.30000000000000004 would read back
// as 0.3, the largest double as infinity), so a REAL is handed over in SQLite's own notation
// ("%!.15g": always a point, "2.0", "1.0e+20") with 16 or 17 significant digits only where 15 do
// not read back to the same double. SQLite's text is used as it is when it reads back; SQLite's
// printf is not exact for some large exponents even with 17 digits, so the last resort is the
// exact 17-digit text of the C library, put into the same notation.
std::string_view RealText(double value, const char* own, size_t own_length, std::array<char, 40>& buffer) {
    if (own != nullptr && ReadsBackAs(own, own_length, value)) return std::string_view(own, own_length);
    for (const int digits : {16, 17}) {
        sqlite3_snprintf(static_cast<int>(buffer.size()), buffer.data(), "%!.*g", digits, value);
        const size_t length = std::strlen(buffer.data());
        if (ReadsBackAs(buffer.data(), length, value)) return std::string_view(buffer.data(), length);
    }
    char exact[32];
    char* end = std::to_chars(exact, exact + sizeof exact, value, std::chars_format::general, 17).ptr;
    const std::string_view text(exact, static_cast<size_t>(end - exact));
    const size_t exponent = std::min(text.find('e'), text.size());
    std::string spelled(text.substr(0, exponent));
    if (spelled.find('.') == std::string::npos) spelled += ".0";
    spelled += text.substr(exponent);
    std::memcpy(buffer.data(), spelled.c_str(), spelled.size() + 1);
    return std::string_view(buffer.data(), spelled.size());
}

}  // namespace

const char* SqliteColumnText(sqlite3_value* value, int type, std::array<char, 40>& buffer, size_t& length,
                             double* real_out) {
    const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (text == nullptr) return nullptr;
    length = static_cast<size_t>(sqlite3_value_bytes(value));
    if (type != SQLITE_FLOAT) return text;
    const double real = sqlite3_value_double(value);
    if (real_out != nullptr) *real_out = real;
    // Infinities keep SQLite's "Inf" and "-Inf".
    if (!std::isfinite(real)) return text;
    const std::string_view spelled = RealText(real, text, length, buffer);
    length = spelled.size();
    return spelled.data();
}

SqliteConnection::SqliteConnection(quillet::Logger& caller_logger)
    : logger(BackendLogger(caller_logger, "db_sqlite")) {
    // SQLite's library-wide set-up, once per process, by the first back end before the first
    // opening: SQLite takes sqlite3_config only before it initialises and beside no other SQLite
    // call, and logs each later call's refusal as a warning. A back end built meanwhile on
    // another thread waits here until it is done.
    static const bool configured = [] {
        // Nothing reads SQLite's allocation statistics, and keeping them costs every allocation
        // a lock and a count.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_config(SQLITE_CONFIG_LOG, SqliteErrorLog, nullptr);
        return true;
    }();
    (void)configured;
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

std::string SqliteConnection::UndoneBlockMessage() const {
    return "SQLite already rolled the transaction block back (" + undone_by_.value_or("") + ")";
}

namespace {

// The run of sql's statements for Run, without doubles to bind, each result row to on_row.
template <class OnRow>
auto Statements(sqlite3* db, const std::string& sql, OnRow on_row) {
    return [db, &sql, on_row = std::move(on_row)](std::string& message) mutable {
        return ExecStatements(db, sql, kNoReals, on_row, message);
    };
}

// The run of a write for Run: write.run with its doubles bound, the INSERTs of a batch undone
// together when one of them fails, inside a block or not, like one statement. Outside a
// transaction the savepoint opens one of its own, which a failed RELEASE (the file locked) leaves
// open, and a RELEASE after ROLLBACK TO may fail the same way: later writes would join it and be
// lost with the handle. So there the whole of it is rolled back, which no lock refuses.
int RunWrite(sqlite3* handle, const SqliteWrite& write, std::string& message) {
    TextRows no_rows(nullptr, nullptr);
    if (!write.several) return ExecStatements(handle, write.run, write.reals, no_rows, message);
    const bool own_transaction = sqlite3_get_autocommit(handle) != 0;
    int rc = ExecStatements(handle, "SAVEPOINT layer_batch;", kNoReals, no_rows, message);
    if (rc != SQLITE_OK) return rc;
    rc = ExecStatements(handle, write.run, write.reals, no_rows, message);
    if (rc == SQLITE_OK) rc = ExecStatements(handle, "RELEASE layer_batch;", kNoReals, no_rows, message);
    if (rc != SQLITE_OK) {
        // Fails where SQLite has already rolled everything back; nothing is left to undo then.
        std::string ignored;
        ExecStatements(handle, own_transaction ? "ROLLBACK;" : "ROLLBACK TO layer_batch; RELEASE layer_batch;",
                       kNoReals, no_rows, ignored);
    }
    return rc;
}

}  // namespace

template <size_t N, class Execute>
bool SqliteConnection::Run(const std::string& logged, SqlField sql_field, const char (&event)[N],
                           FailureMarksBlock marks, Execute&& run, std::string* err) {
    std::string message;
    int rc = SQLITE_OK;
    const bool callers = marks == FailureMarksBlock::kYes;
    if (callers && undone_by_) {
        message = "not run: " + UndoneBlockMessage();
        rc = SQLITE_ABORT;
    } else {
        const bool in_transaction = sqlite3_get_autocommit(db.get()) == 0;
        rc = run(message);
        // Some failures (a full disk, an I/O error, out of memory, an interrupt, a conflict
        // resolved by ROLLBACK) end the whole transaction; only SQLite can tell which did.
        if (rc != SQLITE_OK && callers && in_block_ && in_transaction && sqlite3_get_autocommit(db.get()) != 0) {
            undone_by_ = message;
        }
    }
    if (sql_field == SqlField::kLogged) logger.LogField("sql", logged);
    if (rc != SQLITE_OK) logger.LogField("msg", message);
    logger.LogInfo(event);
    if (rc == SQLITE_OK) return true;
    if (err) *err = message;
    if (marks == FailureMarksBlock::kYes) failed = true;
    return false;
}

size_t SqliteConnection::MaxBound() const {
    return static_cast<size_t>(std::max(1, sqlite3_limit(db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
}

bool SqliteConnection::Exec(const SqliteWrite& write, std::string* err) {
    return Run(
        write.text, SqlField::kLogged, "execute sql", FailureMarksBlock::kYes,
        [&](std::string& message) { return RunWrite(db.get(), write, message); }, err);
}

// Every statement sets the flag when it fails; the block statements never do.
bool SqliteConnection::Exec(const std::string& sql, RowCallback callback, void* arg, std::string* err) {
    return Run(sql, SqlField::kLogged, "execute sql", FailureMarksBlock::kYes,
               Statements(db.get(), sql, TextRows(callback, arg)), err);
}

bool SqliteConnection::ExecRows(const std::string& sql, StatementRowCallback callback, void* arg, std::string* err) {
    return Run(
        sql, SqlField::kLogged, "execute sql", FailureMarksBlock::kYes,
        Statements(db.get(), sql, [callback, arg](sqlite3_stmt* statement) { return callback(arg, statement); }), err);
}

bool SqliteConnection::Exec(const std::string& sql, std::string* err) {
    return Exec(sql, nullptr, nullptr, err);
}

// Its record has no "sql" field.
bool SqliteConnection::BeginTransaction(std::string* err) {
    // Inside a block SQLite undid, a BEGIN would succeed and the rest of the block would commit.
    if (undone_by_) {
        return Run(
            std::string(), SqlField::kLeftOut, "begin transaction block", FailureMarksBlock::kNo,
            [&](std::string& message) {
                message = "not run: " + UndoneBlockMessage();
                return SQLITE_ABORT;
            },
            err);
    }
    const std::string begin = "BEGIN TRANSACTION;";
    if (!Run(begin, SqlField::kLeftOut, "begin transaction block", FailureMarksBlock::kNo,
             Statements(db.get(), begin, TextRows(nullptr, nullptr)), err)) {
        return false;
    }
    failed = false;
    in_block_ = true;
    return true;
}

bool SqliteConnection::EndTransaction(std::string* err) {
    const std::string sql = failed ? "ROLLBACK;" : "END TRANSACTION;";
    in_block_ = false;
    // Nothing is left to end; SQLite's "no transaction is active" would hide why.
    if (undone_by_) {
        const std::string message = UndoneBlockMessage();
        undone_by_.reset();
        return Run(
            sql, SqlField::kLogged, "transaction block finished", FailureMarksBlock::kNo,
            [&](std::string& out) {
                out = message;
                return SQLITE_ABORT;
            },
            err);
    }
    if (Run(sql, SqlField::kLogged, "transaction block finished", FailureMarksBlock::kNo,
            Statements(db.get(), sql, TextRows(nullptr, nullptr)), err)) {
        return !failed;
    }
    // A commit refused for a lock leaves the block open: later statements "outside any block"
    // would only join it and be lost with the handle. Roll it back so the handle is in
    // autocommit again; the end still reports the commit's failure.
    if (sqlite3_get_autocommit(db.get()) == 0) {
        const std::string rollback = "ROLLBACK;";
        Run(rollback, SqlField::kLogged, "transaction block finished", FailureMarksBlock::kNo,
            Statements(db.get(), rollback, TextRows(nullptr, nullptr)), nullptr);
    }
    return false;
}

bool SqliteConnection::FailUnsent(const std::string& message, std::string* err) {
    if (err) *err = message;
    failed = true;
    return false;
}
