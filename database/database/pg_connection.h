// The PostgreSQL back end: the connection, its logger copy, the failed-statement flag and the
// error callbacks, with every operation the handle dispatches to it.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database/handles.h"
#include "database/readers.h"
#include "database/statements.h"
#include "quillet/logger.h"

class PgConnection {
public:
    explicit PgConnection(quillet::Logger& caller_logger);
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool Connect(const std::string& host, const std::string& port, const std::string& user,
                 const std::string& password, const std::string& dbname, std::string* err);

    // A statement that returns no rows.
    bool Exec(const std::string& sql, std::string* err);
    // A statement that returns rows; the result is handed out on success and on failure.
    bool Query(const std::string& sql, PgResult* out, std::string* err);
    bool BeginTransaction(std::string* err);
    bool EndTransaction(std::string* err);

    template <class R>
    bool CreateTable(std::string* err) {
        return Exec(CreateTableSql<R, PgDialect>(), err);
    }
    template <class R>
    bool DropTable(std::string* err) {
        return Exec(DropTableSql<R, PgDialect>(), err);
    }
    template <class R>
    bool CreateIndex(const std::string& index, const std::vector<std::string>& columns, std::string* err) {
        return Exec(CreateIndexSql<R, PgDialect>(index, columns), err);
    }

    template <class T>
    bool Insert(T& record, std::string* err);
    template <class T>
    bool BatchInsert(const std::vector<T>& records, std::string* err) {
        return BuildAndRun(
            *this, err, [&] { return PgInsertWriter().BatchInsertSql(records, conn.get()); },
            [&](const std::string& sql) { return Exec(sql, err); });
    }
    template <class T>
    bool Update(const T& record, std::string* err) {
        return BuildAndRun(
            *this, err, [&] { return PgUpdateWriter().UpdateSql(record, conn.get()); },
            [&](const std::string& sql) { return Exec(sql, err); });
    }
    template <class T>
    bool Delete(const T& record, std::string* err) {
        return Exec(DeleteByIdSql<T, PgDialect>(record.id), err);
    }
    template <class T>
    bool Delete(const std::string& where, std::string* err) {
        return Exec(DeleteWhereSql<T, PgDialect>(where), err);
    }

    template <class R>
    std::vector<R> Select(const std::string& where, std::string* err) {
        return RunSelect<R>(SelectSql<R, PgDialect>(where), err);
    }
    template <class R>
    std::vector<R> SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                               const std::string& order_column) {
        const SlicePlan plan = PlanSlice(start, end);
        std::vector<R> records = RunSelect<R>(SliceSql<R, PgDialect>(where, plan, order_column), err);
        if (plan.descending) SortById(records);
        return records;
    }

    // A statement that could not be built (a value with no literal form) fails like a statement
    // the server rejected, without anything being sent.
    bool FailUnsent(const std::string& message, std::string* err);

    PgConnHandle conn;
    quillet::Logger logger;
    bool failed = false;
    std::map<std::string, std::function<void(const std::string&)>> error_callbacks;

private:
    // Sends one statement and logs it under `logged` with the event text; a status other than
    // `expected` is a failure, reported to the callbacks and `err`, and sets the flag when
    // `sets_flag` says so.
    template <size_t N>
    bool Run(const std::string& sql, const std::string& logged, ExecStatusType expected, const char (&event)[N],
             bool sets_flag, PgResult& res, std::string* err);
    void RunErrorCallbacks(const std::string& message);
    void ReportFailure(std::string message, std::string* err);

    // Reads every row of a successful select and logs the result; a failed one returns no rows
    // and logs nothing more.
    template <class R>
    std::vector<R> RunSelect(const std::string& sql, std::string* err) {
        std::vector<R> records;
        PgResult res;
        if (!Query(sql, &res, err)) return records;
        PgRowReader<R> reader(res.get(), &records);
        for (int i = 0; i < reader.ntuples; ++i) reader.ReadRow(i);
        logger.LogField("columns_value", reader.columns_value())
            .LogField("columns_name", reader.columns_name())
            .LogField("table_name", R::table_name)
            .LogDebug("select result");
        return records;
    }
};

template <class T>
bool PgConnection::Insert(T& record, std::string* err) {
    return BuildAndRun(
        *this, err, [&] { return PgInsertWriter().InsertSql(record, conn.get()); },
        [&](const std::string& sql) {
            PgResult res;
            if (!Query(sql, &res, err)) return false;
            // The id the server assigned, from RETURNING id.
            if (PQntuples(res.get()) > 0 && PQnfields(res.get()) > 0) record.id = std::atoll(PQgetvalue(res.get(), 0, 0));
            return true;
        });
}
