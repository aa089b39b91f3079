// The owner of a file descriptor, for the holiday file's reading and its download: closes it on
// every way out unless it was handed on. Internal to the calendar.
#pragma once

#include <unistd.h>

namespace calendar_detail {

// Closes a descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor on to what closes it from now on (a FILE or a DIR).
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace calendar_detail
