// The SQLite back end: the database handle, its logger copy and the failed-statement flag, with
// every operation the handle dispatches to it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "database/handles.h"
#include "database/readers.h"
#include "database/statements.h"
#include "quillet/logger.h"

// SQLite's library-wide log callback: turns SQLite's messages into warning records.
void SqliteErrorLog(void* arg, int code, const char* message);

class SqliteConnection {
public:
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
    // Runs every statement of sql; the callback reads each result row from the statement.
    bool ExecRows(const std::string& sql, StatementRowCallback callback, void* arg, std::string* err);
    bool BeginTransaction(std::string* err);
    bool EndTransaction(std::string* err);

    template <class R>
    bool CreateTable(std::string* err) {
        return Exec(CreateTableSql<R, SqliteDialect>(), err);
    }
    template <class R>
    bool DropTable(std::string* err) {
        return Exec(DropTableSql<R, SqliteDialect>(), err);
    }
    template <class R>
    bool CreateIndex(const std::string& index, const std::vector<std::string>& columns, std::string* err) {
        return Exec(CreateIndexSql<R, SqliteDialect>(index, columns), err);
    }

    template <class T>
    bool Insert(T& record, std::string* err) {
        return BuildAndRun(
            *this, err, [&] { return SqliteInsertWriter().InsertSql(record); },
            [&](const std::string& sql) {
                if (!Exec(sql, err)) return false;
                record.id = sqlite3_last_insert_rowid(db.get());
                return true;
            });
    }
    template <class T>
    bool BatchInsert(const std::vector<T>& records, std::string* err) {
        return BuildAndRun(
            *this, err, [&] { return SqliteInsertWriter().BatchInsertSql(records); },
            [&](const std::string& sql) { return Exec(sql, err); });
    }
    template <class T>
    bool Update(const T& record, std::string* err) {
        return BuildAndRun(
            *this, err, [&] { return SqliteUpdateWriter().UpdateSql(record); },
            [&](const std::string& sql) { return Exec(sql, err); });
    }
    template <class T>
    bool Delete(const T& record, std::string* err) {
        return Exec(DeleteByIdSql<T, SqliteDialect>(record.id), err);
    }
    template <class T>
    bool Delete(const std::string& where, std::string* err) {
        return Exec(DeleteWhereSql<T, SqliteDialect>(where), err);
    }

    template <class R>
    std::vector<R> Select(const std::string& where, std::string* err) {
        return RunSelect<R>(SelectSql<R, SqliteDialect>(where), err);
    }
    template <class R>
    std::vector<R> SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                               const std::string& order_column) {
        const SlicePlan plan = PlanSlice(start, end);
        std::vector<R> records = RunSelect<R>(SliceSql<R, SqliteDialect>(where, plan, order_column), err);
        if (plan.descending) SortById(records);
        return records;
    }

    bool FailUnsent(const std::string& message, std::string* err);

    SqliteHandle db;
    quillet::Logger logger;
    bool failed = false;

private:
    // Runs sql and logs it (with its "sql" field when `log_sql` says so) under the event text;
    // a failure fills `err` and sets the flag when `sets_flag` says so.
    template <size_t N, class OnRow>
    bool Run(const std::string& sql, bool log_sql, const char (&event)[N], bool sets_flag, OnRow&& on_row,
             std::string* err);

    // Rows delivered before a failure are kept; the result is logged either way.
    template <class R>
    std::vector<R> RunSelect(const std::string& sql, std::string* err) {
        std::vector<R> records;
        SqliteRowReader<R> reader(&records);
        ExecRows(sql, &SqliteRowReader<R>::OnRow, &reader, err);
        logger.LogField("columns_value", reader.columns_value())
            .LogField("columns_name", reader.columns_name())
            .LogField("table_name", R::table_name)
            .LogInfo("select result");
        return records;
    }
};
