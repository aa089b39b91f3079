#include <rapidjson/document.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quillet/logger.h"
#include "test_support.h"

namespace {

bool IsValidJson(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    return !doc.HasParseError() && doc.IsObject();
}

TEST(Logger, FreshLoggerHoldsOpeningBrace) {
    quillet::Logger logger;
    EXPECT_EQ(logger.Text(), "{");
    EXPECT_EQ(logger.Buffer().claimed, 1u);
    EXPECT_EQ(logger.Buffer().capacity, 512u);
}

TEST(Logger, RecordKeepsKeyOrderAndEndsOnLevelAndMessage) {
    test_support::LogCapture capture;
    quillet::Logger logger;
    std::string sql = "SELECT 1";
    logger.LogField("c2", "db_sqlite").LogField("sql", sql).LogInfo("execute sql");
    EXPECT_EQ(capture.Text(),
              "{\"c2\":\"db_sqlite\",\"sql\":\"SELECT 1\",\"level\":\"info\",\"msg\":\"execute sql\"}\n");
}

TEST(Logger, LevelsWriteTheirNames) {
    test_support::LogCapture capture;
    quillet::Logger logger;
    logger.LogDebug("a");
    logger.LogInfo("b");
    logger.LogWarning("c");
    EXPECT_EQ(capture.Text(),
              "{\"level\":\"debug\",\"msg\":\"a\"}\n"
              "{\"level\":\"info\",\"msg\":\"b\"}\n"
              "{\"level\":\"warning\",\"msg\":\"c\"}\n");
}

TEST(Logger, ValuesAreWrittenAsJson) {
    struct Case {
        std::string value;
        std::string json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"quote \" backslash \\", "\"quote \\\" backslash \\\\\""},
        {"tab\tline\nreturn\r", "\"tab\\tline\\nreturn\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f", "\"\\u0001\\u001f\""},
        {"中文 ok", "\"中文 ok\""},
        {"\x7f\x80\xff", "\"\x7f\x80\xff\""},
        {"ends escaped\n", "\"ends escaped\\n\""},
        {"\"\"\\\\", "\"\\\"\\\"\\\\\\\\\""},
        {std::string(600, 'a') + "\"" + std::string(600, 'b'), "\"" + std::string(600, 'a') + "\\\"" + std::string(600, 'b') + "\""},
    };
    for (const auto& c : cases) {
        test_support::LogCapture capture;
        quillet::Logger logger;
        logger.LogField("v", c.value).LogInfo("m");
        const std::string expected = "{\"v\":" + c.json + ",\"level\":\"info\",\"msg\":\"m\"}\n";
        EXPECT_EQ(capture.Text(), expected) << "value: " << c.value;
        EXPECT_TRUE(IsValidJson(capture.Lines().at(0))) << capture.Text();
    }
}

TEST(Logger, IntegersPointersAndCharacterTexts) {
    test_support::LogCapture capture;
    quillet::Logger logger;
    const char* text = "from pointer";
    const char* none = nullptr;
    const char* sqlite_message = "no such table: x";
    logger.LogField("a", 0)
        .LogField("b", -17)
        .LogField("c", INT_MIN)
        .LogField("d", text)
        .LogField("e", none)
        .LogField("f", sqlite_message)
        .LogWarning("m");
    EXPECT_EQ(capture.Text(),
              "{\"a\":0,\"b\":-17,\"c\":-2147483648,\"d\":\"from pointer\",\"e\":null,"
              "\"f\":\"no such table: x\",\"level\":\"warning\",\"msg\":\"m\"}\n");
}

