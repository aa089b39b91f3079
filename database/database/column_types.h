// Column type of each field kind, both dialects side by side. A kind without a specialization
// has no column type: a record using it fails to compile.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "database/record.h"

// "NUMERIC(P,S)" for a decimal of precision P and scale S.
template <int P, int S>
std::string PgNumericType() {
    return "NUMERIC(" + std::to_string(P) + "," + std::to_string(S) + ")";
}

template <class Kind, class = void>
struct ColumnType;  // no column type for this kind

template <>
struct ColumnType<int32_t> {
    static std::string Pg() { return "BIGINT"; }
    static std::string Sqlite() { return "INTEGER"; }
};
template <>
struct ColumnType<int64_t> {
    static std::string Pg() { return "BIGINT"; }
    static std::string Sqlite() { return "INTEGER"; }
};
template <>
struct ColumnType<double> {
    static std::string Pg() { return "DOUBLE PRECISION"; }
    static std::string Sqlite() { return "REAL"; }
};
template <>
struct ColumnType<bool> {
    static std::string Pg() { return "BOOLEAN"; }
    static std::string Sqlite() { return "NUMERIC"; }
};
template <>
struct ColumnType<std::string> {
    static std::string Pg() { return "TEXT"; }
    static std::string Sqlite() { return "TEXT"; }
};
// Enumerations are stored by the name of their value.
template <class E>
struct ColumnType<E, std::enable_if_t<std::is_enum_v<E>>> {
    static std::string Pg() { return "TEXT"; }
    static std::string Sqlite() { return "TEXT"; }
};
template <>
struct ColumnType<DbDate> {
    static std::string Pg() { return "DATE"; }
    static std::string Sqlite() { return "INTEGER"; }
};
template <>
struct ColumnType<DbDateTime> {
    static std::string Pg() { return "TIMESTAMP"; }
    static std::string Sqlite() { return "INTEGER"; }
};
template <int P, int S>
struct ColumnType<DbNumeric<P, S>> {
    static std::string Pg() { return PgNumericType<P, S>(); }
    static std::string Sqlite() { return "REAL"; }
};
template <class C>
struct ColumnType<C, std::enable_if_t<IsJsonContainer<C>::value>> {
    static std::string Pg() { return "jsonb"; }
    static std::string Sqlite() { return "TEXT"; }
};

template <class Kind>
concept HasColumnType = requires {
    { ColumnType<Kind>::Pg() } -> std::same_as<std::string>;
};
