// Literal texts of every writable kind in both dialects, and the PostgreSQL time-stamp reading.
#include <any>
#include <cstdlib>
#include <cstdio>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "db/test_records.h"
#include "kelplib/time.h"
#include "test_postgres.h"
#include "test_support.h"

// An enumeration whose names need escaping, beside one of plain names: the names that PostgreSQL's
// literals write as they are must be the ones libpq would have written so.
enum class Spelled { Plain, Quote, Backslash, Wide };
// Gives Spelled its names: two need quoting or a backslash escaped and one is non-ASCII, so
// EnumNamesArePlain<Spelled> is false (checked below), while Sex's names are plain. The tests
// compare both kinds against libpq's own escaping.
template <>
const std::map<Spelled, const char*>& EnumNames<Spelled>() {
    // Built once, on the first call, and returned by reference, so each caller sees the same map
    // for the life of the program.
    static const std::map<Spelled, const char*> names = {
        {Spelled::Plain, "plain"}, {Spelled::Quote, "it's"}, {Spelled::Backslash, "back\\slash"}, {Spelled::Wide, "中文"}};
    return names;
}

namespace {

// Connects to the test PostgreSQL server before each test. PgFieldLiteral needs a live connection
// to escape with, but SqliteFieldLiteral does not; if the connection fails, SetUp stops and the
// test body does not run.
class Literals : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        std::string err;
        db = test_support::ConnectTestPostgreSQL(logger, &err);
        ASSERT_NE(db, nullptr) << err;
        // Not owned: it points into db's connection and stays valid only while db is held.
        conn = db->pg->conn.get();
    }

    // Wraps a copy of the value in a NamedField called "c" and compares the literal each dialect
    // writes. The value is given as Kind's storage type, so a DbDate is passed as a number such as
    // 20220731 and a DbDateTime as epoch nanoseconds.
    template <class Kind>
    void Check(const char* what, KindStorageT<Kind> value, const std::string& pg, const std::string& sqlite) {
        EXPECT_EQ(PgFieldLiteral(NamedField<Kind>{"c", &value}, conn), pg) << what;
        EXPECT_EQ(SqliteFieldLiteral(NamedField<Kind>{"c", &value}), sqlite) << what;
    }

    quillet::Logger logger;
    std::shared_ptr<DBAccess> db;
    PGconn* conn = nullptr;
};

// Copies the bits into a double, so a NaN can carry a chosen sign and payload.
double NanWithBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A double is written with six decimals when they hold it, as 33.3 gives "33.300000". A NaN is
// quoted and an infinity is not. Dates and time stamps are typed literals for PostgreSQL but plain
// numbers for SQLite.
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
    // Six decimals would give 1.234568, so the shortest exact text is used here as well.
    Check<double>("many digits", 1.23456789, "1.23456789", "1.23456789");
    Check<double>("denormal", 5e-324, "5e-324", "5e-324");
    Check<double>("quiet NaN", NanWithBits(0x7FF8000000000000ull), "'nan'", "'nan'");
    // PostgreSQL writes every NaN as 'nan', whatever its sign or payload, while SQLite keeps the
    // sign: the bits 0xFFF8… give '-nan'.
    Check<double>("negative NaN", NanWithBits(0xFFF8000000000000ull), "'nan'", "'-nan'");
    Check<double>("NaN with payload", NanWithBits(0x7FF8000000000123ull), "'nan'", "'nan'");
    Check<double>("infinity", inf, "inf", "inf");
    Check<double>("minus infinity", -inf, "-inf", "-inf");
    Check<bool>("true", true, "TRUE", "1");
    Check<bool>("false", false, "FALSE", "0");
    Check<DbDate>("date", 20220731, "DATE '2022-07-31'", "20220731");
    Check<DbDate>("1980", 19800101, "DATE '1980-01-01'", "19800101");
    // Date 0 is the epoch day in PostgreSQL's form but stays 0 for SQLite.
    Check<DbDate>("zero", 0, "DATE '1970-01-01'", "0");
    const int64_t stamp = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.273241000+08:00");
    Check<DbDateTime>("stamp", stamp, "TIMESTAMP '2021-12-28 20:55:19.273241+08:00'", std::to_string(stamp));
    // The 999 nanoseconds below a microsecond are dropped, not rounded, so the text is the same as
    // for stamp itself.
    Check<DbDateTime>("sub-microsecond is cut", stamp + 999, "TIMESTAMP '2021-12-28 20:55:19.273241+08:00'",
                      std::to_string(stamp + 999));
    Check<DbDateTime>("zero", 0, "TIMESTAMP '1970-01-01 08:00:00.000000+08:00'", "0");
    // -1000 ns is one microsecond before the epoch, so the text is 08:00:00 minus 1 µs in +08:00,
    // that is 07:59:59.999999, not a negative fraction.
    Check<DbDateTime>("before 1970", -1000, "TIMESTAMP '1970-01-01 07:59:59.999999+08:00'", "-1000");
}

