// Probes that the calendar tests put into their own process: allocations that fail on demand,
// and a record of what is written to disk with fsync. Both replace library functions for the
// whole test program (operator new and delete; fsync) and do nothing unless a test turns them on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace calendar_test {

// While alive, every operator new on this thread that asks for `bytes` or more throws
// std::bad_alloc. Other threads (the test servers) allocate as usual.
class ScopedAllocationLimit {
  public:
    explicit ScopedAllocationLimit(size_t bytes);
    ~ScopedAllocationLimit();
    ScopedAllocationLimit(const ScopedAllocationLimit&) = delete;
    ScopedAllocationLimit& operator=(const ScopedAllocationLimit&) = delete;

    // How many allocations were refused so far.
    size_t refused() const;

  private:
    size_t old_limit_;
    size_t old_refused_;
};

// One call of fsync, as the file or directory stood at that moment.
struct SyncEvent {
    std::string path;  // what the descriptor named, from /proc/self/fd
    bool directory = false;
    int64_t size = -1;              // a file's size
    std::set<std::string> entries;  // a directory's entry names
};

// While alive, records every fsync of the process, the real one still done; `on_sync`, when
// given, runs after each real fsync of a file (not a directory) with what was recorded.
class SyncRecorder {
  public:
    explicit SyncRecorder(std::function<void(const SyncEvent&)> on_sync = {});
    ~SyncRecorder();
    SyncRecorder(const SyncRecorder&) = delete;
    SyncRecorder& operator=(const SyncRecorder&) = delete;

    std::vector<SyncEvent> Events() const;
};

}  // namespace calendar_test
