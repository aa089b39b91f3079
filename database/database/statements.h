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
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/dialect.h"
#include "database/literals.h"
#include "database/record.h"

namespace detail {
// Room a writer's buffer gets before the first field, so that a usual record's literals do not
// grow it step by step.
inline constexpr size_t kFirstRoom = 512;

// The field list is one non-const member template; writers only read the members it hands out.
template <class T, class Archive>
void WalkForWriting(const T& record, Archive& archive) {
    const_cast<T&>(record).VisitFields(archive);
}

// Appends the rows of a batch insert to sql: " (" + prefix + the record's literals + ")" per
// record, joined by ",". The archive's values are emptied for each record and keep their storage;
// with first_walked they already hold the first record's. after_row(i) is called once record i's
// row is in sql, while values still hold its literals.
template <class T, class Archive, class AfterRow>
void AppendBatchRows(std::string& sql, const std::vector<T>& records, Archive& archive, const char* prefix,
                     bool first_walked, AfterRow&& after_row) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (i != 0 || !first_walked) {
            archive.values.clear();
            WalkForWriting(records[i], archive);
        }
        if (i == 0) {
            // The first row's length tells how long the whole statement will be.
            sql.reserve(sql.size() + records.size() * (archive.values.size() + 8) + 2);
        } else {
            sql += ',';
        }
        sql += " (";
        sql += prefix;
        sql += archive.values;
        sql += ')';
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

class PgInsertWriter : public FieldArchive<PgInsertWriter> {
public:
    // names holds the quoted names joined by ", " without the first opening and the last
    // closing quote, which the statement adds.
    template <class Kind>
        requires HasLiteral<Kind>
    PgInsertWriter& Append(NamedField<Kind> field) {
        if (naming_) {
            if (!names.empty()) names += "\", \"";
            PgDialect::AppendInsideQuotes(names, field.name);
        }
        if (!values.empty()) values += ", ";
        AppendPgFieldLiteral(values, field, conn);
        return *this;
    }

    template <class T>
    std::string InsertSql(const T& record, PGconn* connection) {
        conn = connection;
        values.reserve(detail::kFirstRoom);
        detail::WalkForWriting(record, *this);
        std::string sql = Head(T::table_name, values.size() + 24);
        sql += " (";
        sql += values;
        sql += ") RETURNING id;";
        return sql;
    }

    // The records must not be empty.
    template <class T>
    std::string BatchInsertSql(const std::vector<T>& records, PGconn* connection) {
        conn = connection;
        detail::WalkForWriting(records.front(), *this);  // the names and the first row
        std::string sql = Head(T::table_name, 0);
        naming_ = false;  // the names are in the head; the other rows need only their literals
        detail::AppendBatchRows(sql, records, *this, "", true, [](size_t) {});
        sql += ';';
        return sql;
    }

    std::string names;
    std::string values;
    PGconn* conn = nullptr;  // not owned

private:
    bool naming_ = true;

    // "INSERT INTO "t" ("names") VALUES", with room for `more` bytes after it.
    std::string Head(const char* table, size_t more) const {
        std::string sql;
        sql.reserve(32 + std::char_traits<char>::length(table) + names.size() + more);
        sql += "INSERT INTO ";
        PgDialect::AppendQuoted(sql, table);
        sql += " (\"";
        sql += names;
        sql += "\") VALUES";
        return sql;
    }
};

class PgUpdateWriter : public FieldArchive<PgUpdateWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    PgUpdateWriter& Append(NamedField<Kind> field) {
        if (!sets.empty()) sets += ", ";
        PgDialect::AppendQuoted(sets, field.name);
        sets += '=';
        AppendPgFieldLiteral(sets, field, conn);
        return *this;
    }

    template <class T>
    std::string UpdateSql(const T& record, PGconn* connection) {
        conn = connection;
        sets.reserve(detail::kFirstRoom);
        detail::WalkForWriting(record, *this);
        std::string sql;
        sql.reserve(sets.size() + 64);
        sql += "UPDATE ";
        PgDialect::AppendQuoted(sql, T::table_name);
        sql += " SET ";
        sql += sets;
        sql += " WHERE ";
        sql += PgDialect::kId;
        sql += '=';
        AppendDecimal(sql, record.id);
        sql += ';';
        return sql;
    }

    std::string sets;
    PGconn* conn = nullptr;  // not owned
};

// ---- SQLite's writes ------------------------------------------------------------------------

// SQLite's text parser does not read every double's shortest text back to that double (3.40
// reads about one in 10 000 as its neighbour: 17234.67122134489 as 17234.671221344892), and no
// decimal spelling is read right every time. So SQLite runs a text of its own, in which each
// finite double stands as a ? that is bound to the double itself; the statement's text, which is
// logged, keeps the literals. NaN keeps its quoted literal (SQLite stores it as a text) and an
// infinity its bare one, which fails the statement as it always did.
struct SqliteWrite {
    std::string text;           // every value a literal: what is logged
    std::string run;            // what SQLite runs: text with each finite double a ?
    std::vector<double> reals;  // the values of the ?s, in order
    // run holds several INSERTs of a batch, of whole rows, each binding no more doubles than one
    // statement may: they run together, all or none.
    bool several = false;
};