// Every byte that needs an escape, at every place of a text longer than two words, against a
// plain byte-by-byte escaping.
TEST(Logger, EscapesAtEveryPositionOfLongTexts) {
    const auto reference = [](const std::string& text) {
        std::string out = "\"";
        for (const unsigned char c : text) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char u[8];
                        std::snprintf(u, sizeof u, "\\u%04x", c);
                        out += u;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        return out + "\"";
    };
    std::string specials = "\"\\\x7f\x80\xff !#[]";
    for (int c = 0; c < 0x20; ++c) specials += static_cast<char>(c);
    for (const char special : specials) {
        for (size_t at = 0; at < 19; ++at) {
            std::string text(19, 'x');
            text[at] = special;
            quillet::Logger logger;
            logger.LogField("v", text);
            EXPECT_EQ(logger.Text(), "{\"v\":" + reference(text) + ",")
                << "byte " << static_cast<int>(static_cast<unsigned char>(special)) << " at " << at;
            EXPECT_EQ(logger.Buffer().claimed, logger.Text().size());
        }
    }
}

// A char value is one character, escaped like any text; it is not read as the start of one.
TEST(Logger, CharValuesAreOneCharacter) {
    struct Case {
        char value;
        std::string json;
    };
    const Case cases[] = {
        {'x', "\"x\""},         {' ', "\" \""},       {'"', "\"\\\"\""},
        {'\\', "\"\\\\\""},     {'\n', "\"\\n\""},     {'\0', "\"\\u0000\""},
        {'\x1f', "\"\\u001f\""}, {'\x7f', "\"\x7f\""}, {'\xff', "\"\xff\""},
    };
    for (const auto& c : cases) {
        const char value = c.value;  // a byte of its own on the stack, with nothing after it
        quillet::Logger logger;
        logger.LogField("c", value);
        EXPECT_EQ(logger.Text(), "{\"c\":" + c.json + ",") << "char " << static_cast<int>(value);
        EXPECT_EQ(logger.Buffer().claimed, logger.Text().size());
    }
}

// An array is the text it holds: up to its first NUL and never past its end, whatever lies in
// the bytes after the text. Keys, values and event texts alike.
TEST(Logger, ArraysAreWrittenUpToTheirFirstNul) {
    test_support::LogCapture capture;
    char buffer[16];
    std::memset(buffer, 'G', sizeof buffer);
    std::memcpy(buffer, "abc", 4);
    const char padded[16] = "abc";
    const char unterminated[3] = {'x', 'y', 'z'};
    char key[8];
    std::memset(key, 'K', sizeof key);
    std::memcpy(key, "key", 4);
    char event[12];
    std::memset(event, 'E', sizeof event);
    std::memcpy(event, "event", 6);
    quillet::Logger logger;
    logger.LogField("buffer", buffer)
        .LogField("padded", padded)
        .LogField("unterminated", unterminated)
        .LogField(key, "v")
        .LogField("inner", "a\0b")
        .LogField("escaped", "tab\t\"q\"")
        .LogField("empty", "")
        .LogInfo(event);
    EXPECT_EQ(capture.Text(),
              "{\"buffer\":\"abc\",\"padded\":\"abc\",\"unterminated\":\"xyz\",\"key\":\"v\","
              "\"inner\":\"a\",\"escaped\":\"tab\\t\\\"q\\\"\",\"empty\":\"\",\"level\":\"info\","
              "\"msg\":\"event\"}\n");
}

TEST(Logger, EmitReturnsToTheTextHeldWhenClonedOrConstructed) {
    test_support::LogCapture capture;
    quillet::Logger root;
    root.LogField("c2", "db_sqlite");
    quillet::Logger clone = root.Clone();
    EXPECT_EQ(clone.Text(), "{\"c2\":\"db_sqlite\",");
    clone.LogField("sql", "a").LogInfo("x");
    clone.LogInfo("y");  // a record without fields of its own keeps the carried text intact
    clone.LogField("sql", "b").LogInfo("z");
    root.LogInfo("root");
    root.LogInfo("again");
    EXPECT_EQ(capture.Text(),
              "{\"c2\":\"db_sqlite\",\"sql\":\"a\",\"level\":\"info\",\"msg\":\"x\"}\n"
              "{\"c2\":\"db_sqlite\",\"level\":\"info\",\"msg\":\"y\"}\n"
              "{\"c2\":\"db_sqlite\",\"sql\":\"b\",\"level\":\"info\",\"msg\":\"z\"}\n"
              "{\"c2\":\"db_sqlite\",\"level\":\"info\",\"msg\":\"root\"}\n"
              "{\"level\":\"info\",\"msg\":\"again\"}\n");
    EXPECT_EQ(clone.Text(), "{\"c2\":\"db_sqlite\",");
    EXPECT_EQ(root.Text(), "{");
}

