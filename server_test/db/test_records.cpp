/*
 * Defines the names stored for Sex values, TestStruct's defaults and both table names, one of
 * which is the SQL keyword TABLE.
 */
#include "test_records.h"

template <>
const std::map<Sex, const char*>& EnumNames<Sex>() {
    static const std::map<Sex, const char*> names{{Sex::Male, "Male"}, {Sex::Female, "Female"}};
    return names;
}

TestStruct::TestStruct()
    : id(-1), age(20), adult(true), weight(123.45), sex(Sex::Male), dt(0), birth(19800101) {}

const char* const TestStruct::table_name = "TestStruct";
const char* const ReservedStruct::table_name = "TABLE";
