// What differs between the two SQL dialects in the statements that name tables, columns and
// indexes: each difference once per dialect, so both forms read together.
#pragma once

#include <string>

#include "database/column_types.h"

struct PgDialect {
    // Names are quoted so that keywords and mixed-case names can serve.
    static std::string Quote(const char* name) { return std::string("\"") + name + "\""; }
    static std::string IdColumnDef() { return " (id integer primary key generated always as identity"; }
    template <class Kind>
    static std::string TypeText() { return ColumnType<Kind>::Pg(); }
    static std::string IndexName(const std::string& name) { return "\"" + name + "\""; }
};

struct SqliteDialect {
    static std::string Quote(const char* name) { return std::string("[") + name + "]"; }
    static std::string IdColumnDef() { return " ( [id] INTEGER PRIMARY KEY AUTOINCREMENT"; }
    template <class Kind>
    static std::string TypeText() { return ColumnType<Kind>::Sqlite(); }
    // SQLite receives the index name bare; it is a plain identifier.
    static std::string IndexName(const std::string& name) { return name; }
};
