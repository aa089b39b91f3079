// Every statement text of the layer, each a pure function of the record type, the dialect and
// the caller's arguments: CREATE/DROP TABLE, CREATE INDEX, INSERT, batch INSERT, UPDATE, SELECT,
// the slice select and DELETE. Nothing here touches a database: the PostgreSQL builders take the
// connection only for libpq's escaping of text literals.
//
// Where each spelling lives: what statements share across the dialects comes from the dialect
// (dialect.h); the literals of values from literals.h; what one statement spells its own way in
// one dialect is written here, beside that statement: the four writer archives (INSERT names its
// columns on PostgreSQL and gives NULL for the id on SQLite; UPDATE sets the id again on SQLite),
// the two SELECT shapes, and CREATE INDEX's double quotes. Some texts look odd and are kept byte
// for byte as they are, because logs and stored expectations hold them: PostgreSQL's select
// "WHERE 1 = 1 " ends in a blank, so a condition follows after a double space ("WHERE 1 = 1  AND
// ..."); its ORDER BY ends in a blank too; and a slice's bounds have no blank after the operator
// ("id >=5", "id <10"). tests/database/data/layer_texts.txt holds them.
//
// SQLite's writes (INSERT, batch INSERT, UPDATE) are built as an SqliteWrite: the text above, as
// it is logged, and beside it the text SQLite runs, in which each finite double stands as a ?
// bound to the double itself (see SqliteWrite).
//
// What depends on the record type alone is written once per type and dialect: the table
// statements, and the quoted names of the inserts and updates (WriteNames). The writes are
// written into a room their back end keeps (StatementRoom).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "database/dialect.h"
#include "database/literals.h"
#include "database/record.h"
#include "quillet/retention.h"

namespace detail {
// Room a statement buffer gets before its first statement, so that a usual record's statement
// does not grow it step by step.
inline constexpr size_t kFirstRoom = 512;

// The field list is one non-const member template; writers only read the members it hands out.
template <class T, class Archive>
void WalkForWriting(const T& record, Archive& archive) {
    const_cast<T&>(record).VisitFields(archive);
}

// Collects the column names of a field list, whatever their kinds.
class ColumnNames : public FieldArchive<ColumnNames> {
public:
    template <class Kind>
    ColumnNames& Append(NamedField<Kind> field) {
        names.push_back(field.name);
        return *this;
    }

    std::vector<const char*> names;
};

// The column names of R's field list in column order, collected once per record type.
template <class R>
const std::vector<const char*>& ColumnNamesOf() {
    static const std::vector<const char*> names = [] {
        R record;
        ColumnNames archive;
        record.VisitFields(archive);
        return std::move(archive.names);
    }();
    return names;
}

// Appends the rows of a batch insert to sql: " (" + prefix + the record's literals + ")" per
// record, joined by ","; row(record) writes the literals into sql, and after_row(i) is called
// once record i's row is in sql. The first row's length tells how long the whole statement will
// be.
template <class T, class Row, class AfterRow>
void AppendBatchRows(std::string& sql, const std::vector<T>& records, const char* prefix, Row&& row,
                     AfterRow&& after_row) {
    const size_t start = sql.size();
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != 0) sql += ',';
        sql += " (";
        sql += prefix;
        row(records[i]);
        sql += ')';
        if (i == 0) sql.reserve(sql.size() + (records.size() - 1) * (sql.size() - start + 1) + 1);
        after_row(i);
    }
}
}  // namespace detail

// ---- Tables and indexes --------------------------------------------------------------------

template <class Dialect>
class ColumnDefArchive : public FieldArchive<ColumnDefArchive<Dialect>> {
public:
    // Every column definition starts with ", ": the id definition always comes first.
    template <class Kind>
        requires HasColumnType<Kind>
    ColumnDefArchive& AppendColumnDef(NamedField<Kind> field) {
        defs_ += ", ";
        Dialect::AppendQuoted(defs_, field.name);
        defs_ += ' ';
        defs_ += Dialect::template TypeText<Kind>();
        return *this;
    }

    template <class R>
    std::string CreateTableSql() {
        R record;
        record.VisitFields(*this);
        return "CREATE TABLE " + Dialect::Quote(R::table_name) + Dialect::IdColumnDef() + defs_ + ");";
    }

private:
    std::string defs_;
};

using PgColumnDefArchive = ColumnDefArchive<PgDialect>;
using SqliteColumnDefArchive = ColumnDefArchive<SqliteDialect>;

