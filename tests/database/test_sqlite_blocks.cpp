// Transaction state that belongs to SQLite, through real files: a batch whose end another
// connection's lock refuses, and failures after which SQLite has rolled the whole block back
// itself (a full disk, an interrupt, a conflict resolved by ROLLBACK). Nothing may be lost while
// success is reported, and nothing of a block may commit outside it.
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "database/db_access.h"
#include "database/record.h"
#include "test_support.h"

namespace {

using test_support::LogCapture;
using test_support::TempDir;

// A name and one double, so that a batch binds one double per row.
struct BlockRow {
    int64_t id = -1;
    std::string name;
    double weight = 0.5;

    static constexpr const char* table_name = "BlockRows";

    template <class Ar>
    void VisitFields(Ar& ar) {
        ar.Visit(Field<std::string>("name", name)).Visit(Field<double>("weight", weight));
    }
};

BlockRow Row(std::string name) {
    BlockRow row;
    row.name = std::move(name);
    return row;
}

// The names stored in the file, read through a handle of its own, in id order.
std::vector<std::string> StoredNames(const std::string& path) {
    quillet::Logger logger;
    auto reader = DBAccess::CreateSQLite(path, logger, nullptr);
    std::vector<std::string> names;
    if (reader == nullptr) return {"<cannot open>"};
    std::string err;
    for (const BlockRow& row : reader->Select<BlockRow>(&err)) names.push_back(row.name);
    if (!err.empty()) names.push_back("<" + err + ">");
    return names;
}

// The log lines without SQLite's own warnings, which its log hook adds for failures.
std::vector<std::string> LayerLines(const LogCapture& capture) {
    std::vector<std::string> lines;
    for (const auto& line : capture.Lines()) {
        if (line.find("\"c1\":\"ky\"") == std::string::npos) lines.push_back(line);
    }
    return lines;
}

bool InAutocommit(DBAccess& db) { return sqlite3_get_autocommit(db.sqlite->db.get()) != 0; }

// A batch that another connection's read transaction keeps from committing ("database is locked"
// at its end) stores nothing, and leaves no transaction open: the next write outside any block is
// committed, as it is after the same batch run as one statement.
TEST(SqliteBlocks, ABatchRefusedAtItsEndLeavesNoTransactionOpen) {
    quillet::SetOutput(nullptr);
    struct Case {
        const char* what;
        int variable_limit;  // 0: SQLite's own, which takes the batch as one statement
    };
    for (const Case& c : {Case{"several INSERTs", 10}, Case{"one INSERT", 0}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("locked.db3");
        quillet::Logger logger;
        std::string err;
        auto writer = DBAccess::CreateSQLite(path, logger, &err);
        auto reader = DBAccess::CreateSQLite(path, logger, &err);
        ASSERT_NE(writer, nullptr) << err;
        ASSERT_NE(reader, nullptr) << err;
        ASSERT_TRUE(writer->CreateTable<BlockRow>(&err)) << err;
        if (c.variable_limit != 0) sqlite3_limit(writer->sqlite->db.get(), SQLITE_LIMIT_VARIABLE_NUMBER, c.variable_limit);
        std::vector<BlockRow> batch;
        for (int k = 0; k < 40; ++k) batch.push_back(Row("batch " + std::to_string(k)));
        ASSERT_EQ(writer->sqlite->BatchInsertText(batch).several, c.variable_limit != 0);

        // A read transaction of the other connection: its shared lock holds off every commit.
        ASSERT_TRUE(reader->BeginTransaction(&err)) << err;
        ASSERT_EQ(reader->Select<BlockRow>(&err).size(), 0u) << err;
        err = "untouched";
        EXPECT_FALSE(writer->BatchInsert(batch, &err));
        EXPECT_EQ(err, "database is locked");
        EXPECT_TRUE(writer->sqlite->failed);
        EXPECT_TRUE(InAutocommit(*writer)) << "a transaction of the batch is still open";
        ASSERT_TRUE(reader->EndTransaction(&err)) << err;

        BlockRow after = Row("after");
        EXPECT_TRUE(writer->Insert(after, &err)) << err;
        writer.reset();
        reader.reset();
        EXPECT_EQ(StoredNames(path), std::vector<std::string>{"after"});
    }
}

// A directory whose file system is full after 1 MB: a tmpfs of that size where the test may mount
// one (as root), otherwise an ordinary directory, where the test caps the file itself with PRAGMA
// max_page_count. SQLite reports both as SQLITE_FULL, "database or disk is full". The tmpfs is
// mounted in a mount namespace of the calling thread's own, whose mounts no other process sees
// and which ends with the process, however it ends; it is unmounted at the end all the same.
class SmallDisk {
public:
    SmallDisk() : path_(dir_.path() / "small") {
        std::filesystem::create_directory(path_);
        mounted_ = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == 0;
    }
    ~SmallDisk() {
        if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    TempDir dir_;
    std::filesystem::path path_;
    bool mounted_ = false;
};

int PageCount(DBAccess& db) {
    int pages = -1;
    db.sqlite->Exec(
        "PRAGMA page_count;",
        [](void* arg, int, char** values, char**) {
            *static_cast<int*>(arg) = std::atoi(values[0]);
            return 0;
        },
        &pages, nullptr);
    return pages;
}

// One way to make a statement of a block fail.
struct Failure {
    const char* what;
    // Runs the failing statement on the handle; the result and err are those of the layer's call.
    std::function<bool(DBAccess&, std::string*)> run;
    const char* message;  // SQLite's, in err
    bool ends_block;      // SQLite rolls the whole block back itself
    bool on_small_disk = false;
};

// Begin, a good insert, the failure, then more statements of the same block, its end, and a whole
// block after it. Where SQLite has ended the block, every later statement of it fails at once
// without running and says why, and the end says the block was undone; where the block is still
// open it goes on and ends in a rollback, as it always did. Either way nothing of the block is
// stored, and the next block is.
TEST(SqliteBlocks, AFailureThatEndsTheBlockStopsTheRestOfIt) {
    quillet::SetOutput(nullptr);
    SmallDisk disk;
    if (!disk.mounted()) {
        std::printf("note: no tmpfs could be mounted (not root?); the full disk is PRAGMA max_page_count\n");
    }
    const auto fill_disk = [&](DBAccess& db, std::string* err) {
        std::vector<BlockRow> big;
        if (disk.mounted()) {
            // A small page cache, so that the pages go to the disk while the statement runs.
            db.sqlite->Exec("PRAGMA cache_size = 10;", nullptr);
            for (int k = 0; k < 4; ++k) big.push_back(Row(std::string(300'000, static_cast<char>('a' + k))));
        } else {
            // Past the cap; one row, since SQLite undoes only its statement where a statement of
            // several rows fills the file.
            db.sqlite->Exec("PRAGMA max_page_count = " + std::to_string(PageCount(db) + 8) + ";", nullptr);
            big.push_back(Row(std::string(2'000'000, 'a')));
        }
        return db.BatchInsert(big, err);
    };
    const std::vector<Failure> failures = {
        {"a full disk", fill_disk, "database or disk is full", true, true},
        {"an interrupt",
         [](DBAccess& db, std::string* err) {
             sqlite3_progress_handler(db.sqlite->db.get(), 1, [](void*) { return 1; }, nullptr);
             BlockRow row = Row("interrupted");
             const bool ok = db.Insert(row, err);
             sqlite3_progress_handler(db.sqlite->db.get(), 0, nullptr, nullptr);
             return ok;
         },
         "interrupted", true},
        {"a conflict resolved by ROLLBACK",
         [](DBAccess& db, std::string* err) {
             return db.sqlite->Exec("INSERT OR ROLLBACK INTO [BlockRows] VALUES (1, 'again', 1.5);", err);
         },
         "UNIQUE constraint failed: BlockRows.id", true},
        // The same message, with the default resolution: the block stays open.
        {"a conflict resolved by ABORT",
         [](DBAccess& db, std::string* err) {
             return db.sqlite->Exec("INSERT INTO [BlockRows] VALUES (1, 'again', 1.5);", err);
         },
         "UNIQUE constraint failed: BlockRows.id", false},
        {"a missing table",
         [](DBAccess& db, std::string* err) { return db.sqlite->Exec("INSERT INTO [Nowhere] VALUES (1);", err); },
         "no such table: Nowhere", false},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        TempDir dir;
        const std::string path = f.on_small_disk ? disk.File("full.db3") : dir.File("block.db3");
        quillet::Logger logger;
        std::string err;
        auto db = DBAccess::CreateSQLite(path, logger, &err);
        ASSERT_NE(db, nullptr) << err;
        ASSERT_TRUE(db->CreateTable<BlockRow>(&err)) << err;

        ASSERT_TRUE(db->BeginTransaction(&err)) << err;
        BlockRow first = Row("first");
        ASSERT_TRUE(db->Insert(first, &err)) << err;
        ASSERT_EQ(first.id, 1);
        err = "untouched";
        EXPECT_FALSE(f.run(*db, &err));
        EXPECT_EQ(err, f.message);
        EXPECT_TRUE(db->sqlite->failed);
        // SQLite's own word on whether the block is still there.
        ASSERT_EQ(InAutocommit(*db), f.ends_block);

        const std::string undone = std::string("SQLite already rolled the transaction block back (") + f.message + ")";
        const std::string refused = "not run: " + undone;
        LogCapture capture;
        BlockRow later = Row("later");
        err = "untouched";
        EXPECT_EQ(db->Insert(later, &err), !f.ends_block);
        if (f.ends_block) {
            EXPECT_EQ(err, refused);
            EXPECT_EQ(later.id, -1);
            // Every statement of the block, the reads and another BEGIN included, is refused alike.
            std::vector<BlockRow> batch = {Row("batch")};
            const std::vector<std::function<bool(std::string*)>> more = {
                [&](std::string* e) { return db->BatchInsert(batch, e); },
                [&](std::string* e) { return db->Update(first, e); },
                [&](std::string* e) { return db->Delete<BlockRow>(std::string("1 = 1"), e); },
                [&](std::string* e) { return db->sqlite->Exec("INSERT INTO [BlockRows] VALUES (7, 'raw', 1.5);", e); },
                [&](std::string* e) { return !db->Select<BlockRow>(e).empty() || e->empty(); },
                [&](std::string* e) { return db->BeginTransaction(e); },
            };
            for (size_t k = 0; k < more.size(); ++k) {
                err.clear();
                EXPECT_FALSE(more[k](&err)) << k;
                EXPECT_EQ(err, refused) << k;
            }
            EXPECT_TRUE(InAutocommit(*db));
        } else {
            EXPECT_EQ(err, "untouched");
        }
        err = "untouched";
        EXPECT_FALSE(db->EndTransaction(&err));
        EXPECT_EQ(err, f.ends_block ? undone : "untouched");
        EXPECT_TRUE(db->sqlite->failed);
        const std::vector<std::string> lines = LayerLines(capture);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "{\"c2\":\"db_sqlite\",\"sql\":\"" + SqliteInsertWriter().InsertSql(later) + "\"," +
                                     (f.ends_block ? "\"msg\":\"" + refused + "\"," : "") +
                                     "\"level\":\"info\",\"msg\":\"execute sql\"}");
        if (f.ends_block) {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2],
                      "{\"c2\":\"db_sqlite\",\"msg\":\"" + refused + "\",\"level\":\"info\",\"msg\":\"begin transaction block\"}");
        }
        EXPECT_EQ(lines.back(), "{\"c2\":\"db_sqlite\",\"sql\":\"ROLLBACK;\"," +
                                    (f.ends_block ? "\"msg\":\"" + undone + "\"," : std::string()) +
                                    "\"level\":\"info\",\"msg\":\"transaction block finished\"}");

        // The handle is ready for the next block.
        db->sqlite->Exec("PRAGMA max_page_count = 1000000; PRAGMA cache_size = -2000;", nullptr);
        ASSERT_TRUE(db->BeginTransaction(&err)) << err;
        EXPECT_FALSE(db->sqlite->failed);
        BlockRow next = Row("next block");
        EXPECT_TRUE(db->Insert(next, &err)) << err;
        EXPECT_TRUE(db->EndTransaction(&err)) << err;
        db.reset();
        EXPECT_EQ(StoredNames(path), std::vector<std::string>{"next block"});
    }
}

// A failure outside any block, even one that SQLite answers by rolling back, leaves nothing for
// the next block to inherit: BEGIN clears the flag, the block runs and commits.
TEST(SqliteBlocks, AFailureOutsideAnyBlockLeavesTheNextBlockWhole) {
    quillet::SetOutput(nullptr);
    const std::vector<std::pair<const char*, const char*>> failures = {
        {"a missing table", "INSERT INTO [Nowhere] VALUES (1);"},
        {"a conflict resolved by ROLLBACK", "INSERT OR ROLLBACK INTO [BlockRows] VALUES (1, 'again', 1.5);"},
    };
    for (const auto& [what, statement] : failures) {
        SCOPED_TRACE(what);
        TempDir dir;
        quillet::Logger logger;
        std::string err;
        auto db = DBAccess::CreateSQLite(dir.File("outside.db3"), logger, &err);
        ASSERT_NE(db, nullptr) << err;
        ASSERT_TRUE(db->CreateTable<BlockRow>(&err)) << err;
        BlockRow before = Row("before");
        ASSERT_TRUE(db->Insert(before, &err)) << err;
        EXPECT_FALSE(db->sqlite->Exec(statement, &err));
        EXPECT_TRUE(db->sqlite->failed);

        ASSERT_TRUE(db->BeginTransaction(&err)) << err;
        BlockRow inside = Row("inside");
        EXPECT_TRUE(db->Insert(inside, &err)) << err;
        err = "untouched";
        EXPECT_TRUE(db->EndTransaction(&err)) << err;
        EXPECT_EQ(err, "untouched");
        EXPECT_FALSE(db->sqlite->failed);
        db.reset();
        EXPECT_EQ(StoredNames(dir.File("outside.db3")), (std::vector<std::string>{"before", "inside"}));
    }
}

}  // namespace
