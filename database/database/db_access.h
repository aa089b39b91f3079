// The handle through which all code reaches one database: a PostgreSQL server or an SQLite
// file. Every operation takes the PostgreSQL branch when that back end is set.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database/pg_connection.h"
#include "database/sqlite_connection.h"

class DBAccess {
public:
    DBAccess() = default;
    DBAccess(const DBAccess&) = delete;
    DBAccess& operator=(const DBAccess&) = delete;

    static std::shared_ptr<DBAccess> CreatePostgreSQL(const std::string& host, const std::string& port,
                                                      const std::string& user, const std::string& password,
                                                      const std::string& dbname, quillet::Logger& logger,
                                                      std::string* err);
    static std::shared_ptr<DBAccess> CreateSQLite(const std::string& path, quillet::Logger& logger,
                                                  std::string* err);

    bool BeginTransaction(std::string* err) { return pg ? pg->BeginTransaction(err) : sqlite->BeginTransaction(err); }
    bool EndTransaction(std::string* err) { return pg ? pg->EndTransaction(err) : sqlite->EndTransaction(err); }

    template <class R>
    bool CreateTable(std::string* err) {
        return pg ? pg->CreateTable<R>(err) : sqlite->CreateTable<R>(err);
    }
    template <class R>
    bool DropTable(std::string* err) {
        return pg ? pg->DropTable<R>(err) : sqlite->DropTable<R>(err);
    }
    template <class R>
    bool CreateIndex(const std::string& index, const std::vector<std::string>& columns, std::string* err) {
        return pg ? pg->CreateIndex<R>(index, columns, err) : sqlite->CreateIndex<R>(index, columns, err);
    }

    template <class T>
    bool Insert(T& record, std::string* err) {
        return pg ? pg->Insert(record, err) : sqlite->Insert(record, err);
    }
    template <class T>
    bool BatchInsert(const std::vector<T>& records, std::string* err) {
        if (records.empty()) return true;  // nothing to send
        return pg ? pg->BatchInsert(records, err) : sqlite->BatchInsert(records, err);
    }
    template <class T>
    bool Update(const T& record, std::string* err) {
        return pg ? pg->Update(record, err) : sqlite->Update(record, err);
    }
    template <class T>
    bool Delete(const T& record, std::string* err) {
        return pg ? pg->Delete<T>(record, err) : sqlite->Delete<T>(record, err);
    }
    template <class T>
    bool Delete(const std::string& where, std::string* err) {
        return pg ? pg->Delete<T>(where, err) : sqlite->Delete<T>(where, err);
    }

    template <class R>
    std::vector<R> Select(std::string* err) {
        return Select<R>(std::string(), err);
    }
    template <class R>
    std::vector<R> Select(const std::string& where, std::string* err) {
        return pg ? pg->Select<R>(where, err) : sqlite->Select<R>(where, err);
    }
    // end = kNoEnd gives the slice no upper bound.
    template <class R>
    std::vector<R> SliceSelect(const std::string& where, std::string* err, int64_t start, int64_t end,
                               const std::string& order_column = std::string()) {
        return pg ? pg->SliceSelect<R>(where, err, start, end, order_column)
                  : sqlite->SliceSelect<R>(where, err, start, end, order_column);
    }

    static constexpr int64_t kNoEnd = kSliceNoEnd;

    std::unique_ptr<PgConnection> pg;
    std::unique_ptr<SqliteConnection> sqlite;
};