// A text with a backslash becomes an escape string for PostgreSQL, with a leading space, E and
// each backslash doubled, while SQLite keeps the backslash as it is. Both dialects double a single
// quote.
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
    // Lists are written as JSON text inside one SQL string. A quote within a member string is
    // doubled as SQL requires and is not escaped as JSON.
    Check<std::vector<TestSubStruct>>("records", {{1, "a"}, {2, "b"}}, "'[{\"i\":1,\"s\":\"a\"},{\"i\":2,\"s\":\"b\"}]'",
                                      "'[{\"i\":1,\"s\":\"a\"},{\"i\":2,\"s\":\"b\"}]'");
    Check<std::vector<TestSubStruct>>("quote in record", {{1, "it's"}}, "'[{\"i\":1,\"s\":\"it''s\"}]'",
                                      "'[{\"i\":1,\"s\":\"it''s\"}]'");
    Check<std::vector<TestSubStruct>>("no records", {}, "'[]'", "'[]'");
    // The unsigned 0u comes out as null in both dialects, beside the int, double, text and bool
    // written as JSON values.
    Check<std::vector<std::any>>("loose values", {1, 2.1, "halo", false, 0u}, "'[1,2.1,\"halo\",false,null]'",
                                 "'[1,2.1,\"halo\",false,null]'");
    Check<std::vector<std::any>>("no values", {}, "'[]'", "'[]'");
}

// Every enumeration name as libpq's escaping writes it, whether the enumeration's names are written
// as they are or need escaping.
TEST_F(Literals, EnumerationNamesAreWrittenAsLibpqEscapesThem) {
    // The reference literal comes from libpq itself and is freed with PQfreemem. If escaping
    // fails, the marker text matches no literal, so the comparison fails instead of reading a null
    // pointer.
    const auto escaped = [&](const char* name) {
        char* text = PQescapeLiteral(conn, name, std::strlen(name));
        std::string out = text != nullptr ? text : "(escaping failed)";
        PQfreemem(text);
        return out;
    };
    for (const auto& [value, name] : EnumNames<Spelled>()) {
        Spelled v = value;
        EXPECT_EQ(PgFieldLiteral(NamedField<Spelled>{"c", &v}, conn), escaped(name)) << name;
    }
    for (const auto& [value, name] : EnumNames<Sex>()) {
        Sex v = value;
        EXPECT_EQ(PgFieldLiteral(NamedField<Sex>{"c", &v}, conn), escaped(name)) << name;
    }
    // Sex has only plain names; Spelled has names that must be escaped.
    EXPECT_TRUE(EnumNamesArePlain<Sex>());
    EXPECT_FALSE(EnumNamesArePlain<Spelled>());
    // Plain, as these cases show, takes the empty text, spaces and printable ASCII punctuation.
    // Quote, backslash, control characters, 0x7f and any byte from 0x80 need escaping.
    for (const char* plain : {"", "Male", "a b~!#$%&()*+,-./:;<=>?@[]^_`{|}"}) EXPECT_TRUE(IsPlainLiteralText(plain)) << plain;
    for (const char* needs : {"'", "a\\b", "\t", "\x7f", "\x80", "中"}) EXPECT_FALSE(IsPlainLiteralText(needs)) << needs;
}

TEST_F(Literals, ValuesWithoutLiteralFormFailWithTheirColumn) {
    // 7 is a Sex value with no entry in its names, so neither dialect has a literal for it.
    Sex unnamed = static_cast<Sex>(7);
    try {
        SqliteFieldLiteral(NamedField<Sex>{"sex", &unnamed});
        ADD_FAILURE() << "no error";
    } catch (const LiteralError& e) {
        EXPECT_STREQ(e.what(), "column \"sex\": enumeration value 7 has no name");
    }
    EXPECT_THROW(PgFieldLiteral(NamedField<Sex>{"sex", &unnamed}, conn), LiteralError);
    // 0xff cannot occur in UTF-8. Only the column prefix and the start of the message are matched,
    // with find.
    std::string invalid = "bad \xff byte";
    try {
        PgFieldLiteral(NamedField<std::string>{"name", &invalid}, conn);
        ADD_FAILURE() << "no error";
    } catch (const LiteralError& e) {
        EXPECT_NE(std::string(e.what()).find("column \"name\": invalid multibyte character"), std::string::npos) << e.what();
    }
}

