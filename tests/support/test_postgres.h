// The PostgreSQL test server for the tests of the database layer and its users.
#pragma once

#include <memory>
#include <string>

#include "database/db_access.h"
#include "test_support.h"

namespace test_support {

// A handle on the test server with the test login; empty, with err set, when it cannot connect.
inline std::shared_ptr<DBAccess> ConnectTestPostgreSQL(quillet::Logger& logger, std::string* err) {
    const PgLogin login;
    return DBAccess::CreatePostgreSQL(login.host, login.port, login.user, login.password, login.dbname, logger, err);
}

}  // namespace test_support
