// Literal texts of every writable kind in both dialects, and the PostgreSQL time-stamp reading.
#include <any>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "db/test_records.h"
#include "kelplib/time.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

class Literals : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        std::string err;
        db = test_support::ConnectTestPostgreSQL(logger, &err);
        ASSERT_NE(db, nullptr) << err;
        conn = db->pg->conn.get();
    }

    template <class Kind>
    void Check(const char* what, KindStorageT<Kind> value, const std::string& pg, const std::string& sqlite) {
        EXPECT_EQ(PgFieldLiteral(NamedField<Kind>{"c", &value}, conn), pg) << what;
        EXPECT_EQ(SqliteFieldLiteral(NamedField<Kind>{"c", &value}), sqlite) << what;
    }

    quillet::Logger logger;
    std::shared_ptr<DBAccess> db;
    PGconn* conn = nullptr;
};

double NanWithBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

TEST_F(Literals, NumbersBoolsDatesAndTimeStamps) {
    const double inf = std::numeric_limits<double>::infinity();
    Check<int32_t>("10", 10, "10", "10");
    Check<int32_t>("-5", -5, "-5", "-5");
    Check<int32_t>("min", std::numeric_limits<int32_t>::min(), "-2147483648", "-2147483648");
    Check<double>("33.3", 33.3, "33.300000", "33.300000");
    Check<double>("-0.0", -0.0, "-0.000000", "-0.000000");
    Check<double>("large", 1e20, "100000000000000000000.000000", "100000000000000000000.000000");
    // Six decimals would lose these: the shortest exact text is written instead.
    Check<double>("1e-7", 0.0000001, "1e-07", "1e-07");
    Check<double>("many digits", 1.23456789, "1.23456789", "1.23456789");
    Check<double>("denormal", 5e-324, "5e-324", "5e-324");
    Check<double>("quiet NaN", NanWithBits(0x7FF8000000000000ull), "'nan'", "'nan'");
    Check<double>("negative NaN", NanWithBits(0xFFF8000000000000ull), "'nan'", "'-nan'");
    Check<double>("NaN with payload", NanWithBits(0x7FF8000000000123ull), "'nan'", "'nan'");
    Check<double>("infinity", inf, "inf", "inf");
    Check<double>("minus infinity", -inf, "-inf", "-inf");
    Check<bool>("true", true, "TRUE", "1");
    Check<bool>("false", false, "FALSE", "0");
    Check<DbDate>("date", 20220731, "DATE '2022-07-31'", "20220731");
    Check<DbDate>("1980", 19800101, "DATE '1980-01-01'", "19800101");
    Check<DbDate>("zero", 0, "DATE '1970-01-01'", "0");
    const int64_t stamp = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.273241000+08:00");
    Check<DbDateTime>("stamp", stamp, "TIMESTAMP '2021-12-28 20:55:19.273241+08:00'", std::to_string(stamp));
    Check<DbDateTime>("sub-microsecond is cut", stamp + 999, "TIMESTAMP '2021-12-28 20:55:19.273241+08:00'",
                      std::to_string(stamp + 999));
    Check<DbDateTime>("zero", 0, "TIMESTAMP '1970-01-01 08:00:00.000000+08:00'", "0");
    Check<DbDateTime>("before 1970", -1000, "TIMESTAMP '1970-01-01 07:59:59.999999+08:00'", "-1000");
}

TEST_F(Literals, TextsEnumerationsAndLists) {
    const std::string special = "S contains 中文, \t, \n, \\, #, %, %%, ', \", and @.";
    ASSERT_EQ(special.size(), 50u);
    Check<std::string>("empty", "", "''", "''");
    Check<std::string>("quote", "O'Brien", "'O''Brien'", "'O''Brien'");
    Check<std::string>("quotes only", "''", "''''''", "''''''");
    Check<std::string>("backslash", "a\\b", " E'a\\\\b'", "'a\\b'");
    Check<std::string>("special", special,
                       " E'S contains 中文, \t, \n, \\\\, #, %, %%, '', \", and @.'",
                       "'S contains 中文, \t, \n, \\, #, %, %%, '', \", and @.'");
    const std::string long_text(4000, 'a');
    Check<std::string>("4000", long_text, "'" + long_text + "'", "'" + long_text + "'");
    Check<Sex>("Male", Sex::Male, "'Male'", "'Male'");
    Check<Sex>("Female", Sex::Female, "'Female'", "'Female'");
    Check<std::vector<TestSubStruct>>("records", {{1, "a"}, {2, "b"}}, "'[{\"i\":1,\"s\":\"a\"},{\"i\":2,\"s\":\"b\"}]'",
                                      "'[{\"i\":1,\"s\":\"a\"},{\"i\":2,\"s\":\"b\"}]'");
    Check<std::vector<TestSubStruct>>("quote in record", {{1, "it's"}}, "'[{\"i\":1,\"s\":\"it''s\"}]'",
                                      "'[{\"i\":1,\"s\":\"it''s\"}]'");
    Check<std::vector<TestSubStruct>>("no records", {}, "'[]'", "'[]'");
    Check<std::vector<std::any>>("loose values", {1, 2.1, "halo", false, 0u}, "'[1,2.1,\"halo\",false,null]'",
                                 "'[1,2.1,\"halo\",false,null]'");
    Check<std::vector<std::any>>("no values", {}, "'[]'", "'[]'");
}

TEST_F(Literals, ValuesWithoutLiteralFormFailWithTheirColumn) {
    Sex unnamed = static_cast<Sex>(7);
    try {
        SqliteFieldLiteral(NamedField<Sex>{"sex", &unnamed});
        ADD_FAILURE() << "no error";
    } catch (const LiteralError& e) {
        EXPECT_STREQ(e.what(), "column \"sex\": enumeration value 7 has no name");
    }
    EXPECT_THROW(PgFieldLiteral(NamedField<Sex>{"sex", &unnamed}, conn), LiteralError);
    std::string invalid = "bad \xff byte";
    try {
        PgFieldLiteral(NamedField<std::string>{"name", &invalid}, conn);
        ADD_FAILURE() << "no error";
    } catch (const LiteralError& e) {
        EXPECT_NE(std::string(e.what()).find("column \"name\": invalid multibyte character"), std::string::npos) << e.what();
    }
}

TEST(PgTimestampReading, FractionsArePaddedToMicroseconds) {
    const int64_t base = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.000000000+08:00");
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"2021-12-28 20:55:19.273241", base + 273241000},
        {"2021-12-28 20:55:19.5", base + 500000000},
        {"2021-12-28 20:55:19", base},
        {"1970-01-01 08:00:00", 0},
        {"1970-01-01 07:59:59.999999", -1000},
    };
    for (const auto& c : cases) EXPECT_EQ(PgTimestampToEpochNano(c.text), c.expected) << c.text;
}

}  // namespace
