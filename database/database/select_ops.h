// Select and slice select (included by db_access.h).
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>

#include "database/db_access.h"
#include "database/readers.h"

// Collects the column names of a field list for the PostgreSQL SELECT.
class PgColumnListWriter : public FieldArchive<PgColumnListWriter> {
public:
    // Joins the names with `", "` inside double quotes, leaving the first opening and the last
    // closing quote to SelectSql's text: columns a and b give `a", "b`, which becomes `"id", "a",
    // "b"`.
    template <class Kind>
    PgColumnListWriter& Append(NamedField<Kind> field) {
        if (!names.empty()) names += "\", \"";
        names += field.name;
        return *this;
    }
    // Forwards to Append. Visit dispatches only on Append, AppendColumnDef or Read.
    template <class Kind>
    PgColumnListWriter& Handle(NamedField<Kind> field) {
        return Append(field);
    }

    // The statement without its ORDER BY part.
    template <class R>
    std::string SelectSql(const std::string& where) {
        // A default-constructed record is walked only for its column names. names is never
        // cleared, so each statement needs a writer of its own, as the temporaries in Select and
        // SliceSelect are.
        R record;
        record.VisitFields(*this);
        // The always-true "WHERE 1 = 1 " lets a caller's condition and the slice bounds be joined
        // with " AND " whether or not a condition was given.
        std::string sql = "SELECT \"id\", \"" + names + "\" FROM \"" + R::table_name + "\" WHERE 1 = 1 ";
        if (!where.empty()) sql += " AND " + where;
        return sql;
    }

    std::string names;
};

namespace detail {

// The slice's shape, shared by both dialects.
struct Slice {
    bool descending;
    bool lower_bound;   // start >= 0: id >= start
    bool upper_bound;   // end bounded and >= 0: id < end
    bool limit;         // start < 0
    std::string limit_rows;
    bool offset;        // end < 0
    std::string offset_rows;
};

// Decimal text of a - b, exact for every pair of 64-bit values (extreme bounds would overflow
// a 64-bit difference).
inline std::string DifferenceText(int64_t a, int64_t b) {
    // Unsigned subtraction of the smaller from the larger gives the exact magnitude. For a =
    // INT64_MAX and b = -1, ua - ub wraps to 2^63, which a signed difference could not hold.
    const auto ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    return a >= b ? std::to_string(ua - ub) : "-" + std::to_string(ub - ua);
}

inline Slice PlanSlice(int64_t start, int64_t end) {
    // An end equal to DBAccess::kNoEnd gives the slice no upper bound.
    const bool bounded = end != DBAccess::kNoEnd;
    // A bounded slice whose ends have opposite signs is rejected. Zero combines with either sign.
    if (bounded && ((start < 0 && end > 0) || (start > 0 && end < 0))) {
        throw std::invalid_argument("暂不支持的筛选方式.");
    }
    Slice s{};
    // Example: start -10 with end -3 gives descending order, LIMIT 7 and OFFSET 3, which keeps the
    // rows from the tenth-last up to the fourth-last. Start 5 with end 10 gives ascending order
    // with id >= 5 and id < 10.
    s.descending = start < 0 || end < 0;
    s.lower_bound = start >= 0;
    s.upper_bound = bounded && end >= 0;
    s.limit = start < 0;
    // Bounded: end - start rows (-3 - -10 = 7). Unbounded: -start rows, for example 5 when start
    // is -5.
    s.limit_rows = bounded ? DifferenceText(end, start) : DifferenceText(0, start);
    s.offset = end < 0;
    s.offset_rows = DifferenceText(0, end);
    return s;
}

template <class R>
void SortById(std::vector<R>& records) {
    // A descending slice is fetched from the end of the order but handed back by ascending id. The
    // stable sort keeps equal ids in their fetched order.
    std::stable_sort(records.begin(), records.end(), [](const R& a, const R& b) { return a.id < b.id; });
}

}  // namespace detail

template <class R>
std::vector<R> PgConnection::RunSelect(const std::string& sql, std::string* err) {
    std::vector<R> records;
    PgResult res;
    // A failed query returns an empty vector.
    if (!Query(sql, &res, err)) return records;
    PgRowReader<R> reader(res.get(), &records);
    for (int i = 0; i < reader.ntuples; ++i) reader.ReadRow(i);
    logger.LogField("columns_value", reader.columns_value())
        .LogField("columns_name", reader.columns_name())
        .LogField("table_name", R::table_name)
        .LogDebug("select result");
    return records;
}

template <class R>
std::vector<R> SqliteConnection::RunSelect(const std::string& sql, std::string* err) {
    std::vector<R> records;
    SqliteRowReader<R> reader(&records);
    // Rows delivered before a failure are kept; the result is logged either way.
    Exec(sql, &SqliteRowReader<R>::OnRow, &reader, err);
    logger.LogField("columns_value", reader.columns_value())
        .LogField("columns_name", reader.columns_name())
        .LogField("table_name", R::table_name)
        .LogInfo("select result");
    return records;
}

template <class R>
std::vector<R> PgConnection::Select(const std::string& where, std::string* err) {
    return RunSelect<R>(PgColumnListWriter().SelectSql<R>(where) + " ORDER BY id ", err);
}

template <class R>
std::vector<R> SqliteConnection::Select(const std::string& where, std::string* err) {
    std::string sql = std::string("SELECT * FROM [") + R::table_name + "]";
    if (!where.empty()) sql += " WHERE " + where;
    return RunSelect<R>(sql + " ORDER BY [id]", err);
}

template <class R>
std::vector<R> PgConnection::SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                                         const std::string& order_column) {
    const detail::Slice s = detail::PlanSlice(start, end);
    const std::string order = order_column.empty() ? "id" : order_column;
    std::string sql = PgColumnListWriter().SelectSql<R>(where);
    // There is no blank after the operator, giving "id >=5".
    if (s.lower_bound) sql += " AND id >=" + std::to_string(start);
    if (s.upper_bound) sql += " AND id <" + std::to_string(end);
    if (s.descending) {
        sql += " ORDER BY " + order + " DESC";
        if (s.limit) sql += " LIMIT " + s.limit_rows;
        if (s.offset) sql += " OFFSET " + s.offset_rows;
    } else {
        sql += " ORDER BY " + order;
    }
    std::vector<R> records = RunSelect<R>(sql, err);
    // The rows came back in descending order and are returned by ascending id.
    if (s.descending) detail::SortById(records);
    return records;
}

template <class R>
std::vector<R> SqliteConnection::SliceSelect(const std::string& where, std::string* err, int64_t start,
                                             int64_t end, const std::string& order_column) {
    const detail::Slice s = detail::PlanSlice(start, end);
    const std::string order = order_column.empty() ? "id" : order_column;
    // SQLite takes every column with *, in table order, rather than naming the field list.
    std::string sql = std::string("SELECT * FROM [") + R::table_name + "] WHERE 1 = 1";
    if (!where.empty()) sql += " AND " + where;
    if (s.lower_bound) sql += " AND [id] >=" + std::to_string(start);
    if (s.upper_bound) sql += " AND [id] <" + std::to_string(end);
    if (s.descending) {
        sql += " ORDER BY [" + order + "] DESC";
        // SQLite takes an OFFSET only after a LIMIT; -1 is no limit.
        sql += s.limit ? " LIMIT " + s.limit_rows : std::string(" LIMIT -1");
        if (s.offset) sql += " OFFSET " + s.offset_rows;
    } else {
        sql += " ORDER BY [" + order + "]";
    }
    std::vector<R> records = RunSelect<R>(sql, err);
    if (s.descending) detail::SortById(records);
    return records;
}