// A text inside a list is held to what a column's text is: a NUL byte anywhere in it leaves the
// list without a literal form, in both dialects; the next list is written as usual.
TEST_F(Literals, ListsWithANulInATextHaveNoLiteralForm) {
    // Each list puts a NUL at the start, in the middle or at the end of a text; the third list
    // holds only NULs.
    const std::vector<std::vector<std::any>> loose = {
        {std::string("x\0y", 3)},
        {1, "fine", std::string("\0", 1)},
        {std::string("\0\0", 2), 2.5},
    };
    const std::vector<std::vector<TestSubStruct>> records = {
        {{1, std::string("a\0", 2)}},
        {{1, "fine"}, {2, std::string("\0b", 2)}},
    };
    // Takes the list by value so the NamedField can point at a copy. It tries PostgreSQL as
    // dialect 0 and SQLite as dialect 1, and each must throw the same LiteralError.
    const auto expect_refused = [&](auto list, const char* what) {
        using List = decltype(list);
        for (int dialect = 0; dialect < 2; ++dialect) {
            try {
                dialect == 0 ? PgFieldLiteral(NamedField<List>{"list", &list}, conn)
                             : SqliteFieldLiteral(NamedField<List>{"list", &list});
                ADD_FAILURE() << what << ": written in dialect " << dialect;
            } catch (const LiteralError& e) {
                EXPECT_STREQ(e.what(), "column \"list\": text contains a NUL byte") << what;
            }
        }
    };
    for (const auto& list : loose) expect_refused(list, "loose values");
    for (const auto& list : records) expect_refused(list, "records");
    // After the refusals the same kind of list is written as usual.
    Check<std::vector<std::any>>("after a refusal", {"x"}, "'[\"x\"]'", "'[\"x\"]'");
}

// Fractions shorter than six digits are padded, so ".5" gives 500 000 000 ns and a missing
// fraction gives none. A text with no offset reads as +08:00, so "1970-01-01 08:00:00" is 0.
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

// The server prints offsets up to 15:59:59 east or west, past SQLite's 14:59; each names its
// instant, and an hour past any day's is no time at all.
TEST(PgTimestampReading, OffsetsPastFourteenHoursNameTheirInstant) {
    // The instant moves by the difference from +08:00. For "+15:30" the clock is 7:30 further
    // east, so the instant is base minus 7 h 30 min; for "-15:59:59" it is base plus 23:59:59.
    const int64_t base = kelplib::DateTimeStringToEpochNano("2021-12-28T20:55:19.000000000+08:00");
    constexpr int64_t kSecond = 1000000000;
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {"2021-12-28 20:55:19+15:30", base - (7 * 3600 + 30 * 60) * kSecond},
        {"2021-12-28 20:55:19-15:59:59", base + (23 * 3600 + 59 * 60 + 59) * kSecond},
        {"2021-12-28 20:55:19+15", base - 7 * 3600 * kSecond},
    };
    for (const auto& c : cases) EXPECT_EQ(PgTimestampToEpochNano(c.text), c.expected) << c.text;
    // An offset of 24 hours is refused and is not wrapped round.
    EXPECT_THROW(PgTimestampToEpochNano("2021-12-28 20:55:19+24"), UnreadableValue);
}

