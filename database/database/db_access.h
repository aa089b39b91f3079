// The handle through which all code reaches one database: a PostgreSQL server or an SQLite
// file. Every operation takes the PostgreSQL branch when that back end is set.
//
// What fails how:
// - Every operation but the selects returns true on success and false on failure. On failure
//   `err`, when given, receives the back end's message (libpq's or SQLite's words); on success it
//   is left as it was. The Create functions return null instead, with the message in `err`. The
//   one failure that can leave `err` as it was: EndTransaction after a statement inside the block
//   failed sends ROLLBACK and returns false, and when the ROLLBACK itself succeeds `err` is left
//   untouched (the failed statement's `err` said why).
// - A select returns the records it read. PostgreSQL reads a result only when the statement
//   succeeded, so a failed select returns no records; SQLite reads rows while the statement runs,
//   so the rows it delivered before a failure are kept. Either way `err` says what failed.
// - SliceSelect throws std::invalid_argument ("暂不支持的筛选方式.") before anything is sent when
//   its start and bounded end have opposite signs. It is the only exception an operation lets
//   out; stored JSON that does not fit its member ends that member's decoding and the row is
//   still read.
// - A value with no literal form (a text with a NUL byte, also inside a JSON list, an enumeration
//   value without a name, a text libpq cannot escape, a text too long for a JSON list) fails its
//   insert or update before anything is sent: false, with `err` naming the column ("column
//   \"name\": ...").
// - Every finite double that Insert, BatchInsert and Update write reads back bit for bit, but
//   for the sign of a negative zero, which neither back end keeps in its column (SQLite stores a
//   REAL that is a whole number as an integer). SQLite does not get them as text, which its parser
//   misreads now and then: it runs the statement with each finite double bound to a ? (SQLite's
//   statement trace shows that text), while the log shows the literal text. A batch with more
//   doubles than SQLite binds in one statement runs as several INSERTs, kept or undone together;
//   outside a block, one that fails (also where the file is locked at its end) leaves no
//   transaction open, so the writes after it are committed as usual. NaN is written as a text
//   and an infinity fails the statement.
// - Names the caller gives (an index name and its columns, a slice's order column) are quoted
//   with their quote character doubled inside, so they cannot end their quoting (SQLite's
//   brackets have no escape: a name holding "]" fails there as SQLite's syntax error). Where a
//   statement writes one bare (SQLite's index name, PostgreSQL's order column) it must be a plain
//   identifier (letters, digits and _, not starting with a digit); any other fails the operation
//   before anything is sent: false, or a slice with no records, `err` naming it ("index name
//   \"...\": not a plain identifier").
// - A condition (`where` of the selects and of Delete) is SQL text of the caller's and is sent as
//   it is: whatever it says, the database runs.
// - The back end's failed-statement flag: every statement that fails sets it, inside a block or
//   not, and so does a statement that could not be built; BEGIN and the closing statement never
//   do. BeginTransaction clears it when BEGIN succeeds. EndTransaction sends ROLLBACK when it is
//   set and COMMIT (SQLite: END TRANSACTION) otherwise, and is true only when that statement
//   succeeded and the flag was clear; it leaves the flag as it was.
// - A block SQLite ends itself. A failed statement normally leaves the block open: it goes on
//   and EndTransaction rolls it back. But after some failures SQLite may have rolled the whole
//   block back itself, at once: a full disk (SQLITE_FULL, "database or disk is full"), an I/O
//   error (SQLITE_IOERR), out of memory (SQLITE_NOMEM), an interrupt (SQLITE_INTERRUPT), a lock
//   (SQLITE_BUSY, "database is locked"), and always a conflict whose resolution is ROLLBACK
//   (INSERT OR ROLLBACK, ON CONFLICT ROLLBACK, a trigger's RAISE(ROLLBACK)). SQLite decides case
//   by case, so the layer asks it (sqlite3_get_autocommit) after every failed statement of a
//   block. When the block is gone, every later statement of it, BeginTransaction included, fails
//   at once without running (false, `err` = "not run: SQLite already rolled the transaction block
//   back (<why>)", where <why> is the failed statement's message; its record carries the same),
//   so that none commits on its own outside the block. EndTransaction then sends nothing and
//   returns false with `err` = "SQLite already rolled the transaction block back (<why>)"; the
//   handle is ready for the next block. PostgreSQL never ends a block for a failed statement.
// - PostgreSQL's error callbacks (PgConnection::error_callbacks) are called in key order with the
//   message of every failure the back end reports: a failed connection, BEGIN, closing statement
//   or statement, and a statement that could not be built.
// - Every statement is logged on the back end's logger whether it succeeds or not (see
//   statements.h for the texts and the back ends for their records).
// - Threads: a handle (its back end, its logger copy, its failed-statement flag, its connection)
//   is used by one thread at a time; different handles may be used on different threads at
//   once. The Create functions may be called on several threads at once with one caller's
//   logger: they tag it and clone it under a lock of their own, and each handle's logger carries
//   exactly one "c2", its own back end's, whichever handles were built from that logger before
//   (backend_logger.h). Otherwise the caller's logger is a plain object of the caller's: while
//   one thread builds a record on it, emits it or moves it, no other thread may use it or build a
//   handle from it. Every logger writes each record whole to the one output, which
//   quillet::SetOutput may change while other threads log; the output's stream may itself log,
//   or store the record through a handle, as quillet/logger.h says. The process-wide trading
//   calendar (TradingCalendar::Instance()) may be shared: its queries, LoadHolidays and
//   SetDownloadUrl may be called from any thread at once, until the process ends.
//   Handles on one SQLite file exclude each other's writes, and the layer sets no busy timeout:
//   a write that another handle's write or open transaction holds off fails at once with
//   SQLite's "database is locked" (false, `err` set, nothing of it written) and is not retried.
//   SQLite's process-wide set-up is done once, by the first SQLite handle's constructor before it
//   opens its file, and it excludes only the layer's own constructors: a program that calls
//   SQLite itself on another thread does so after its first handle is built.
// - PostgreSQL pins the output styles the readers rely on (DateStyle ISO, MDY; client_encoding
//   UTF8; extra_float_digits 3) for the whole session: it sends them again, unlogged, before each
//   select where the server reports a DateStyle or client_encoding other than the pin, and before
//   each insert, batch insert and update where it reports another client_encoding (a write's
//   dates and times are ISO literals, which every DateStyle reads alike; where the sending fails,
//   so does the operation, before its own statement is sent), and a select whose result came
//   under another style fails instead of being read. The server does not report
//   extra_float_digits: leaving it alone is the caller's part.
// - The PostgreSQL connect waits on each host as libpq's own connect does (the connect timeout,
//   10 s when none is given, 0 for none, 1 taken as 2 s, for each host and address afresh; a host
//   that times out gives way to the next, and the entries after it are tried as libpq would have
//   tried them: an empty entry is libpq's default, a hostaddr list stays paired with its hosts and
//   ports), and notices the server sends meanwhile go to the log. It fails when the server does
//   not take the pins, and gives the pinning statement the connect timeout afresh from the moment
//   libpq has connected; any answer to that statement but its completion (an error, rows, a COPY)
//   fails the connect at once, so that no reply of the server holds it past its bound. No message
//   of the connect shows a password: libpq echoes none given on its own (the argument,
//   PGPASSWORD), and a text it quotes from a connection string or URI given as the database name
//   is replaced whole by "********" where it holds one; hosts, ports, users and the server's words
//   stay as libpq wrote them.
// - A lost PostgreSQL session (the backend ended, the server restarted, the stream cut): the
//   layer does not reconnect, and a handle whose connection is lost fails every later call (make
//   a new one). `err` and the callbacks get libpq's whole message, the server's last words
//   ("FATAL:  terminating connection due to administrator command") before libpq's own; where
//   libpq gives no result ("no connection to the server"), the statement's record carries that
//   message too. A statement whose connection was lost after it was sent may have taken effect
//   (the row stored, the COMMIT committed): its `err` ends in "the connection was lost after the
//   statement was sent: whether it took effect is unknown", so that a caller does not take it
//   for one that was refused. Only the connect is bounded: a statement waits as long as libpq
//   waits, and a peer that stalls in the middle of a result or after a COMMIT holds the call
//   without bound. The caller's bounds are libpq's keepalives, keepalives_idle,
//   keepalives_interval, keepalives_count and tcp_user_timeout, in a connection string given as
//   the database name, and the server's statement_timeout.
// - A date or time stored by another program that its member cannot hold (before Christ,
//   infinity, a year or number beyond the member's range) fails the select, with `err` naming
//   the column and the text ("column \"day\": the date \"infinity\" is beyond what the member
//   holds"), rather than read as another date that an update would write back. So does, on
//   PostgreSQL, every non-empty date text but YYYY-MM-DD (four or more year digits) and every
//   time stamp text but YYYY-MM-DD with an optional " HH:MM:SS", fraction and UTC offset, as a
//   statement that changes DateStyle for itself alone gives them ("column \"day\": the date
//   \"31/07/2022\" is not in the form YYYY-MM-DD"), and a day or time the calendar does not have
//   ("... names no day of the calendar"). A time stamp with an offset (a TIMESTAMPTZ) reads as the
//   instant it names, whatever the session's time zone; one without, as wall-clock time at UTC+8.
//   A PostgreSQL NULL time stamp reads as 0, like every other kind. On SQLite an INTEGER reads
//   as the number it is and a REAL as the C library reads SQLite's text of it (a time stamp as
//   its whole part); a text reads only in SQLite's own spellings (YYYY-MM-DD, then HH:MM[:SS[.
//   fraction]] after blanks or "T", then "Z" or +HH:MM), exactly as SQLite's date functions read
//   them, blanks, hour 24 and all, as the date or the instant it names, at UTC+8 without an
//   offset; the empty text reads as 0. Every other text fails ("column \"at\": the time stamp
//   \"now\" is not in SQLite's date and time formats"), and so does a day the month does not
//   have, which SQLite's julianday() would carry into the next month.
// - An integer, double or boolean member reads only a number: the value of an SQLite INTEGER or
//   REAL, PostgreSQL's own text of the column's type (t or f for a boolean), or a text that is a
//   number from its first character to its last as SQLite reads one (blanks around it allowed),
//   read as atoll and atof read it, which is what SQLite's CAST gives too. The empty text reads
//   as 0, and a double also reads the texts of NaN and the infinities that the layer writes and
//   PostgreSQL prints. A number text beyond the member's range fails, and so does every other
//   text ("column \"age\": the integer \"2A\" is not a number"); an int32_t member keeps the
//   low 32 bits of a wider integer.
// - A NaN in a list of loosely typed values is stored on SQLite as the bare word NaN and reads
//   back as a NaN double; jsonb has none, so on PostgreSQL its insert or update fails before
//   anything is sent ("column \"any_data\": a NaN in a list has no jsonb form"). An infinite
//   double is written as Infinity, which SQLite keeps and PostgreSQL's server refuses.
//
// Where the two back ends differ in what a caller sees (NULL columns, the select record's level,
// a COMMIT outside a block, time stamp precision, text encoding, column types), the back-end test
// fixture names each difference as a predicate: tests/database/backend.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/operations.h"
#include "database/pg_connection.h"
#include "database/sqlite_connection.h"

