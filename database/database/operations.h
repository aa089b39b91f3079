// The operations that run the same way on both back ends, written once: those whose statement
// differs only by its dialect, and the batch insert and update, which each back end builds (a
// text on PostgreSQL, an SqliteWrite with its doubles bound on SQLite); and BuildAndRun, the way
// every statement that can fail to be built runs, the back ends' single inserts included.
// A back end provides
//   using Dialect = ...;                                    its spellings (dialect.h)
//   bool Exec(const std::string& sql, std::string* err);    runs a statement that returns no rows
//   template <class R>
//   std::vector<R> RunSelect(const std::string& sql, std::string* err);
//                                                           reads a select's rows, logs the result
//   BatchInsertText(records), UpdateText(record)            what it runs for them, in a room it
//                                                           keeps (LiteralError: no literal), and
//                                                           an Exec that runs it
//   bool FailUnsent(const std::string& message, std::string* err);
//                                                           fails an operation that sent nothing
// and everything else (the single insert, the blocks, how it logs and reports) is its own.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "database/statements.h"

namespace operations {

// Builds a statement (its text, or what a back end runs for it) and runs it; a statement that
// cannot be built fails the operation on the back end before anything is sent, with run's empty
// result (false, no records). build hands out the statement by value, or by reference where it
// writes into a room the back end keeps (StatementRoom).
template <class Backend, class Build, class Run>
auto BuildAndRun(Backend& backend, std::string* err, Build&& build, Run&& run)
    -> decltype(run(std::declval<std::remove_reference_t<std::invoke_result_t<Build&>>&>())) {
    using Built = std::invoke_result_t<Build&>;
    if constexpr (!std::is_reference_v<Built>) {
        Built statement;
        return BuildAndRun(backend, err, [&]() -> Built& { return statement = build(); }, run);
    } else {
        std::remove_reference_t<Built>* statement = nullptr;
        try {
            statement = &build();
        } catch (const StatementError& e) {
            backend.FailUnsent(e.what(), err);
            return {};
        }
        return run(*statement);
    }
}

template <class R, class Backend>
bool CreateTable(Backend& backend, std::string* err) {
    return backend.Exec(CreateTableSql<R, typename Backend::Dialect>(), err);
}

template <class R, class Backend>
bool DropTable(Backend& backend, std::string* err) {
    return backend.Exec(DropTableSql<R, typename Backend::Dialect>(), err);
}

template <class R, class Backend>
bool CreateIndex(Backend& backend, const std::string& index, const std::vector<std::string>& columns,
                 std::string* err) {
    return operations::BuildAndRun(
        backend, err, [&] { return CreateIndexSql<R, typename Backend::Dialect>(index, columns); },
        [&](const std::string& sql) { return backend.Exec(sql, err); });
}

template <class T, class Backend>
bool DeleteById(Backend& backend, const T& record, std::string* err) {
    return backend.Exec(DeleteByIdSql<T, typename Backend::Dialect>(record.id), err);
}

template <class T, class Backend>
bool DeleteWhere(Backend& backend, const std::string& where, std::string* err) {
    return backend.Exec(DeleteWhereSql<T, typename Backend::Dialect>(where), err);
}

template <class T, class Backend>
bool BatchInsert(Backend& backend, const std::vector<T>& records, std::string* err) {
    return operations::BuildAndRun(
        backend, err, [&]() -> decltype(auto) { return backend.BatchInsertText(records); },
        [&](const auto& statement) { return backend.Exec(statement, err); });
}

template <class T, class Backend>
bool Update(Backend& backend, const T& record, std::string* err) {
    return operations::BuildAndRun(
        backend, err, [&]() -> decltype(auto) { return backend.UpdateText(record); },
        [&](const auto& statement) { return backend.Exec(statement, err); });
}

template <class R, class Backend>
std::vector<R> Select(Backend& backend, const std::string& where, std::string* err) {
    return backend.template RunSelect<R>(SelectSql<R, typename Backend::Dialect>(where), err);
}

// Throws std::invalid_argument, before anything is sent, for a start and a bounded end of
// opposite signs (see PlanSlice).
template <class R, class Backend>
std::vector<R> SliceSelect(Backend& backend, const std::string& where, std::string* err, int64_t start,
                           int64_t end, const std::string& order_column) {
    const SlicePlan plan = PlanSlice(start, end);
    std::vector<R> records = operations::BuildAndRun(
        backend, err, [&] { return SliceSql<R, typename Backend::Dialect>(where, plan, order_column); },
        [&](const std::string& sql) { return backend.template RunSelect<R>(sql, err); });
    if (plan.descending) SortById(records);
    return records;
}

}  // namespace operations
