// The SQLite back end: the database handle, its logger copy and the failed-statement flag, with
// its row reader and the operations whose SQLite form is its own; the operations that differ
// only by dialect are in operations.h.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "database/backend_logger.h"
#include "database/operations.h"
#include "database/readers.h"
#include "database/sqlite_handles.h"
#include "database/statement_failure.h"
#include "database/operations.h"
#include "database/statements.h"
#include "quillet/logger.h"

// The text of a column of the current row, with its length, as the layer hands it over: SQLite's
// own, except that a finite REAL has the digits it needs to read back the same (in buffer when
// they are not SQLite's). `value` is the column's value (sqlite3_column_value) and `type` its
// SQLite type. Null for an SQL NULL, and, with any other type, when SQLite ran out of memory.
// `real`, where given, receives a REAL's double.
//
// The column is asked for its value once and the value for its type, text and length: each
// sqlite3_column_* call looks the column up and checks the statement again. SQLite calls such a
// value unprotected, meaning that it takes no mutex; the handle is opened without one anyway
// and used from one thread at a time.
const char* SqliteColumnText(sqlite3_value* value, int type, std::array<char, 40>& buffer, size_t& length,
                             double* real = nullptr);

// Fed by SQLite one row at a time while the statement runs, straight from the statement: an
// INTEGER column goes into an integer member without a text, a REAL into a number member as its
// double or its text, every other column as its text with the length SQLite gives, up to a NUL
// byte as a C text would end. An SQL NULL keeps the
// member's default and logs an empty text.
template <class R>
class SqliteRowReader : public RowReader<SqliteRowReader<R>, R> {
public:
    SqliteRowReader(std::vector<R>* records, std::string log_room)
        : RowReader<SqliteRowReader<R>, R>(records, std::move(log_room)) {}

    // The row callback of SqliteConnection::ExecRows; arg is the reader.
    static int OnRow(void* arg, sqlite3_stmt* statement) {
        auto& self = *static_cast<SqliteRowReader*>(arg);
        self.statement_ = statement;
        self.columns_ = sqlite3_column_count(statement);
        self.status_ = SQLITE_OK;
        self.ReadRecord();
        ++self.row;
        // A value its member cannot hold ends the select; the rows before it are kept.
        if (!self.failure().empty()) {
            self.out->pop_back();
            return SQLITE_ABORT;
        }
        return self.status_;
    }

    int32_t Columns() const { return columns_; }
    template <class Kind>
    void ReadColumn(int32_t c, KindStorageT<Kind>& member, std::string& log) {
        sqlite3_value* const column = sqlite3_column_value(statement_, c);
        const int type = sqlite3_value_type(column);
        if (type == SQLITE_NULL) return;
        if constexpr (HasSqliteIntegerReader<Kind>) {
            if (type == SQLITE_INTEGER) {
                const int64_t value = sqlite3_value_int64(column);
                ColumnReader<Kind>::SqliteInteger(value, member);
                char digits[24];
                log.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
                return;
            }
        }
        size_t length = 0;
        double real = 0;
        const char* text = SqliteColumnText(column, type, real_text_, length, &real);
        if (text == nullptr) {
            status_ = SQLITE_NOMEM;
            return;
        }
        if (type == SQLITE_FLOAT) {
            // The double itself, not its text read again: the logged text reads back to it (or is
            // SQLite's "Inf" of an infinity), and SQLite's text of a REAL holds no NUL.
            if constexpr (std::is_same_v<Kind, double>) {
                member = real;
                log.append(text, length);
                return;
            }
            if constexpr (HasSqliteRealReader<Kind>) {
                ColumnReader<Kind>::SqliteReal(text, member, length);
                log.append(text, length);
                return;
            }
        }
        if (const void* nul = std::memchr(text, '\0', length)) {
            length = static_cast<size_t>(static_cast<const char*>(nul) - text);
        }
        ColumnReader<Kind>::Sqlite(text, member, length);
        log.append(text, length);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
    int32_t columns_ = 0;
    int status_ = SQLITE_OK;
    std::array<char, 40> real_text_{};
};

class SqliteConnection {
public:
    using Dialect = SqliteDialect;
    using RowCallback = int (*)(void*, int, char**, char**);
    // Gets the statement at each result row; answers SQLITE_OK to go on, or the code that ends
    // the run.
    using StatementRowCallback = int (*)(void*, sqlite3_stmt*);

