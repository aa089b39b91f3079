// CREATE TABLE, DROP TABLE and CREATE INDEX, generated from a record type's table name and
// field list.
#pragma once

#include <string>
#include <vector>

#include "database/dialect.h"
#include "database/record.h"

template <class Dialect>
class ColumnDefArchive : public FieldArchive<ColumnDefArchive<Dialect>> {
public:
    // Every column definition starts with ", ": the id definition always comes first.
    template <class Kind>
        requires HasColumnType<Kind>
    ColumnDefArchive& AppendColumnDef(NamedField<Kind> field) {
        defs_ += ", ";
        defs_ += Dialect::Quote(field.name);
        defs_ += ' ';
        defs_ += Dialect::template TypeText<Kind>();
        return *this;
    }

    template <class Kind>
        requires HasColumnType<Kind>
    ColumnDefArchive& Handle(NamedField<Kind> field) {
        return AppendColumnDef(field);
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

template <class R, class Dialect>
std::string DropTableSql() {
    return "DROP TABLE IF EXISTS " + Dialect::Quote(R::table_name) + ";";
}

// The index statement quotes the table and the columns in double quotes in both dialects.
template <class R, class Dialect>
std::string CreateIndexSql(const std::string& index, const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& column : columns) {
        if (!list.empty()) list += ", ";
        list += "\"" + column + "\"";
    }
    return "CREATE INDEX " + Dialect::IndexName(index) + " ON \"" + R::table_name + "\" (" + list + ")";
}
