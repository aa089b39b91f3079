#include "temporary_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string_view>

#include "descriptor.h"

namespace calendar_detail {

namespace {

// A download's temporary file is named path + kTemporaryInfix + kTemporaryDigits lower-case hex
// digits.
constexpr std::string_view kTemporaryInfix = ".part-";
constexpr size_t kTemporaryDigits = 16;

// How much longer than its transfer's time limit a temporary file may stay unwritten while its
// download runs: it is made before the transfer starts, and written to disk, read back and
// checked after the transfer ends.
constexpr std::chrono::seconds kTemporaryMargin{2};

// Whether `name` is one that TemporaryPathNextTo gives for a target named `target_name`.
bool IsTemporaryName(std::string_view name, std::string_view target_name) {
    if (name.size() != target_name.size() + kTemporaryInfix.size() + kTemporaryDigits ||
        name.substr(0, target_name.size()) != target_name ||
        name.substr(target_name.size(), kTemporaryInfix.size()) != kTemporaryInfix) {
        return false;
    }
    const std::string_view digits = name.substr(name.size() - kTemporaryDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string TemporaryPathNextTo(const char* path) {
    std::random_device rd;
    std::mt19937_64 engine((uint64_t{rd()} << 32) ^ rd());
    char digits[kTemporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(engine()));
    return std::string(path).append(kTemporaryInfix).append(digits);
}

std::filesystem::path DirectoryOf(const char* path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (dir.empty()) dir = ".";
    return dir;
}

void RemoveStaleTemporaries(const char* path, std::chrono::milliseconds transfer_limit) {
    using std::chrono::milliseconds;
    if (transfer_limit >
        std::chrono::duration_cast<milliseconds>(std::chrono::nanoseconds::max())) {
        return;
    }
    // Within that range the sum cannot overflow, and the oldest time kept is formed in seconds
    // and nanoseconds, so that no time stamp, however far back, can overflow either.
    const milliseconds kept_for = transfer_limit + kTemporaryMargin;
    const std::string target_name = std::filesystem::path(path).filename().string();
    Descriptor dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return;
    const int dir_fd = dir.get();
    DIR* entries = ::fdopendir(dir_fd);
    if (entries == nullptr) return;
    dir.release();  // closedir closes it
    timespec oldest_kept {};
    ::clock_gettime(CLOCK_REALTIME, &oldest_kept);
    oldest_kept.tv_sec -= static_cast<time_t>(kept_for.count() / 1000);
    oldest_kept.tv_nsec -= static_cast<long>(kept_for.count() % 1000) * 1000000;
    if (oldest_kept.tv_nsec < 0) {
        oldest_kept.tv_nsec += 1000000000;
        --oldest_kept.tv_sec;
    }
    const auto older = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    while (const dirent* entry = ::readdir(entries)) {
        if (!IsTemporaryName(entry->d_name, target_name)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || !older(st.st_mtim, oldest_kept)) {
            continue;
        }
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(entries);
}

}  // namespace calendar_detail