// The readers' fast paths give what the C library's conversions and the scanf patterns give,
// for the texts the databases print and for every other text that is a number; a text that is
// no number, or one beyond the member's range, fails an integer, double or boolean member; a
// date or time is read only in the shapes that mean what they say.
TEST(ColumnReading, FastPathsAgreeWithTheCLibrary) {
    // The reference reading uses sscanf with %n to find the end of the seconds, then reads up to
    // six fraction digits padded to microseconds. Year and month are shifted to the tm convention
    // before LocalDateTimeToEpochNano.
    const auto old_stamp = [](const char* text) {
        kelplib::LocalDateTime t;
        int consumed = -1;
        const int fields = std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour,
                                       &t.minute, &t.second, &consumed);
        int64_t micros = 0;
        // consumed stays -1 unless all six fields matched, so a shorter text gets no fraction.
        if (fields == 6 && consumed >= 0 && text[consumed] == '.') {
            int count = 0;
            for (; count < 6 && std::isdigit(static_cast<unsigned char>(text[consumed + 1 + count])); ++count) {
                micros = micros * 10 + (text[consumed + 1 + count] - '0');
            }
            for (int i = count; i < 6; ++i) micros *= 10;
        }
        t.nanosecond = micros * 1000;
        t.year -= 1900;
        t.month -= 1;
        return kelplib::LocalDateTimeToEpochNano(t);
    };
    const char* texts[] = {"", "7", "-12", "+5", " 42", "4294967297", "-4294967297", "9223372036854775807",
                           "9223372036854775808", "-9223372036854775809", "1e400", "-1e400", "0x1p3", "nan", "NaN",
                           "-nan", "Infinity", "-Infinity", "inf", "-0", "123.45", "33.300000", "5e-324", "1e-400",
                           "0.30000000000000004", "1.7976931348623157e+308", "12abc", "1.5.5", "t", "f",
                           "2021-12-28", "2021-1-2", "2021-12-28 BC", "10000-01-01", "2021-", "2021-12", "0000-00-00",
                           "2021-12-28 20:55:19.273241", "2021-12-28 20:55:19.5", "2021-12-28 20:55:19",
                           "2021-12-28 20:55", "2021-12-28T20:55:19", "0001-01-01 00:00:00 BC",
                           "10000-01-01 00:00:00", "2021-12-28 20:55:19.1234567", "2021-12-28 2x:55:19"};
    // The texts above that are numbers, the empty text of a NULL, those beyond a 64-bit integer
    // and a double, and the words a double also reads.
    const std::set<std::string> numbers = {
        "", "7", "-12", "+5", " 42", "4294967297", "-4294967297", "9223372036854775807", "9223372036854775808",
        "-9223372036854775809", "1e400", "-1e400", "-0", "123.45", "33.300000", "5e-324", "1e-400",
        "0.30000000000000004", "1.7976931348623157e+308"};
    // 1.7976931348623157e+308 is a valid double but beyond a 64-bit integer. "123.45" and "1e-400"
    // remain integers and read as atoll reads them, that is 123 and 1.
    const std::set<std::string> beyond_integers = {"9223372036854775808", "-9223372036854775809", "1e400", "-1e400",
                                                   "1.7976931348623157e+308"};
    const std::set<std::string> beyond_doubles = {"1e400", "-1e400"};
    const std::set<std::string> double_words = {"nan", "NaN", "-nan", "Infinity", "-Infinity"};
    // SQLite's own spellings of a date or time read as the date they name.
    const std::map<std::string, int32_t> sqlite_spelled_dates = {
        {"", 0},
        {"2021-12-28", 20211228},          {"2021-12-28 20:55:19.273241", 20211228}, {"2021-12-28 20:55:19.5", 20211228},
        {"2021-12-28 20:55:19", 20211228}, {"2021-12-28 20:55", 20211228},         {"2021-12-28T20:55:19", 20211228},
        {"2021-12-28 20:55:19.1234567", 20211228}};
    // PostgreSQL's readers take the ISO forms only, and the empty text of an SQL NULL as 0; the
    // forms read as they did, but for a fraction finer than microseconds.
    const std::map<std::string, int32_t> pg_dates = {{"", 0}, {"2021-12-28", 20211228}, {"10000-01-01", 100000101}};
    const std::map<std::string, int64_t> pg_stamps = {
        {"", 0},
        {"2021-12-28", old_stamp("2021-12-28")},
        {"2021-12-28 20:55:19.273241", old_stamp("2021-12-28 20:55:19.273241")},
        {"2021-12-28 20:55:19.5", old_stamp("2021-12-28 20:55:19.5")},
        {"2021-12-28 20:55:19", old_stamp("2021-12-28 20:55:19")},
        {"2021-12-28 20:55:19.1234567", old_stamp("2021-12-28 20:55:19.1234567") + 700}};
    for (const char* t : texts) {
        SCOPED_TRACE(std::string("text \"") + t + "\"");
        const bool integer = numbers.count(t) != 0 && beyond_integers.count(t) == 0;
        const bool real = (numbers.count(t) != 0 && beyond_doubles.count(t) == 0) || double_words.count(t) != 0;
        // The SQLite 32-bit reader keeps the low 32 bits of the 64-bit value: 4294967297 = 2^32+1
        // gives 1, and -4294967297 gives -1.
        const int32_t low_bits = static_cast<int32_t>(static_cast<uint32_t>(std::atoll(t)));
        // The starting values differ from what the empty text must give (0 and false), so a reader
        // that writes nothing is caught.
        int64_t i64 = 1;
        int32_t i32 = 1;
        double d = 1;
        bool b = false;
        if (integer) {
            ColumnReader<int64_t>::Pg(t, i64);
            EXPECT_EQ(i64, std::atoll(t));
            ColumnReader<int32_t>::Sqlite(t, i32);
            EXPECT_EQ(i32, low_bits);
            ColumnReader<bool>::Sqlite(t, b);
            EXPECT_EQ(b, std::atoi(t) != 0);
        } else {
            EXPECT_THROW(ColumnReader<int64_t>::Pg(t, i64), UnreadableValue);
            EXPECT_THROW(ColumnReader<int32_t>::Sqlite(t, i32), UnreadableValue);
            EXPECT_THROW(ColumnReader<bool>::Sqlite(t, b), UnreadableValue);
        }
        // PostgreSQL's own texts of a boolean, and the numbers.
        const bool pg_bool = integer || std::strcmp(t, "t") == 0 || std::strcmp(t, "f") == 0;
        if (pg_bool) {
            ColumnReader<bool>::Pg(t, b);
            EXPECT_EQ(b, std::strcmp(t, "t") == 0 || (integer && std::atoi(t) != 0));
        } else {
            EXPECT_THROW(ColumnReader<bool>::Pg(t, b), UnreadableValue);
        }
        if (real) {
            ColumnReader<double>::Sqlite(t, d);
            const double expected = std::atof(t);
            // The bits are compared, so -0 must read as -0; any NaN matches any NaN.
            EXPECT_TRUE((std::isnan(d) && std::isnan(expected)) || std::memcmp(&d, &expected, sizeof d) == 0)
                << d << " against " << expected;
        } else {
            EXPECT_THROW(ColumnReader<double>::Sqlite(t, d), UnreadableValue);
        }
        // SQLite's text of a REAL, whatever it holds, as the C library reads it.
        const size_t length = std::strlen(t);
        // SqliteReal gets the length beside the text and must not throw for any of these texts. It
        // must match atoll, the low 32 bits and atoi exactly as the readers above do.
        ColumnReader<int64_t>::SqliteReal(t, i64, length);
        EXPECT_EQ(i64, std::atoll(t));
        ColumnReader<int32_t>::SqliteReal(t, i32, length);
        EXPECT_EQ(i32, low_bits);
        ColumnReader<bool>::SqliteReal(t, b, length);
        EXPECT_EQ(b, std::atoi(t) != 0);
        // A date text reads only in SQLite's spellings, the empty one as 0.
        int32_t date = 1;
        // Only SQLite's own date or date-time spellings read, each as the date it names;
        // "2021-1-2", "2021-12" or a BC suffix are refused.
        if (const auto read = sqlite_spelled_dates.find(t); read != sqlite_spelled_dates.end()) {
            ColumnReader<DbDate>::Sqlite(t, date);
            EXPECT_EQ(date, read->second);
        } else {
            EXPECT_THROW(ColumnReader<DbDate>::Sqlite(t, date), UnreadableValue);
        }
        if (const auto read = pg_dates.find(t); read == pg_dates.end()) {
            EXPECT_THROW(ColumnReader<DbDate>::Pg(t, date), UnreadableValue);
        } else {
            ColumnReader<DbDate>::Pg(t, date);
            EXPECT_EQ(date, read->second);
        }
        int64_t stamp = 1;
        // PostgreSQL stamps read in ISO form only, including a bare date as midnight; "2021-12-28
        // 20:55", the T form and BC are refused.
        if (const auto read = pg_stamps.find(t); read == pg_stamps.end()) {
            EXPECT_THROW(ColumnReader<DbDateTime>::Pg(t, stamp), UnreadableValue);
        } else {
            ColumnReader<DbDateTime>::Pg(t, stamp);
            EXPECT_EQ(stamp, read->second);
        }
    }
}

}  // namespace
