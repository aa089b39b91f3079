/*
 * The benchmark's harness picks workloads by name in one of three modes (time, list, count) and
 * runs a Job's layer, fair and raw arms and its parts in rotating order. It prints the medians of
 * microseconds per unit and the ratios of layer to fair and to raw. In count mode,
 * CountInstructions runs this program again under callgrind, where CountArms runs the arms, and
 * then reads the dump files to print instructions per unit. Statement traces and the captured log
 * let ExpectSame and ExpectSameRecords end the program when the layer and the hand-written arm
 * differ. Memory is measured in forked children that send a plain struct back through a pipe.
 */
#include "harness.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "quillet/logger.h"

#include <valgrind/callgrind.h>

namespace bench {

// Named matches it exactly in count mode and as a substring in the other modes.
std::string g_only;
Mode g_mode = Mode::kTime;

namespace {
// The names Wanted matched in list mode, in the order it saw them; a name asked twice is kept
// twice.
std::vector<std::string> g_listed;
}  // namespace

bool Named(std::string_view name) {
    return g_mode == Mode::kCount ? name == g_only : name.find(g_only) != std::string_view::npos;
}

// In list mode it collects each matching name and returns false, so no workload runs; in the other
// modes it returns whether the name is picked.
bool Wanted(std::string_view name) {
    if (g_mode == Mode::kList) {
        if (Named(name)) g_listed.emplace_back(name);
        return false;
    }
    return Named(name);
}

const std::vector<std::string>& Listed() { return g_listed; }

namespace {

// Only the difference of two readings of the same clock is used, so the clock's epoch does not
// matter.
double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes a copy to sort; for an even count it averages the two middle values, e.g. {1, 4, 2, 3}
// sorts to 1 2 3 4 and gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

constexpr int kNameWidth = 34;

// With end false the line stays open, so Run can append the fault and system columns of a job that
// counts faults.
void PrintLine(const std::string& name, const char* clock, double layer, double fair, double raw, bool end = true) {
    std::printf("%-*s %-5s %11.3f %11.3f %11.3f %10.2f %10.2f", kNameWidth, name.c_str(), clock, layer, fair,
                raw, layer / fair, layer / raw);
    if (end) std::printf("\n");
}

// Minor page faults and system seconds of the process so far.
struct Usage {
    long faults = 0;
    double system = 0;
};

// ru_minflt as the faults, and ru_stime with its microseconds turned into seconds.
Usage NowUsage() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt, static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) * 1e-6};
}

long MinorFaults() { return NowUsage().faults; }

}  // namespace

// Its columns line up with PrintLine's and with the four pair columns Run appends when a job
// counts faults.
void PrintHeader() {
    // "÷" takes two bytes and one column.
    std::printf("%-*s %-5s %11s %11s %11s %11s %10s %21s %21s\n", kNameWidth, "workload (unit)", "clock", "layer us",
                "fair us", "raw us", "layer÷fair", "layer÷raw", "faults/op layer fair", "sys us/op layer fair");
    std::fflush(stdout);
}

void Note(const std::string& text) {
    std::printf("  note: %s\n", text.c_str());
    std::fflush(stdout);
}

namespace {

// Under callgrind started with --instr-atstart=no --collect-atstart=no: each arm once to warm
// up (its buffers kept from then on, as when timed), then its operations with collection on,
// dumped under the arm's name. Tells the parent the units per call and the calls per arm.
constexpr int kCountCalls = 2;
// The arms in the order of arms[] in CountArms and counts[] in CountInstructions; each is also the
// name a dump is given and matched by.
constexpr const char* kArmNames[] = {"layer", "fair", "raw"};

void CountArms(const Job& job) {
    const std::function<void()>* arms[] = {&job.layer, &job.fair, &job.raw};
    CALLGRIND_START_INSTRUMENTATION;
    for (int i = 0; i < 3; ++i) {
        (*arms[i])();
        // Drops whatever was gathered before, so the dump holds only the kCountCalls collected
        // calls.
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for (int k = 0; k < kCountCalls; ++k) (*arms[i])();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS_AT(kArmNames[i]);
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    // CountInstructions parses this line from the child's output; the pid names its dump files,
    // and units and calls divide the totals.
    std::printf("counted %ld %.17g %d\n", static_cast<long>(getpid()), job.units, kCountCalls);
    std::fflush(stdout);
}

// The instructions of one dump of callgrind's: its "totals:" (or "summary:") line, and the
// name its client request gave it.
bool ReadDump(const std::string& path, std::string& trigger, double& instructions) {
    std::ifstream in(path);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        constexpr std::string_view kTrigger = "desc: Trigger: Client Request: ";
        // rfind at position 0 tests for a prefix; when several matching lines appear, the last one
        // wins.
        if (line.rfind(kTrigger, 0) == 0) trigger = line.substr(kTrigger.size());
        for (const std::string_view key : {"totals: ", "summary: "}) {
            if (line.rfind(key, 0) == 0) {
                instructions = std::strtod(line.c_str() + key.size(), nullptr);
                found = true;
            }
        }
    }
    return found;
}

std::string ProgramPath() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored).string();
}

}  // namespace

