// All server tables on the real PostgreSQL test server.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "quillet/logger.h"
#include "table_lifecycle.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

using PgConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Fills parallel null-terminated key and value arrays from the login. The trailing 0 tells libpq
// to take the dbname value as a plain name, not to parse it as a connection string.
PgConnPtr ConnectPlain(const test_support::PgLogin& login) {
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {login.host.c_str(), login.port.c_str(), login.user.c_str(), login.password.c_str(),
                            login.dbname.c_str(), nullptr};
    // The connection comes back even when connecting failed, so the caller must check PQstatus.
    // PQfinish as the deleter frees it on every exit path.
    return PgConnPtr(PQconnectdbParams(keys, values, 0), &PQfinish);
}

// Reads the catalogue through a connection of its own, so the check does not go through the code
// under test.
std::vector<std::string> PgColumns(PGconn* conn, const std::string& table) {
    std::vector<std::string> out;
    // information_schema lists columns in current_schema() only, and ordinal_position keeps
    // declaration order, which is the order CatalogueColumns expects.
    const char* sql =
        "SELECT column_name, data_type, numeric_precision, numeric_scale FROM information_schema.columns "
        "WHERE table_schema = current_schema() AND table_name = $1 ORDER BY ordinal_position";
    const char* params[] = {table.c_str()};
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexecParams(conn, sql, 1, nullptr, params, nullptr, nullptr, 0),
                                                     &PQclear);
    // A failed query adds a non-fatal failure and returns an empty list, so the test still fails
    // even in the drop phase, where an empty list would otherwise count as "table gone".
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << PQerrorMessage(conn);
        return out;
    }
    for (int row = 0; row < PQntuples(res.get()); ++row) {
        std::string type = PQgetvalue(res.get(), row, 1);
        // Only numeric gets precision and scale appended; for example, precision 18 and scale 4
        // yield "x numeric(18,4)", while other types keep data_type alone.
        if (type == "numeric") {
            type += std::string("(") + PQgetvalue(res.get(), row, 2) + "," + PQgetvalue(res.get(), row, 3) + ")";
        }
        out.push_back(std::string(PQgetvalue(res.get(), row, 0)) + " " + type);
    }
    return out;
}

TEST(ServerTablesPostgres, DropCreateInOneTransactionDrop) {
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    const test_support::PgLogin login;
    std::string err;
    auto db = test_support::ConnectTestPostgreSQL(logger, &err);
    ASSERT_TRUE(db) << "PostgreSQL test server at " << login.host << ":" << login.port << ": " << err;
    // A second connection, separate from db, lets the catalogue be read without the layer under
    // test.
    auto catalogue_conn = ConnectPlain(login);
    ASSERT_EQ(PQstatus(catalogue_conn.get()), CONNECTION_OK) << PQerrorMessage(catalogue_conn.get());

    // Leave the test database clean even when a check stops the test half-way.
    struct DropAllAtExit {
        DBAccess& db;
        // The guard is declared only after both connections succeeded, and its destructor still
        // runs when an ASSERT returns early, dropping every server table.
        ~DropAllAtExit() {
            ForEachServerTable([&]<class R>() { db.DropTable<R>(nullptr); });
        }
    } cleanup{*db};

    // The id type is "integer" because the catalogue reports the identity column that way; each
    // other column's expected type comes from ColumnKind::pg_catalog.
    schema_expect::DropCreateDropAll(
        *db, [&](const std::string& table) { return PgColumns(catalogue_conn.get(), table); }, "integer",
        [](const schema_expect::ColumnKind& kind) { return kind.pg_catalog; });
}

}  // namespace
