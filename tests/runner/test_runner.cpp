// The runner as a user runs it: its test list, repeated runs, what it leaves behind, and an
// unreachable PostgreSQL login.
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// status is the runner's exit code, or -1 when popen failed or the process did not exit normally;
// output holds its standard output and standard error together.
struct RunResult {
    int status;
    std::string output;
};

RunResult RunRunner(const std::string& env, const std::string& args) {
    // Environment assignments go before the quoted runner path so the shell sets them for that one
    // process, and 2>&1 merges standard error into the pipe being read.
    const std::string command = env + " '" + std::string(SERVER_TEST_PATH) + "' " + args + " 2>&1";
    RunResult run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    // A runner killed by a signal gives -1, so a crash never reads as exit code 0.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Compared before and after a run, so entries left by earlier runs do not fail the test.
int CountLeftovers() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        const std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start: a prefix test on "ky_testdb_".
        if (name.rfind("ky_testdb_", 0) == 0 || name == "ky_test") ++count;
    }
    return count;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one byte past each hit, so overlapping matches count: "aa" in "aaa" gives
    // 2.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Runner, ListsItsSixteenTests) {
    const RunResult run = RunRunner("", "--gtest_list_tests");
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* suite : {"TestSmallDbSQLite/SmallDb.", "TestSmallDbPostgreSQL/SmallDb."}) {
        EXPECT_NE(run.output.find(suite), std::string::npos) << run.output;
    }
    for (const char* test : {"Basic/0", "BatchInsert/0", "InsertNaN/0", "SliceSelect/0", "Transaction/0",
                             "InsertReserved/0", "CreateIndex/0"}) {
        // Each of these seven parameterized tests is listed once under each back end, so twice;
        // with the two calendar tests that makes sixteen.
        EXPECT_EQ(Count(run.output, std::string("  ") + test), 2u) << test;
    }
    EXPECT_NE(run.output.find("TestTradingCalendar.\n  GetTradingDay\n  GetNextTradingDay"), std::string::npos)
        << run.output;
}

TEST(Runner, PassesTwiceInARowAndLeavesNothingBehind) {
    const int before = CountLeftovers();
    const RunResult run = RunRunner("", "--gtest_repeat=2");
    EXPECT_EQ(run.status, 0) << run.output;
    // The summary line is printed once per repetition, so two runs give two.
    EXPECT_EQ(Count(run.output, "[  PASSED  ] 16 tests."), 2u) << run.output;
    EXPECT_EQ(CountLeftovers(), before);
}

TEST(Runner, RefusedPostgreSqlLoginFailsOnlyThosePromptly) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult run = RunRunner("PGPASSWORD=not-the-password", "");
    EXPECT_NE(run.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The seven PostgreSQL tests fail on the refused login while the nine others still pass, all
    // within a minute.
    EXPECT_EQ(Count(run.output, "the PostgreSQL back end could not be opened at 127.0.0.1:5432: "), 7u) << run.output;
    EXPECT_NE(run.output.find("password authentication failed"), std::string::npos);
    EXPECT_NE(run.output.find("[  PASSED  ] 9 tests."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("7 FAILED TESTS"), std::string::npos) << run.output;
}

// A database that refuses every write: each failed body says what the database said.
TEST(Runner, FailuresShowTheDatabasesMessage) {
    // PGOPTIONS passes the read-only setting to each PostgreSQL session, so every CREATE TABLE is
    // refused.
    const RunResult run = RunRunner("PGOPTIONS='-c default_transaction_read_only=on'",
                                    "--gtest_filter='TestSmallDbPostgreSQL/*'");
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(Count(run.output, "cannot execute CREATE TABLE in a read-only transaction"), 7u) << run.output;
    EXPECT_NE(run.output.find("7 FAILED TESTS"), std::string::npos) << run.output;
}

TEST(Runner, OneSuiteCanBeChosen) {
    const RunResult run = RunRunner("", "--gtest_filter=TestTradingCalendar.*");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 2 tests."), std::string::npos) << run.output;
}

}  // namespace
