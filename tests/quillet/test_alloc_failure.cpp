// Allocation failures while a field grows the logger's storage. The executable is linked with
// -Wl,--wrap=malloc, so the logger's own calls to malloc (the growth of its storage) come here
// and a test can refuse one without exhausting the machine's memory; everything else passes
// through to the real allocator.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "quillet/logger.h"
#include "test_support.h"

namespace {
int g_mallocs_to_pass = 0;     // allocations let through before the refused one
bool g_refuse_armed = false;
int g_mallocs_refused = 0;
}  // namespace

extern "C" void* __real_malloc(size_t size);

extern "C" void* __wrap_malloc(size_t size) {
    if (g_refuse_armed) {
        if (g_mallocs_to_pass == 0) {
            g_refuse_armed = false;
            ++g_mallocs_refused;
            return nullptr;
        }
        --g_mallocs_to_pass;
    }
    return __real_malloc(size);
}

namespace {

// Refuses one allocation of the logger while it lives, after letting `pass` through.
class RefuseOneMalloc {
public:
    explicit RefuseOneMalloc(int pass) {
        g_mallocs_to_pass = pass;
        g_mallocs_refused = 0;
        g_refuse_armed = true;
    }
    ~RefuseOneMalloc() { g_refuse_armed = false; }
    RefuseOneMalloc(const RefuseOneMalloc&) = delete;
    RefuseOneMalloc& operator=(const RefuseOneMalloc&) = delete;
    int refused() const { return g_mallocs_refused; }
};

// A field that fails wherever its growth fails leaves the buffer exactly as it was: no key, no
// colon, nothing claimed, and the next record is whole and valid JSON.
TEST(LoggerAllocation, AFieldThatCannotGrowLeavesNothingBehind) {
    static const char kBuffer[16] = "SELECT 2";
    const std::string long_text(2000, 's');
    const char* const pointer = "SELECT 2";
    struct Case {
        const char* name;
        size_t held;  // bytes the logger holds before the field (a fresh logger has 512)
        int pass;     // allocations that succeed within the field before the refused one
        std::function<void(quillet::Logger&)> field;
    };
    const Case cases[] = {
        {"separators", 511, 0, [](quillet::Logger& l) { l.LogField("sql", "SELECT 2"); }},
        {"key", 508, 0, [](quillet::Logger& l) { l.LogField("sql", "SELECT 2"); }},
        {"literal value", 500, 0, [](quillet::Logger& l) { l.LogField("sql", "SELECT 2"); }},
        {"array value", 500, 0, [](quillet::Logger& l) { l.LogField("sql", kBuffer); }},
        {"string value", 500, 0, [](quillet::Logger& l) { l.LogField("sql", std::string("SELECT 2")); }},
        {"pointer value", 500, 0, [&](quillet::Logger& l) { l.LogField("sql", pointer); }},
        {"int value", 500, 0, [](quillet::Logger& l) { l.LogField("sql", 1234567890); }},
        {"char value", 505, 0, [](quillet::Logger& l) { l.LogField("sql", 'x'); }},
        // The key grows the storage, which moves; then the value cannot grow it further.
        {"value after the key moved the storage", 508, 1,
         [&](quillet::Logger& l) { l.LogField("sql", long_text); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillet::Logger logger;
        // "p" with its quotes, colon and comma takes 7 bytes after the "{".
        logger.LogField("p", std::string(c.held - 8, 'p'));
        ASSERT_EQ(logger.Buffer().claimed, c.held);
        ASSERT_EQ(logger.Buffer().capacity, 512u);
        const std::string before = logger.Text();
        {
            RefuseOneMalloc refuse(c.pass);
            EXPECT_THROW(c.field(logger), std::bad_alloc);
            // The test means nothing unless the growth inside the field was the one refused.
            ASSERT_EQ(refuse.refused(), 1);
        }
        EXPECT_EQ(logger.Text(), before);
        EXPECT_EQ(logger.Buffer().claimed, before.size());
        test_support::LogCapture capture;
        logger.LogField("sql", "SELECT 3").LogInfo("next");
        EXPECT_EQ(capture.Text(), before + "\"sql\":\"SELECT 3\",\"level\":\"info\",\"msg\":\"next\"}\n");
        rapidjson::Document doc;
        const std::string line = capture.Lines().at(0);
        doc.Parse(line.c_str(), line.size());
        EXPECT_FALSE(doc.HasParseError()) << line;
    }
}

// Giving large storage back takes a smaller block first; when that is refused the logger keeps
// the storage it has, loses nothing of its kept text, and the next record is whole.
TEST(LoggerAllocation, ARefusedGiveBackKeepsTheStorage) {
    test_support::LogCapture capture;
    quillet::Logger root;
    root.LogField("c2", "db_sqlite");
    quillet::Logger logger = root.Clone();
    logger.LogField("k", std::string(3 << 20, 'L')).LogInfo("large");
    const uint64_t large = logger.Buffer().capacity;
    ASSERT_GT(large, quillet::Logger::kRetainedBytes);
    for (int i = 0; i < 15; ++i) logger.LogField("k", "v").LogInfo("small");
    ASSERT_EQ(logger.Buffer().capacity, large);
    {
        // The sixteenth small record gives the storage back, and that allocation is refused.
        RefuseOneMalloc refuse(0);
        logger.LogField("k", "v").LogInfo("small");
        ASSERT_EQ(refuse.refused(), 1);
    }
    EXPECT_EQ(logger.Buffer().capacity, large);
    EXPECT_EQ(logger.Text(), "{\"c2\":\"db_sqlite\",");
    EXPECT_EQ(logger.Buffer().claimed, logger.Text().size());
    logger.LogField("sql", "SELECT 3").LogInfo("next");
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[16], "{\"c2\":\"db_sqlite\",\"k\":\"v\",\"level\":\"info\",\"msg\":\"small\"}");
    EXPECT_EQ(lines[17], "{\"c2\":\"db_sqlite\",\"sql\":\"SELECT 3\",\"level\":\"info\",\"msg\":\"next\"}");
}

}  // namespace
