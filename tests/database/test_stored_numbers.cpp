// Numbers and booleans that another program stored as texts: each reads as the number it is, or
// fails the select naming the column and the text; none reads as another value with success.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend.h"

namespace {

struct NumberRow {
    int64_t id = -1;
    int32_t narrow = 0;
    int64_t wide = 0;
    double real = 0;
    bool flag = false;

    static constexpr const char* table_name = "StoredNumbers";

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field("narrow", narrow))
            .Visit(Field("wide", wide))
            .Visit(Field("real", real))
            .Visit(Field("flag", flag));
    }
};

constexpr char kNotANumber[] = "is not a number";
constexpr char kBeyond[] = "is beyond what the member holds";
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One stored text in one column (the others hold 0), with what its member reads or why the
// select fails.
struct Case {
    const char* column;
    std::string text;
    const char* failure = nullptr;  // the reason; null: it reads
    int64_t whole = 0;              // what an integer or boolean member reads (a boolean as 0 or 1)
    double real = 0;                // what the double member reads
};
Case Reads(const char* column, std::string text, int64_t whole) { return {column, std::move(text), nullptr, whole}; }
Case ReadsReal(std::string text, double real) { return {"real", std::move(text), nullptr, 0, real}; }
Case Fails(const char* column, std::string text, const char* reason) { return {column, std::move(text), reason}; }

const char* KindOf(const std::string& column) {
    if (column == "real") return "double";
    if (column == "flag") return "boolean";
    return "integer";
}

class StoredNumbers : public BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (HasFatalFailure()) return;
        db->DropTable<NumberRow>(nullptr);
        // A table of the test's own whose columns keep every text as it was stored: SQLite's
        // numeric columns would turn the texts that are numbers into numbers.
        if (IsPg()) {
            ASSERT_TRUE(db->CreateTable<NumberRow>(&err)) << err;
            ASSERT_TRUE(Exec("ALTER TABLE \"StoredNumbers\" ALTER COLUMN id DROP IDENTITY", &err)) << err;
            ASSERT_TRUE(Exec("ALTER TABLE \"StoredNumbers\" ALTER COLUMN id TYPE text, "
                             "ALTER COLUMN \"narrow\" TYPE text, ALTER COLUMN \"wide\" TYPE text, "
                             "ALTER COLUMN \"real\" TYPE text, ALTER COLUMN \"flag\" TYPE text",
                             &err))
                << err;
        } else {
            ASSERT_TRUE(Exec("CREATE TABLE [StoredNumbers] ([id] TEXT, [narrow] TEXT, [wide] TEXT, [real] TEXT, "
                             "[flag] TEXT);",
                             &err))
                << err;
        }
    }
    void TearDown() override {
        if (db) db->DropTable<NumberRow>(nullptr);
    }

    // Stores the case's text in its column, as an SQL literal, and reads the row back.
    std::vector<NumberRow> StoreAndSelect(const Case& c) {
        std::string values;
        for (const char* column : {"id", "narrow", "wide", "real", "flag"}) {
            if (!values.empty()) values += ", ";
            const bool id = std::strcmp(column, "id") == 0;
            values += std::strcmp(column, c.column) == 0 ? "'" + c.text + "'" : (id ? "'1'" : "'0'");
        }
        EXPECT_TRUE(Exec("DELETE FROM " + Quoted("StoredNumbers"), &err)) << err;
        EXPECT_TRUE(Exec("INSERT INTO " + Quoted("StoredNumbers") + " VALUES (" + values + ")", &err)) << err;
        failed() = false;
        err.clear();
        return db->Select<NumberRow>(&err);
    }

    // The member of the case's column, as a whole number or as the double.
    static int64_t Whole(const Case& c, const NumberRow& row) {
        const std::string column = c.column;
        if (column == "id") return row.id;
        if (column == "narrow") return row.narrow;
        if (column == "wide") return row.wide;
        return row.flag ? 1 : 0;
    }

    void Expect(const Case& c, const std::vector<NumberRow>& rows, const char* failure) {
        if (failure != nullptr) {
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(err, std::string("column \"") + c.column + "\": the " + KindOf(c.column) + " \"" + c.text +
                               "\" " + failure);
            EXPECT_TRUE(failed());
            return;
        }
        ASSERT_EQ(rows.size(), 1u) << err;
        if (std::string(c.column) == "real") {
            if (std::isnan(c.real)) {
                EXPECT_TRUE(std::isnan(rows[0].real)) << rows[0].real;
            } else {
                EXPECT_EQ(rows[0].real, c.real);
            }
        } else {
            EXPECT_EQ(Whole(c, rows[0]), c.whole);
        }
    }

    // SQLite's own reading of the text: whether it stores it as a number in a column of numeric
    // affinity, and what CAST makes of it.
    struct SqliteReading {
        bool number = false;
        int64_t integer = 0;
        double real = 0;
    };
    SqliteReading ReadBySqlite(const std::string& text) {
        SqliteReading reading;
        sqlite3* handle = db->sqlite->db.get();
        EXPECT_TRUE(Exec("DROP TABLE IF EXISTS [Affinity]; CREATE TABLE [Affinity] ([v] NUMERIC);", &err)) << err;
        sqlite3_stmt* raw = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(handle, "INSERT INTO [Affinity] VALUES (?1)", -1, &raw, nullptr), SQLITE_OK);
        sqlite3_bind_text(raw, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(raw), SQLITE_DONE);
        sqlite3_finalize(raw);
        EXPECT_EQ(sqlite3_prepare_v2(handle, "SELECT typeof([v]) <> 'text', CAST(?1 AS INTEGER), CAST(?1 AS REAL) "
                                             "FROM [Affinity]",
                                     -1, &raw, nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(raw, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(raw) == SQLITE_ROW) {
            reading.number = sqlite3_column_int(raw, 0) != 0;
            reading.integer = sqlite3_column_int64(raw, 1);
            reading.real = sqlite3_column_double(raw, 2);
        }
        sqlite3_finalize(raw);
        EXPECT_TRUE(Exec("DROP TABLE [Affinity];", &err)) << err;
        return reading;
    }

    std::string err;
};
INSTANTIATE_BACKENDS(StoredNumbers);

