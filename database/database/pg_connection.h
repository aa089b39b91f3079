// The PostgreSQL back end: the connection, its logger copy, the failed-statement flag and the
// error callbacks, with its reader of results and the operations whose PostgreSQL form is its
// own; the operations that differ only by dialect are in operations.h.
#pragma once

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "database/backend_logger.h"
#include "database/operations.h"
#include "database/pg_handles.h"
#include "database/readers.h"
#include "database/statement_failure.h"
#include "database/statements.h"
#include "quillet/logger.h"

// Where a select's log text stands at the opening of each row of a result: its length then and
// the longest row so far. Grown by doubling, the text would have its old and new storage side by
// side at each step and could end at twice its size; so where it has less room left than twice
// the longest row, the room is sized, once, for the rest of the result (each text with the two
// bytes that follow it, each row's opening), from the result's own lengths. Only a row more than
// twice as long as every row before it can still grow the room before that. The check is made
// once a row, not once a text: a select reads millions of texts.
struct LogRows {
    size_t row_start = 0;
    size_t longest = 0;
    bool sized = false;

    // At the opening of a row of res, before its first text.
    void Open(const PGresult* res, int row, std::string& log) {
        longest = std::max(longest, log.size() - row_start);
        row_start = log.size();
        if (!sized && log.capacity() - log.size() < 2 * longest) SizeForRest(res, row, log);
    }
    void SizeForRest(const PGresult* res, int row, std::string& log);
};

// Reads a PostgreSQL result after the statement ran. An SQL NULL reads as the empty text, which
// is converted like any other.
template <class R>
class PgRowReader : public RowReader<PgRowReader<R>, R> {
public:
    PgRowReader(PGresult* result, std::vector<R>* records, std::string log_room)
        : RowReader<PgRowReader<R>, R>(records, std::move(log_room)),
          res(result),
          nfields(PQnfields(result)),
          ntuples(PQntuples(result)) {
        // The whole result is at hand: the records are sized once. The log text is written in the
        // room kept from the last select (SelectLogRoom), which holds repeated selects of like
        // size; only where the room runs short is it sized, once, from the result's lengths.
        records->reserve(records->size() + static_cast<size_t>(ntuples));
    }

    void ReadRow(int i) {
        this->row = i;
        this->ReadRecord();
    }

    int32_t Columns() const { return nfields; }
    template <class Kind>
    void ReadColumn(int32_t c, KindStorageT<Kind>& member, std::string& log) {
        const char* text = PQgetvalue(res, this->row, c);
        const auto length = static_cast<size_t>(PQgetlength(res, this->row, c));
        ColumnReader<Kind>::Pg(text, member, length);
        // Every row opens with its id (RowReader::ReadRecord).
        if constexpr (std::is_same_v<Kind, int64_t>) {
            if (c == 0) log_rows_.Open(res, this->row, log);
        }
        log.append(text, length);
    }

    PGresult* res;
    int32_t nfields;
    int32_t ntuples;

private:
    LogRows log_rows_;
};

class PgConnection {
public:
    using Dialect = PgDialect;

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

    template <class T>
    bool Insert(T& record, std::string* err);
    // The texts of a batch insert and an update, in the statement room; they throw LiteralError
    // for a value without a literal form. The client encoding is held first (StatementError where
    // it cannot be, see RequireWritingEncoding).
    template <class T>
    const std::string& BatchInsertText(const std::vector<T>& records) {
        RequireWritingEncoding();
        std::string& sql = statement_room.Next();
        PgInsertWriter().BatchInsertSql(records, conn.get(), sql);
        return sql;
    }
    template <class T>
    const std::string& UpdateText(const T& record) {
        RequireWritingEncoding();
        std::string& sql = statement_room.Next();
        PgUpdateWriter().UpdateSql(record, conn.get(), sql);
        return sql;
    }
    // Reads every row of a successful select and logs the result; a failed one returns no rows
    // and logs nothing more. The styles the readers rely on are pinned again first where a
    // statement of the session changed them, and a result that came under other styles, or with
    // a value its member cannot hold, is not read.
    template <class R>
    std::vector<R> RunSelect(const std::string& sql, std::string* err) {
        std::vector<R> records;
        PgResult res;
        if (!HoldPins(err) || !Query(sql, &res, err) || !ReadsUnderPins(err)) return records;
        PgRowReader<R> reader(res.get(), &records, select_log.Take());
        for (int i = 0; i < reader.ntuples && reader.failure().empty(); ++i) reader.ReadRow(i);
        if (!reader.failure().empty()) {
            records.clear();
            Fail(reader.failure(), err);
            select_log.Keep(reader.TakeLog());
            return records;
        }
        LogSelectResult(logger, quillet::LogLevel::Debug, reader.columns_value(), reader.columns_name(), R::table_name);
        select_log.Keep(reader.TakeLog());
        return records;
    }

    // A statement that could not be built (a value with no literal form) fails like a statement
    // the server rejected, without anything being sent.
    bool FailUnsent(const std::string& message, std::string* err);

    PgConnHandle conn;
    quillet::Logger logger;
    bool failed = false;
    std::map<std::string, std::function<void(const std::string&)>> error_callbacks;
    // The room of the selects' log texts, kept from one select to the next.
    SelectLogRoom select_log;
    // The room of the writes' texts, kept from one write to the next.
    StatementRoom<std::string> statement_room;

private:
    // Sends one statement and logs it under `logged` with the event text; a status other than
    // `expected` is a failure, reported to the callbacks and `err`, and sets the flag as `marks`
    // says.
    template <size_t N>
    bool Run(const std::string& sql, const std::string& logged, ExecStatusType expected, const char (&event)[N],
             FailureMarksBlock marks, PgResult& res, std::string* err);
    void RunErrorCallbacks(const std::string& message);
    void ReportFailure(std::string message, std::string* err);
    // A failure of the layer's own finding, reported as one of the server's: false.
    bool Fail(std::string message, std::string* err);
    // Sends the pins again, unlogged, where the server reports a style other than its pin; the
    // failure's message, or empty.
    std::string Repin();
    // Repin reported as a failure: false.
    bool HoldPins(std::string* err);
    // Before a write is built: the pins are sent again (Repin) only where libpq reports a client
    // encoding other than the pinned one, the one pin a write relies on (its dates and times are
    // ISO literals, read alike under every DateStyle; why the encoding: database/pg_connect.h);
    // throws StatementError where they cannot be.
    void RequireWritingEncoding();
    // Whether the server still reports the pinned styles after a result came.
    bool ReadsUnderPins(std::string* err);
};

template <class T>
bool PgConnection::Insert(T& record, std::string* err) {
    return operations::BuildAndRun(
        *this, err,
        [&]() -> const std::string& {
            RequireWritingEncoding();
            std::string& sql = statement_room.Next();
            PgInsertWriter().InsertSql(record, conn.get(), sql);
            return sql;
        },
        [&](const std::string& sql) {
            PgResult res;
            if (!Query(sql, &res, err)) return false;
            // The id the server assigned, from RETURNING id: its decimal text, with atoll's reading
            // of any other.
            if (PQntuples(res.get()) > 0 && PQnfields(res.get()) > 0) {
                const char* text = PQgetvalue(res.get(), 0, 0);
                const char* end = text + PQgetlength(res.get(), 0, 0);
                int64_t id = 0;
                const auto read = std::from_chars(text, end, id);
                record.id = read.ec == std::errc() && read.ptr == end ? id : std::atoll(text);
            }
            return true;
        });
}
