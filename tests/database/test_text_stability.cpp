// The statement and log texts of a fixed sample of hostile records, on both back ends, against
// the texts kept in data/layer_texts.txt. Any change to how a statement or a record is written
// shows here byte for byte. With LAYER_TEXTS_WRITE=1 the test writes the file instead.
#include <any>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "db/test_records.h"
#include "test_postgres.h"
#include "test_support.h"

namespace {

// Texts as one line each: backslash, newline and carriage return escaped.
std::string OneLine(const std::string& text) {
    // Backslash is doubled first, so an escape never collides with text. A real newline gives "\n"
    // (two characters), while a backslash followed by n gives "\\n" (three characters). Each entry
    // therefore stays on one line of the file.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// The loop makes 10 + 13 = 23 records. Index k takes names and weights modulo their sizes, so
// every name and every weight is used at least once.
std::vector<TestStruct> HostileRecords() {
    const double kMax = std::numeric_limits<double>::max();
    const std::vector<std::string> names = {
        "",
        "O'Brien",
        "'); DROP TABLE \"TestStruct\"; --",
        "back\\slash \\' \\\\ E'x'",
        "tab\tnew\nline\rcarriage",
        std::string("\x01\x02\x1f\x7f", 4),
        "中文 日本語 \xF0\x9F\x98\x80 ümlaut",
        "%s %d %% {} [] \"quoted\"",
        std::string(500, 'a'),
        "Female",
    };
    const std::vector<double> weights = {33.3,  -0.0, 0.0000001, 1e300, kMax,  -kMax, std::numeric_limits<double>::min(),
                                         5e-324, 0.1 + 0.2, 1234567890.123456, std::numeric_limits<double>::quiet_NaN(),
                                         -123.456, 1e20};
    std::vector<TestStruct> records;
    for (size_t k = 0; k < names.size() + weights.size(); ++k) {
        TestStruct t;
        t.name = names[k % names.size()];
        // Every third record gets INT32_MIN. The others wrap in unsigned arithmetic and are then
        // narrowed, so k = 1 gives 7919 - 40000 = -32081.
        t.age = k % 3 == 0 ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(k * 7919 - 40000);
        t.adult = k % 2 == 0;
        t.weight = weights[k % weights.size()];
        t.sex = k % 4 == 1 ? Sex::Female : Sex::Male;
        // All values stay negative and inside int64 range. For example, k = 1 gives
        // 1234567890123457 - 3000000000000000000 = -2998765432109876543.
        t.dt = static_cast<int64_t>(k) * 1234567890123457 - 9000000000000000000 / 3;
        // A multiple of 5 gives 0, and any other k steps by 10101. For example, k = 1 gives
        // 19010202.
        t.birth = k % 5 == 0 ? 0 : 19000101 + static_cast<int32_t>(k) * 10101;
        // The second pair combines INT64_MIN with every character that JSON escapes.
        t.records = {{static_cast<int64_t>(k) - 3, names[(k + 1) % names.size()]},
                     {std::numeric_limits<int64_t>::min(), "\"\\/\b\f\n\r\t"}};
        // The double taken here is NaN only when (k + 3) % 13 == 10, which happens for records 7
        // and 20.
        t.any_data = {static_cast<int>(k), weights[(k + 3) % weights.size()], names[(k + 2) % names.size()], k % 2 == 1,
                      int64_t{1} << 40, uint64_t{18446744073709551615u}, nullptr, "halo", -0.0, 2.0};
        records.push_back(t);
    }
    return records;
}

class TextStability : public testing::Test {
protected:
    void SetUp() override {
        quillet::SetOutput(nullptr);
        sqlite_ = DBAccess::CreateSQLite(dir_.File("texts.db3"), sqlite_logger_, &err_);
        ASSERT_NE(sqlite_, nullptr) << err_;
        pg_ = test_support::ConnectTestPostgreSQL(pg_logger_, &err_);
        ASSERT_NE(pg_, nullptr) << err_;
    }

    // The label and text are separated by a tab and end with a newline, so the file can be
    // compared line by line.
    void Add(const std::string& label, const std::string& text) { out_ << label << '\t' << OneLine(text) << '\n'; }
    // The text a builder gives, or the refusal of a record without a literal form.
    template <class Build>
    void AddBuilt(const std::string& label, Build build) {
        // A refusal is kept as text too, so its message is pinned as well as the statements that
        // succeed.
        try {
            Add(label, build());
        } catch (const LiteralError& e) {
            Add(label, std::string("refused: ") + e.what());
        }
    }

    // Everything the back end logs while `run` runs, SQLite's own warnings left out.
    template <class Run>
    void AddLog(const std::string& label, Run run) {
        test_support::LogCapture capture;
        run();
        for (const auto& line : capture.Lines()) {
            if (line.find("\"c1\":\"ky\"") == std::string::npos) Add(label, line);
        }
    }

    test_support::TempDir dir_;
    quillet::Logger sqlite_logger_, pg_logger_;
    std::string err_;
    std::shared_ptr<DBAccess> sqlite_, pg_;
    std::ostringstream out_;
};

TEST_F(TextStability, StatementsAndLogRecordsOfHostileRecords) {
    std::vector<TestStruct> records = HostileRecords();
    PGconn* conn = pg_->pg->conn.get();
    for (size_t k = 0; k < records.size(); ++k) {
        TestStruct& t = records[k];
        // The id is set only while the single-record statements are built. Resetting it to -1
        // afterwards means the batches and the inserts below all see -1.
        t.id = static_cast<int64_t>(k) + 1;
        const std::string n = std::to_string(k);
        AddBuilt("sqlite insert " + n, [&] { return SqliteInsertWriter().InsertSql(t); });
        AddBuilt("sqlite update " + n, [&] { return SqliteUpdateWriter().UpdateSql(t); });
        AddBuilt("pg insert " + n, [&] { return PgInsertWriter().InsertSql(t, conn); });
        AddBuilt("pg update " + n, [&] { return PgUpdateWriter().UpdateSql(t, conn); });
        t.id = -1;
    }
    AddBuilt("sqlite batch", [&] { return SqliteInsertWriter().BatchInsertSql(records); });
    AddBuilt("pg batch", [&] { return PgInsertWriter().BatchInsertSql(records, conn); });
    // The same without the records whose lists hold a NaN, which jsonb cannot take.
    std::vector<TestStruct> pg_writable;
    for (const TestStruct& t : records) {
        bool has_nan = false;
        // Only double elements of the list are checked. This drops records 7 and 20 and keeps
        // record 10, whose NaN sits in weight rather than in the list.
        for (const std::any& v : t.any_data) has_nan |= v.type() == typeid(double) && std::isnan(std::any_cast<double>(v));
        if (!has_nan) pg_writable.push_back(t);
    }
    AddBuilt("pg batch of writable records", [&] { return PgInsertWriter().BatchInsertSql(pg_writable, conn); });

    // Through both databases: what is logged on the way in and on the way back.
    for (auto* db : {sqlite_.get(), pg_.get()}) {
        // A handle with a non-null pg member is the PostgreSQL one.
        const std::string side = db->pg ? "pg " : "sqlite ";
        // The table is dropped first so each back end starts from an empty table. Any error from
        // this drop is ignored.
        db->DropTable<TestStruct>(nullptr);
        ASSERT_TRUE(db->CreateTable<TestStruct>(&err_)) << err_;
        AddLog(side + "inserts", [&] {
            for (TestStruct t : records) {
                // Infinite doubles have no place in either database.
                if (std::isinf(t.weight)) continue;
                db->Insert(t, nullptr);
            }
        });
        AddLog(side + "select", [&] { db->Select<TestStruct>(nullptr); });
        AddLog(side + "slice", [&] { db->SliceSelect<TestStruct>("age < 0", nullptr, -5, -1, "age"); });
        db->DropTable<TestStruct>(nullptr);
    }

    // LAYER_TEXTS_DIR comes from outside this file and names the directory that holds the kept
    // texts.
    const std::string path = std::string(LAYER_TEXTS_DIR) + "/layer_texts.txt";
    if (const char* write = std::getenv("LAYER_TEXTS_WRITE"); write != nullptr && std::string(write) == "1") {
        // Binary mode writes the bytes exactly as they are, with no newline translation. The read
        // below uses the same mode so the two compare byte for byte.
        std::ofstream(path, std::ios::binary) << out_.str();
        // Skipping means a run that writes the file never compares against it.
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.is_open()) << path;
    std::vector<std::string> expected, actual;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    std::istringstream now(out_.str());
    for (std::string line; std::getline(now, line);) actual.push_back(line);
    // The counts must match before the loop runs, so indexing expected can never go past its end.
    // Each differing line is then reported by its 1-based number.
    ASSERT_EQ(actual.size(), expected.size());
    // EXPECT rather than ASSERT, so every differing line is listed in one run.
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
}

}  // namespace
