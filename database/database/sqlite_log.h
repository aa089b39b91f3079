// SQLite's library-wide log, as the SQLite back end hands it to sqlite3_config once per process.
#pragma once

// SQLite's library-wide log callback: turns SQLite's messages into warning records.
void SqliteErrorLog(void* arg, int code, const char* message);