// For each name it runs this program under callgrind with child_flag and the name, reads the
// child's "counted" line and then its three dumps. It returns 1 when valgrind is absent or any
// workload failed, and 0 otherwise.
int CountInstructions(const std::vector<std::string>& names, const char* child_flag) {
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "layer_bench: the instruction count needs valgrind (scripts/install-deps.sh installs it)\n");
        return 1;
    }
    std::printf("%-*s %-5s %11s %11s %11s %11s %10s\n", kNameWidth, "workload (unit)", "", "layer Ir", "fair Ir",
                "raw Ir", "layer÷fair", "layer÷raw");
    std::fflush(stdout);
    const std::string program = ProgramPath(), directory = RunDirectory();
    int status = 0;
    for (const std::string& name : names) {
        // The name goes through the shell quoted; workload names hold no single quote.
        const std::string command = "valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no --log-file='" +
                                    directory + "/valgrind.%p' --callgrind-out-file='" + directory +
                                    "/callgrind.%p' '" + program + "' " + child_flag + " '" + name + "'";
        FILE* child = popen(command.c_str(), "r");
        long pid = 0;
        double units = 0;
        int calls = 0;
        char line[512];
        // The last "counted" line read wins; a child that prints none leaves pid at 0, so no dump
        // is read and the workload is reported as failed.
        while (child != nullptr && std::fgets(line, sizeof line, child) != nullptr) {
            std::sscanf(line, "counted %ld %lf %d", &pid, &units, &calls);
        }
        const int rc = child != nullptr ? pclose(child) : -1;
        double counts[3] = {0, 0, 0};
        int found = 0;
        // The dumps are matched by their trigger name and not by their number, so the file order
        // does not matter.
        for (int part = 1; pid != 0 && part <= 3; ++part) {
            std::string trigger;
            double instructions = 0;
            if (!ReadDump(directory + "/callgrind." + std::to_string(pid) + "." + std::to_string(part), trigger,
                          instructions)) {
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                if (trigger == kArmNames[i]) {
                    // Instructions per unit per call: a dump of 4,000,000 with units 1000 and
                    // calls 2 gives 2000.
                    counts[i] = instructions / (units * calls);
                    ++found;
                }
            }
        }
        // Needs a zero exit status and exactly one dump for each of the three arms.
        if (rc != 0 || found != 3) {
            std::printf("%-*s failed (exit %d; valgrind's log in %s/valgrind.%ld is removed with the run)\n",
                        kNameWidth, name.c_str(), rc, directory.c_str(), pid);
            status = 1;
            continue;
        }
        std::printf("%-*s %-5s %11.0f %11.0f %11.0f %10.3f %10.3f\n", kNameWidth, name.c_str(), "Ir", counts[0],
                    counts[1], counts[2], counts[0] / counts[1], counts[0] / counts[2]);
        std::fflush(stdout);
    }
    return status;
}

