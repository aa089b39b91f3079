// The calendar outlives every thread: a program whose threads still ask it, or download its
// holiday file, while main returns exits cleanly. The program runs as a child process, so that
// its crash fails this test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calendar_test_util.h"
#include "loopback_http_server.h"
#include "test_certificates.h"
#include "test_support.h"

extern char** environ;

namespace {

// What a child process did: its exit status as waitpid gives it, what it wrote to standard
// output and error together, and whether it had to be killed for taking too long.
struct ChildResult {
    int status = -1;
    std::string output;
    bool timed_out = false;
};

ChildResult RunChild(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    ChildResult result;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        result.output = "posix_spawn failed: " + std::to_string(spawned);
        return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // end of output: the child and every thread of it are gone
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

// Whether the child exited by itself with status 0 and wrote nothing: a crash at exit, or a
// sanitizer's report (which may leave the status 0), fails it.
testing::AssertionResult ExitedCleanly(const ChildResult& child) {
    if (child.timed_out) {
        return testing::AssertionFailure()
               << "killed after the time limit: " << child.output.substr(0, 6000);
    }
    if (!WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) {
        return testing::AssertionFailure()
               << "status " << child.status
               << (WIFSIGNALED(child.status) ? ", signal " + std::to_string(WTERMSIG(child.status))
                                             : "");
    }
    // A sanitizer's report runs long: its start says what went wrong.
    if (!child.output.empty()) return testing::AssertionFailure() << child.output.substr(0, 6000);
    return testing::AssertionSuccess();
}

// A holiday file of many dates, so that each set takes a while to build and to free.
void WriteLongList(const std::filesystem::path& dir) {
    std::string list = "[\"2024-01-01\"";
    for (int day = 1; day <= 28; ++day) {
        for (int month = 1; month <= 12; ++month) {
            char text[16];
            std::snprintf(text, sizeof text, ",\"2031-%02d-%02d\"", month, day);
            list += text;
        }
    }
    list += "]";
    calendar_test::WriteFile(dir / "velnor_chinese_holiday.json", list);
}

// Threads query the calendar and set and read its download address while main returns and the
// process exits. A calendar destroyed at exit is read after it was freed: a crash, or a report of
// the sanitizer the build was made with. Several runs, since the threads need not meet the
// destruction in every one.
TEST(CalendarExit, ThreadsStillAskingWhileMainReturnsDoNotCrashTheExit) {
    const test_support::TempDir dir;
    WriteLongList(dir.path());
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ChildResult child = RunChild({CALENDAR_EXIT_PROBE, dir.path().string()}, std::chrono::seconds(30));
        ASSERT_TRUE(ExitedCleanly(child));
    }
}

// Threads download the missing holiday file while main returns: the exit must leave in place
// what a transfer still uses (libcurl's global state and OpenSSL's under it). From an address
// where nothing listens, so that downloads fail and start again all the time, and from an HTTPS
// server of the test's own: one that stalls in the middle of the body, so that transfers are
// held open; one that answers each request at once with an error, so that downloads keep making
// connections and TLS handshakes; one that sends without end, so that they keep reading and
// decrypting. A server of its own for each run, so that each run's first transfer gets as far.
TEST(CalendarExit, DownloadsUnderWayWhileMainReturnsDoNotCrashTheExit) {
    const test_support::TempDir dir;
    WriteLongList(dir.path());
    const test_support::TempDir pki;
    const calendar_test::TestAuthority authority("exit test authority");
    calendar_test::WriteFile(pki.path() / "ca.pem", authority.CertificatePem());
    const calendar_test::ScopedEnv trust("SERVER_TEST_CA_BUNDLE", pki.File("ca.pem"));
    const calendar_test::ScopedEnv no_proxy("no_proxy", "127.0.0.1,localhost");
    const calendar_test::ScopedEnv no_env_url("SERVER_TEST_HOLIDAY_URL", std::nullopt);
    const std::string path = "/velnor_chinese_holiday.json";
    calendar_test::HttpResponse stalls;
    stalls.body = R"(["2025-01-01", "20)";
    stalls.announced_length = 1000;
    stalls.stall = true;
    calendar_test::HttpResponse fails;
    fails.status = 500;
    fails.reason = "Internal Server Error";
    calendar_test::HttpResponse endless;
    endless.body = R"("2025-01-01",)";
    endless.endless = true;
    struct Case {
        std::string what;
        std::optional<calendar_test::HttpResponse> response;  // none: nothing listens
        int runs;
    };
    const Case cases[] = {{"nothing listens", std::nullopt, 5},
                          {"the server stalls", stalls, 3},
                          {"the server answers with an error at once", fails, 5},
                          {"the server sends without end", endless, 5}};
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(c.what + ", run " + std::to_string(run));
            std::optional<calendar_test::LoopbackHttpServer> server;
            std::string url =
                "https://127.0.0.1:" + std::to_string(calendar_test::ClosedLoopbackPort()) + path;
            if (c.response) {
                server.emplace(authority.Issue({"127.0.0.1"}));
                server->Route(path, *c.response);
                url = server->Url(path);
            }
            const test_support::TempDir missing;
            const ChildResult child =
                RunChild({CALENDAR_EXIT_PROBE, dir.path().string(), url, missing.path().string()},
                         std::chrono::seconds(30));
            ASSERT_TRUE(ExitedCleanly(child));
            if (server) {
                EXPECT_FALSE(server->Requests().empty()) << "no transfer reached the server";
            }
        }
    }
}

}  // namespace
