// When a long-lived buffer gives its storage back. A program that repeats large work keeps its
// buffers, so that each repetition does not take fresh pages from the system; one whose work has
// shrunk settles back. A buffer past kKeptBytes is given back only after kSmallRun operations in
// a row that each used less than a quarter of it.
#pragma once

#include <cstddef>

namespace quillet {

class Retention {
public:
    static constexpr size_t kKeptBytes = size_t{1} << 20;
    static constexpr int kSmallRun = 16;

    // After each operation on the buffer: the bytes it used and the buffer's capacity. True when
    // the buffer is to be given back now; the count then starts again.
    bool GiveBack(size_t used, size_t capacity) {
        if (capacity <= kKeptBytes || used >= capacity / 4) {
            small_run_ = 0;
            return false;
        }
        if (++small_run_ < kSmallRun) return false;
        small_run_ = 0;
        return true;
    }

    // Operations in a row that used less than a quarter of a buffer past kKeptBytes.
    int small_run() const { return small_run_; }

private:
    int small_run_ = 0;
};

}  // namespace quillet
