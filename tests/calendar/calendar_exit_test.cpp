// The calendar outlives every thread: a program whose threads still ask it while main returns
// exits cleanly. The program runs as a child process, so that its crash fails this test.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "calendar_test_util.h"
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

// Threads query the calendar and set and read its download address while main returns and the
// process exits. A calendar destroyed at exit is read after it was freed: a crash, or a report of
// the sanitizer the build was made with. Several runs, since the threads need not meet the
// destruction in every one.
TEST(CalendarExit, ThreadsStillAskingWhileMainReturnsDoNotCrashTheExit) {
    const test_support::TempDir dir;
    std::string list = "[\"2024-01-01\"";
    for (int day = 1; day <= 28; ++day) {
        for (int month = 1; month <= 12; ++month) {
            char text[16];
            std::snprintf(text, sizeof text, ",\"2031-%02d-%02d\"", month, day);
            list += text;
        }
    }
    list += "]";
    calendar_test::WriteFile(dir.path() / "velnor_chinese_holiday.json", list);
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ChildResult child = RunChild({CALENDAR_EXIT_PROBE, dir.path().string()}, std::chrono::seconds(30));
        EXPECT_FALSE(child.timed_out);
        EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
            << "status " << child.status
            << (WIFSIGNALED(child.status) ? ", signal " + std::to_string(WTERMSIG(child.status)) : "");
        // A sanitizer's report runs long: its start says what went wrong.
        EXPECT_TRUE(child.output.empty()) << child.output.substr(0, 6000);
        if (HasFailure()) return;
    }
}

}  // namespace
