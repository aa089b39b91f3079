// Owners of libpq's handles, so that no path leaks one.
#pragma once

#include <libpq-fe.h>

#include <memory>

struct PgConnCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultClearer {
    void operator()(PGresult* res) const { PQclear(res); }
};
struct PgMemFreer {
    void operator()(char* p) const { PQfreemem(p); }
};

using PgConnHandle = std::unique_ptr<PGconn, PgConnCloser>;
using PgResult = std::unique_ptr<PGresult, PgResultClearer>;
using PgMem = std::unique_ptr<char, PgMemFreer>;
