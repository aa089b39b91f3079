// What the benchmark's workloads share: alternating rounds and their medians, the check that
// two arms produced the same outputs, the peak memory of one operation, and the run's own
// temporary directory.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/test_records.h"
#include "run_directory.h"

namespace bench {

// Only the workloads whose name holds this text run (all when empty).
extern std::string g_only;

// What Run does with a workload: time its arms in alternating rounds; only note its name (the
// list of workloads an instruction count goes through); or, in a process of its own under
// callgrind, count the instructions of each arm's operations (g_only is then the whole name).
enum class Mode { kTime, kList, kCount };
extern Mode g_mode;

// Whether the command line names a workload: its name holds g_only (is g_only, when counting).
bool Named(std::string_view name);
// Whether a workload runs (false for every one while listing, which notes the name instead).
bool Wanted(std::string_view name);
// The names noted while listing.
const std::vector<std::string>& Listed();

// One line of the table: the layer, the fair arm and the raw arm, and parts of the fixed work
// that the hand-written arm does too, all timed in the same alternating rounds.
struct Job {
    std::string name;
    double units = 1;  // operations (or rows) per call of an arm
    int rounds = 21;
    bool cpu = false;  // also the client's CPU time (a server does part of the work)
    std::function<void()> layer, fair, raw;
    std::vector<std::pair<std::string, std::function<void()>>> parts;
    // Also each arm's minor page faults and system time per call (a select: whether its
    // buffers are kept from one call to the next or taken fresh from the system).
    bool faults = false;
};

void PrintHeader();
void Run(const Job& job);

// The instruction count: each workload of `names` in a process of its own (this program again,
// with `child_flag` and the name) under valgrind's callgrind, which collects only around the
// arms' measured operations; one line per workload with the instructions per operation (or row)
// of the three arms and the layer's ratios. Returns the exit status.
int CountInstructions(const std::vector<std::string>& names, const char* child_flag);
// A line of its own under the table's columns ("  note: ...").
void Note(const std::string& text);

// ---- The check before timing ----------------------------------------------------------------

// What one arm produced: every log record as emitted and every statement text as sent.
struct Outputs {
    std::string log;
    std::string statements;
};

// Collects the statement texts a connection sends while it is started.
class StatementTrace {
public:
    virtual ~StatementTrace() = default;
    virtual void Start() = 0;
    virtual std::string Stop() = 0;
};

// SQLite's statement trace of a handle: each statement's text as it starts running.
class SqliteTrace : public StatementTrace {
public:
    explicit SqliteTrace(sqlite3* db) : db_(db) {}
    void Start() override;
    std::string Stop() override;

private:
    sqlite3* db_;
    std::string texts_;
};

// SQLite's statement trace of every handle opened while it is started (a handle the layer opens
// and closes inside one call).
class SqliteOpenTrace : public StatementTrace {
public:
    void Start() override;
    std::string Stop() override;
};

// libpq's protocol trace of a connection: the text of each Query message.
class PgTrace : public StatementTrace {
public:
    explicit PgTrace(PGconn* conn) : conn_(conn) {}
    void Start() override;
    std::string Stop() override;

private:
    PGconn* conn_;
    FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

// Runs work with the log records going to a string and the statements traced (trace may be null).
Outputs Capture(StatementTrace* trace, const std::function<void()>& work);

// Stops the run with a clear message when the texts differ: where, and both versions there.
void ExpectSame(const std::string& what, const std::string& layer, const std::string& fair);
// Field by field.
void ExpectSameRecords(const std::string& what, const std::vector<TestStruct>& layer,
                       const std::vector<TestStruct>& fair);

// ---- Memory ---------------------------------------------------------------------------------

// Resident memory in a child process: before the operation (with freed heap memory returned to
// the system) and at its peak.
struct Peak {
    double before_mb = 0;
    double peak_mb = 0;
    bool ok = false;
    // Minor page faults of the operation, and of the same operation run again right after.
    long first_faults = 0;
    long repeat_faults = 0;
};

// Forks; the child calls prepare, which sets up what the operation needs outside the
// measurement and returns the operation, and then measures it.
Peak MeasurePeak(const std::function<std::function<void()>()>& prepare);

// Resident memory of a long-lived program that does large work and then small work: before,
// after the large operations and after the small ones. Measured in a process started for it
// alone (MeasureSettleFresh), so that neither the benchmark's own earlier work nor a heap and an
// allocator's thresholds inherited from it are counted.
struct Settle {
    double before_mb = 0;
    double large_mb = 0;
    double small_mb = 0;
    // After the small ones and malloc_trim: what the program itself still holds, without the
    // free memory the allocator has not returned.
    double trimmed_mb = 0;
    // The heap in use (mallinfo2: allocated chunks and mapped blocks) before and after the small
    // ones: what the program's live objects hold, whatever the allocator keeps around them.
    double live_before_mb = 0;
    double live_small_mb = 0;
    bool ok = false;
};

// In this process: prepare returns the large and the small operation; runs the first `large`
// times, then the second `small` times.
Settle MeasureSettle(const std::function<std::pair<std::function<void()>, std::function<void()>>()>& prepare,
                     int large, int small);

// Runs this program again, fresh, with `args` and then the number of a pipe's writing end, and
// returns the Settle it sends there with SendSettle (a default one when it sends none).
Settle MeasureSettleFresh(const std::vector<std::string>& args);
void SendSettle(int fd, const Settle& settle);

}  // namespace bench
