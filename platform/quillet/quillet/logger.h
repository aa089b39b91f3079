// Structured JSON logger. The record-building steps are inline so that keys and literal
// values are written with lengths known at compile time; the library part (logger.cpp)
// does the escaping, number formatting and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <new>
#include <string>
#include <type_traits>

#include "quillet/retention.h"

namespace quillet {

// The record being built: "{" followed by "key":value, items.
struct FastBuffer {
    uint64_t claimed;   // bytes claimed for the record so far
    uint64_t capacity;  // bytes of storage; 0 while the storage is lent (not the buffer's to free)
    char* start;
    char* pos;  // where the next byte goes
};

enum class LogLevel : int { Warning = 3, Info = 4, Debug = 5 };

// Claims n more bytes of the buffer; when the claim passes the capacity the storage grows to
// twice the claimed size and keeps what was written so far. Lent storage is left to its owner.
inline void Claim(FastBuffer& b, uint64_t n) {
    b.claimed += n;
    if (b.claimed <= b.capacity) return;
    const uint64_t capacity = 2 * b.claimed;
    char* storage = static_cast<char*>(std::malloc(capacity));
    if (storage == nullptr) {
        b.claimed -= n;
        throw std::bad_alloc();
    }
    const auto written = static_cast<size_t>(b.pos - b.start);
    std::memcpy(storage, b.start, written);
    if (b.capacity != 0) std::free(b.start);
    b.start = storage;
    b.pos = storage + written;
    b.capacity = capacity;
}

// Writes text as one JSON string item (quoted and escaped), claiming the bytes it writes.
void StringFmt(FastBuffer& buffer, const char* text, size_t length, bool raw);

// Where finished records go. Before the first call they go to standard error; null discards them.
// Safe while other threads emit: a record is written whole to the stream it started on.
//
// Writing: each record reaches the stream in one write call, its newline included, and the stream
// is flushed; the records of all threads are written one at a time, under one lock that the
// writing thread holds while the stream's write and flush run. The stream may log on that thread
// meanwhile, on any logger, the one whose record it writes included: such a record is written
// whole after the record being written, on the output as it is then. What the stream logs while
// it writes those records is dropped (a stream that logs at every write would never let its
// thread go otherwise). It may call SetOutput, which holds for the records after the one being
// written. It must not wait for another thread that logs: that thread waits for the lock.
void SetOutput(std::ostream* out);

class Logger {
public:
    Logger() {
        buffer_.start = static_cast<char*>(std::malloc(512));
        if (buffer_.start == nullptr) throw std::bad_alloc();
        buffer_.start[0] = '{';
        buffer_.pos = buffer_.start + 1;
        buffer_.claimed = 1;
        buffer_.capacity = 512;
        base_length_ = 1;
    }
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    Logger(Logger&& other) noexcept
        : buffer_(other.buffer_), base_length_(other.base_length_), retention_(other.retention_) {
        other.buffer_ = FastBuffer{0, 0, nullptr, nullptr};
        other.base_length_ = 0;
    }
    ~Logger() { std::free(buffer_.start); }

    // A new logger holding a copy of the text this one holds; it returns to that text after
    // every record it emits.
    Logger Clone() const;
    // A clone whose text carries the field key:value once and no other field of that key: the
    // first such field of this logger's text stays where it is (appended at the end when there is
    // none) and every other field keyed `key` is left out. This logger is not changed.
    template <size_t N, class V>
    Logger CloneWithOne(const char (&key)[N], const V& value) const {
        Logger field;
        field.LogField(key, value);
        return CloneWithOneField(field);
    }