// The table statements depend on the record type alone: each is written once.
template <class R, class Dialect>
const std::string& CreateTableSql() {
    static const std::string sql = ColumnDefArchive<Dialect>().template CreateTableSql<R>();
    return sql;
}

template <class R, class Dialect>
const std::string& DropTableSql() {
    static const std::string sql = "DROP TABLE IF EXISTS " + Dialect::Quote(R::table_name) + ";";
    return sql;
}

// The index statement quotes the table and the columns in double quotes in both dialects.
// Throws StatementError for an index name that the dialect cannot write.
template <class R, class Dialect>
std::string CreateIndexSql(const std::string& index, const std::vector<std::string>& columns) {
    std::string sql = "CREATE INDEX " + Dialect::IndexName(index) + " ON ";
    AppendDoubleQuoted(sql, R::table_name);
    sql += " (";
    for (size_t k = 0; k < columns.size(); ++k) {
        if (k != 0) sql += ", ";
        AppendDoubleQuoted(sql, columns[k]);
    }
    return sql + ")";
}

// ---- INSERT and UPDATE ---------------------------------------------------------------------
//
// A writer walked alone over a field list collects its texts (names, values, sets). Writing a
// statement, it appends the statement straight into the text it is given (a back end keeps one,
// StatementRoom) and takes the quoted table and column names from its record type's WriteNames,
// which are built once per record type and dialect from the same spellings.

// What a record type's inserts and updates spell the same every time.
struct WriteNames {
    std::string insert_head;               // up to VALUES
    std::string update_head;               // up to the first assignment
    std::vector<std::string> assignments;  // in an update, before each field's literal
};

// A PostgreSQL insert's next name, joined to those before by ", " inside double quotes: the
// first name's opening quote and the last name's closing quote are the statement's.
inline void AppendPgInsertName(std::string& names, const char* name) {
    if (!names.empty()) names += "\", \"";
    PgDialect::AppendInsideQuotes(names, name);
}

// "name"= of a PostgreSQL update, after ", " but for the first.
inline void AppendPgAssignment(std::string& sets, const char* name, bool first) {
    if (!first) sets += ", ";
    PgDialect::AppendQuoted(sets, name);
    sets += '=';
}

// , [name]= of an SQLite update, whose SET list opens with the id.
inline void AppendSqliteAssignment(std::string& sets, const char* name) {
    sets += ", ";
    SqliteDialect::AppendQuoted(sets, name);
    sets += '=';
}

// INSERT INTO "t" ("names") VALUES; UPDATE "t" SET ; "a"=, , "b"=, ...
template <class T>
const WriteNames& PgWriteNames() {
    static const WriteNames names = [] {
        WriteNames n;
        std::string joined;
        for (const char* column : detail::ColumnNamesOf<T>()) {
            const bool first = n.assignments.empty();
            AppendPgAssignment(n.assignments.emplace_back(), column, first);
            AppendPgInsertName(joined, column);
        }
        n.insert_head = "INSERT INTO " + PgDialect::Quote(T::table_name) + " (\"" + joined + "\") VALUES";
        n.update_head = "UPDATE " + PgDialect::Quote(T::table_name) + " SET ";
        return n;
    }();
    return names;
}

// INSERT INTO [t] VALUES; UPDATE [t] SET [id]= ; , [a]=, , [b]=, ...
template <class T>
const WriteNames& SqliteWriteNames() {
    static const WriteNames names = [] {
        WriteNames n;
        for (const char* column : detail::ColumnNamesOf<T>()) AppendSqliteAssignment(n.assignments.emplace_back(), column);
        n.insert_head = "INSERT INTO " + SqliteDialect::Quote(T::table_name) + " VALUES";
        n.update_head = "UPDATE " + SqliteDialect::Quote(T::table_name) + " SET " + SqliteDialect::kId + "=";
        return n;
    }();
    return names;
}

class PgInsertWriter : public FieldArchive<PgInsertWriter> {
public:
    PgInsertWriter() = default;
    PgInsertWriter(const PgInsertWriter&) = delete;
    PgInsertWriter& operator=(const PgInsertWriter&) = delete;

    template <class Kind>
        requires HasLiteral<Kind>
    PgInsertWriter& Append(NamedField<Kind> field) {
        if (out_ == &values) AppendPgInsertName(names, field.name);  // walked alone: the names too
        if (column_++ != 0) *out_ += ", ";
        AppendPgFieldLiteral(*out_, field, conn);
        return *this;
    }

