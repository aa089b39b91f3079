// A database handle on either back end for the layer's tests: a new SQLite file in a temporary
// directory, or the PostgreSQL test server.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "test_postgres.h"
#include "test_support.h"

class BackendTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        db = Open(&open_error);
        ASSERT_NE(db, nullptr) << GetParam() << " could not be opened: " << open_error;
    }

    std::shared_ptr<DBAccess> Open(std::string* err) {
        if (GetParam() == "SQLite") return DBAccess::CreateSQLite(dir.File("test.db3"), logger, err);
        return test_support::ConnectTestPostgreSQL(logger, err);
    }

    bool IsPg() const { return GetParam() != "SQLite"; }

    // What differs between the back ends, by name.
    // SQLite stores the nanosecond count; PostgreSQL's TIMESTAMP keeps microseconds.
    bool KeepsNanoseconds() const { return !IsPg(); }
    // PostgreSQL hands an SQL NULL over as the empty text, which is converted; SQLite's NULL
    // keeps the default record's value.
    bool NullReadsAsEmptyText() const { return IsPg(); }
    // SQLite logs the result of a select that failed; PostgreSQL logs only a successful one.
    bool LogsFailedSelect() const { return !IsPg(); }
    // The level of the "select result" record.
    std::string SelectResultLevel() const { return IsPg() ? "debug" : "info"; }
    // PostgreSQL only warns about a COMMIT outside a block; SQLite refuses it.
    bool CommitsOutsideABlock() const { return IsPg(); }
    // The PostgreSQL select names every column it reads, so a table with fewer columns fails.
    bool SelectsColumnsByName() const { return IsPg(); }
    // libpq refuses text that is not valid in the client encoding; SQLite stores any bytes.
    bool ChecksTextEncoding() const { return IsPg(); }
    // SQLite's column affinity keeps a REAL that is not a whole number in an INTEGER column;
    // PostgreSQL converts it to the column's type on the way in.
    bool KeepsRealsInIntegerColumns() const { return !IsPg(); }
    // SQLite's columns take a value of any type: a wide integer in a boolean column, a text
    // with a NUL byte; PostgreSQL's columns hold their own type only.
    bool StoresAnyTypeInAnyColumn() const { return !IsPg(); }
    // SQLite's TEXT keeps the bare word NaN in a list's JSON; jsonb has no NaN.
    bool StoresNanInLists() const { return !IsPg(); }
    // The "c2" tag of the back end's log records.
    std::string LogTag() const { return IsPg() ? "db_postgres" : "db_sqlite"; }
    // A table or column name quoted in the back end's dialect.
    std::string Quoted(const char* name) const { return IsPg() ? PgDialect::Quote(name) : SqliteDialect::Quote(name); }
    // The value a builder gives in the back end's dialect; build takes the dialect as a tag.
    template <class Build>
    auto InDialect(Build build) const {
        return IsPg() ? build(PgDialect{}) : build(SqliteDialect{});
    }
    bool& failed() { return db->pg ? db->pg->failed : db->sqlite->failed; }

    // Runs a statement straight on the back end.
    bool Exec(const std::string& sql, std::string* err = nullptr) {
        return db->pg ? db->pg->Exec(sql, err) : db->sqlite->Exec(sql, err);
    }

    test_support::TempDir dir;
    quillet::Logger logger;
    std::string open_error;
    std::shared_ptr<DBAccess> db;
};

#define INSTANTIATE_BACKENDS(Suite) \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, testing::Values("SQLite", "PostgreSQL"), \
                             [](const auto& info) { return info.param; })