// A stream buffer that takes no byte, so that a stream with exceptions(badbit) throws on write.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

// A record whose write throws is not left behind: the exception reaches the caller, and the
// logger holds its kept text again, so the next record carries nothing of the failed one.
TEST(Logger, ARecordWhoseWriteThrowsIsNotKept) {
    struct Case {
        const char* name;
        bool cloned;  // on a clone that carries "c2", or on a fresh logger
        size_t value_size;
    };
    const Case cases[] = {
        {"fresh", false, 1},
        {"clone", true, 1},
        {"large record on a clone", true, quillet::Logger::kRetainedBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillet::Logger root;
        root.LogField("c2", "db_sqlite");
        quillet::Logger logger = c.cloned ? root.Clone() : quillet::Logger();
        const std::string kept = logger.Text();
        RefusingBuffer refusing;
        std::ostream failing(&refusing);
        failing.exceptions(std::ios::badbit);
        quillet::SetOutput(&failing);
        logger.LogField("k", std::string(c.value_size, 'v'));
        EXPECT_THROW(logger.LogInfo("first"), std::exception);
        quillet::SetOutput(nullptr);
        EXPECT_EQ(logger.Text(), kept);
        EXPECT_EQ(logger.Buffer().claimed, kept.size());
        // The storage of the failed record is kept for the records to come, like any other.
        EXPECT_GE(logger.Buffer().capacity, c.value_size);
        test_support::LogCapture capture;
        logger.LogField("k2", "w").LogInfo("second");
        EXPECT_EQ(capture.Text(), kept + "\"k2\":\"w\",\"level\":\"info\",\"msg\":\"second\"}\n");
    }
}

TEST(Logger, StorageDoublesTheClaimAndKeepsTheText) {
    quillet::Logger logger;
    // 1 + 2 (separators) + 3 ("k") + 505 (quoted value) = 511 bytes claimed of 512.
    logger.LogField("k", std::string(503, 'a'));
    ASSERT_EQ(logger.Buffer().claimed, 511u);
    ASSERT_EQ(logger.Buffer().capacity, 512u);
    const std::string before = logger.Text();
    // The two separator bytes pass the capacity: storage becomes twice the claim of 513.
    logger.LogField("k", "x");
    EXPECT_EQ(logger.Buffer().capacity, 1026u);
    EXPECT_EQ(logger.Text(), before + "\"k\":\"x\",");
    EXPECT_EQ(logger.Buffer().claimed, static_cast<uint64_t>(logger.Text().size()));
}

TEST(Logger, LargeRecordsStayWholeAndValid) {
    test_support::LogCapture capture;
    quillet::Logger logger;
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "\"\\\n";
    for (int i = 0; i < 10; ++i) logger.LogField("k", big);
    logger.LogInfo("big");
    ASSERT_EQ(capture.Lines().size(), 1u);
    rapidjson::Document doc;
    const std::string line = capture.Lines()[0];
    doc.Parse(line.c_str(), line.size());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_EQ(std::string(doc["k"].GetString(), doc["k"].GetStringLength()), big);
    // After the record the logger is back to its fresh text.
    EXPECT_EQ(logger.Text(), "{");
}

// A long-lived logger keeps the storage its large records need while they come, so that each
// does not take fresh memory, and settles back near its working set once its records have
// become small: after 16 records in a row that used less than a quarter of the storage.
TEST(Logger, StorageIsKeptForLargeRecordsAndGivenBackAfterSixteenSmallOnes) {
    test_support::LogCapture capture;
    quillet::Logger root;
    root.LogField("c2", "db_sqlite");
    quillet::Logger logger = root.Clone();
    logger.LogField("k", std::string(200 << 10, 'm')).LogInfo("modest");
    EXPECT_GE(logger.Buffer().capacity, uint64_t{200} << 10);
    logger.LogField("k", std::string(3 << 20, 'L')).LogInfo("large");
    const uint64_t large = logger.Buffer().capacity;
    const char* const storage = logger.Buffer().start;
    EXPECT_GT(large, uint64_t{3} << 20);
    EXPECT_EQ(logger.Text(), "{\"c2\":\"db_sqlite\",");
    // The same large record again is written in the same storage.
    logger.LogField("k", std::string(3 << 20, 'L')).LogInfo("large");
    EXPECT_EQ(logger.Buffer().capacity, large);
    EXPECT_EQ(logger.Buffer().start, storage);
    // A record of a quarter or more of the storage starts the count again.
    for (int i = 0; i < 15; ++i) logger.LogField("k", "v").LogInfo("small");
    logger.LogField("k", std::string(large / 4, 'q')).LogInfo("quarter");
    for (int i = 0; i < 15; ++i) logger.LogField("k", "v").LogInfo("small");
    EXPECT_EQ(logger.Buffer().capacity, large);
    logger.LogField("k", "v").LogInfo("after");
    EXPECT_LE(logger.Buffer().capacity, quillet::Logger::kRetainedBytes);
    EXPECT_EQ(logger.Text(), "{\"c2\":\"db_sqlite\",");
    logger.LogField("k", "w").LogInfo("last");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[1].size(), (size_t{3} << 20) + 54);
    EXPECT_EQ(lines[34], "{\"c2\":\"db_sqlite\",\"k\":\"v\",\"level\":\"info\",\"msg\":\"after\"}");
    EXPECT_EQ(lines[35], "{\"c2\":\"db_sqlite\",\"k\":\"w\",\"level\":\"info\",\"msg\":\"last\"}");
}