    // Each writes its statement into sql.
    template <class T>
    void InsertSql(const T& record, PGconn* connection, std::string& sql) {
        Start(connection, sql);
        sql += PgWriteNames<T>().insert_head;
        sql += " (";
        detail::WalkForWriting(record, *this);
        sql += ") RETURNING id;";
    }
    // The records must not be empty.
    template <class T>
    void BatchInsertSql(const std::vector<T>& records, PGconn* connection, std::string& sql) {
        Start(connection, sql);
        sql += PgWriteNames<T>().insert_head;
        detail::AppendBatchRows(
            sql, records, "",
            [&](const T& record) {
                column_ = 0;
                detail::WalkForWriting(record, *this);
            },
            [](size_t) {});
        sql += ';';
    }

    // The texts alone.
    template <class T>
    std::string InsertSql(const T& record, PGconn* connection) {
        std::string sql;
        InsertSql(record, connection, sql);
        return sql;
    }
    template <class T>
    std::string BatchInsertSql(const std::vector<T>& records, PGconn* connection) {
        std::string sql;
        BatchInsertSql(records, connection, sql);
        return sql;
    }

    // Walked alone: names holds the quoted names joined by ", " without the first opening and the
    // last closing quote, which the statement adds; values the literals.
    std::string names;
    std::string values;
    PGconn* conn = nullptr;  // not owned

private:
    void Start(PGconn* connection, std::string& sql) {
        conn = connection;
        out_ = &sql;
        column_ = 0;
    }

    std::string* out_ = &values;  // where the literals go
    size_t column_ = 0;           // the fields of the row written so far
};

class PgUpdateWriter : public FieldArchive<PgUpdateWriter> {
public:
    PgUpdateWriter() = default;
    PgUpdateWriter(const PgUpdateWriter&) = delete;
    PgUpdateWriter& operator=(const PgUpdateWriter&) = delete;

    template <class Kind>
        requires HasLiteral<Kind>
    PgUpdateWriter& Append(NamedField<Kind> field) {
        if (names_ != nullptr) {
            *out_ += names_->assignments[column_];
        } else {
            AppendPgAssignment(sets, field.name, column_ == 0);
        }
        ++column_;
        AppendPgFieldLiteral(*out_, field, conn);
        return *this;
    }

    // Writes the statement into sql.
    template <class T>
    void UpdateSql(const T& record, PGconn* connection, std::string& sql) {
        conn = connection;
        names_ = &PgWriteNames<T>();
        out_ = &sql;
        column_ = 0;
        sql += names_->update_head;
        detail::WalkForWriting(record, *this);
        sql += " WHERE ";
        sql += PgDialect::kId;
        sql += '=';
        AppendDecimal(sql, record.id);
        sql += ';';
    }
    // The text alone.
    template <class T>
    std::string UpdateSql(const T& record, PGconn* connection) {
        std::string sql;
        UpdateSql(record, connection, sql);
        return sql;
    }

    // Walked alone: the assignments.
    std::string sets;
    PGconn* conn = nullptr;  // not owned

private:
    const WriteNames* names_ = nullptr;  // while writing a statement
    std::string* out_ = &sets;
    size_t column_ = 0;
};

// ---- SQLite's writes ------------------------------------------------------------------------

// SQLite's text parser does not read every double's shortest text back to that double (3.40
// reads about one in 10 000 as its neighbour: 17234.67122134489 as 17234.671221344892), and no
// decimal spelling is read right every time. So SQLite runs a text of its own, in which each
// finite double stands as a ? that is bound to the double itself; the statement's text, which is
// logged, keeps the literals. NaN keeps its quoted literal (SQLite stores it as a text) and an
// infinity its bare one, inf, which SQLite reads as a column name: the statement fails.
struct SqliteWrite {
    std::string text;           // every value a literal: what is logged
    std::string run;            // what SQLite runs: text with each finite double a ?
    std::vector<double> reals;  // the values of the ?s, in order
    // run holds several INSERTs of a batch, of whole rows, each binding no more doubles than one
    // statement may: they run together, all or none.
    bool several = false;
};

namespace detail {

// Follows a text that a writer fills by appending: run gets what the text gets, with each finite
// double's literal as ?, and reals those doubles in order. Until Bind, into run and reals of its
// own.
class SqliteBinding {
public:
    SqliteBinding() = default;
    SqliteBinding(const SqliteBinding&) = delete;
    SqliteBinding& operator=(const SqliteBinding&) = delete;

    // Into write's run and doubles, following write's text from its start.
    void Bind(SqliteWrite& write) {
        run_ = &write.run;
        reals_ = &write.reals;
        copied_ = 0;
    }

