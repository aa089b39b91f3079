/*
 * Builds a SQLite database under a fresh temporary file name, with every server table dropped and
 * recreated. It is wrapped in an owner whose Close releases the handle before deleting the file. A
 * move hands over both path and handle and leaves the source empty.
 */
#include "db/temp_sqlite_db.h"

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>

#include "schema/all_tables.h"

TempSqliteDb::TempSqliteDb(TempSqliteDb&& other) noexcept
    : path(std::move(other.path)), db(std::move(other.db)) {
    // Emptying the source means its Close finds no path and deletes nothing.
    other.path.clear();
    other.db.reset();
}

TempSqliteDb& TempSqliteDb::operator=(TempSqliteDb&& other) noexcept {
    if (this != &other) {
        // Releases this object's own database and file before taking over the other's.
        Close();
        path = std::move(other.path);
        db = std::move(other.db);
        other.path.clear();
        other.db.reset();
    }
    return *this;
}

void TempSqliteDb::Close() {
    db.reset();
    if (!path.empty()) {
        RemoveDbFile();
        path.clear();
    }
}

void TempSqliteDb::RemoveDbFile() {
    if (path.empty()) return;
    try {
        const std::filesystem::path file(path);
        if (std::filesystem::exists(file)) std::filesystem::remove(file);
    } catch (...) {
        // A file that cannot be removed is left behind without notice.
    }
}

// Combines microseconds since the epoch with a 64-bit random value, giving
// ky_testdb_<micros>_<random>.db3 in the temp directory, so two runs in the same microsecond
// rarely collide.
std::string MakeTempDbPath() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    std::random_device device;
    std::mt19937_64 engine(device());
    const uint64_t r = engine();
    std::ostringstream name;
    name << "ky_testdb_" << static_cast<int64_t>(micros) << "_" << r << ".db3";
    return (std::filesystem::temp_directory_path() / name.str()).string();
}

TempSqliteDb CreateTempSqliteDb(quillet::Logger& logger, std::string* err) {
    std::string path = MakeTempDbPath();
    std::shared_ptr<DBAccess> handle = DBAccess::CreateSQLite(path, logger, err);
    // The path is kept even without a handle, so Close still removes any file left at it.
    if (!handle) return TempSqliteDb(std::move(path), nullptr);
    ForEachServerTable([&]<class R>() { handle->DropTable<R>(nullptr); });
    if (handle->BeginTransaction(err)) {
        // A failed CREATE sets the failed-statement flag, so the block ends in a rollback.
        ForEachServerTable([&]<class R>() { handle->CreateTable<R>(nullptr); });
        // Its result is not checked; the database is returned either way.
        handle->EndTransaction(err);
    }
    return TempSqliteDb(std::move(path), std::move(handle));
}