// Outside count mode, every arm and part runs once to warm up, then job.rounds rounds time each of
// them.
void Run(const Job& job) {
    if (g_mode == Mode::kCount) return CountArms(job);
    // The arms first, then the parts; each round starts one further along, so that every one
    // of them runs in every position as often as the others.
    std::vector<const std::function<void()>*> work = {&job.layer, &job.fair, &job.raw};
    for (const auto& part : job.parts) work.push_back(&part.second);
    const size_t n = work.size();
    std::vector<std::vector<double>> wall(n), cpu(n), faults(n), system(n);
    for (const auto* w : work) (*w)();  // warm up
    for (int r = 0; r < job.rounds; ++r) {
        for (size_t k = 0; k < n; ++k) {
            // With three arms and one part (n = 4), round 0 runs 0 1 2 3, round 1 runs 1 2 3 0,
            // and so on.
            const size_t i = (static_cast<size_t>(r) + k) % n;
            // getrusage is called outside the two clock readings, so it adds nothing to the times.
            const Usage u0 = job.faults ? NowUsage() : Usage{};
            const double w0 = Seconds(CLOCK_MONOTONIC), c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
            (*work[i])();
            const double c1 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w1 = Seconds(CLOCK_MONOTONIC);
            const Usage u1 = job.faults ? NowUsage() : Usage{};
            // Times are per unit; faults and system time stay per call, as the header's "/op"
            // says.
            wall[i].push_back((w1 - w0) * 1e6 / job.units);
            cpu[i].push_back((c1 - c0) * 1e6 / job.units);
            faults[i].push_back(static_cast<double>(u1.faults - u0.faults));
            system[i].push_back((u1.system - u0.system) * 1e6);
        }
    }
    // Only the three arms go in the table row; when the job counts faults the line is left open
    // for the columns below.
    PrintLine(job.name, "wall", Median(wall[0]), Median(wall[1]), Median(wall[2]), !job.faults);
    if (job.faults) {
        // Faults and system microseconds are shown for the layer and fair arms only.
        std::printf(" %10.0f %10.0f %10.0f %10.0f\n", Median(faults[0]), Median(faults[1]), Median(system[0]),
                    Median(system[1]));
    }
    if (job.cpu) PrintLine("", "cpu", Median(cpu[0]), Median(cpu[1]), Median(cpu[2]));
    // Parts start at index 3; the 23 blank characters put each part's value under the raw column.
    for (size_t i = 3; i < n; ++i) {
        const auto& values = job.cpu ? cpu[i] : wall[i];
        std::printf("%-*s %-5s %23s %11.3f\n", kNameWidth, ("  of which " + job.parts[i - 3].first).c_str(),
                    job.cpu ? "cpu" : "wall", "", Median(values));
    }
    std::fflush(stdout);
}

// ---- Statement traces -----------------------------------------------------------------------

namespace {
// For SQLITE_TRACE_STMT the last argument is the statement's SQL text; each text is appended to
// the string given as context, followed by a newline.
int OnSqliteTrace(unsigned type, void* context, void*, void* text) {
    if (type == SQLITE_TRACE_STMT) {
        auto& texts = *static_cast<std::string*>(context);
        texts += static_cast<const char*>(text);
        texts += '\n';
    }
    return 0;
}
}  // namespace

// The hook writes into texts_ until Stop removes it; Start clears the text left from the previous
// capture.
void SqliteTrace::Start() {
    texts_.clear();
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, OnSqliteTrace, &texts_);
}

std::string SqliteTrace::Stop() {
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    // Leaves texts_ moved-from; the next Start clears it before use.
    return std::move(texts_);
}

namespace {
std::string g_opened_texts;
// Registered as an auto extension, it runs for each connection opened while it is registered, so
// statements on databases opened inside the work are traced into g_opened_texts.
int TraceOpened(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, OnSqliteTrace, &g_opened_texts);
    return SQLITE_OK;
}
}  // namespace

void SqliteOpenTrace::Start() {
    g_opened_texts.clear();
    // The cast gives sqlite3_auto_extension the function-pointer type it takes; the same cast is
    // needed to cancel it.
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(TraceOpened));
}

std::string SqliteOpenTrace::Stop() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(TraceOpened));
    return std::move(g_opened_texts);
}

void PgTrace::Start() {
    // open_memstream grows buffer_ and size_ as libpq writes; timestamps are suppressed so that
    // only the messages are in the text.
    stream_ = open_memstream(&buffer_, &size_);
    PQtrace(conn_, stream_);
    PQsetTraceFlags(conn_, PQTRACE_SUPPRESS_TIMESTAMPS);
}

std::string PgTrace::Stop() {
    PQuntrace(conn_);
    // fclose flushes the stream, so buffer_ and size_ are final before they are copied.
    std::fclose(stream_);
    const std::string trace(buffer_, size_);
    std::free(buffer_);
    buffer_ = nullptr;
    // Each message the client sent is a line "F\t<length>\tQuery\t \"<text>\""; a text may hold
    // line breaks, so it ends at the quote before the next message's line or the end.
    std::string texts;
    const std::string start = "\tQuery\t \"";
    for (size_t at = trace.find(start); at != std::string::npos; at = trace.find(start, at)) {
        at += start.size();
        size_t end = at;
        while (true) {
            // E.g. `F\t27\tQuery\t "SELECT 1"\nB\t...`: the first quote and newline is followed by
            // "B\t", so the text is SELECT 1. A quote and newline inside a text that is followed
            // by anything else continues the search.
            end = trace.find("\"\n", end);
            if (end == std::string::npos) break;
            const size_t next = end + 2;
            if (next == trace.size() || trace.compare(next, 2, "F\t") == 0 || trace.compare(next, 2, "B\t") == 0) break;
            ++end;
        }
        // A message with no closing quote and newline ends the loop, and its text is dropped.
        if (end == std::string::npos) break;
        texts.append(trace, at, end - at);
        texts += '\n';
        at = end;
    }
    return texts;
}