    // Appends the field's literal to text.
    template <class Kind>
    void Append(std::string& text, NamedField<Kind> field) {
        if constexpr (std::is_same_v<Kind, double>) {
            if (std::isfinite(*field.member)) {
                CatchUp(text);
                AppendSqliteFieldLiteral(text, field);
                *run_ += '?';
                reals_->push_back(*field.member);
                copied_ = text.size();
                return;
            }
        }
        AppendSqliteFieldLiteral(text, field);
    }
    // Brings run up to the end of text.
    void CatchUp(const std::string& text) {
        run_->append(text.data() + copied_, text.size() - copied_);
        copied_ = text.size();
    }

private:
    std::string own_run_;
    std::vector<double> own_reals_;
    std::string* run_ = &own_run_;
    std::vector<double>* reals_ = &own_reals_;
    size_t copied_ = 0;  // how much of the text run holds
};

}  // namespace detail

// SQLite inserts name no columns: NULL stands for id, the field literals follow in column order.
class SqliteInsertWriter : public FieldArchive<SqliteInsertWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteInsertWriter& Append(NamedField<Kind> field) {
        *text_ += ',';
        binding_.Append(*text_, field);
        return *this;
    }

    // Each writes its statement into write, which starts empty.
    template <class T>
    void InsertWrite(const T& record, SqliteWrite& write) {
        Start(write);
        write.text += SqliteWriteNames<T>().insert_head;
        write.text += " (NULL";
        detail::WalkForWriting(record, *this);
        write.text += ");";
        binding_.CatchUp(write.text);
    }

    // A statement binds no more than max_bound doubles (SQLite's limit of variables): a batch
    // with more runs as several INSERTs. A row with more than max_bound has one of its own,
    // which SQLite refuses.
    template <class T>
    void BatchInsertWrite(const std::vector<T>& records, size_t max_bound, SqliteWrite& write) {
        Start(write);
        const std::string& head = SqliteWriteNames<T>().insert_head;
        write.text += head;
        binding_.CatchUp(write.text);
        size_t rows = 0, bound = 0;        // of the INSERT that run is at
        size_t row_run = 0, row_real = 0;  // where the row being written starts in run and reals
        detail::AppendBatchRows(
            write.text, records, "NULL",
            [&](const T& record) {
                // run is caught up to the end of the row before, where this row's opening goes.
                row_run = write.run.size();
                row_real = write.reals.size();
                detail::WalkForWriting(record, *this);
            },
            [&](size_t i) {
                binding_.CatchUp(write.text);
                if (i == 0) write.run.reserve(write.text.capacity());
                const size_t row_bound = write.reals.size() - row_real;
                if (rows != 0 && bound + row_bound > max_bound) {
                    // The row opens an INSERT of its own: ", (NULL" becomes ";INSERT ... VALUES (NULL".
                    write.run[row_run] = ';';
                    write.run.insert(row_run + 1, head);
                    write.several = true;
                    rows = 0;
                    bound = 0;
                }
                ++rows;
                bound += row_bound;
            });
        write.text += ';';
        binding_.CatchUp(write.text);
    }

    template <class T>
    SqliteWrite InsertWrite(const T& record) {
        SqliteWrite write;
        InsertWrite(record, write);
        return write;
    }
    template <class T>
    SqliteWrite BatchInsertWrite(const std::vector<T>& records, size_t max_bound) {
        SqliteWrite write;
        BatchInsertWrite(records, max_bound, write);
        return write;
    }
    // The texts alone, as they are logged.
    template <class T>
    std::string InsertSql(const T& record) {
        return InsertWrite(record).text;
    }
    template <class T>
    std::string BatchInsertSql(const std::vector<T>& records) {
        return BatchInsertWrite(records, static_cast<size_t>(-1)).text;
    }

    // Walked alone: the literals, each preceded by a comma.
    std::string values;

private:
    void Start(SqliteWrite& write) {
        text_ = &write.text;
        binding_.Bind(write);
    }

    std::string* text_ = &values;
    detail::SqliteBinding binding_;
};

