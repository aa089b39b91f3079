#include "quillet/logger.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Where records go, with the lock that makes each record one write on it: threads emit on
// loggers of their own, but onto one stream.
struct OutputState {
    std::mutex lock;
    bool chosen = false;
    std::ostream* out = nullptr;
};

OutputState& Output() {
    static OutputState state;
    return state;
}

// Set while this thread holds the output's lock and writes records: a record it emits meanwhile
// (its stream logs) is kept here and written after the one being written, since taking the lock
// again would wait on itself.
struct WritingRecords {
    std::vector<std::string> later;
    // True while the records kept in `later` are written: what is emitted then is dropped, since
    // a stream that logs at every write would otherwise keep its thread writing for ever.
    bool writing_later = false;
};
thread_local WritingRecords* t_writing = nullptr;

// The stream a record goes to now: standard error until an output is chosen.
std::ostream* CurrentOutput(const OutputState& state) { return state.chosen ? state.out : &std::cerr; }

// One record, its newline included, in one write on the stream, then flushed.
void WriteRecord(std::ostream* out, const char* record, size_t length) {
    if (out == nullptr) return;
    out->write(record, static_cast<std::streamsize>(length));
    out->flush();
}

// Extra bytes each byte takes in a JSON string: 0 for plain bytes, 1 for the two-character
// escapes, 5 for the other control characters (\u00XX).
struct EscapeTable {
    uint8_t extra[256];
    constexpr EscapeTable() : extra() {
        for (int c = 0; c < 0x20; ++c) extra[c] = 5;
        for (const int c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
    }
};
constexpr EscapeTable kEscape;

// Whether any of the eight bytes in a word needs an escape: a control character, a quote or a
// backslash. Bytes from 0x80 up (UTF-8) never do.
bool WordNeedsEscape(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const uint64_t control = (word - kOnes * 0x20) & ~word;
    const uint64_t quote = word ^ (kOnes * '"'), backslash = word ^ (kOnes * '\\');
    return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHigh) != 0;
}

uint64_t LoadWord(const unsigned char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Writes one byte of a JSON string at p, escaped where it must be; returns the next place.
char* WriteEscaped(char* p, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (kEscape.extra[c] == 0) {
        *p++ = static_cast<char>(c);
        return p;
    }
    *p++ = '\\';
    switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
            *p++ = 'u'; *p++ = '0'; *p++ = '0';
            *p++ = kHex[c >> 4];
            *p++ = kHex[c & 0xf];
    }
    return p;
}

void WriteRaw(FastBuffer& b, const char* text, size_t length) {
    Claim(b, length);
    std::memcpy(b.pos, text, length);
    b.pos += length;
}

}  // namespace

void StringFmt(FastBuffer& b, const char* text, size_t length, bool raw) {
    if (raw) {
        WriteRaw(b, text, length);
        return;
    }
    // One pass over the text: the room of the plain text and its quotes is claimed first, each
    // escape's extra bytes when it is met (a claim may move the storage, so p is handed back
    // and taken again around it).
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    Claim(b, length + 2);
    char* p = b.pos;
    *p++ = '"';
    auto escaped = [&b, &p](unsigned char c) {
        if (const unsigned extra = kEscape.extra[c]; extra != 0) {
            b.pos = p;
            Claim(b, extra);
            p = b.pos;
        }
        p = WriteEscaped(p, c);
    };
    size_t i = 0;
    // Plain bytes go over eight at a time; a word with a byte to escape goes byte by byte.
    for (; i + 8 <= length; i += 8) {
        const uint64_t word = LoadWord(in + i);
        if (!WordNeedsEscape(word)) {
            std::memcpy(p, &word, sizeof word);
            p += 8;
            continue;
        }
        for (size_t k = i; k < i + 8; ++k) escaped(in[k]);
    }
    for (; i < length; ++i) escaped(in[i]);
    *p++ = '"';
    b.pos = p;
}

// Taken under the output's lock: a record being written finishes on the stream it started on. A
// stream that sets the output while it writes already holds the lock on its thread.
void SetOutput(std::ostream* out) {
    OutputState& state = Output();
    if (t_writing != nullptr) {
        state.chosen = true;
        state.out = out;
        return;
    }
    const std::lock_guard<std::mutex> hold(state.lock);
    state.chosen = true;
    state.out = out;
}

Logger Logger::Clone() const {
    Logger copy;
    const auto length = static_cast<size_t>(buffer_.pos - buffer_.start);
    copy.buffer_.pos = copy.buffer_.start;
    copy.buffer_.claimed = 0;
    WriteRaw(copy.buffer_, buffer_.start, length);
    copy.base_length_ = length;
    return copy;
}

