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