// The SET list opens with the record's own id; every field assignment follows after ", ".
class SqliteUpdateWriter : public FieldArchive<SqliteUpdateWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteUpdateWriter& Append(NamedField<Kind> field) {
        if (names_ != nullptr) {
            *text_ += names_->assignments[column_++];
        } else {
            AppendSqliteAssignment(*text_, field.name);
        }
        binding_.Append(*text_, field);
        return *this;
    }

    // Writes the statement into write, which starts empty: "UPDATE [t] SET [id]=<id>", the
    // assignments, " WHERE [id]=<id>;".
    template <class T>
    void UpdateWrite(const T& record, SqliteWrite& write) {
        names_ = &SqliteWriteNames<T>();
        text_ = &write.text;
        binding_.Bind(write);
        std::string& text = write.text;
        text += names_->update_head;
        AppendDecimal(text, record.id);
        detail::WalkForWriting(record, *this);
        text += " WHERE ";
        text += SqliteDialect::kId;
        text += '=';
        AppendDecimal(text, record.id);
        text += ';';
        binding_.CatchUp(text);
    }

    template <class T>
    SqliteWrite UpdateWrite(const T& record) {
        SqliteWrite write;
        UpdateWrite(record, write);
        return write;
    }
    // The text alone, as it is logged.
    template <class T>
    std::string UpdateSql(const T& record) {
        return UpdateWrite(record).text;
    }

    // Walked alone: the assignments, each preceded by a comma and a blank.
    std::string sets;

private:
    const WriteNames* names_ = nullptr;  // while writing a statement
    std::string* text_ = &sets;
    size_t column_ = 0;
    detail::SqliteBinding binding_;
};

// Room for the statements a connection writes, kept from one statement to the next so that a
// write takes no fresh memory for its text (as the selects' log text is kept, SelectLogRoom), and
// given back once the statements have become small (quillet::Retention). Statement is a text or
// an SqliteWrite. What a statement ran and logged is not read again once its record is emitted,
// so a log output that writes through the same handle meanwhile may take the room over.
template <class Statement>
class StatementRoom {
public:
    // The room, emptied, for the next statement: the one before is done with it.
    Statement& Next() {
        if (retention_.GiveBack(Used(room_), Capacity(room_))) {
            // Swapped out, not assigned: moving an empty text in keeps the room's memory.
            Statement fresh;
            std::swap(room_, fresh);
        }
        Clear(room_);
        if (Capacity(room_) < detail::kFirstRoom) Reserve(room_, detail::kFirstRoom);
        return room_;
    }
    size_t capacity() const { return Capacity(room_); }

private:
    static size_t Used(const std::string& text) { return text.size(); }
    static size_t Capacity(const std::string& text) { return text.capacity(); }
    static void Clear(std::string& text) { text.clear(); }
    static void Reserve(std::string& text, size_t bytes) { text.reserve(bytes); }
    static size_t Used(const SqliteWrite& write) { return write.text.size() + write.run.size(); }
    static size_t Capacity(const SqliteWrite& write) { return write.text.capacity() + write.run.capacity(); }
    static void Clear(SqliteWrite& write) {
        write.text.clear();
        write.run.clear();
        write.reals.clear();
        write.several = false;
    }
    static void Reserve(SqliteWrite& write, size_t bytes) {
        write.text.reserve(bytes);
        write.run.reserve(bytes);
    }

    Statement room_;
    quillet::Retention retention_;
};

// ---- DELETE --------------------------------------------------------------------------------

// The id stands bare in the deletes of both dialects; neither statement ends in a semicolon.
template <class R, class Dialect>
std::string DeleteByIdSql(int64_t id) {
    return "DELETE FROM " + Dialect::Quote(R::table_name) + " WHERE id=" + std::to_string(id);
}

template <class R, class Dialect>
std::string DeleteWhereSql(const std::string& where) {
    return "DELETE FROM " + Dialect::Quote(R::table_name) + " WHERE " + where;
}

// ---- SELECT and the slice select -----------------------------------------------------------

// Collects the column names of a field list for the PostgreSQL SELECT, which names every
// column it reads; the SQLite SELECT takes all columns in table order.
class PgColumnListWriter : public FieldArchive<PgColumnListWriter> {
public:
    template <class Kind>
    PgColumnListWriter& Append(NamedField<Kind> field) {
        if (!names.empty()) names += "\", \"";
        PgDialect::AppendInsideQuotes(names, field.name);
        return *this;
    }

    // The statement without its ORDER BY part.
    template <class R>
    std::string SelectSql(const std::string& where) {
        R record;
        record.VisitFields(*this);
        // "WHERE 1 = 1 " and then " AND ": the double space is kept byte for byte.
        std::string sql = "SELECT \"id\", \"" + names + "\" FROM " + PgDialect::Quote(R::table_name) + " WHERE 1 = 1 ";
        if (!where.empty()) sql += " AND " + where;
        return sql;
    }

