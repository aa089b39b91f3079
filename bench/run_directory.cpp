#include "run_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace bench {

namespace {

std::string g_run_directory;
pid_t g_run_directory_owner = 0;
volatile std::sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};  // the handler writes a byte, the remover reads it

// Only by the process that made it: a measured child must not take it along.
void RemoveRunDirectory() {
    if (g_run_directory.empty() || getpid() != g_run_directory_owner) return;
    // The benchmark may go on making files in it while a signal's remover runs: try again then.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove_all(g_run_directory, ignored);
        if (!std::filesystem::exists(g_run_directory, ignored)) return;
    }
}

// Async-signal-safe only: no allocation, no lock. A forked child (a measurement) has nothing to
// remove and ends at once, as the signal would have ended it.
void RecordSignal(int signal_number) {
    if (getpid() != g_run_directory_owner) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    const int saved = errno;
    if (g_signal == 0) g_signal = signal_number;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_wake[1], &byte, 1);
    errno = saved;
}

// Waits for a recorded signal, removes the directory, then ends the process with that signal.
void RemoveOnSignal() {
    char byte = 0;
    while (read(g_wake[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const int signal_number = g_signal;
    RemoveRunDirectory();
    std::fflush(nullptr);
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), signal_number);
    // The default action of every recorded signal ends the process; should it still run:
    _exit(128 + signal_number);
}

}  // namespace

const std::string& RunDirectory() {
    if (g_run_directory.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "layer_bench_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("layer_bench: mkdtemp");
            std::exit(1);
        }
        if (pipe2(g_wake, O_CLOEXEC) != 0) {
            std::perror("layer_bench: pipe");
            std::exit(1);
        }
        g_run_directory = pattern;
        g_run_directory_owner = getpid();
        std::atexit(RemoveRunDirectory);
        std::thread(RemoveOnSignal).detach();
        struct sigaction action {};
        action.sa_handler = RecordSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(s, &action, nullptr);
        setenv("TMPDIR", g_run_directory.c_str(), 1);
    }
    return g_run_directory;
}

void UseRunDirectory(const std::string& directory) {
    g_run_directory = directory;
    setenv("TMPDIR", directory.c_str(), 1);
}

std::optional<int> ParseRounds(const std::string& word) {
    int rounds = 0;
    const char* end = word.data() + word.size();
    const auto [at, ec] = std::from_chars(word.data(), end, rounds);
    if (word.empty() || ec != std::errc() || at != end || rounds < 1) return std::nullopt;
    return rounds;
}

}  // namespace bench