// quillet's output goes to a string stream while work runs. An empty trace exits with 1, so that
// two empty traces can never pass as equal.
Outputs Capture(StatementTrace* trace, const std::function<void()>& work) {
    std::ostringstream log;
    quillet::SetOutput(&log);
    if (trace != nullptr) trace->Start();
    work();
    Outputs out;
    if (trace != nullptr) {
        out.statements = trace->Stop();
        if (out.statements.empty()) {
            std::fprintf(stderr, "layer_bench: the statement trace saw no statement\n");
            std::exit(1);
        }
    }
    quillet::SetOutput(nullptr);
    out.log = log.str();
    return out;
}

// On a difference it shows up to 240 bytes of each string, starting 120 bytes before the first
// differing byte (at byte 500 that is bytes 380 to 619), then exits with 1.
void ExpectSame(const std::string& what, const std::string& layer, const std::string& fair) {
    if (layer == fair) return;
    const size_t at = static_cast<size_t>(std::mismatch(layer.begin(), layer.end(), fair.begin(), fair.end()).first -
                                          layer.begin());
    const size_t from = at < 120 ? 0 : at - 120;
    std::fprintf(stderr,
                 "layer_bench: %s differ between the layer and the hand-written arm at byte %zu (of %zu and %zu):\n"
                 "  layer: ...%s...\n  fair:  ...%s...\n",
                 what.c_str(), at, layer.size(), fair.size(), layer.substr(from, 240).c_str(),
                 fair.substr(from, 240).c_str());
    std::exit(1);
}

namespace {

// Compares the bits, so a NaN equals a NaN with the same bits, and 0.0 differs from -0.0.
bool SameDouble(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

template <class T>
bool Holds(const std::any& a, const std::any& b) {
    const T* x = std::any_cast<T>(&a);
    const T* y = std::any_cast<T>(&b);
    return x != nullptr && y != nullptr && *x == *y;
}

// Both must hold the same type; two empty values are equal. Doubles are compared by their bits and
// the other listed types with ==; any other held type compares unequal.
bool SameAny(const std::any& a, const std::any& b) {
    if (a.type() != b.type()) return false;
    if (!a.has_value()) return true;
    // The cast of b cannot fail here, since both types were found equal.
    if (const auto* x = std::any_cast<double>(&a)) return SameDouble(*x, *std::any_cast<double>(&b));
    return Holds<int>(a, b) || Holds<bool>(a, b) || Holds<std::string>(a, b) || Holds<int64_t>(a, b) ||
           Holds<uint64_t>(a, b);
}

}  // namespace

// Fields are checked in order and the first difference exits, naming that field. A count mismatch
// passes layer.size() as the row, so no row line is printed.
void ExpectSameRecords(const std::string& what, const std::vector<TestStruct>& layer,
                       const std::vector<TestStruct>& fair) {
    auto fail = [&](size_t row, const char* field) {
        std::fprintf(stderr, "layer_bench: %s: the records differ between the layer and the hand-written arm: %s\n",
                     what.c_str(), field);
        if (row < layer.size()) std::fprintf(stderr, "  in row %zu (id %lld)\n", row, static_cast<long long>(layer[row].id));
        std::exit(1);
    };
    if (layer.size() != fair.size()) fail(layer.size(), "the number of records");
    for (size_t i = 0; i < layer.size(); ++i) {
        const TestStruct& a = layer[i];
        const TestStruct& b = fair[i];
        if (a.id != b.id) fail(i, "id");
        if (a.name != b.name) fail(i, "name");
        if (a.age != b.age) fail(i, "age");
        if (a.adult != b.adult) fail(i, "adult");
        if (!SameDouble(a.weight, b.weight)) fail(i, "weight");
        if (a.sex != b.sex) fail(i, "sex");
        if (a.records.size() != b.records.size()) fail(i, "records (their number)");
        for (size_t k = 0; k < a.records.size(); ++k) {
            // Sub-records are compared only on i and s.
            if (a.records[k].i != b.records[k].i || a.records[k].s != b.records[k].s) fail(i, "records");
        }
        if (a.any_data.size() != b.any_data.size()) fail(i, "any_data (their number)");
        for (size_t k = 0; k < a.any_data.size(); ++k) {
            if (!SameAny(a.any_data[k], b.any_data[k])) fail(i, "any_data");
        }
        if (a.dt != b.dt) fail(i, "dt");
        if (a.birth != b.birth) fail(i, "birth");
    }
}

// ---- Memory ---------------------------------------------------------------------------------

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in MB.
double StatusMb(const char* name) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    double mb = -1;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, name, n) == 0) {
            // The value is in kB: times 1024 bytes over 1e6, so 2048 kB gives 2.097 MB. It stays
            // -1 when the file or the line is missing.
            mb = std::strtod(line + n, nullptr) * 1024 / 1e6;
            break;
        }
    }
    std::fclose(status);
    return mb;
}

