// Insert, batch insert, update and delete (included by db_access.h).
#pragma once

#include <cstdlib>

#include "database/db_access.h"
#include "database/writers.h"

namespace detail {
// Builds a statement; a value without a literal form fails the operation before anything is sent.
template <class Backend, class Build, class Run>
bool BuildAndRun(Backend& backend, std::string* err, Build&& build, Run&& run) {
    // Only the build step sits inside the try, so a LiteralError stops the operation before any
    // SQL reaches the database, while failures from run come back through its own return value.
    std::string sql;
    try {
        sql = build();
    } catch (const LiteralError& e) {
        return backend.FailUnsent(e.what(), err);
    }
    return run(sql);
}
}  // namespace detail

template <class T>
bool PgConnection::Insert(T& record, std::string* err) {
    return detail::BuildAndRun(
        *this, err, [&] { return PgInsertWriter().InsertSql(record, conn.get()); },
        [&](const std::string& sql) {
            PgResult res;
            if (!Query(sql, &res, err)) return false;
            // The new id comes from RETURNING id, read from the first row and first column; with
            // no row the record keeps its old id.
            if (PQntuples(res.get()) > 0 && PQnfields(res.get()) > 0) record.id = std::atoll(PQgetvalue(res.get(), 0, 0));
            return true;
        });
}

template <class T>
bool PgConnection::BatchInsert(const std::vector<T>& records, std::string* err) {
    return detail::BuildAndRun(
        *this, err, [&] { return PgInsertWriter().BatchInsertSql(records, conn.get()); },
        [&](const std::string& sql) { return Exec(sql, err); });
}

template <class T>
bool PgConnection::Update(const T& record, std::string* err) {
    return detail::BuildAndRun(
        *this, err, [&] { return PgUpdateWriter().UpdateSql(record, conn.get()); },
        [&](const std::string& sql) { return Exec(sql, err); });
}

template <class T>
bool PgConnection::Delete(const T& record, std::string* err) {
    // PostgreSQL quotes the table name with double quotes and SQLite with brackets; the row is
    // matched on the record's id alone.
    return Exec(std::string("DELETE FROM \"") + T::table_name + "\" WHERE id=" + std::to_string(record.id), err);
}

template <class T>
bool PgConnection::Delete(const std::string& where, std::string* err) {
    // The where text is pasted in as raw SQL, so the caller writes the whole condition, including
    // any quoting.
    return Exec(std::string("DELETE FROM \"") + T::table_name + "\" WHERE " + where, err);
}

template <class T>
bool SqliteConnection::Delete(const T& record, std::string* err) {
    return Exec(std::string("DELETE FROM [") + T::table_name + "] WHERE id=" + std::to_string(record.id), err);
}

template <class T>
bool SqliteConnection::Delete(const std::string& where, std::string* err) {
    return Exec(std::string("DELETE FROM [") + T::table_name + "] WHERE " + where, err);
}

template <class T>
bool DBAccess::Insert(T& record, std::string* err) {
    if (pg) return pg->Insert(record, err);
    // Without pg, sqlite is dereferenced unchecked, so it must be set.
    SqliteConnection& s = *sqlite;
    return detail::BuildAndRun(
        s, err, [&] { return SqliteInsertWriter().InsertSql(record); },
        [&](const std::string& sql) {
            if (!s.Exec(sql, err)) return false;
            // The new id is read from the same handle right after Exec, before any other insert on
            // it could change the last rowid.
            record.id = sqlite3_last_insert_rowid(s.db.get());
            return true;
        });
}

template <class T>
bool DBAccess::BatchInsert(const std::vector<T>& records, std::string* err) {
    // The early return is needed because the PostgreSQL builder reads records.front(), and the
    // SQLite builder would otherwise emit a VALUES keyword with no rows after it.
    if (records.empty()) return true;  // nothing to send
    if (pg) return pg->BatchInsert(records, err);
    SqliteConnection& s = *sqlite;
    return detail::BuildAndRun(
        s, err, [&] { return SqliteInsertWriter().BatchInsertSql(records); },
        [&](const std::string& sql) { return s.Exec(sql, err); });
}

template <class T>
bool DBAccess::Update(const T& record, std::string* err) {
    // Both back ends rewrite every visited field and match the row by record.id; the SQLite SET
    // list also assigns id to itself.
    if (pg) return pg->Update(record, err);
    SqliteConnection& s = *sqlite;
    return detail::BuildAndRun(
        s, err, [&] { return SqliteUpdateWriter().UpdateSql(record); },
        [&](const std::string& sql) { return s.Exec(sql, err); });
}
