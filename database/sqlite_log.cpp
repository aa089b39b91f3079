#include "database/sqlite_connection.h"
#include "quillet/logger.h"

void SqliteErrorLog(void*, int code, const char* message) {
    if (code == 0) return;
    g_logger.LogField("c1", "ky")
        .LogField("c2", "db_sqlite")
        .LogField("c3", "sqlite")
        .LogField("error_code", code)
        .LogField("msg", message)
        .LogWarning("sqlite");
}
