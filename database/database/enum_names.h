// Name tables of enumerations stored by name: one ordered map from value to name per
// enumeration, built on first use. An enumeration provides its table by specializing
// EnumNames; one without a table cannot be written or read.
#pragma once

#include <concepts>
#include <map>
#include <type_traits>

template <class E>
    requires std::is_enum_v<E>
const std::map<E, const char*>& EnumNames() = delete;

template <class E>
concept HasEnumNames = std::is_enum_v<E> && requires {
    { EnumNames<E>() } -> std::same_as<const std::map<E, const char*>&>;
};