// Makes the peak resident size the current one.
bool ResetPeak() {
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd < 0) return false;
    // On Linux, writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one.
    const bool ok = write(fd, "5", 1) == 1;
    close(fd);
    return ok;
}

}  // namespace

namespace {

// Forks; the child runs `child` with a pipe's writing end, where it sends a plain value, and
// ends; the parent waits for it. A default value when the child cannot be made or sends nothing.
template <class T>
T InChild(const std::function<void(int)>& child_work) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    // Flushes every stdio stream before the fork, so that output still buffered is not written
    // twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(fds[0]);
        child_work(fds[1]);
        // _exit skips the exit handlers and static destructors of the parent's copied state.
        _exit(0);
    }
    close(fds[1]);
    T value;
    // A short read, for example when the child ended without sending, gives a default T.
    if (read(fds[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) value = T{};
    close(fds[0]);
    int status = 0;
    // Reaps the child; its exit status is not looked at.
    waitpid(child, &status, 0);
    return value;
}

template <class T>
void Send(int fd, const T& value) {
    // The value goes as raw bytes and InChild reads it back into a T, so T has to be a plain,
    // trivially copyable type.
    [[maybe_unused]] const ssize_t written = write(fd, &value, sizeof value);
    close(fd);
}

}  // namespace

// In a child process: after prepare and a trim, it reads the resident size and the faults and peak
// of the first call. A second call then gives the faults of a repeat, with buffers already
// allocated.
Peak MeasurePeak(const std::function<std::function<void()>()>& prepare) {
    return InChild<Peak>([&](int fd) {
        Peak peak;
        // Destroyed before the child ends, so that its connection closes in order.
        const std::function<void()> operation = prepare();
        // Hands free heap memory back to the system, so before_mb starts from what is actually in
        // use.
        malloc_trim(0);
        if (ResetPeak()) {
            peak.before_mb = StatusMb("VmRSS:");
            const long f0 = MinorFaults();
            operation();
            const long f1 = MinorFaults();
            peak.peak_mb = StatusMb("VmHWM:");
            peak.ok = peak.before_mb >= 0 && peak.peak_mb >= 0;
            operation();
            peak.first_faults = f1 - f0;
            peak.repeat_faults = MinorFaults() - f1;
        }
        Send(fd, peak);
    });
}

namespace {

// Bytes malloc has handed out: allocated chunks plus mmapped blocks, in MB.
double LiveHeapMb() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / 1e6;
}

}  // namespace

// Runs in the calling process: large calls of the first operation, then small calls of the second.
// It reads the resident size after each phase and again after a final trim, and the live heap
// before and after.
Settle MeasureSettle(const std::function<std::pair<std::function<void()>, std::function<void()>>()>& prepare,
                     int large, int small) {
    Settle settle;
    const auto operations = prepare();
    malloc_trim(0);
    settle.before_mb = StatusMb("VmRSS:");
    settle.live_before_mb = LiveHeapMb();
    for (int i = 0; i < large; ++i) operations.first();
    settle.large_mb = StatusMb("VmRSS:");
    for (int i = 0; i < small; ++i) operations.second();
    settle.small_mb = StatusMb("VmRSS:");
    settle.live_small_mb = LiveHeapMb();
    malloc_trim(0);
    settle.trimmed_mb = StatusMb("VmRSS:");
    settle.ok = settle.before_mb >= 0 && settle.large_mb >= 0 && settle.small_mb >= 0;
    return settle;
}

// The child replaces itself with this program, passing args plus the pipe's descriptor as the last
// argument. That process sends its Settle with SendSettle; if execv fails, nothing is sent and a
// default Settle results.
Settle MeasureSettleFresh(const std::vector<std::string>& args) {
    return InChild<Settle>([&](int fd) {
        // After fork, /proc/self/exe names the same program as the parent's.
        std::vector<std::string> all{"/proc/self/exe"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(std::to_string(fd));
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
    });
}

// The side of the process started by MeasureSettleFresh, on the descriptor it was given as its
// last argument.
void SendSettle(int fd, const Settle& settle) { Send(fd, settle); }

}  // namespace bench