// A text in a column of another type reads only where it is a number from its first character
// to its last (blanks around it allowed), as SQLite reads one: then as atoll and atof read it,
// which is what SQLite's CAST gives too; an int32_t member keeps the low 32 bits. A number beyond
// the member fails, and so does every other text; the empty text reads as 0, and a double also
// takes the texts of NaN and the infinities that the layer writes and PostgreSQL prints. On
// SQLite each reading is checked against SQLite's own: its numeric columns take exactly the
// texts read here as numbers, and its CAST gives the same values.
TEST_P(StoredNumbers, TextsReadOnlyWhereTheyAreNumbers) {
    const Case cases[] = {
        // Integers.
        Reads("id", "7", 7),
        Reads("id", " 12 ", 12),
        Fails("id", "1A", kNotANumber),
        Reads("narrow", "42", 42),
        Reads("narrow", "\t-7\n", -7),
        Reads("narrow", "\v+5\f\r", 5),
        Reads("narrow", "2.9", 2),
        Reads("narrow", "1e3", 1),
        Reads("narrow", ".5", 0),
        Reads("narrow", "4294967297", 1),
        Reads("narrow", "9223372036854775807", -1),
        Reads("narrow", "", 0),
        Fails("narrow", "2A", kNotANumber),
        Fails("narrow", "A0", kNotANumber),
        Fails("narrow", "abc", kNotANumber),
        Fails("narrow", "  ", kNotANumber),
        Fails("narrow", "1e", kNotANumber),
        Fails("narrow", ".", kNotANumber),
        Fails("narrow", ".e5", kNotANumber),
        Fails("narrow", "0x10", kNotANumber),
        Fails("narrow", "12 3", kNotANumber),
        Fails("narrow", "- 5", kNotANumber),
        Fails("narrow", "1,5", kNotANumber),
        Fails("narrow", "99999999999999999999", kBeyond),
        Fails("narrow", "1e19", kBeyond),
        Reads("wide", "9223372036854775807", std::numeric_limits<int64_t>::max()),
        Reads("wide", "-9223372036854775808", std::numeric_limits<int64_t>::min()),
        Reads("wide", " -0042 ", -42),
        Reads("wide", "5.", 5),
        Reads("wide", "1.e5", 1),
        Fails("wide", "9223372036854775808", kBeyond),
        Fails("wide", "-9223372036854775809", kBeyond),
        Fails("wide", "nan", kNotANumber),
        // Doubles.
        ReadsReal(" 2.5 ", 2.5),
        ReadsReal(".5", 0.5),
        ReadsReal("5.", 5),
        ReadsReal("-1e-2", -0.01),
        ReadsReal("+1E3", 1000),
        ReadsReal("1e-400", 0),
        ReadsReal("", 0),
        ReadsReal("nan", kNan),
        ReadsReal("-nan", kNan),
        ReadsReal("NaN", kNan),
        ReadsReal("Infinity", kInf),
        ReadsReal("-Infinity", -kInf),
        Fails("real", "1A3.45", kNotANumber),
        Fails("real", "123.4A", kNotANumber),
        Fails("real", "abc", kNotANumber),
        Fails("real", "inf", kNotANumber),
        Fails("real", "0x1p3", kNotANumber),
        Fails("real", "1e400", kBeyond),
        // Booleans: a number that is not 0 in its low 32 bits.
        Reads("flag", "1", 1),
        Reads("flag", "0", 0),
        Reads("flag", " 2 ", 1),
        Reads("flag", "-1", 1),
        Reads("flag", "0.5", 0),
        Reads("flag", "4294967296", 0),
        Reads("flag", "", 0),
        Fails("flag", "yes", kNotANumber),
        Fails("flag", "true", kNotANumber),
        Fails("flag", "1e20", kBeyond),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " \"" + c.text + "\"");
        // PostgreSQL names the words it takes besides numbers.
        const char* failure = c.failure;
        if (IsPg() && failure == kNotANumber && std::string(c.column) == "flag") failure = "is not t, f or a number";
        Expect(c, StoreAndSelect(c), failure);
        if (IsPg() || c.text.empty()) continue;
        const SqliteReading sqlite = ReadBySqlite(c.text);
        // The words of NaN and the infinities are the layer's and PostgreSQL's, not SQLite's.
        const bool word = std::string(c.column) == "real" && c.failure == nullptr && !std::isfinite(c.real);
        EXPECT_EQ(sqlite.number, !word && (c.failure == nullptr || c.failure == kBeyond));
        if (c.failure != nullptr || word) continue;
        if (std::string(c.column) == "real") {
            EXPECT_EQ(sqlite.real, c.real);
        } else if (std::string(c.column) == "narrow") {
            EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(sqlite.integer)), c.whole);
        } else if (std::string(c.column) == "flag") {
            EXPECT_EQ(static_cast<int32_t>(sqlite.integer) != 0, c.whole != 0);
        } else {
            EXPECT_EQ(sqlite.integer, c.whole);
        }
    }
}