class DBAccess {
    // Runs `operation` on the back end that is set, PostgreSQL first. (Declared before its users:
    // they deduce their result from it.)
    template <class Operation>
    decltype(auto) OnBackend(Operation&& operation) {
        return pg ? operation(*pg) : operation(*sqlite);
    }

public:
    DBAccess() = default;
    DBAccess(const DBAccess&) = delete;
    DBAccess& operator=(const DBAccess&) = delete;

    static std::shared_ptr<DBAccess> CreatePostgreSQL(const std::string& host, const std::string& port,
                                                      const std::string& user, const std::string& password,
                                                      const std::string& dbname, quillet::Logger& logger,
                                                      std::string* err);
    static std::shared_ptr<DBAccess> CreateSQLite(const std::string& path, quillet::Logger& logger,
                                                  std::string* err);

    bool BeginTransaction(std::string* err) {
        return OnBackend([&](auto& backend) { return backend.BeginTransaction(err); });
    }
    bool EndTransaction(std::string* err) {
        return OnBackend([&](auto& backend) { return backend.EndTransaction(err); });
    }

    template <class R>
    bool CreateTable(std::string* err) {
        return OnBackend([&](auto& backend) { return operations::CreateTable<R>(backend, err); });
    }
    template <class R>
    bool DropTable(std::string* err) {
        return OnBackend([&](auto& backend) { return operations::DropTable<R>(backend, err); });
    }
    template <class R>
    bool CreateIndex(const std::string& index, const std::vector<std::string>& columns, std::string* err) {
        return OnBackend([&](auto& backend) { return operations::CreateIndex<R>(backend, index, columns, err); });
    }

