#include "process_probes.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace calendar_test {
namespace {

thread_local size_t t_allocation_limit = 0;  // 0: no limit
thread_local size_t t_refused = 0;

std::atomic<bool> g_recording{false};
std::mutex g_sync_mutex;
std::function<void(const SyncEvent&)>& OnSync() {
    static std::function<void(const SyncEvent&)> on_sync;
    return on_sync;
}
std::vector<SyncEvent>& SyncEvents() {
    static std::vector<SyncEvent> events;
    return events;
}

void* Allocate(size_t size) {
    if (t_allocation_limit != 0 && size >= t_allocation_limit) {
        ++t_refused;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

SyncEvent Describe(int fd) {
    SyncEvent event;
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n > 0) event.path.assign(target, static_cast<size_t>(n));
    struct stat st {};
    if (fstat(fd, &st) != 0) return event;
    event.directory = S_ISDIR(st.st_mode);
    if (!event.directory) {
        event.size = st.st_size;
        return event;
    }
    if (DIR* dir = opendir(event.path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") event.entries.insert(name);
        }
        closedir(dir);
    }
    return event;
}

}  // namespace

ScopedAllocationLimit::ScopedAllocationLimit(size_t bytes)
    : old_limit_(t_allocation_limit), old_refused_(t_refused) {
    t_refused = 0;
    t_allocation_limit = bytes;
}

ScopedAllocationLimit::~ScopedAllocationLimit() {
    t_allocation_limit = old_limit_;
    t_refused = old_refused_;
}

size_t ScopedAllocationLimit::refused() const { return t_refused; }

SyncRecorder::SyncRecorder(std::function<void(const SyncEvent&)> on_sync) {
    std::lock_guard lock(g_sync_mutex);
    SyncEvents().clear();
    OnSync() = std::move(on_sync);
    g_recording = true;
}

SyncRecorder::~SyncRecorder() {
    g_recording = false;
    std::lock_guard lock(g_sync_mutex);
    SyncEvents().clear();
    OnSync() = nullptr;
}

std::vector<SyncEvent> SyncRecorder::Events() const {
    std::lock_guard lock(g_sync_mutex);
    return SyncEvents();
}

}  // namespace calendar_test

// The replacements. The aligned forms are left to the runtime, which pairs them among themselves.
void* operator new(size_t size) { return calendar_test::Allocate(size); }
void* operator new[](size_t size) { return calendar_test::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return calendar_test::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    try {
        return calendar_test::Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (!calendar_test::g_recording) return real(fd);
    const calendar_test::SyncEvent event = calendar_test::Describe(fd);
    std::function<void(const calendar_test::SyncEvent&)> on_sync;
    {
        std::lock_guard lock(calendar_test::g_sync_mutex);
        calendar_test::SyncEvents().push_back(event);
        on_sync = calendar_test::OnSync();
    }
    const int result = real(fd);
    if (on_sync && !event.directory) on_sync(event);
    return result;
}
