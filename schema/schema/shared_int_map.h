// Fixed pairs of integer codes shared by the server's components. Each including file keeps its
// own copy, built at start-up.
#pragma once

#include <cstdint>
#include <unordered_map>

static const std::unordered_map<int32_t, int32_t> SharedIntMap = {
    {1010, 324}, {1012, 345}, {1013, 131}, {1016, 344},
    {1017, 3},   {3020, 331}, {3030, 325}, {1020, 326},
};