    template <class T>
    bool Insert(T& record, std::string* err) {
        return OnBackend([&](auto& backend) { return backend.Insert(record, err); });
    }
    template <class T>
    bool BatchInsert(const std::vector<T>& records, std::string* err) {
        if (records.empty()) return true;  // nothing to send
        return OnBackend([&](auto& backend) { return operations::BatchInsert(backend, records, err); });
    }
    template <class T>
    bool Update(const T& record, std::string* err) {
        return OnBackend([&](auto& backend) { return operations::Update(backend, record, err); });
    }
    template <class T>
    bool Delete(const T& record, std::string* err) {
        return OnBackend([&](auto& backend) { return operations::DeleteById<T>(backend, record, err); });
    }
    template <class T>
    bool Delete(const std::string& where, std::string* err) {
        return OnBackend([&](auto& backend) { return operations::DeleteWhere<T>(backend, where, err); });
    }

    template <class R>
    std::vector<R> Select(std::string* err) {
        return Select<R>(std::string(), err);
    }
    template <class R>
    std::vector<R> Select(const std::string& where, std::string* err) {
        return OnBackend([&](auto& backend) { return operations::Select<R>(backend, where, err); });
    }
    // end = kNoEnd gives the slice no upper bound.
    template <class R>
    std::vector<R> SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                               const std::string& order_column = std::string()) {
        return OnBackend([&](auto& backend) {
            return operations::SliceSelect<R>(backend, where, err, start, end, order_column);
        });
    }

    static constexpr int64_t kNoEnd = kSliceNoEnd;

    std::unique_ptr<PgConnection> pg;
    std::unique_ptr<SqliteConnection> sqlite;
};
