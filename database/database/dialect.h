// The spellings in which the two SQL dialects differ and that statements of every kind share,
// once per dialect, so both forms read together: name quoting, the id column's definition and
// its name in bounds, column types, index names, a slice's order column and SQLite's LIMIT -1.
// The statement builders (statements.h) take the dialect as a parameter for these. What only one
// statement spells differently stays with that statement's builder there: the writers of each
// dialect (PgInsertWriter, SqliteUpdateWriter, ...), the two SELECT shapes, and CREATE INDEX,
// which quotes its table and columns in double quotes in both dialects.
//
// A name is quoted so that keywords and mixed-case names can serve; its closing quote character
// is doubled inside it, so that no name can end its quoting and go on as SQL. Double quotes take
// the doubled character as one; SQLite's brackets have no escape, so there a doubled ] is a token
// SQLite refuses and the statement fails to prepare, before any of it runs. A name that a
// statement writes bare must be a plain identifier, or the statement is not built.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "database/column_types.h"

// A statement that cannot be built from what the caller gave: a value without a literal form
// (LiteralError, literals.h) or a name that cannot stand bare. The operation fails before
// anything is sent.
class StatementError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends text with every `quote` in it doubled, which is how SQL spells that character inside
// quotes of its kind.
inline void AppendDoublingQuote(std::string& out, std::string_view text, char quote) {
    for (size_t at = 0;;) {
        const size_t found = text.find(quote, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return;
        }
        out.append(text.substr(at, found + 1 - at));
        out += quote;
        at = found + 1;
    }
}

// The standard SQL quoting of a name, which PostgreSQL uses for all names and SQLite's CREATE
// INDEX for its table and columns.
inline void AppendDoubleQuoted(std::string& out, std::string_view name) {
    out += '"';
    AppendDoublingQuote(out, name, '"');
    out += '"';
}

// Letters, digits and _, not starting with a digit: a name that means the same bare.
inline bool IsPlainIdentifier(std::string_view name) {
    if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// The name itself, for a statement that writes it bare; throws StatementError for any other.
// `what` says which name it is ("index name").
inline const std::string& RequirePlainIdentifier(const std::string& name, const char* what) {
    if (!IsPlainIdentifier(name)) throw StatementError(std::string(what) + " \"" + name + "\": not a plain identifier");
    return name;
}

struct PgDialect {
    static void AppendQuoted(std::string& out, std::string_view name) { AppendDoubleQuoted(out, name); }
    // The name as it stands between the quotes.
    static void AppendInsideQuotes(std::string& out, std::string_view name) { AppendDoublingQuote(out, name, '"'); }
    static std::string Quote(std::string_view name) {
        std::string quoted;
        AppendQuoted(quoted, name);
        return quoted;
    }
    static std::string IdColumnDef() { return " (id integer primary key generated always as identity"; }
    template <class Kind>
    static std::string TypeText() {
        return ColumnType<Kind>::Pg();
    }
    static std::string IndexName(const std::string& name) { return Quote(name); }
    // The id column in a slice's bounds.
    static constexpr const char* kId = "id";
    // A slice's order column, bare.
    static std::string OrderColumn(const std::string& column) { return RequirePlainIdentifier(column, "order column"); }
    // What a descending slice without a row limit writes before its OFFSET.
    static constexpr const char* kNoLimit = "";
};

struct SqliteDialect {
    static void AppendQuoted(std::string& out, std::string_view name) {
        out += '[';
        AppendDoublingQuote(out, name, ']');
        out += ']';
    }
    static std::string Quote(std::string_view name) {
        std::string quoted;
        AppendQuoted(quoted, name);
        return quoted;
    }
    static std::string IdColumnDef() { return " ( [id] INTEGER PRIMARY KEY AUTOINCREMENT"; }
    template <class Kind>
    static std::string TypeText() {
        return ColumnType<Kind>::Sqlite();
    }
    // SQLite receives the index name bare.
    static std::string IndexName(const std::string& name) { return RequirePlainIdentifier(name, "index name"); }
    static constexpr const char* kId = "[id]";
    static std::string OrderColumn(const std::string& column) { return Quote(column); }
    // SQLite takes an OFFSET only after a LIMIT; -1 is no limit.
    static constexpr const char* kNoLimit = " LIMIT -1";
};