namespace {

// The end of the JSON string that starts at p (its opening quote), past its closing quote; null
// when the text ends first.
const char* StringEnd(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '\\') {
            ++p;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return nullptr;
}

// One "key":value, field of a logger's text, as the field step writes it, starting at p.
struct FieldAt {
    const char* key_end = nullptr;  // past the key's closing quote
    const char* end = nullptr;      // past the field's comma
};

// The field at p; end null when the text there is not one.
FieldAt ReadField(const char* p, const char* end) {
    FieldAt field;
    if (p >= end || *p != '"') return field;
    const char* key_end = StringEnd(p, end);
    if (key_end == nullptr || key_end >= end || *key_end != ':') return field;
    const char* value = key_end + 1;
    // A text value is a JSON string, whose escaped quotes hide its commas; an int or null holds
    // no comma.
    const char* value_end = value < end && *value == '"' ? StringEnd(value, end) : std::find(value, end, ',');
    if (value_end == nullptr || value_end >= end || *value_end != ',') return field;
    field.key_end = key_end;
    field.end = value_end + 1;
    return field;
}

}  // namespace

Logger Logger::CloneWithOneField(const Logger& field) const {
    const char* const wanted = field.buffer_.start + 1;
    const char* const wanted_end = field.buffer_.pos;
    const FieldAt wanted_field = ReadField(wanted, wanted_end);
    const auto wanted_key_length = static_cast<size_t>(wanted_field.key_end - wanted);
    const auto wanted_length = static_cast<size_t>(wanted_end - wanted);

    Logger copy;
    copy.buffer_.pos = copy.buffer_.start;
    copy.buffer_.claimed = 0;
    WriteRaw(copy.buffer_, buffer_.start, 1);
    bool carried = false;
    const char* p = buffer_.start + 1;
    const char* const end = buffer_.pos;
    while (p < end) {
        const FieldAt at = ReadField(p, end);
        if (at.end == nullptr) {
            // Not a field as the field step writes them: the rest is copied as it is.
            WriteRaw(copy.buffer_, p, static_cast<size_t>(end - p));
            break;
        }
        const bool same_key = static_cast<size_t>(at.key_end - p) == wanted_key_length &&
                              std::memcmp(p, wanted, wanted_key_length) == 0;
        const bool same_field = same_key && static_cast<size_t>(at.end - p) == wanted_length &&
                                std::memcmp(p, wanted, wanted_length) == 0;
        if (!same_key || (same_field && !carried)) {
            WriteRaw(copy.buffer_, p, static_cast<size_t>(at.end - p));
            carried = carried || same_field;
        }
        p = at.end;
    }
    if (!carried) WriteRaw(copy.buffer_, wanted, wanted_length);
    copy.base_length_ = static_cast<size_t>(copy.buffer_.pos - copy.buffer_.start);
    return copy;
}

template <>
void Logger::Append<std::string>(const std::string& value) {
    StringFmt(buffer_, value.data(), value.size(), false);
}

template <>
void Logger::Append<const char*>(const char* const& value) {
    if (value == nullptr) {
        WriteRaw(buffer_, "null", 4);
        return;
    }
    StringFmt(buffer_, value, std::strlen(value), false);
}

template <>
void Logger::Append<int>(const int& value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    WriteRaw(buffer_, digits, static_cast<size_t>(result.ptr - digits));
}

// One character, written as a text of that character alone.
template <>
void Logger::Append<char>(const char& value) {
    StringFmt(buffer_, &value, 1, false);
}

