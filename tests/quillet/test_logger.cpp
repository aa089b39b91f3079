#include <rapidjson/document.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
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

// CloneWithOne keeps the first field of the key with the value where it stands and leaves out
// every other field of that key, whatever the other fields hold: a text value that spells a
// field of that key inside it, numbers, a null text. With no such field it appends one.
TEST(Logger, CloneWithOneCarriesTheFieldOnce) {
    quillet::Logger root;
    const char* none = nullptr;
    root.LogField("a", "x\",\"c2\":\"db_postgres\",")
        .LogField("c2", "db_sqlite")
        .LogField("n", -5)
        .LogField("c2", "db_postgres")
        .LogField("p", none)
        .LogField("c2", "db_postgres")
        .LogField("c22", "db_sqlite")
        .LogField("c2", "db_sqlite");
    const std::string before = root.Text();
    const std::string a = "\"a\":\"x\\\",\\\"c2\\\":\\\"db_postgres\\\",\",";
    const std::string rest = "\"p\":null,\"c22\":\"db_sqlite\",";
    struct Case {
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        {"db_postgres", "{" + a + "\"n\":-5,\"c2\":\"db_postgres\"," + rest},
        {"db_sqlite", "{" + a + "\"c2\":\"db_sqlite\",\"n\":-5," + rest},
        {"other", "{" + a + "\"n\":-5," + rest + "\"c2\":\"other\","},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        quillet::Logger clone = root.CloneWithOne("c2", c.value);
        EXPECT_EQ(clone.Text(), c.expected);
        EXPECT_EQ(clone.Buffer().claimed, c.expected.size());
        // The clone returns to that text after each record.
        test_support::LogCapture capture;
        clone.LogField("k", "v").LogInfo("m");
        EXPECT_EQ(capture.Text(), c.expected + "\"k\":\"v\",\"level\":\"info\",\"msg\":\"m\"}\n");
        EXPECT_EQ(clone.Text(), c.expected);
    }
    EXPECT_EQ(root.Text(), before);
    EXPECT_EQ(quillet::Logger().CloneWithOne("c2", "db_sqlite").Text(), "{\"c2\":\"db_sqlite\",");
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

// A stream buffer that keeps each call it is given apart, so that a record written in pieces
// shows as several. `on_write`, when set, runs inside each write before the bytes are taken, as
// in a stream that logs while it writes.
class ChunkBuffer : public std::streambuf {
public:
    std::vector<std::string> chunks;
    std::function<void()> on_write;
    bool refuse = false;  // take no byte, so that a stream with exceptions(badbit) throws

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (on_write) on_write();
        if (refuse) return 0;
        chunks.emplace_back(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (on_write) on_write();
        if (refuse || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::eof();
        chunks.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
};

// Runs `work` on a thread of its own. When it has not finished within a minute it waits on
// itself: the test fails and its program ends at once, since that thread holds the output's
// lock for ever and every later record would wait too.
void WithinAMinuteOrEnd(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the record is still being written after a minute: the output waits on itself";
        std::fflush(stdout);
        std::_Exit(1);
    }
    thread.join();
    done.get();
}

// Every call the stream is given is one whole record with its newline: records of a fresh logger,
// of a clone, that grew the storage, with escapes, from several threads at once.
TEST(Logger, EachRecordReachesTheStreamInOneWrite) {
    ChunkBuffer chunks;
    std::ostream out(&chunks);
    quillet::SetOutput(&out);
    constexpr int kThreads = 4, kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            quillet::Logger root;
            root.LogField("c2", "db_sqlite");
            quillet::Logger clone = root.Clone();
            quillet::Logger fresh;
            for (int i = 0; i < kRecords; ++i) {
                quillet::Logger& logger = i % 2 == 0 ? clone : fresh;
                logger.LogField("t", t).LogField("v", std::string(static_cast<size_t>(i * 7), 'q')).LogInfo("r");
                logger.LogField("e", "\"\\\n\t").LogDebug("e");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    quillet::SetOutput(nullptr);
    ASSERT_EQ(chunks.chunks.size(), size_t{2 * kThreads * kRecords});
    size_t not_one_record = 0;
    for (const std::string& chunk : chunks.chunks) {
        const bool one = chunk.size() > 1 && chunk.find('\n') == chunk.size() - 1 &&
                         IsValidJson(chunk.substr(0, chunk.size() - 1));
        if (!one && not_one_record++ == 0) ADD_FAILURE() << "a write of " << chunk.size() << " bytes: " << chunk;
    }
    EXPECT_EQ(not_one_record, 0u);
}

// A stream that logs while it writes a record, on the same thread: the record it logs is written
// whole after the one being written, on the output as it is then, in a write of its own; what it
// logs while that record is written is dropped; nothing waits on itself. The record written
// comes from a clone carrying "c2", and the stream may log on that very logger.
TEST(Logger, AStreamThatLogsWhileItWritesWritesThoseRecordsAfter) {
    const std::string outer = "{\"c2\":\"db_sqlite\",\"k\":\"outer\",\"level\":\"info\",\"msg\":\"outer\"}\n";
    const std::string inner = "{\"k\":\"inner\",\"level\":\"warning\",\"msg\":\"inner\"}\n";
    const std::string big(5000, 'b');
    const std::string inner_on_same =
        "{\"c2\":\"db_sqlite\",\"k\":\"" + big + "\",\"level\":\"warning\",\"msg\":\"same\"}\n";
    struct Streams {
        ChunkBuffer first, second;
        std::ostream first_out{&first}, second_out{&second};
    };
    struct Case {
        const char* name;
        // What the stream does inside its n-th write (from 0), given the logger whose record it
        // writes and the two streams.
        std::function<void(int, quillet::Logger&, Streams&)> on_write;
        std::vector<std::string> first, second;
        bool first_refuses = false;  // the first stream throws on its record after logging
    };
    const Case cases[] = {
        {"another logger, once",
         [](int n, quillet::Logger&, Streams&) {
             if (n == 0) quillet::Logger().LogField("k", "inner").LogWarning("inner");
         },
         {outer, inner}, {}},
        {"the logger being written, growing its storage",
         [&](int n, quillet::Logger& logger, Streams&) {
             if (n == 0) logger.LogField("k", big).LogWarning("same");
         },
         {outer, inner_on_same}, {}},
        {"two records around a change of output",
         [](int n, quillet::Logger&, Streams& streams) {
             if (n != 0) return;
             quillet::Logger().LogField("k", "inner").LogWarning("inner");
             quillet::SetOutput(&streams.second_out);
             quillet::Logger().LogField("k", "inner").LogWarning("inner");
         },
         {outer}, {inner, inner}},
        {"at every write",
         [](int, quillet::Logger&, Streams&) { quillet::Logger().LogField("k", "inner").LogWarning("inner"); },
         {outer, inner}, {}},
        {"the output set to none",
         [](int n, quillet::Logger&, Streams&) {
             if (n != 0) return;
             quillet::SetOutput(nullptr);
             quillet::Logger().LogField("k", "inner").LogWarning("inner");
         },
         {outer}, {}},
        {"a stream that logs, sets another output and refuses its record",
         [](int n, quillet::Logger&, Streams& streams) {
             if (n != 0) return;
             quillet::Logger().LogField("k", "inner").LogWarning("inner");
             quillet::SetOutput(&streams.second_out);
         },
         {}, {inner}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Streams streams;
        quillet::Logger root;
        root.LogField("c2", "db_sqlite");
        quillet::Logger logger = root.Clone();
        int writes = 0;
        const auto on_write = [&] { c.on_write(writes++, logger, streams); };
        streams.first.on_write = on_write;
        streams.second.on_write = on_write;
        streams.first.refuse = c.first_refuses;
        streams.first_out.exceptions(std::ios::badbit);
        quillet::SetOutput(&streams.first_out);
        WithinAMinuteOrEnd([&] {
            logger.LogField("k", "outer");
            if (c.first_refuses) {
                EXPECT_THROW(logger.LogInfo("outer"), std::ios::failure);
            } else {
                logger.LogInfo("outer");
            }
        });
        quillet::SetOutput(nullptr);
        EXPECT_EQ(streams.first.chunks, c.first);
        EXPECT_EQ(streams.second.chunks, c.second);
        // The logger is back at its kept text, and its next record is as ever.
        EXPECT_EQ(logger.Text(), "{\"c2\":\"db_sqlite\",");
        test_support::LogCapture capture;
        logger.LogField("k", "next").LogInfo("next");
        EXPECT_EQ(capture.Text(), "{\"c2\":\"db_sqlite\",\"k\":\"next\",\"level\":\"info\",\"msg\":\"next\"}\n");
    }
}

TEST(Logger, EachSourceFileHasItsOwnRootLogger) {
    EXPECT_EQ(g_logger.Text(), "{");
}

}  // namespace
