#include "calendar/holiday_file.h"

#include <fcntl.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>

#include "calendar/shown_text.h"
#include "descriptor.h"
#include "kelplib/civil_date.h"

namespace holiday_file {

using calendar_detail::Descriptor;

namespace {

// What lies at a path when it is not a regular file, as the messages name it.
const char* KindOfFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

}  // namespace

RegularFile OpenRegularFile(const char* path) {
    RegularFile file;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0) {
        // A socket cannot be opened at all; still say what is there.
        if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) file.kind = KindOfFile(st.st_mode);
        return file;
    }
    Descriptor owner(fd);
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        if (known) file.kind = KindOfFile(st.st_mode);
        return file;
    }
    file.fd = owner.release();
    return file;
}

std::optional<std::string> ReadAll(int fd) {
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, const char** kind) {
    const RegularFile file = OpenRegularFile(path.c_str());
    *kind = file.kind;
    if (file.fd < 0) return std::nullopt;
    const Descriptor close_file(file.fd);
    return ReadAll(file.fd);
}

namespace {

// RapidJSON's memory from operator new: an allocation that fails throws std::bad_alloc, where
// the C library's allocator that RapidJSON takes by default returns null, which RapidJSON does
// not check and dereferences.
struct ThrowingAllocator {
    [[maybe_unused]] static const bool kNeedFree = true;
    void* Malloc(size_t size) { return size != 0 ? ::operator new(size) : nullptr; }
    void* Realloc(void* old, size_t old_size, size_t new_size) {
        if (new_size == 0) {
            Free(old);
            return nullptr;
        }
        void* moved = ::operator new(new_size);
        if (old != nullptr) {
            std::memcpy(moved, old, std::min(old_size, new_size));
            Free(old);
        }
        return moved;
    }
    static void Free(void* p) { ::operator delete(p); }
};

using HolidayDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<ThrowingAllocator>,
                               ThrowingAllocator>;

// Whether `date` is a real calendar date in the holiday file's own form, YYYY-MM-DD: digits
// where digits belong, month 1 to 12, the day within that month.
bool IsRealDateText(std::string_view date) {
    const auto number = [&](size_t from, size_t length) -> int64_t {
        int64_t value = 0;
        for (size_t i = from; i < from + length; ++i) {
            if (date[i] < '0' || date[i] > '9') return -1;
            value = value * 10 + (date[i] - '0');
        }
        return value;
    };
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    const int64_t year = number(0, 4);
    const int64_t month = number(5, 2);
    const int64_t day = number(8, 2);
    return year >= 0 && day >= 1 && day <= kelplib::MonthLength(year, month);
}

// An entry that is not a date text, as a message names it.
const char* KindOfValue(const HolidayDocument::ValueType& value) {
    if (value.IsArray()) return "a list";
    if (value.IsObject()) return "an object";
    if (value.IsNumber()) return "a number";
    if (value.IsTrue()) return "true";
    if (value.IsFalse()) return "false";
    return "null";
}

// The most bytes of an entry that a message shows.
constexpr size_t kShownEntryLimit = 64;

// `text` in double quotes. Appended to the opening quote: g++ 12 takes a literal put before a
// temporary string for an overlapping copy (-Wrestrict, a false positive) when it optimises.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    return quoted;
}

}  // namespace

std::optional<std::set<int32_t>> ParseHolidays(const std::string& text) {
    // Iterative parsing keeps a deeply nested file from exhausting the stack.
    HolidayDocument doc;
    doc.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(text.data(),
                                                                             text.size());
    if (doc.HasParseError() || !doc.IsArray()) return std::nullopt;
    std::set<int32_t> holidays;
    for (const HolidayDocument::ValueType& element : doc.GetArray()) {
        if (!element.IsString() || std::strlen(element.GetString()) != 10) continue;
        const std::string date = element.GetString();
        const int year = std::stoi(date.substr(0, 4));
        const int month = std::stoi(date.substr(5, 2));
        const int day = std::stoi(date.substr(8, 2));
        holidays.insert((year * 100 + month) * 100 + day);
    }
    return holidays;
}

std::optional<std::string> DownloadedListFault(const std::string& text) {
    if (text.empty()) return "the body is empty";
    if (text.find('\0') != std::string::npos) {
        return "the body is not a JSON list: it holds a NUL byte";
    }
    HolidayDocument doc;
    doc.Parse<rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag>(text.data(),
                                                                             text.size());
    if (doc.HasParseError() || !doc.IsArray()) return "the body is not a JSON list";
    if (doc.Empty()) return "the list holds no real date";
    size_t entry = 0;
    for (const HolidayDocument::ValueType& element : doc.GetArray()) {
        ++entry;
        // The whole string, a NUL escape ("\u0000") and what follows it included.
        if (element.IsString() &&
            IsRealDateText(std::string_view(element.GetString(), element.GetStringLength()))) {
            continue;
        }
        const std::string what =
            element.IsString()
                ? Quoted(ShownText(std::string(element.GetString(), element.GetStringLength()),
                                   kShownEntryLimit))
                : KindOfValue(element);
        return "entry " + std::to_string(entry) + " of the list is not a real YYYY-MM-DD date: " +
               what;
    }
    return std::nullopt;
}

}  // namespace holiday_file
