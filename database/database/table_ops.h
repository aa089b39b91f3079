// Table operations of the handle and its back ends (included by db_access.h).
#pragma once

#include "database/db_access.h"
#include "database/table_statements.h"

// Uses the PostgreSQL connection when pg is set and otherwise SQLite, so one of the two must
// exist; the column list comes from visiting a default-constructed R.
template <class R>
bool DBAccess::CreateTable(std::string* err) {
    if (pg) return pg->Exec(PgColumnDefArchive().CreateTableSql<R>(), err);
    return sqlite->Exec(SqliteColumnDefArchive().CreateTableSql<R>(), err);
}

template <class R>
bool PgConnection::DropTable(std::string* err) {
    // IF EXISTS makes dropping a table that is absent succeed instead of failing.
    return Exec(DropTableSql<R, PgDialect>(), err);
}

template <class R>
bool SqliteConnection::DropTable(std::string* err) {
    return Exec(DropTableSql<R, SqliteDialect>(), err);
}

template <class R>
bool PgConnection::CreateIndex(const std::string& index, const std::vector<std::string>& columns,
                               std::string* err) {
    // The table and column names are double-quoted here for either back end; only the index name
    // goes through the dialect.
    return Exec(CreateIndexSql<R, PgDialect>(index, columns), err);
}

template <class R>
bool SqliteConnection::CreateIndex(const std::string& index, const std::vector<std::string>& columns,
                                   std::string* err) {
    return Exec(CreateIndexSql<R, SqliteDialect>(index, columns), err);
}
