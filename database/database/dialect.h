// The spellings in which the two SQL dialects differ and that statements of every kind share,
// once per dialect, so both forms read together: name quoting, the id column's definition and
// its name in bounds, column types, index names, a slice's order column and SQLite's LIMIT -1.
// The statement builders (statements.h) take the dialect as a parameter for these. What only one
// statement spells differently stays with that statement's builder there: the writers of each
// dialect (PgInsertWriter, SqliteUpdateWriter, ...), the two SELECT shapes, and CREATE INDEX,
// which quotes its table and columns in double quotes in both dialects.
#pragma once

#include <string>

#include "database/column_types.h"

struct PgDialect {
    // Table and column names are quoted so that keywords and mixed-case names can serve.
    static void AppendQuoted(std::string& out, const char* name) {
        out += '"';
        out += name;
        out += '"';
    }
    static std::string Quote(const char* name) {
        std::string quoted;
        AppendQuoted(quoted, name);
        return quoted;
    }
    static std::string IdColumnDef() { return " (id integer primary key generated always as identity"; }
    template <class Kind>
    static std::string TypeText() {
        return ColumnType<Kind>::Pg();
    }
    static std::string IndexName(const std::string& name) { return "\"" + name + "\""; }
    // The id column in a slice's bounds.
    static constexpr const char* kId = "id";
    // A slice's order column.
    static std::string OrderColumn(const std::string& column) { return column; }
    // What a descending slice without a row limit writes before its OFFSET.
    static constexpr const char* kNoLimit = "";
};

struct SqliteDialect {
    static void AppendQuoted(std::string& out, const char* name) {
        out += '[';
        out += name;
        out += ']';
    }
    static std::string Quote(const char* name) {
        std::string quoted;
        AppendQuoted(quoted, name);
        return quoted;
    }
    static std::string IdColumnDef() { return " ( [id] INTEGER PRIMARY KEY AUTOINCREMENT"; }
    template <class Kind>
    static std::string TypeText() {
        return ColumnType<Kind>::Sqlite();
    }
    // SQLite receives the index name bare; it is a plain identifier.
    static std::string IndexName(const std::string& name) { return name; }
    static constexpr const char* kId = "[id]";
    static std::string OrderColumn(const std::string& column) { return "[" + column + "]"; }
    // SQLite takes an OFFSET only after a LIMIT; -1 is no limit.
    static constexpr const char* kNoLimit = " LIMIT -1";
};