    // Appends one "key":value, field. Keys are char arrays (literals); values are texts (a char
    // array such as a literal, std::string, const char*), int, or one char. A field that cannot
    // be written whole leaves nothing of itself behind: the buffer is put back as it was, so
    // that the next record is not built on half a field.
    template <size_t N, class V>
    Logger& LogField(const char (&key)[N], const V& value) {
        const uint64_t claimed = buffer_.claimed;
        const auto written = static_cast<size_t>(buffer_.pos - buffer_.start);
        Claim(buffer_, 2);
        try {
            StringFmt(buffer_, key, TextLength(key), false);
            *buffer_.pos++ = ':';
            WriteValue(value);
            *buffer_.pos++ = ',';
        } catch (...) {
            // Counted from the start: a step that succeeded may have moved the storage.
            buffer_.pos = buffer_.start + written;
            buffer_.claimed = claimed;
            throw;
        }
        return *this;
    }

    // Level steps: "level", then "msg" with the event text, then the record is emitted.
    template <size_t N>
    void LogInfo(const char (&message)[N]) {
        LogField("level", "info").LogField("msg", message).Emit(LogLevel::Info);
    }
    template <size_t N>
    void LogDebug(const char (&message)[N]) {
        LogField("level", "debug").LogField("msg", message).Emit(LogLevel::Debug);
    }
    template <size_t N>
    void LogWarning(const char (&message)[N]) {
        LogField("level", "warning").LogField("msg", message).Emit(LogLevel::Warning);
    }
    // An event text known only at run time (a server's notice).
    void LogWarning(const std::string& message) {
        LogField("level", "warning").LogField("msg", message).Emit(LogLevel::Warning);
    }

    // Storage grown past this is kept while records stay large and given back once they have
    // become small (see Retention): a logger that writes a large record again and again does not
    // take fresh pages for each.
    static constexpr uint64_t kRetainedBytes = Retention::kKeptBytes;

    // The record text built so far (for inspection; the record is not finished).
    std::string Text() const { return std::string(buffer_.start, buffer_.pos); }
    const FastBuffer& Buffer() const { return buffer_; }

private:
    // The text an array holds: up to its first NUL and never past its end. A buffer such as
    // char[16] holding "abc" is written as "abc", not with the bytes after it. An optimised
    // build finds a literal's length when it compiles the call.
    template <size_t N>
    static constexpr size_t TextLength(const char (&text)[N]) {
        const char* nul = std::char_traits<char>::find(text, N, '\0');
        return nul == nullptr ? N : static_cast<size_t>(nul - text);
    }
    template <size_t N>
    void WriteValue(const char (&text)[N]) {
        StringFmt(buffer_, text, TextLength(text), false);
    }
    void WriteValue(const std::string& v);
    // A pointer, not an array: as a non-template it would win over the array overload above and
    // measure every literal with strlen.
    template <class P>
        requires std::is_same_v<P, const char*> || std::is_same_v<P, char*>
    void WriteValue(const P& v) {
        Append<const char*>(v);
    }
    void WriteValue(const int& v);
    void WriteValue(const char& v);

    // CloneWithOne, given a logger whose text is "{" and the one field.
    Logger CloneWithOneField(const Logger& field) const;
    template <class T>
    void Append(const T& value);

    // Emit and its steps (logger.cpp).
    class KeptTextOnExit;
    void Emit(LogLevel level);
    size_t CloseRecord(KeptTextOnExit& back);
    bool LendStorage(const KeptTextOnExit& back);
    bool TakeBackStorage(const FastBuffer& record);
    void ReturnToKeptText(size_t comma);
    void GiveBackStorage();

    FastBuffer buffer_;
    // Length of the text the logger returns to after a record: the "{" of a fresh logger, or
    // the text it held when it was cloned.
    uint64_t base_length_;
    // Whether the records have become small enough to give large storage back.
    Retention retention_;
};

template <>
void Logger::Append<std::string>(const std::string& value);
template <>
void Logger::Append<const char*>(const char* const& value);
template <>
void Logger::Append<int>(const int& value);
template <>
void Logger::Append<char>(const char& value);

inline void Logger::WriteValue(const std::string& v) { Append<std::string>(v); }
inline void Logger::WriteValue(const int& v) { Append<int>(v); }
inline void Logger::WriteValue(const char& v) { Append<char>(v); }

}  // namespace quillet

namespace {
// Each source file that logs has its own root logger.
[[maybe_unused]] quillet::Logger g_logger;
}  // namespace