TEST(Logger, NullOutputDiscardsRecords) {
    std::ostringstream out;
    quillet::SetOutput(&out);
    quillet::SetOutput(nullptr);
    quillet::Logger logger;
    logger.LogInfo("nowhere");
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(logger.Text(), "{");
}

// Threads emit on loggers of their own onto one output while the output is switched between two
// streams: each stream holds whole records, one a line, and no record is lost or split.
TEST(Logger, RecordsOfManyThreadsStayWholeWhileTheOutputChanges) {
    constexpr int kThreads = 8, kRecords = 2000;
    std::ostringstream streams[2];
    quillet::SetOutput(&streams[0]);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            quillet::Logger logger;
            // Long enough that a stream takes a record in more than one piece if it may.
            const std::string value(300 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kRecords; ++i) logger.LogField("t", t).LogField("v", value).LogInfo("r");
        });
    }
    for (int i = 0; i < 1000; ++i) quillet::SetOutput(&streams[i % 2]);
    for (auto& thread : threads) thread.join();
    quillet::SetOutput(nullptr);
    std::vector<int> per_thread(kThreads, 0);
    size_t broken = 0;
    for (const auto& stream : streams) {
        std::istringstream lines(stream.str());
        for (std::string line; std::getline(lines, line);) {
            rapidjson::Document doc;
            doc.Parse(line.c_str(), line.size());
            const bool whole = !doc.HasParseError() && doc.IsObject() && doc.HasMember("t") && doc["t"].IsInt() &&
                               doc["t"].GetInt() >= 0 && doc["t"].GetInt() < kThreads;
            if (!whole) {
                ++broken;
                continue;
            }
            const int t = doc["t"].GetInt();
            const std::string expected = "{\"t\":" + std::to_string(t) + ",\"v\":\"" +
                                         std::string(300 + t, static_cast<char>('a' + t)) +
                                         "\",\"level\":\"info\",\"msg\":\"r\"}";
            if (line == expected) {
                ++per_thread[t];
            } else {
                ++broken;
            }
        }
        if (!stream.str().empty()) {
            EXPECT_EQ(stream.str().back(), '\n');
        }
    }
    EXPECT_EQ(broken, 0u);
    EXPECT_EQ(per_thread, std::vector<int>(kThreads, kRecords));
}

TEST(Logger, EachSourceFileHasItsOwnRootLogger) {
    EXPECT_EQ(g_logger.Text(), "{");
}

}  // namespace
