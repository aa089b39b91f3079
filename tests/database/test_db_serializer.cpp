// JSON text of nested lists: what is written, and what stored text reads back as.
#include "database/db_serializer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "database/literals.h"
#include "database/readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/test_records.h"

namespace {

using Records = std::vector<std::pair<int64_t, std::string>>;

Records Pairs(const std::vector<TestSubStruct>& list) {
    Records out;
    for (const auto& e : list) out.emplace_back(e.i, e.s);
    return out;
}

std::vector<TestSubStruct> Subs(const Records& pairs) {
    std::vector<TestSubStruct> out;
    for (const auto& [i, s] : pairs) out.push_back(TestSubStruct{i, s});
    return out;
}

// The held type and value of a loosely typed element, as one comparable text.
std::string Describe(const std::any& a) {
    if (!a.has_value()) return "empty";
    if (const auto* v = std::any_cast<int>(&a)) return "int " + std::to_string(*v);
    if (const auto* v = std::any_cast<double>(&a)) {
        char buf[64];
        auto end = std::to_chars(buf, buf + sizeof buf, *v).ptr;
        return "double " + std::string(buf, end);
    }
    if (const auto* v = std::any_cast<std::string>(&a)) return "string " + *v;
    if (const auto* v = std::any_cast<bool>(&a)) return *v ? "bool true" : "bool false";
    if (const auto* v = std::any_cast<int64_t>(&a)) return "int64 " + std::to_string(*v);
    if (const auto* v = std::any_cast<uint64_t>(&a)) return "uint64 " + std::to_string(*v);
    return std::string("other ") + a.type().name();
}

std::vector<std::string> Describe(const std::vector<std::any>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(Describe(a));
    return out;
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kDeepOpen(100000, '[');
const std::string kDeepClose(100000, ']');
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

struct RecordReadCase {
    const char* name;
    std::string text;
    Records expected;
};

TEST(DbSerializerTest, RecordListReadsFromStoredText) {
    const RecordReadCase cases[] = {
        {"two records", R"([{"i":1,"s":"a"},{"i":2,"s":"b"}])", {{1, "a"}, {2, "b"}}},
        {"byte-order mark", kBom + R"([{"i":1,"s":"a"},{"i":2,"s":"b"}])", {{1, "a"}, {2, "b"}}},
        {"empty array", "[]", {}},
        {"blanks around", " \t\r\n[{\"i\":1}] \n", {{1, ""}}},
        {"extra member ignored", R"([{"i":1,"x":[{}],"s":"a","y":null}])", {{1, "a"}}},
        {"members reordered", R"([{"s":"a","i":1}])", {{1, "a"}}},
        {"missing member keeps default", R"([{"i":3},{"s":"b"},{}])", {{3, ""}, {0, "b"}, {0, ""}}},
        {"first duplicate counts", R"([{"i":1,"i":2,"s":"a","s":"b"}])", {{1, "a"}}},
        {"first duplicate counts, though the other follows the member before it",
         R"([{"s":"x","i":1,"s":"y","i":2}])", {{1, "x"}}},
        {"names match by length and every byte",
         R"([{"":1,"ii":2,"i\u0000":3,"I":4,"is":5,"s\u0000":"n","ss":"z","S":"c","i":6,"s":"a"}])",
         {{6, "a"}}},
        {"only longer, shorter and NUL-extended names", R"([{"is":5,"":7,"i\u0000":3,"s\u0000":"n","si":"z"}])",
         {{0, ""}}},
        {"null keeps default", R"([{"i":null,"s":null}])", {{0, ""}}},
        {"i as string is ignored, decoding goes on",
         R"([{"i":"7","s":"a"},{"i":2,"s":"b"}])",
         {{0, "a"}, {2, "b"}}},
        {"i not a whole 64-bit number is ignored",
         R"([{"i":1.5},{"i":2.0},{"i":1e300},{"i":9223372036854775808},{"i":NaN},{"i":-Infinity},)"
         R"({"i":true},{"i":-9223372036854775808}])",
         {{0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {kMin64, ""}}},
        {"s as number ends the decoding",
         R"([{"i":1,"s":"a"},{"i":2,"s":3},{"i":4,"s":"d"}])",
         {{1, "a"}, {2, ""}, {0, ""}}},
        {"members are read in description order, s after i",
         R"([{"s":{},"i":5},{"i":6}])",
         {{5, ""}, {0, ""}}},
        {"non-object elements read as defaults",
         R"([{"i":1,"s":"a"},5,"x",[{"i":9}],null,true,{"i":2,"s":"b"}])",
         {{1, "a"}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {0, ""}, {2, "b"}}},
        {"s up to its first NUL", R"([{"s":"ab\u0000cd"}])", {{0, "ab"}}},
        {"escapes and UTF-8", R"([{"s":"q\"\\\/\n\u00e9\u4e2d \ud83d\ude00 é"}])",
         {{0, "q\"\\/\n\xC3\xA9\xE4\xB8\xAD \xF0\x9F\x98\x80 \xC3\xA9"}}},
        {"empty text", "", {}},
        {"byte-order mark only", kBom, {}},
        {"not JSON", "halo", {}},
        {"unterminated", R"([{"i":1,"s":"a"})", {}},
        {"trailing garbage", R"([{"i":1,"s":"a"}] x)", {}},
        {"two values", "[][]", {}},
        {"root object", R"({"i":1,"s":"a"})", {}},
        {"root number", "5", {}},
        {"root string", R"("[]")", {}},
        {"root null", "null", {}},
        {"deep unclosed nesting", kDeepOpen, {}},
        {"deep nesting inside an object", "{\"a\":" + kDeepOpen + kDeepClose + "}", {}},
        {"deep nesting as one element", kDeepOpen + kDeepClose, {{0, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TestSubStruct> list = Subs({{42, "stale"}});
        DbSerializer::FromJson(c.text, list);
        EXPECT_EQ(Pairs(list), c.expected);
    }
}

struct AnyReadCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

TEST(DbSerializerTest, AnyListReadsTypesByJsonValue) {
    const AnyReadCase cases[] = {
        {"mixed list", R"([1,2.1,"halo",false,null])",
         {"int 1", "double 2.1", "string halo", "bool false", "empty"}},
        {"integer widths",
         "[2147483647,-2147483648,2147483648,4294967295,-2147483649,9223372036854775807,"
         "-9223372036854775808,9223372036854775808,18446744073709551615,18446744073709551616]",
         {"int 2147483647", "int -2147483648", "int64 2147483648", "int64 4294967295",
          "int64 -2147483649", "int64 9223372036854775807", "int64 -9223372036854775808",
          "uint64 9223372036854775808", "uint64 18446744073709551615",
          "double 18446744073709551616"}},
        {"fractions and exponents", "[2.0,0.0,-0.0,1e2,-1.5E-3]",
         {"double 2", "double 0", "double -0", "double 100", "double -0.0015"}},
        {"special doubles", R"(["-",Infinity,-Infinity,Inf,-Inf,NaN,-NaN])",
         {"string -", "double inf", "double -inf", "double inf", "double -inf", "double nan",
          "double nan"}},
        {"strings", R"(["","a\u0000b","\u00e9"])", {"string ", "string a", "string \xC3\xA9"}},
        {"booleans", "[true,false]", {"bool true", "bool false"}},
        {"object ends the decoding", R"([1,{"a":1},2])", {"int 1", "empty", "empty"}},
        {"array ends the decoding", R"([true,[],"x"])", {"bool true", "empty", "empty"}},
        {"deep nesting as one element", kDeepOpen + kDeepClose, {"empty"}},
        {"byte-order mark", kBom + "[1]", {"int 1"}},
        {"empty text", "", {}},
        {"trailing garbage", "[1] 2", {}},
        {"root object", R"({"a":1})", {}},
        {"root number", "1", {}},
        {"deep unclosed nesting", kDeepOpen, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::any> list{std::any(7), std::any(std::string("stale"))};
        DbSerializer::FromJson(c.text, list);
        EXPECT_EQ(Describe(list), c.expected);
    }
}

struct AnyWriteCase {
    const char* name;
    std::vector<std::any> list;
    std::string text;
    std::vector<std::string> read_back;
};

TEST(DbSerializerTest, AnyListWritesByHeldType) {
    const char* no_text = nullptr;
    const AnyWriteCase cases[] = {
        {"empty list", {}, "[]", {}},
        {"mixed list",
         {1, 2.1, "halo", false, 0u},
         R"([1,2.1,"halo",false,null])",
         {"int 1", "double 2.1", "string halo", "bool false", "empty"}},
        {"64-bit integers",
         {int64_t{5}, int64_t{-4294967296}, kMin64, uint64_t{7},
          std::numeric_limits<uint64_t>::max()},
         "[5,-4294967296,-9223372036854775808,7,18446744073709551615]",
         {"int 5", "int64 -4294967296", "int64 -9223372036854775808", "int 7",
          "uint64 18446744073709551615"}},
        {"every spelling of a 64-bit integer",
         {-5LL, 5ULL, -5L, 5UL, std::numeric_limits<long long>::min(),
          std::numeric_limits<unsigned long long>::max(), std::numeric_limits<long>::min(),
          std::numeric_limits<unsigned long>::max()},
         "[-5,5,-5,5,-9223372036854775808,18446744073709551615,-9223372036854775808,"
         "18446744073709551615]",
         {"int -5", "int 5", "int -5", "int 5", "int64 -9223372036854775808",
          "uint64 18446744073709551615", "int64 -9223372036854775808",
          "uint64 18446744073709551615"}},
        {"doubles",
         {2.0, 0.0, -0.0, 0.1, 1e300, -2.5e-300},
         "[2.0,0.0,-0.0,0.1,1e300,-2.5e-300]",
         {"double 2", "double 0", "double -0", "double 0.1", "double 1e+300",
          "double -2.5e-300"}},
        {"special doubles",
         {kNaN, -kNaN, kInf, -kInf},
         R"([NaN,NaN,Infinity,-Infinity])",
         {"double nan", "double nan", "double inf", "double -inf"}},
        {"texts",
         {std::string("a\"b\\c/d"), std::string("\b\f\n\r\t\x01\x1f"), std::string("x\0y", 3),
          "\xE4\xB8\xAD\xC3\xA9", std::string()},
         R"(["a\"b\\c/d","\b\f\n\r\t\u0001\u001F","x\u0000y","中é",""])",
         {"string a\"b\\c/d", "string \b\f\n\r\t\x01\x1f", "string x", "string 中é",
          "string "}},
        {"nulls and unlisted types",
         {std::any(), nullptr, no_text, 'c', 1.5f, static_cast<short>(3),
          static_cast<unsigned char>(4), std::vector<int>{1}},
         "[null,null,null,null,null,null,null,null]",
         {"empty", "empty", "empty", "empty", "empty", "empty", "empty", "empty"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = DbSerializer::ToJsonText(c.list);
        EXPECT_EQ(text, c.text);
        std::vector<std::any> back;
        DbSerializer::FromJson(text, back);
        EXPECT_EQ(Describe(back), c.read_back);
    }
}

// Doubles read back bit for bit: written by the writer, and as the long digit strings that
// PostgreSQL's jsonb prints for them.
TEST(DbSerializerTest, DoublesReadBackExactly) {
    std::vector<double> values = {0.1 + 0.2,
                                  1234567890.123456,
                                  0.12345678901234568,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  5e-324 * 3};
    // A fixed spread of bit patterns over the whole range of finite doubles.
    uint64_t bits = 0x9E3779B97F4A7C15u;
    while (values.size() < 2000) {
        bits = bits * 6364136223846793005u + 1442695040888963407u;
        double d;
        const uint64_t pattern = bits >> 1;  // positive; the sign is added below
        std::memcpy(&d, &pattern, sizeof d);
        if (std::isfinite(d)) values.push_back(values.size() % 2 ? -d : d);
    }
    std::vector<std::any> list(values.begin(), values.end());
    std::vector<std::any> back;
    DbSerializer::FromJson(DbSerializer::ToJsonText(list), back);
    ASSERT_EQ(back.size(), values.size());
    size_t changed = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        const double* d = std::any_cast<double>(&back[k]);
        if (d == nullptr || std::memcmp(d, &values[k], sizeof(double)) != 0) ++changed;
    }
    EXPECT_EQ(changed, 0u);

    const std::string digits =
        "[179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000, 0.30000000000000004]";
    DbSerializer::FromJson(digits, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::any_cast<double>(back[0]), std::numeric_limits<double>::max());
    EXPECT_EQ(std::any_cast<double>(back[1]), 0.1 + 0.2);
}

struct RecordWriteCase {
    const char* name;
    Records list;
    std::string text;
    Records read_back;
};

TEST(DbSerializerTest, RecordListWritesOneObjectPerElement) {
    const RecordWriteCase cases[] = {
        {"empty list", {}, "[]", {}},
        {"two records", {{1, "a"}, {2, "b"}}, R"([{"i":1,"s":"a"},{"i":2,"s":"b"}])",
         {{1, "a"}, {2, "b"}}},
        {"defaults", {{0, ""}}, R"([{"i":0,"s":""}])", {{0, ""}}},
        {"64-bit extremes",
         {{kMin64, "min"}, {kMax64, "max"}},
         R"([{"i":-9223372036854775808,"s":"min"},{"i":9223372036854775807,"s":"max"}])",
         {{kMin64, "min"}, {kMax64, "max"}}},
        {"escaped text",
         {{1, "say \"hi\"\\ \b\f\n\r\t\x02\x7f"}},
         R"([{"i":1,"s":"say \"hi\"\\ \b\f\n\r\t\u0002)" "\x7f" R"("}])",
         {{1, "say \"hi\"\\ \b\f\n\r\t\x02\x7f"}}},
        {"UTF-8 passes through",
         {{-1, "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xBC \xF0\x9F\x98\x80"}},
         "[{\"i\":-1,\"s\":\"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xBC \xF0\x9F\x98\x80\"}]",
         {{-1, "\xE4\xB8\xAD\xE6\x96\x87 \xC3\xBC \xF0\x9F\x98\x80"}}},
        {"embedded NUL is written whole, read up to it",
         {{3, std::string("x\0y", 3)}},
         R"([{"i":3,"s":"x\u0000y"}])",
         {{3, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<TestSubStruct> list = Subs(c.list);
        const std::string text = DbSerializer::ToJsonText(list);
        EXPECT_EQ(text, c.text);
        std::vector<TestSubStruct> back;
        DbSerializer::FromJson(text, back);
        EXPECT_EQ(Pairs(back), c.read_back);
    }
}

// Read reports whether decoding ran to the end; the list is filled either way.
TEST(DbSerializerTest, ReadReportsMismatch) {
    struct Case {
        const char* text;
        bool records_ok;
        bool any_ok;
    };
    const Case cases[] = {
        {R"([{"i":1,"s":"a"}])", true, false},
        {R"([{"i":"1"},3,"s",null])", true, false},
        {R"([{"s":2}])", false, false},
        {R"([[],{}])", true, false},
        {R"([1,2.5,"x",true,null])", true, true},
        {R"({"a":1})", true, true},
        {"null", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rapidjson::Document doc;
        doc.Parse<DbSerializer::kParseFlags>(c.text);
        ASSERT_FALSE(doc.HasParseError());
        std::vector<TestSubStruct> records;
        std::vector<std::any> anys;
        EXPECT_EQ(DbSerializer().Read(records, &doc), c.records_ok);
        EXPECT_EQ(DbSerializer().Read(anys, &doc), c.any_ok);
        const rapidjson::SizeType n = doc.IsArray() ? doc.Size() : 0;
        EXPECT_EQ(records.size(), n);
        EXPECT_EQ(anys.size(), n);
    }
}

// Reading one value: true only for null, which changes nothing; mismatches throw.
TEST(DbSerializerTest, ValueConversionsOnRead) {
    struct Case {
        const char* json;
        std::string as_string;  // "kept", a text read, or "throws: <message>"
        std::string as_any;     // "kept", a description, or "throws: <message>"
    };
    const std::string not_text = "throws: type dismatch, expected: string";
    const std::string not_plain = "throws: type dismatch, expected: string/number/boolean";
    const Case cases[] = {
        {"null", "kept", "kept"},
        {R"("x")", "x", "string x"},
        {"7", not_text, "int 7"},
        {"true", not_text, "bool true"},
        {"2.5", not_text, "double 2.5"},
        {"{}", not_text, not_plain},
        {"[]", not_text, not_plain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        rapidjson::Document doc;
        doc.Parse<DbSerializer::kParseFlags>(c.json);
        ASSERT_FALSE(doc.HasParseError());
        DbSerializer serializer;
        EXPECT_TRUE(serializer.owns_document);
        EXPECT_TRUE(serializer.document->IsNull());
        EXPECT_EQ(serializer.current, nullptr);
        serializer.to_json = false;

        std::string text = "old";
        std::string string_outcome;
        try {
            const bool was_null = serializer.StringValue(text, doc);
            string_outcome = was_null && text == "old" ? "kept" : text;
            EXPECT_EQ(was_null, doc.IsNull());
        } catch (const std::invalid_argument& e) {
            string_outcome = std::string("throws: ") + e.what();
        }
        EXPECT_EQ(string_outcome, c.as_string);

        std::any element = std::string("old");
        std::string any_outcome;
        try {
            const bool was_null = serializer.AnyValue(element, doc);
            const std::string now = Describe(element);
            any_outcome = was_null && now == "string old" ? "kept" : now;
            EXPECT_EQ(was_null, doc.IsNull());
        } catch (const std::invalid_argument& e) {
            any_outcome = std::string("throws: ") + e.what();
        }
        EXPECT_EQ(any_outcome, c.as_any);
    }
}


// The bits of a double, so that -0.0 and 0.0 differ and NaN equals itself.
uint64_t Bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// Numbers that other programs store, of any size and length: each reads as the C library's
// strtod reads it (exact in range, an infinity or a zero with its sign beyond it), never a crash.
TEST(DbSerializerTest, NumbersOfAnySizeReadAsStrtodReadsThem) {
    const std::string jsonb_tiny = "0." + std::string(399, '0') + "1";  // jsonb's 1e-400
    const std::string max_digits = "17976931348623157" + std::string(292, '0');  // jsonb's largest double
    const std::vector<std::string> texts = {
        "0." + std::string(348, '0') + "1",
        jsonb_tiny,
        "-" + jsonb_tiny,
        "1e-325",
        "1e-400",
        "-1e-400",
        "1e-99999999999",
        "10e308",
        "-10e308",
        "1e309",
        "1e400",
        "-1E+400",
        "1e99999999999",
        "0.1e310",
        "1" + std::string(400, '0'),
        "-1" + std::string(400, '0'),
        max_digits,
        max_digits + "0",
        "1." + std::string(800, '3') + "e5",
        "0.000" + std::string(700, '7') + "e-300",
        "0.30000000000000004",
        "2.2250738585072011e-308",
        "4.9e-324",
        "2.4703282292062328e-324",
        "1.7976931348623158e308",
        "1.7976931348623159e308",
        "-0.0",
        "123456789012345678901234567890",
        "18446744073709551616",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        const double expected = std::strtod(text.c_str(), nullptr);
        std::vector<std::any> back;
        DbSerializer::FromJson("[1, " + text + "]", back);
        ASSERT_EQ(back.size(), 2u);
        const double* read = std::any_cast<double>(&back[1]);
        ASSERT_NE(read, nullptr) << Describe(back[1]);
        EXPECT_EQ(Bits(*read), Bits(expected)) << *read << " against " << expected;
        EXPECT_EQ(std::signbit(*read), std::signbit(expected));
    }
}

// Whole numbers keep the type RapidJSON gives them, also in a text whose other numbers are too
// large for RapidJSON's reader, and numbers inside strings stay text.
TEST(DbSerializerTest, NumberTypesAndStringsSurviveOutOfRangeNeighbours) {
    const std::string elements =
        R"(-0, 2147483647, 4294967295, -2147483648, -2147483649, 9223372036854775807, -9223372036854775808,)"
        R"( 18446744073709551615, -9223372036854775809, 2.5, "1e400", "\"9e999", "-1" )";
    const std::vector<std::string> expected = {
        "int 0",          "int 2147483647", "int64 4294967295", "int -2147483648", "int64 -2147483649",
        "int64 9223372036854775807", "int64 -9223372036854775808", "uint64 18446744073709551615",
        "double -9223372036854775808", "double 2.5", "string 1e400", "string \"9e999", "string -1"};
    for (const std::string& tail : {std::string(), std::string(", 1e400")}) {
        SCOPED_TRACE(tail);
        std::vector<std::any> back;
        DbSerializer::FromJson("[" + elements + tail + "]", back);
        std::vector<std::string> described = Describe(back);
        if (!tail.empty()) {
            ASSERT_FALSE(described.empty());
            EXPECT_EQ(described.back(), "double inf");
            described.pop_back();
        }
        EXPECT_EQ(described, expected);
    }
    std::vector<TestSubStruct> records;
    DbSerializer::FromJson(R"([{"i":1e400,"s":"a"},{"i":7,"s":"1e999"}])", records);
    EXPECT_EQ(Pairs(records), (Records{{0, "a"}, {7, "1e999"}}));
}

// An element whose description writes and reads a list of its own, stored as a text member.
struct TreeNode {
    int64_t i = 0;
    std::string s;
    std::vector<TestSubStruct> kids;

    template <class Serializer>
    void JsonFields(Serializer& serializer) {
        serializer.Field(i, "i");
        serializer.Field(s, "s");
        std::string text;
        if constexpr (std::is_same_v<Serializer, DbJsonWriter>) text = DbSerializer::ToJsonText(kids);
        serializer.Field(text, "kids");
        if constexpr (!std::is_same_v<Serializer, DbJsonWriter>) DbSerializer::FromJson(text, kids);
    }
};

TEST(DbSerializerTest, ListsInsideAnElementsDescriptionAreConversionsOfTheirOwn) {
    const std::vector<TreeNode> tree = {{1, "a", Subs({{20, "c"}, {21, "d"}})}, {2, "b", {}}};
    const std::string text = DbSerializer::ToJsonText(tree);
    EXPECT_EQ(text,
              R"([{"i":1,"s":"a","kids":"[{\"i\":20,\"s\":\"c\"},{\"i\":21,\"s\":\"d\"}]"},)"
              R"({"i":2,"s":"b","kids":"[]"}])");
    std::vector<TreeNode> back;
    DbSerializer::FromJson(text, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].i, 1);
    EXPECT_EQ(back[0].s, "a");
    EXPECT_EQ(Pairs(back[0].kids), (Records{{20, "c"}, {21, "d"}}));
    EXPECT_EQ(back[1].s, "b");
    EXPECT_TRUE(back[1].kids.empty());
    // The thread's own writer and pool serve the next conversion as well.
    EXPECT_EQ(DbSerializer::ToJsonText(Subs({{3, "e"}})), R"([{"i":3,"s":"e"}])");
}

TEST(DbSerializerTest, ConversionsAtThreadExitRunAfterTheThreadsStateIsGone) {
    std::string written;
    std::vector<TestSubStruct> read;
    std::thread([&] {
        struct AtExit {
            std::string* written = nullptr;
            std::vector<TestSubStruct>* read = nullptr;
            ~AtExit() {
                *written = DbSerializer::ToJsonText(Subs({{5, "late"}}));
                DbSerializer::FromJson(R"([{"i":6,"s":"read late"}])", *read);
            }
        };
        // Made before the thread's writer and pool, so destroyed after them.
        thread_local AtExit at_exit;
        at_exit.written = &written;
        at_exit.read = &read;
        std::vector<TestSubStruct> early;
        DbSerializer::FromJson(DbSerializer::ToJsonText(Subs({{4, "early"}})), early);
        EXPECT_EQ(Pairs(early), (Records{{4, "early"}}));
    }).join();
    EXPECT_EQ(written, R"([{"i":5,"s":"late"}])");
    EXPECT_EQ(Pairs(read), (Records{{6, "read late"}}));
}

// The thread's writer and read pool keep what large lists needed while large lists come, so
// that each does not take fresh memory, and give it back after 16 conversions in a row that used
// less than a quarter of it.
TEST(DbSerializerTest, LargeListsBuffersAreKeptWhileTheyComeAndGivenBackAfterSixteenSmallOnes) {
    const std::vector<std::any> modest = {std::string(20 << 10, 'm')};
    const std::vector<std::any> large = {std::string(3 << 20, 'L')};
    const std::vector<std::any> small = {std::string("s")};
    std::vector<std::any> back;

    DbSerializer::FromJson(DbSerializer::ToJsonText(modest), back);
    // A modest list's room is kept for the next one.
    EXPECT_GE(DbJsonWriter::RetainedCapacity(), size_t{20} << 10);
    EXPECT_GE(DbSerializer::RetainedReadCapacity(), size_t{20} << 10);

    const std::string text = DbSerializer::ToJsonText(large);
    DbSerializer::FromJson(text, back);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(back[0]).size(), size_t{3} << 20);
    const size_t written = DbJsonWriter::RetainedCapacity();
    const size_t read = DbSerializer::RetainedReadCapacity();
    EXPECT_GT(written, DbJsonWriter::kRetainedBytes);
    EXPECT_GT(read, size_t{3} << 20);
    // The same large list again needs nothing more.
    EXPECT_EQ(DbSerializer::ToJsonText(large), text);
    DbSerializer::FromJson(text, back);
    EXPECT_EQ(DbJsonWriter::RetainedCapacity(), written);
    EXPECT_EQ(DbSerializer::RetainedReadCapacity(), read);

    // Fifteen small conversions keep it; a large one starts the count again.
    for (int i = 0; i < 15; ++i) DbSerializer::FromJson(DbSerializer::ToJsonText(small), back);
    DbSerializer::FromJson(DbSerializer::ToJsonText(large), back);
    for (int i = 0; i < 15; ++i) DbSerializer::FromJson(DbSerializer::ToJsonText(small), back);
    EXPECT_EQ(DbJsonWriter::RetainedCapacity(), written);
    EXPECT_EQ(DbSerializer::RetainedReadCapacity(), read);
    // The sixteenth in a row gives both back.
    DbSerializer::FromJson(DbSerializer::ToJsonText(small), back);
    EXPECT_LE(DbJsonWriter::RetainedCapacity(), DbJsonWriter::kRetainedBytes);
    EXPECT_LE(DbSerializer::RetainedReadCapacity(), size_t{1} << 20);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(std::any_cast<std::string>(back[0]), "s");
}

// What `retained` gives, grown past 1 MiB by the last list, stays while small lists come, up to
// the sixteenth in a row, which gives it back; the lists read whole meanwhile.
void ExpectKeptUpToTheSixteenthSmallList(size_t (*retained)()) {
    std::vector<TestSubStruct> records;
    const size_t grown = retained();
    for (int i = 0; i < 15; ++i) DbSerializer::FromJson(R"([{"i":1,"s":"a"}])", records);
    EXPECT_EQ(retained(), grown);
    DbSerializer::FromJson(R"([{"i":2,"s":"b"}])", records);
    EXPECT_LE(retained(), size_t{1} << 20);
    EXPECT_EQ(Pairs(records), (Records{{2, "b"}}));
}

// The reader's stack is given back by how far it grew, not by the length of the text that made
// it grow: a million brackets (a text under 1 MiB) grow it to megabytes.
TEST(DbSerializerTest, TheReadersStackIsGivenBackByItsOwnSize) {
    std::vector<TestSubStruct> records;
    DbSerializer::FromJson(std::string(1000000, '['), records);
    EXPECT_TRUE(records.empty());
    EXPECT_GT(DbSerializer::RetainedReadStackCapacity(), size_t{4} << 20);
    ExpectKeptUpToTheSixteenthSmallList(DbSerializer::RetainedReadStackCapacity);
}

// The documents' value stack is kept from one list to the next, whatever their sizes: lists of
// every size read back whole one after another, the stack stays as large as the largest
// needed, and is given back after sixteen small lists once it has passed 1 MiB.
TEST(DbSerializerTest, TheDocumentsValueStackIsKeptAcrossListsOfEverySize) {
    const auto records_of = [](int n) {
        std::vector<TestSubStruct> list;
        for (int i = 0; i < n; ++i) list.push_back({int64_t{i} * 7 - 3, "element " + std::to_string(i)});
        return list;
    };
    const auto values_of = [](int n) {
        std::vector<std::any> list;
        for (int i = 0; i < n; ++i) {
            if (i % 3 == 0) list.emplace_back(std::string(static_cast<size_t>(i % 40), 'v'));
            else if (i % 3 == 1) list.emplace_back(int64_t{1} << (i % 60));
            else list.emplace_back(i % 2 == 0);
        }
        return list;
    };
    std::vector<TestSubStruct> records;
    std::vector<std::any> values;
    size_t largest = 0;
    for (const int n : {1000, 2, 0, 5000, 7, 1, 3000, 5000, 4}) {
        const std::vector<TestSubStruct> expected = records_of(n);
        DbSerializer::FromJson(DbSerializer::ToJsonText(expected), records);
        EXPECT_EQ(Pairs(records), Pairs(expected)) << n << " records";
        DbSerializer::FromJson(DbSerializer::ToJsonText(values_of(n)), values);
        EXPECT_EQ(DbSerializer::ToJsonText(values), DbSerializer::ToJsonText(values_of(n))) << n << " values";
        const size_t kept = DbSerializer::RetainedReadDocumentStackCapacity();
        EXPECT_GE(kept, largest) << n;
        largest = std::max(largest, kept);
    }
    // 5000 elements of 16 bytes each were on the stack at once.
    EXPECT_GE(largest, size_t{5000} * 16);
    DbSerializer::FromJson(DbSerializer::ToJsonText(records_of(100000)), records);
    EXPECT_GT(DbSerializer::RetainedReadDocumentStackCapacity(), size_t{1} << 20);
    ExpectKeptUpToTheSixteenthSmallList(DbSerializer::RetainedReadDocumentStackCapacity);
}

// One writer and one reader serve the thread's conversions one after another: what a list made
// them grow to is still theirs at the next list.
TEST(DbSerializerTest, TheThreadsWriterAndReaderServeOneConversionAfterAnother) {
    const std::vector<std::any> wide = {std::string(100 << 10, 'w')};
    std::vector<std::any> back;
    DbSerializer::FromJson(DbSerializer::ToJsonText(wide), back);
    const size_t written = DbJsonWriter::RetainedCapacity();
    EXPECT_GE(written, size_t{100} << 10);
    // Nesting grows the reader's stack past its first 256 bytes.
    DbSerializer::FromJson(std::string(2000, '[') + std::string(2000, ']'), back);
    const size_t stack = DbSerializer::RetainedReadStackCapacity();
    EXPECT_GT(stack, size_t{4000});
    for (int i = 0; i < 3; ++i) {
        // Appended to the bracket: g++ 12 takes a literal put before a temporary string for an
        // overlapping copy (-Wrestrict, a false positive) when it optimises.
        const std::string list = std::string("[").append(std::to_string(i)).append("]");
        EXPECT_EQ(DbSerializer::ToJsonText(std::vector<std::any>{i}), list);
        DbSerializer::FromJson(list, back);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(std::any_cast<int>(back[0]), i);
        EXPECT_EQ(DbJsonWriter::RetainedCapacity(), written);
        EXPECT_EQ(DbSerializer::RetainedReadStackCapacity(), stack);
    }
}

// A decimal-comma locale built for the test in its own temporary directory and made the
// program's; unset again when it goes. ok() is false where it cannot be built.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/locale_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        dir_ = pattern;
        const std::string command = "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return;
        setenv("LOCPATH", dir_.c_str(), 1);
        ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    bool ok() const { return ok_; }

private:
    std::string dir_;
    bool ok_ = false;
};

// A host program that sets a decimal-comma locale changes no number: neither a stored list's
// numbers beyond the range of doubles nor a column's text that takes the C library's way.
TEST(DbSerializerTest, NumbersReadTheSameInADecimalCommaLocale) {
    const DecimalCommaLocale locale;
    if (!locale.ok()) GTEST_SKIP() << "no de_DE locale can be built here (localedef)";
    // Under this locale the C library itself stops at the point.
    ASSERT_EQ(std::strtod("1.5e400", nullptr), 1.0);

    std::vector<std::any> back;
    DbSerializer::FromJson("[1.5e400, -2.5e-400, 2.5]", back);
    ASSERT_EQ(Describe(back), (std::vector<std::string>{"double inf", "double -0", "double 2.5"}));
    EXPECT_TRUE(std::signbit(std::any_cast<double>(back[1])));

    struct Case {
        const char* text;
        double expected;
    };
    for (const Case& c : {Case{"0.5 ", 0.5}, Case{" 1.25", 1.25}, Case{"+2.5", 2.5}}) {
        SCOPED_TRACE(c.text);
        double sqlite = 0, pg = 0;
        ColumnReader<double>::Sqlite(c.text, sqlite, std::strlen(c.text));
        ColumnReader<double>::Pg(c.text, pg, std::strlen(c.text));
        EXPECT_EQ(Bits(sqlite), Bits(c.expected));
        EXPECT_EQ(Bits(pg), Bits(c.expected));
    }
    // A number beyond a double's range is seen as beyond it, not read as the number before the
    // point.
    double d = 0;
    EXPECT_THROW(ColumnReader<double>::Sqlite("1e999", d, 5), UnreadableValue);
    EXPECT_THROW(ColumnReader<double>::Pg("1e999", d, 5), UnreadableValue);
    // A REAL text beyond a date's or a time stamp's range is still seen as beyond it, not read
    // as the number before the point.
    for (const char* text : {"3.0e20", "1.0e+20", "-9.5e18"}) {
        SCOPED_TRACE(text);
        int32_t date = 0;
        int64_t at = 0;
        EXPECT_THROW(ColumnReader<DbDate>::SqliteReal(text, date, std::strlen(text)), UnreadableValue);
        EXPECT_THROW(ColumnReader<DbDateTime>::SqliteReal(text, at, std::strlen(text)), UnreadableValue);
    }
}

// A text longer than the writer can take, reached through the list: a const char* whose bytes
// are one small block mapped again and again, so that no gigabyte is needed.
TEST(DbSerializerTest, ALongTextInAListIsRefusedOnItsWayToTheWriter) {
    constexpr size_t kBlock = size_t{1} << 20;
    const size_t length = DbJsonWriter::kMaxTextBytes + 1;
    const size_t full = length / kBlock;  // blocks of the shared block, then a private one
    const int fd = memfd_create("long_text", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kBlock), 0);
    void* first = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(first, MAP_FAILED);
    std::memset(first, 'x', kBlock);
    munmap(first, kBlock);
    const size_t size = (full + 1) * kBlock;
    char* region = static_cast<char*>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    for (size_t k = 0; k < full; ++k) {
        ASSERT_NE(mmap(region + k * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
    }
    close(fd);
    char* last = region + full * kBlock;
    ASSERT_NE(mmap(last, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0), MAP_FAILED);
    std::memset(last, 'x', length - full * kBlock);
    last[length - full * kBlock] = '\0';
    ASSERT_EQ(std::strlen(region), length);

    std::vector<std::any> list = {std::string("before"), static_cast<const char*>(region)};
    try {
        DbSerializer::ToJsonText(list);
        ADD_FAILURE() << "a text of " << length << " bytes was written";
    } catch (const std::length_error& e) {
        EXPECT_EQ(std::string(e.what()), "text of " + std::to_string(length) + " bytes is too long for a JSON list");
    }
    std::string out = "VALUES (";
    try {
        AppendSqliteFieldLiteral(out, Field("any_data", list));
        ADD_FAILURE() << "the literal was written";
    } catch (const LiteralError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "column \"any_data\": text of " + std::to_string(length) + " bytes is too long for a JSON list");
    }
    munmap(region, size);
    // The thread's writer is free again.
    EXPECT_EQ(DbSerializer::ToJsonText(std::vector<std::any>{std::string("after")}), R"(["after"])");
}

// When another number of the text is beyond RapidJSON's reader, the text is read again with the
// numbers it takes as doubles written anew: each still reads bit for bit as strtod reads it.
TEST(DbSerializerTest, TheOutOfRangeRewriteKeepsEveryDoubleBitForBit) {
    const std::vector<std::string> texts = {"-0.0", "1e-400", "1.7976931348623157e308", "2.5e-300", "-2.5e-400",
                                            "0.1", "4.9e-324"};
    std::string list = "[1e400";
    for (const auto& text : texts) list += ", " + text;
    list += "]";
    std::vector<std::any> back;
    DbSerializer::FromJson(list, back);
    ASSERT_EQ(back.size(), texts.size() + 1);
    EXPECT_EQ(Describe(back[0]), "double inf");
    for (size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(texts[k]);
        const double* read = std::any_cast<double>(&back[k + 1]);
        ASSERT_NE(read, nullptr) << Describe(back[k + 1]);
        EXPECT_EQ(Bits(*read), Bits(std::strtod(texts[k].c_str(), nullptr)));
    }
}

// A text that ends inside a string, on a backslash, after a number the rewrite takes: nothing is
// read past the text's end (the buffer holds exactly the text, no NUL after it).
TEST(DbSerializerTest, AnUnterminatedStringEndingInABackslashIsNotReadPast) {
    for (const std::string text : {R"([1e400, "abc\)", R"([1e400, "\)", R"([1e400,"a\"\)"}) {
        SCOPED_TRACE(text);
        const auto exact = std::make_unique<char[]>(text.size());
        std::memcpy(exact.get(), text.data(), text.size());
        std::vector<std::any> back = {1};
        DbSerializer::FromJson(exact.get(), text.size(), back);
        EXPECT_TRUE(back.empty());
    }
}

// An element whose description meets a text longer than the writer can take.
struct OversizedElement {
    template <class Serializer>
    void JsonFields(Serializer&) {
        DbJsonWriter::RequireWritableLength((uint64_t{4} << 30) + 3);
    }
};

// RapidJSON's writer reserves 2 + 6 * length bytes in 32-bit arithmetic: a longer text would be
// cut short (4 GiB and more) or overrun the buffer, so it has no literal form.
TEST(DbSerializerTest, TextsTooLongForTheWriterAreRefusedBeforeWriting) {
    constexpr uint64_t kLimit = DbJsonWriter::kMaxTextBytes;
    EXPECT_LE(2 + 6 * kLimit, uint64_t{0xFFFFFFFFu});
    EXPECT_GT(2 + 6 * (kLimit + 1), uint64_t{0xFFFFFFFFu});
    EXPECT_NO_THROW(DbJsonWriter::RequireWritableLength(kLimit));
    EXPECT_THROW(DbJsonWriter::RequireWritableLength(kLimit + 1), std::length_error);
    try {
        DbJsonWriter::RequireWritableLength((uint64_t{4} << 30) + 3);
        ADD_FAILURE() << "a text of 4 GiB + 3 bytes was taken";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "text of 4294967299 bytes is too long for a JSON list");
    }

    // An element meeting such a text ends the literal, which names its column.
    std::vector<OversizedElement> list(1);
    std::string out = "VALUES (";
    try {
        AppendSqliteFieldLiteral(out, Field("records", list));
        ADD_FAILURE() << "the literal was written: " << out;
    } catch (const LiteralError& e) {
        EXPECT_STREQ(e.what(), "column \"records\": text of 4294967299 bytes is too long for a JSON list");
    }
    // The thread's writer is free again.
    EXPECT_EQ(DbSerializer::ToJsonText(Subs({{1, "a"}})), R"([{"i":1,"s":"a"}])");
}

}  // namespace