    std::string names;
};

namespace detail {

// The two shapes of SELECT: PostgreSQL names the columns and keeps an always-true condition,
// SQLite selects all columns and adds a WHERE only for a condition.
template <class R>
std::string SelectSql(PgDialect, const std::string& where) {
    return PgColumnListWriter().SelectSql<R>(where) + " ORDER BY id ";
}
template <class R>
std::string SelectSql(SqliteDialect, const std::string& where) {
    std::string sql = "SELECT * FROM " + SqliteDialect::Quote(R::table_name);
    if (!where.empty()) sql += " WHERE " + where;
    return sql + " ORDER BY [id]";
}

// The select a slice adds its bounds to: every column under an always-true condition.
template <class R>
std::string SliceBaseSql(PgDialect, const std::string& where) {
    return PgColumnListWriter().SelectSql<R>(where);
}
template <class R>
std::string SliceBaseSql(SqliteDialect, const std::string& where) {
    std::string sql = "SELECT * FROM " + SqliteDialect::Quote(R::table_name) + " WHERE 1 = 1";
    if (!where.empty()) sql += " AND " + where;
    return sql;
}

// Decimal text of a - b, exact for every pair of 64-bit values (extreme bounds would overflow
// a 64-bit difference).
inline std::string DifferenceText(int64_t a, int64_t b) {
    const auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    return a >= b ? std::to_string(ua - ub) : "-" + std::to_string(ub - ua);
}

}  // namespace detail

// All rows, or those that satisfy where (empty: no condition), by ascending id.
template <class R, class Dialect>
std::string SelectSql(const std::string& where) {
    return detail::SelectSql<R>(Dialect{}, where);
}

// end = this value gives a slice no upper bound.
inline constexpr int64_t kSliceNoEnd = std::numeric_limits<int64_t>::max();

// A slice's shape, the same in both dialects. A non-negative start is an inclusive lower bound
// of the id and a non-negative bounded end an exclusive upper bound; a negative start keeps the
// last -start rows in the order column's order and a negative end drops the last -end of them.
struct SlicePlan {
    bool descending;
    bool lower_bound;  // start >= 0: id >= start
    bool upper_bound;  // end bounded and >= 0: id < end
    bool limit;        // start < 0
    bool offset;       // end < 0
    std::string start, end, limit_rows, offset_rows;  // the numbers as written
};

// Throws std::invalid_argument for a slice whose bounded ends have opposite signs.
inline SlicePlan PlanSlice(int64_t start, int64_t end) {
    const bool bounded = end != kSliceNoEnd;
    if (bounded && ((start < 0 && end > 0) || (start > 0 && end < 0))) {
        throw std::invalid_argument("暂不支持的筛选方式.");
    }
    SlicePlan s{};
    s.descending = start < 0 || end < 0;
    s.lower_bound = start >= 0;
    s.upper_bound = bounded && end >= 0;
    s.limit = start < 0;
    s.offset = end < 0;
    s.start = std::to_string(start);
    s.end = std::to_string(end);
    s.limit_rows = bounded ? detail::DifferenceText(end, start) : detail::DifferenceText(0, start);
    s.offset_rows = detail::DifferenceText(0, end);
    return s;
}

// The slice statement of a plan; an empty order column orders by id. Throws StatementError for
// an order column that the dialect cannot write.
template <class R, class Dialect>
std::string SliceSql(const std::string& where, const SlicePlan& s, const std::string& order_column) {
    const std::string order = Dialect::OrderColumn(order_column.empty() ? "id" : order_column);
    std::string sql = detail::SliceBaseSql<R>(Dialect{}, where);
    // No blank after the operators ("id >=5"), kept byte for byte.
    if (s.lower_bound) sql += std::string(" AND ") + Dialect::kId + " >=" + s.start;
    if (s.upper_bound) sql += std::string(" AND ") + Dialect::kId + " <" + s.end;
    if (!s.descending) return sql + " ORDER BY " + order;
    sql += " ORDER BY " + order + " DESC";
    sql += s.limit ? " LIMIT " + s.limit_rows : std::string(Dialect::kNoLimit);
    if (s.offset) sql += " OFFSET " + s.offset_rows;
    return sql;
}

// A descending slice picks its rows from the end of the order column's order but hands them back
// by ascending id, whatever that column is.
template <class R>
void SortById(std::vector<R>& records) {
    std::stable_sort(records.begin(), records.end(), [](const R& a, const R& b) { return a.id < b.id; });
}