// PostgreSQL's own texts of a boolean, "t" and "f", read from a text column too; on SQLite they
// are no number.
TEST_P(StoredNumbers, TheServersBooleanWordsReadOnPostgreSqlOnly) {
    for (const auto& [text, value] : {std::pair<const char*, bool>{"t", true}, {"f", false}}) {
        SCOPED_TRACE(text);
        const Case c = Reads("flag", text, value ? 1 : 0);
        Expect(c, StoreAndSelect(c), IsPg() ? nullptr : kNotANumber);
    }
}

// The same texts in the layer's own tables: SQLite keeps a text that is no number as a text in
// its INTEGER, REAL and NUMERIC columns, and PostgreSQL's BIGINT, DOUBLE PRECISION and BOOLEAN
// columns print their own texts, infinities and NaN included.
TEST_P(StoredNumbers, TheLayersOwnColumnsReadTheirTypesTexts) {
    db->DropTable<NumberRow>(nullptr);
    ASSERT_TRUE(db->CreateTable<NumberRow>(&err)) << err;
    if (!IsPg()) {
        for (const Case& c : {Fails("narrow", "2A", kNotANumber), Fails("narrow", "A0", kNotANumber),
                              Fails("wide", "abc", kNotANumber), Fails("real", "1A3.45", kNotANumber),
                              Fails("real", "abc", kNotANumber), Fails("flag", "yes", kNotANumber)}) {
            SCOPED_TRACE(std::string(c.column) + " \"" + c.text + "\"");
            ASSERT_TRUE(Exec("DELETE FROM [StoredNumbers]; INSERT INTO [StoredNumbers] ([id], [" +
                                 std::string(c.column) + "]) VALUES (1, '" + c.text + "');",
                             &err))
                << err;
            failed() = false;
            Expect(c, db->Select<NumberRow>(&err), c.failure);
        }
    }
    // SQLite makes an infinity of a REAL too large for a double.
    const std::string infinity = IsPg() ? "'Infinity'" : "9e999", minus_infinity = IsPg() ? "'-Infinity'" : "-9e999";
    const std::string yes = IsPg() ? "true" : "1", no = IsPg() ? "false" : "0";
    ASSERT_TRUE(Exec("DELETE FROM " + Quoted("StoredNumbers"), &err)) << err;
    ASSERT_TRUE(Exec("INSERT INTO " + Quoted("StoredNumbers") + " (" + Quoted("narrow") + ", " + Quoted("wide") + ", " +
                         Quoted("real") + ", " + Quoted("flag") + ") VALUES (-2147483648, 9223372036854775807, " +
                         infinity + ", " + yes + "), (0, 0, " + minus_infinity + ", " + no + "), (0, 0, 'NaN', " + no +
                         ")",
                     &err))
        << err;
    const auto rows = db->Select<NumberRow>(&err);
    ASSERT_EQ(rows.size(), 3u) << err;
    EXPECT_EQ(rows[0].narrow, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(rows[0].wide, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(rows[0].real, kInf);
    EXPECT_TRUE(rows[0].flag);
    EXPECT_EQ(rows[1].real, -kInf);
    EXPECT_FALSE(rows[1].flag);
    EXPECT_TRUE(std::isnan(rows[2].real));
}

}  // namespace
