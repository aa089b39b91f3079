// A record with a date, a time stamp and a text, in a table of its own: the rows that the date
// and time tests store by hand and read through the layer.
#pragma once

#include <cstdint>
#include <string>

#include "database/record.h"

struct StyledRow {
    int64_t id = -1;
    int32_t day = 0;  // YYYYMMDD
    int64_t at = 0;   // nanoseconds since the Unix epoch
    std::string note;

    static constexpr const char* table_name = "PgPinsRows";

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<DbDate>("day", day)).Visit(Field<DbDateTime>("at", at)).Visit(Field<std::string>("note", note));
    }
};

inline constexpr int64_t kWrittenAt = 1659242096123456000;  // 2022-07-31 12:34:56.123456 at UTC+8
