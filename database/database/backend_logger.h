// The logger each back end logs on, and the record both back ends log alike, written once.
#pragma once

#include <string>

#include "quillet/logger.h"

// Tags the caller's logger with the back end's "c2" field (tag: "db_postgres" or "db_sqlite") and
// returns a clone of it. The field stays on the caller's pending record; when that record already
// carries it with the same value it is not appended again, so that a caller making handle after
// handle on one logger keeps records of one size. The clone carries exactly one "c2", the back
// end's own, where the caller's record first carries it: a "c2" of the other back end, which a
// handle built earlier from the same logger left there, is not copied. Both steps are taken under
// a lock that the back ends' constructors share, so that threads may build handles from one
// logger at once.
quillet::Logger BackendLogger(quillet::Logger& caller_logger, const char* tag);

// A select's "select result" record: the values and names of the columns read and the table's
// name, at the back end's level (PostgreSQL's is debug, SQLite's info).
void LogSelectResult(quillet::Logger& logger, quillet::LogLevel level, const std::string& columns_value,
                     const std::string& columns_name, const char* table_name);
