// Drops, creates and drops again all server tables on one back end, checking the result in the
// database's own catalogue.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "database/db_access.h"
#include "expected_tables.h"
#include "schema/all_tables.h"

namespace schema_expect {

// "name type" of each column of a table as the database reports it, in column order; empty
// when the table does not exist.
using Catalogue = std::function<std::vector<std::string>(const std::string& table)>;

// The catalogue's view of a table: the id column, then the listed ones.
using TypeName = const char* (*)(const ColumnKind&);

inline std::vector<std::string> CatalogueColumns(const Table& table, const char* id_type, TypeName type_name) {
    std::vector<std::string> out{std::string("id ") + id_type};
    for (const auto& c : table.columns) out.push_back(std::string(c.name) + " " + type_name(c.kind));
    return out;
}

inline void DropCreateDropAll(DBAccess& db, const Catalogue& catalogue, const char* id_type, TypeName type_name) {
    const auto& tables = ServerTables();
    std::string err;

    ForEachServerTable([&]<class R>() { EXPECT_TRUE(db.DropTable<R>(&err)) << R::table_name << ": " << err; });

    ASSERT_TRUE(db.BeginTransaction(&err)) << err;
    ForEachServerTable([&]<class R>() { EXPECT_TRUE(db.CreateTable<R>(&err)) << R::table_name << ": " << err; });
    ASSERT_TRUE(db.EndTransaction(&err)) << err;

    for (const auto& table : tables) {
        EXPECT_EQ(catalogue(table.name), CatalogueColumns(table, id_type, type_name)) << table.name;
    }

    // With every table made, creating one once more is refused.
    ForEachServerTable([&]<class R>() {
        std::string create_err;
        EXPECT_FALSE(db.CreateTable<R>(&create_err)) << R::table_name;
        EXPECT_FALSE(create_err.empty()) << R::table_name;
    });

    ForEachServerTable([&]<class R>() { EXPECT_TRUE(db.DropTable<R>(&err)) << R::table_name << ": " << err; });
    for (const auto& table : tables) EXPECT_TRUE(catalogue(table.name).empty()) << table.name;
}

}  // namespace schema_expect