namespace {

// Marks this thread as writing records for as long as it lives.
class WritingOnThisThread {
  public:
    explicit WritingOnThisThread(WritingRecords& writing) { t_writing = &writing; }
    ~WritingOnThisThread() { t_writing = nullptr; }
    WritingOnThisThread(const WritingOnThisThread&) = delete;
    WritingOnThisThread& operator=(const WritingOnThisThread&) = delete;
};

// Writes the record, then the records this thread emitted meanwhile, each on the output as it is
// then (the stream may have set another). The first exception of a stream, once all were tried.
std::exception_ptr WriteWithLater(const OutputState& state, const char* record, size_t length,
                                  WritingRecords& writing) {
    std::exception_ptr failure;
    try {
        WriteRecord(CurrentOutput(state), record, length);
    } catch (...) {
        failure = std::current_exception();
    }
    writing.writing_later = true;
    for (size_t i = 0; i < writing.later.size(); ++i) {
        try {
            WriteRecord(CurrentOutput(state), writing.later[i].data(), writing.later[i].size());
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    return failure;
}

constexpr size_t kNoComma = static_cast<size_t>(-1);

}  // namespace

// However the record leaves, written or with the stream's exception, the logger goes back to its
// kept text: a record that was not written must not open the next one.
class Logger::KeptTextOnExit {
  public:
    explicit KeptTextOnExit(Logger& logger) : logger_(logger) {}
    ~KeptTextOnExit() {
        if (active_) logger_.ReturnToKeptText(comma_);
    }
    KeptTextOnExit(const KeptTextOnExit&) = delete;
    KeptTextOnExit& operator=(const KeptTextOnExit&) = delete;

    // The comma at this offset became the record's closing brace and is put back.
    void PutCommaBackAt(size_t comma) { comma_ = comma; }
    // Whether closing the record changed the first `kept` bytes, the text kept for the next one.
    bool ChangedKeptText(size_t kept) const { return comma_ != kNoComma && comma_ < kept; }
    // The logger went on in storage of its own, whose text stays as it is.
    void Dismiss() { active_ = false; }

  private:
    Logger& logger_;
    size_t comma_ = kNoComma;
    bool active_ = true;
};

void Logger::Emit(LogLevel) {
    KeptTextOnExit back(*this);
    const size_t length = CloseRecord(back);
    // Emitted by a stream while this thread writes a record: written after that record, by the
    // Emit that writes it.
    if (t_writing != nullptr) {
        if (!t_writing->writing_later) t_writing->later.emplace_back(buffer_.start, length);
        return;
    }
    // The record and its newline in one write, under the lock of the output alone: records of
    // other threads are built meanwhile and never land inside this one.
    OutputState& state = Output();
    const std::lock_guard<std::mutex> hold(state.lock);
    WritingRecords writing;
    const WritingOnThisThread mark(writing);
    const FastBuffer record = buffer_;
    const bool lent = LendStorage(back);
    const std::exception_ptr failure = WriteWithLater(state, record.start, length, writing);
    if (lent && !TakeBackStorage(record)) back.Dismiss();
    if (failure) std::rethrow_exception(failure);
}

// The trailing comma of the last field becomes the closing brace, then the newline follows. A
// record without fields of its own may end on the text kept for the next record, so `back` puts
// the byte back afterwards; it is held as an offset: the newline's claim may move the storage.
// The length of the record, its newline included.
size_t Logger::CloseRecord(KeptTextOnExit& back) {
    const auto length = static_cast<size_t>(buffer_.pos - buffer_.start);
    if (length > 1 && buffer_.start[length - 1] == ',') {
        buffer_.start[length - 1] = '}';
        back.PutCommaBackAt(length - 1);
        WriteRaw(buffer_, "\n", 1);
    } else {
        WriteRaw(buffer_, "}\n", 2);
    }
    return static_cast<size_t>(buffer_.pos - buffer_.start);
}

// While the stream reads the record, the logger holds its kept text in storage it does not own
// (Claim moves it to storage of its own at the first claim): a stream that logs on this very
// logger builds its record there and leaves the one being written whole. Every record of the
// public steps has fields of its own, so its kept text ends before the closing brace; a record
// that closed inside the kept text is not lent. Whether the storage was lent.
bool Logger::LendStorage(const KeptTextOnExit& back) {
    if (back.ChangedKeptText(base_length_)) return false;
    buffer_.capacity = 0;
    buffer_.pos = buffer_.start + base_length_;
    buffer_.claimed = base_length_;
    return true;
}

// After the write, the lent storage is the logger's again; unless the stream logged on this
// logger, which then went on in storage of its own and keeps what it holds there, and the
// record's storage is freed. Whether the logger holds the record's storage again.
bool Logger::TakeBackStorage(const FastBuffer& record) {
    if (buffer_.start == record.start) {
        buffer_ = record;
        return true;
    }
    std::free(record.start);
    return false;
}

// Back to the kept text, with the comma at `comma` (kNoComma for none) put back, and large
// storage given back once records have become small.
void Logger::ReturnToKeptText(size_t comma) {
    if (comma != kNoComma) buffer_.start[comma] = ',';
    const auto used = static_cast<size_t>(buffer_.pos - buffer_.start);
    buffer_.pos = buffer_.start + base_length_;
    buffer_.claimed = base_length_;
    if (retention_.GiveBack(used, buffer_.capacity)) GiveBackStorage();
}

// Storage for the kept text with room to spare, so that a long-lived logger whose records have
// become small does not hold on to what its largest ones needed.
void Logger::GiveBackStorage() {
    const uint64_t capacity = std::max<uint64_t>(512, 2 * base_length_);
    if (capacity >= buffer_.capacity) return;
    char* storage = static_cast<char*>(std::malloc(capacity));
    if (storage == nullptr) return;  // keep the larger storage
    std::memcpy(storage, buffer_.start, base_length_);
    std::free(buffer_.start);
    buffer_.start = storage;
    buffer_.pos = storage + base_length_;
    buffer_.capacity = capacity;
}

}  // namespace quillet