namespace detail {

// Follows a text that a writer fills by appending (and empties to start again): run gets what
// the text gets, with each finite double's literal as ?, and reals those doubles in order.
class SqliteBinding {
public:
    // Appends the field's literal to text.
    template <class Kind>
    void Append(std::string& text, NamedField<Kind> field) {
        if constexpr (std::is_same_v<Kind, double>) {
            if (std::isfinite(*field.member)) {
                CatchUp(text);
                AppendSqliteFieldLiteral(text, field);
                run += '?';
                reals.push_back(*field.member);
                copied_ = text.size();
                return;
            }
        }
        AppendSqliteFieldLiteral(text, field);
    }
    // Brings run up to the end of text.
    void CatchUp(const std::string& text) {
        run.append(text, copied_, std::string::npos);
        copied_ = text.size();
    }
    // For a text that was emptied; the doubles are kept.
    void Restart() {
        run.clear();
        copied_ = 0;
    }

    std::string run;
    std::vector<double> reals;

private:
    size_t copied_ = 0;  // how much of the text run holds
};

}  // namespace detail

// SQLite inserts name no columns: NULL stands for id, the field literals follow in column order.
class SqliteInsertWriter : public FieldArchive<SqliteInsertWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteInsertWriter& Append(NamedField<Kind> field) {
        values += ',';
        binding_.Append(values, field);
        return *this;
    }

    template <class T>
    SqliteWrite InsertWrite(const T& record) {
        values.reserve(detail::kFirstRoom);
        // run is built in place: its head, the literals with their ?s, the end.
        binding_.run = Head(T::table_name, detail::kFirstRoom);
        binding_.run += " (NULL";
        detail::WalkForWriting(record, *this);
        binding_.CatchUp(values);
        SqliteWrite write;
        write.text = Head(T::table_name, values.size() + 8);
        write.text += " (NULL";
        write.text += values;
        write.text += ");";
        write.run = std::move(binding_.run);
        write.run += ");";
        write.reals = std::move(binding_.reals);
        return write;
    }

    // A statement binds no more than max_bound doubles (SQLite's limit of variables): a batch
    // with more runs as several INSERTs. A row with more than max_bound has one of its own,
    // which SQLite refuses.
    template <class T>
    SqliteWrite BatchInsertWrite(const std::vector<T>& records, size_t max_bound) {
        SqliteWrite write;
        write.text = Head(T::table_name, 0);
        write.run.reserve(write.text.size() + records.size() * 64);
        write.run = write.text;
        size_t rows = 0, bound = 0;  // of the INSERT that run is at
        detail::AppendBatchRows(write.text, records, *this, "NULL", false, [&](size_t) {
            binding_.CatchUp(values);
            const size_t row_bound = RowBound();
            if (rows != 0 && bound + row_bound > max_bound) {
                write.run += ';';
                write.run += Head(T::table_name, 0);
                write.several = true;
                rows = 0;
                bound = 0;
            }
            write.run += rows == 0 ? " (NULL" : ", (NULL";
            write.run += binding_.run;
            write.run += ')';
            ++rows;
            bound += row_bound;
            binding_.Restart();
            row_start_ = binding_.reals.size();
        });
        write.text += ';';
        write.run += ';';
        write.reals = std::move(binding_.reals);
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

    std::string values;

private:
    detail::SqliteBinding binding_;
    size_t row_start_ = 0;  // the first double of the row being written

    size_t RowBound() const { return binding_.reals.size() - row_start_; }

    static std::string Head(const char* table, size_t more) {
        std::string sql;
        sql.reserve(24 + std::char_traits<char>::length(table) + more);
        sql += "INSERT INTO ";
        SqliteDialect::AppendQuoted(sql, table);
        sql += " VALUES";
        return sql;
    }
};

// The SET list opens with the record's own id; every field assignment follows after ", ".
class SqliteUpdateWriter : public FieldArchive<SqliteUpdateWriter> {
public:
    template <class Kind>
        requires HasLiteral<Kind>
    SqliteUpdateWriter& Append(NamedField<Kind> field) {
        sets += ", ";
        SqliteDialect::AppendQuoted(sets, field.name);
        sets += '=';
        binding_.Append(sets, field);
        return *this;
    }

    template <class T>
    SqliteWrite UpdateWrite(const T& record) {
        std::string id = SqliteDialect::kId;
        id += '=';
        AppendDecimal(id, record.id);
        sets.reserve(detail::kFirstRoom);
        // run is built in place: its head, the assignments with their ?s, the end.
        binding_.run.reserve(detail::kFirstRoom);
        AppendHead(binding_.run, T::table_name, id);
        detail::WalkForWriting(record, *this);
        binding_.CatchUp(sets);
        SqliteWrite write;
        write.text.reserve(sets.size() + 2 * id.size() + 32);
        AppendHead(write.text, T::table_name, id);
        write.text += sets;
        AppendEnd(write.text, id);
        write.run = std::move(binding_.run);
        AppendEnd(write.run, id);
        write.reals = std::move(binding_.reals);
        return write;
    }

    // The text alone, as it is logged.
    template <class T>
    std::string UpdateSql(const T& record) {
        return UpdateWrite(record).text;
    }

    std::string sets;

private:
    detail::SqliteBinding binding_;

    // "UPDATE [t] SET [id]=<id>", and " WHERE [id]=<id>;" after the assignments.
    static void AppendHead(std::string& sql, const char* table, const std::string& id) {
        sql += "UPDATE ";
        SqliteDialect::AppendQuoted(sql, table);
        sql += " SET ";
        sql += id;
    }
    static void AppendEnd(std::string& sql, const std::string& id) {
        sql += " WHERE ";
        sql += id;
        sql += ';';
    }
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
