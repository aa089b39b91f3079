// The record types the database suite stores in its own tables.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/enum_names.h"
#include "database/record.h"

enum class Sex : int32_t { Male = 0, Female = 1 };

template <>
const std::map<Sex, const char*>& EnumNames<Sex>();

// Element of the nested lists, stored as one JSON object per element.
struct TestSubStruct {
    int64_t i = 0;
    std::string s;

    // JSON description: "i" then "s".
    template <class Serializer>
    void JsonFields(Serializer& serializer) {
        serializer.Field(i, "i");
        serializer.Field(s, "s");
    }
};

struct TestStruct {
    TestStruct();

    int64_t id;
    std::string name;
    int32_t age;
    bool adult;
    double weight;
    Sex sex;
    std::vector<TestSubStruct> records;
    int64_t dt;     // nanoseconds since the Unix epoch
    int32_t birth;  // YYYYMMDD
    std::vector<std::any> any_data;

    static const char* const table_name;

    // Column order is the field list's, not the declaration order: any_data comes before dt.
    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("name", name))
            .Visit(Field("age", age))
            .Visit(Field("adult", adult))
            .Visit(Field("weight", weight))
            .Visit(Field("sex", sex))
            .Visit(Field("records", records))
            .Visit(Field("any_data", any_data))
            .Visit(Field<DbDateTime>("dt", dt))
            .Visit(Field<DbDate>("birth", birth));
    }
};

// Table and column names that are SQL keywords or mixed case.
struct ReservedStruct {
    int64_t id = -1;
    std::string SELECT;
    int32_t WHERE = 20;
    bool Order = true;
    double offset = 123.45;
    std::vector<TestSubStruct> HAVING;

    static const char* const table_name;

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("SELECT", SELECT))
            .Visit(Field("WHERE", WHERE))
            .Visit(Field("Order", Order))
            .Visit(Field("offset", offset))
            .Visit(Field("HAVING", HAVING));
    }
};
