#include "database/sqlite_log.h"
#include "quillet/logger.h"

// SQLite calls the hook on whichever thread failed, so each record is built in a logger of its
// own rather than in one shared by every thread. The hook returns into SQLite's C code, which no
// exception may cross: a record that cannot be built (no memory) is dropped.
void SqliteErrorLog(void*, int code, const char* message) {
    if (code == 0) return;
    try {
        quillet::Logger record;
        record.LogField("c1", "ky")
            .LogField("c2", "db_sqlite")
            .LogField("c3", "sqlite")
            .LogField("error_code", code)
            .LogField("msg", message)
            .LogWarning("sqlite");
    } catch (...) {
    }
}