    explicit SqliteConnection(quillet::Logger& caller_logger);
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    bool Open(const std::string& path, std::string* err);

    // Runs every statement of sql; the callback, when given, gets each result row.
    bool Exec(const std::string& sql, RowCallback callback, void* arg, std::string* err);
    bool Exec(const std::string& sql, std::string* err);
    bool BeginTransaction(std::string* err);
    bool EndTransaction(std::string* err);

    // Runs write.run with its doubles bound (several INSERTs of a batch inside a savepoint of
    // their own, so that they count as one statement) and logs write.text.
    bool Exec(const SqliteWrite& write, std::string* err);

    template <class T>
    bool Insert(T& record, std::string* err) {
        return operations::BuildAndRun(
            *this, err,
            [&]() -> const SqliteWrite& {
                SqliteWrite& write = statement_room.Next();
                SqliteInsertWriter().InsertWrite(record, write);
                return write;
            },
            [&](const SqliteWrite& write) {
                if (!Exec(write, err)) return false;
                record.id = sqlite3_last_insert_rowid(db.get());
                return true;
            });
    }
    // What a batch insert and an update run, in the statement room; they throw LiteralError for
    // a value without a literal form.
    template <class T>
    const SqliteWrite& BatchInsertText(const std::vector<T>& records) {
        SqliteWrite& write = statement_room.Next();
        SqliteInsertWriter().BatchInsertWrite(records, MaxBound(), write);
        return write;
    }
    template <class T>
    const SqliteWrite& UpdateText(const T& record) {
        SqliteWrite& write = statement_room.Next();
        SqliteUpdateWriter().UpdateWrite(record, write);
        return write;
    }
    // Rows delivered before a failure are kept; the result is logged either way.
    template <class R>
    std::vector<R> RunSelect(const std::string& sql, std::string* err) {
        std::vector<R> records;
        SqliteRowReader<R> reader(&records, select_log.Take());
        if (!ExecRows(sql, &SqliteRowReader<R>::OnRow, &reader, err) && err && !reader.failure().empty()) {
            *err = reader.failure();
        }
        LogSelectResult(logger, quillet::LogLevel::Info, reader.columns_value(), reader.columns_name(), R::table_name);
        select_log.Keep(reader.TakeLog());
        return records;
    }

    // A statement that could not be built (a value with no literal form) fails like a statement
    // SQLite rejected, without anything being sent.
    bool FailUnsent(const std::string& message, std::string* err);

    SqliteHandle db;
    quillet::Logger logger;
    bool failed = false;
    // The room of the selects' log texts, kept from one select to the next.
    SelectLogRoom select_log;
    // The room of the writes, kept from one write to the next.
    StatementRoom<SqliteWrite> statement_room;

private:
    // Between a BeginTransaction that succeeded and the next EndTransaction.
    bool in_block_ = false;
    // Set when a statement of that block failed and SQLite had rolled the whole block back: its
    // message. Until EndTransaction every statement is refused, since it would run outside the
    // block and commit on its own.
    std::optional<std::string> undone_by_;

    // What a statement refused in a block SQLite undid, and the end of that block, say.
    std::string UndoneBlockMessage() const;

    // How many doubles one statement may bind: the handle's limit of SQL variables.
    size_t MaxBound() const;

    // Whether a statement's record carries its "sql" field.
    enum class SqlField : bool { kLeftOut, kLogged };

    // Runs every statement of sql for a select; the callback reads each result row from the
    // statement.
    bool ExecRows(const std::string& sql, StatementRowCallback callback, void* arg, std::string* err);
    // The one way a statement runs: run(message) runs it (SQLite's result code, and its message
    // when that is not SQLITE_OK), unless a block SQLite undid refuses it; the record is logged
    // under `logged` (its "sql" field as `sql_field` says) with the event text, and a failure
    // fills `err` and sets the flag as `marks` says.
    template <size_t N, class Execute>
    bool Run(const std::string& logged, SqlField sql_field, const char (&event)[N], FailureMarksBlock marks,
             Execute&& run, std::string* err);
};
