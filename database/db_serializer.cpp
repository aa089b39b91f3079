#include "database/db_serializer.h"

#include "database/c_numbers.h"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

// This thread's writer. Its destructor marks the thread's writer gone, so that a list written
// later in the thread's exit (by another thread-local's destructor) makes a writer of its own
// instead of using a destroyed one.
namespace {
thread_local bool t_writer_gone = false;
}  // namespace

struct LocalJsonWriter {
    DbJsonWriter writer{DbJsonWriter::Private{}};
    ~LocalJsonWriter() { t_writer_gone = true; }
};

namespace {

LocalJsonWriter* ThreadWriter() {
    if (t_writer_gone) return nullptr;
    thread_local LocalJsonWriter local;
    return &local;
}

}  // namespace

DbJsonWriter* DbJsonWriter::AcquireLocal() {
    LocalJsonWriter* local = ThreadWriter();
    if (local == nullptr || local->writer.busy_) return nullptr;
    local->writer.busy_ = true;
    return &local->writer;
}

void DbJsonWriter::ReleaseLocal() {
    busy_ = false;
    // The writer reserves six bytes for each byte of a string before it escapes it, so a list
    // may have needed up to six times the text it left.
    const size_t needed = 6 * buffer_.GetSize() + 2;
    if (retention_.GiveBack(needed, buffer_.stack_.GetCapacity())) {
        buffer_.Clear();
        buffer_.ShrinkToFit();
    }
}

size_t DbJsonWriter::RetainedCapacity() {
    LocalJsonWriter* local = ThreadWriter();
    return local != nullptr ? local->writer.buffer_.stack_.GetCapacity() : 0;
}

void DbJsonWriter::RequireWritableLength(size_t length) {
    if (length > kMaxTextBytes) {
        throw std::length_error("text of " + std::to_string(length) + " bytes is too long for a JSON list");
    }
}

namespace {

// The element's value as T; the caller has checked its type.
template <class T>
const T& Held(const std::any& element) {
    return *std::any_cast<T>(&element);
}

}  // namespace

void DbJsonWriter::Any(const std::any& element) {
    // The type is asked once: each failed any_cast would compare type names again. The chain is
    // gone through first comparing the type_info objects by address, which is how a type matches
    // within one program, and only when none matched by name, since a mismatch by name costs a
    // comparison of the names for each type tried.
    const std::type_info& type = element.type();
    const auto write = [&](auto same) {
        if (same(typeid(int))) {
            writer_.Int(Held<int>(element));
        } else if (same(typeid(double))) {
            const double value = Held<double>(element);
            if (double_check_ != nullptr) double_check_(value);
            writer_.Double(value);
        } else if (same(typeid(std::string))) {
            const auto& str = Held<std::string>(element);
            String(str.data(), str.size());
        } else if (same(typeid(const char*))) {
            const char* text = Held<const char*>(element);
            if (text != nullptr) {
                String(text, std::strlen(text));
            } else {
                writer_.Null();
            }
        } else if (same(typeid(bool))) {
            writer_.Bool(Held<bool>(element));
        } else if (same(typeid(int64_t))) {
            writer_.Int64(Held<int64_t>(element));
        } else if (same(typeid(uint64_t))) {
            writer_.Uint64(Held<uint64_t>(element));
        } else if (same(typeid(long long))) {
            // Whichever of long and long long int64_t is, the other holds a 64-bit number too.
            writer_.Int64(static_cast<int64_t>(Held<long long>(element)));
        } else if (same(typeid(unsigned long long))) {
            writer_.Uint64(static_cast<uint64_t>(Held<unsigned long long>(element)));
        } else if (same(typeid(long))) {
            writer_.Int64(static_cast<int64_t>(Held<long>(element)));
        } else if (same(typeid(unsigned long))) {
            writer_.Uint64(static_cast<uint64_t>(Held<unsigned long>(element)));
        } else {
            return false;
        }
        return true;
    };
    if (write([&](const std::type_info& t) { return &type == &t; })) return;
    if (write([&](const std::type_info& t) { return type == t; })) return;
    // std::nullptr_t, an empty element (typeid(void)) and every other type.
    writer_.Null();
}

namespace {

// The length of a JSON string's text up to its first NUL (a \u0000 escape), as a C text ends.
size_t TextLength(const rapidjson::Value& value) {
    const char* text = value.GetString();
    const size_t length = value.GetStringLength();
    const void* nul = std::memchr(text, '\0', length);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
}

}  // namespace

bool DbSerializer::StringValue(std::string& text, rapidjson::Value& value) {
    if (value.IsNull()) {
        return true;
    }
    if (!value.IsString()) {
        throw std::invalid_argument("type dismatch, expected: string");
    }
    text.assign(value.GetString(), TextLength(value));  // up to the first NUL
    return false;
}

bool DbSerializer::AnyValue(std::any& element, rapidjson::Value& value) {
    // The order of the tests decides the type read back: a number that fits 32 bits is an
    // int whatever was written.
    if (value.IsNull()) {
        return true;
    }
    if (value.IsInt()) {
        element.emplace<int>(value.GetInt());
    } else if (value.IsDouble()) {
        element.emplace<double>(value.GetDouble());
    } else if (value.IsString()) {
        element.emplace<std::string>(value.GetString(), TextLength(value));  // up to the first NUL
    } else if (value.IsBool()) {
        element.emplace<bool>(value.GetBool());
    } else if (value.IsInt64()) {
        element.emplace<int64_t>(value.GetInt64());
    } else if (value.IsUint64()) {
        element.emplace<uint64_t>(value.GetUint64());
    } else {
        throw std::invalid_argument("type dismatch, expected: string/number/boolean");
    }
    return false;
}

namespace db_json {

namespace {

thread_local bool t_read_gone = false;

// The iterative reader's stack takes two 32-bit words for each level of nesting, and each level
// takes at least one byte of text: a text of n bytes cannot use more than this.
size_t StackBound(size_t length) { return 8 * length + 256; }

}  // namespace

// This thread's read pool and reader. The pool is made for each conversion over one block: the
// 16 KiB inline, which the usual lists fit, or room on the heap as large as a recent conversion
// needed, so that repeated large lists do not take fresh memory each time.
struct ReadScope::Local {
    char first_chunk[16 * 1024];
    std::unique_ptr<char[]> room;
    size_t room_size = 0;
    std::optional<rapidjson::MemoryPoolAllocator<>> pool;
    StackBytes stack_bytes;
    std::optional<JsonReader> reader{std::in_place, &stack_bytes};
    KeptStack document_stack;
    quillet::Retention pool_retention, stack_retention, document_stack_retention;
    bool busy = false;
    ~Local() { t_read_gone = true; }

    char* block() { return room != nullptr ? room.get() : first_chunk; }
    size_t block_size() const { return room != nullptr ? room_size : sizeof first_chunk; }
};

ReadScope::Local* ReadScope::ThreadLocal() {
    if (t_read_gone) return nullptr;
    thread_local Local local;
    return &local;
}

ReadScope::ReadScope(size_t length) : local_(ThreadLocal()), length_(length) {
    if (local_ != nullptr && !local_->busy) {
        local_->busy = true;
        pool_ = &local_->pool.emplace(local_->block(), local_->block_size());
        reader_ = &*local_->reader;
        document_stack_ = &local_->document_stack;
        stack_growths_ = local_->stack_bytes.growths();
    } else {
        local_ = nullptr;
        pool_ = &own_pool_.emplace();
        reader_ = &own_reader_.emplace(&own_stack_bytes_);
    }
}

void ReadScope::Finish() {
    if (local_ == nullptr) return;
    Local& local = *local_;
    const size_t used = local.pool->Size();
    const size_t needed = local.pool->Capacity();
    // Gives back the chunks the pool added beyond its block.
    local.pool.reset();
    if (needed > local.block_size()) {
        // The next conversion of this size fits the block (with the pool's header) at once. Where
        // the memory cannot be had, the next one grows its pool in chunks as this one did.
        const size_t room_size = needed + 64;
        if (char* room = new (std::nothrow) char[room_size]) {
            local.room.reset(room);
            local.room_size = room_size;
            local.pool_retention = quillet::Retention();
        }
    } else if (local.room != nullptr && local.pool_retention.GiveBack(used, local.room_size)) {
        local.room.reset();
        local.room_size = 0;
    }
}

ReadScope::~ReadScope() {
    if (local_ == nullptr) return;
    Local& local = *local_;
    // A conversion that ended in an exception keeps the block as it was.
    local.pool.reset();
    // The reader's stack by its own size: what this text used is all of it when the stack grew
    // for it, and at most what its length allows otherwise.
    const size_t held = local.stack_bytes.held();
    const bool grew = local.stack_bytes.growths() != stack_growths_;
    if (local.stack_retention.GiveBack(grew ? held : std::min(held, StackBound(length_)), held)) {
        local.reader.reset();
        local.stack_bytes = StackBytes();
        // Takes no memory: the reader allocates its stack at its first parse.
        local.reader.emplace(&local.stack_bytes);
    }
    // The document's value stack by what this text asked of it.
    if (local.document_stack_retention.GiveBack(local.document_stack.TakeAsked(), local.document_stack.capacity())) {
        local.document_stack.Reset();
    }
    local.busy = false;
}

size_t ReadScope::RetainedCapacity() {
    Local* local = ThreadLocal();
    return local != nullptr ? local->block_size() : 0;
}

size_t ReadScope::RetainedDocumentStackCapacity() {
    Local* local = ThreadLocal();
    return local != nullptr ? local->document_stack.capacity() : 0;
}

size_t ReadScope::RetainedStackCapacity() {
    Local* local = ThreadLocal();
    return local != nullptr ? local->stack_bytes.held() : 0;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The shape of a JSON number: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?. Sets `integral`
// when it has neither a fraction nor an exponent.
bool IsJsonNumber(const char* t, size_t n, bool& integral) {
    size_t i = 0;
    if (i < n && t[i] == '-') ++i;
    if (i < n && t[i] == '0') {
        ++i;
    } else if (i < n && t[i] >= '1' && t[i] <= '9') {
        while (i < n && IsDigit(t[i])) ++i;
    } else {
        return false;
    }
    integral = true;
    if (i < n && t[i] == '.') {
        integral = false;
        if (++i == n || !IsDigit(t[i])) return false;
        while (i < n && IsDigit(t[i])) ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        integral = false;
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (i == n || !IsDigit(t[i])) return false;
        while (i < n && IsDigit(t[i])) ++i;
    }
    return i == n;
}

// The double a number text stands for: exact where it is in range, and as strtod gives it
// (an infinity or a zero with the number's sign) where it is not.
double NumberToDouble(const char* t, size_t n) {
    double value = 0;
    const auto result = std::from_chars(t, t + n, value);
    if (result.ec == std::errc() && result.ptr == t + n) return value;
    const std::string text(t, n);
    return StrtodC(text.c_str());
}

// The magnitude of a run of decimal digits; false when it does not fit 64 bits.
bool DigitsToUint64(const char* t, size_t n, uint64_t& value) {
    const auto result = std::from_chars(t, t + n, value);
    return result.ec == std::errc() && result.ptr == t + n;
}

// Hands one number to the document as RapidJSON's own reader would type it: a whole number as
// the narrowest of int, unsigned, int64 and uint64 that holds it, with "-0" as int 0; anything
// else, and a whole number beyond 64 bits, as a double. NaN and the infinities come as words.
// The reader has checked the text's shape.
bool PushNumber(StoredDocument& document, const char* t, size_t n) {
    const bool minus = t[0] == '-';
    const char* p = t + (minus ? 1 : 0);
    const char* const end = t + n;
    if (*p == 'N') return document.Double(std::numeric_limits<double>::quiet_NaN());
    if (*p == 'I') {
        const double inf = std::numeric_limits<double>::infinity();
        return document.Double(minus ? -inf : inf);
    }
    const char* const digits = p;
    uint64_t magnitude = 0;
    for (; p != end && IsDigit(*p); ++p) magnitude = magnitude * 10 + static_cast<unsigned>(*p - '0');
    // Up to 19 digits cannot have overflowed; a longer number is checked again.
    const bool whole = p == end && (p - digits < 20 || DigitsToUint64(digits, static_cast<size_t>(p - digits), magnitude));
    if (whole) {
        if (!minus) {
            if (magnitude <= std::numeric_limits<uint32_t>::max()) return document.Uint(static_cast<unsigned>(magnitude));
            return document.Uint64(magnitude);
        }
        if (magnitude <= uint64_t{1} << 31) return document.Int(static_cast<int>(-static_cast<int64_t>(magnitude)));
        if (magnitude <= uint64_t{1} << 63) return document.Int64(static_cast<int64_t>(0 - magnitude));
    }
    return document.Double(NumberToDouble(t, n));
}

// Forwards every parse event to the document, but converts numbers itself.
class NumberReadingHandler {
public:
    explicit NumberReadingHandler(StoredDocument& document) : document_(document) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned i) { return document_.Uint(i); }
    bool Int64(int64_t i) { return document_.Int64(i); }
    bool Uint64(uint64_t i) { return document_.Uint64(i); }
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return PushNumber(document_, text, length); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return document_.String(text, length, copy);
    }
    bool StartObject() { return document_.StartObject(); }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return document_.Key(text, length, copy); }
    bool EndObject(rapidjson::SizeType count) { return document_.EndObject(count); }
    bool StartArray() { return document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) { return document_.EndArray(count); }

private:
    StoredDocument& document_;
};

// Skips a UTF-8 byte-order mark as RapidJSON's encoded input stream does: each of its three
// bytes where it comes next.
void SkipByteOrderMark(const char*& text, size_t& length) {
    for (const unsigned char mark : {0xEFu, 0xBBu, 0xBFu}) {
        if (length > 0 && static_cast<unsigned char>(*text) == mark) {
            ++text;
            --length;
        }
    }
}

// Parses a copy of text, NUL-terminated on the document's pool, in place.
rapidjson::ParseErrorCode Parse(StoredDocument& document, JsonReader& reader, const char* text, size_t length) {
    auto* copy = static_cast<char*>(document.GetAllocator().Malloc(length + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    rapidjson::InsituStringStream input(copy);
    NumberReadingHandler handler(document);
    rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
    auto generate = [&](StoredDocument&) {
        constexpr unsigned kFlags =
            DbSerializer::kParseFlags | rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
        code = reader.Parse<kFlags>(input, handler).Code();
        return code == rapidjson::kParseErrorNone;
    };
    document.Populate(generate);
    return code;
}

// text with every number that is not a whole number within 64 bits written again as the
// shortest text of the double it stands for (Infinity for an overflow). RapidJSON's reader
// refuses a number whose exponent or integer part passes the range of doubles before it hands
// the text over; the rewritten numbers are all within its limits. Strings are copied as they
// are, and so is anything that is not a number.
std::string WithNumbersInRange(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        const char c = text[i];
        if (c == '"') {
            const size_t start = i++;
            while (i < length && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, length);
            out.append(text + start, i - start);
            continue;
        }
        if (c != '-' && !IsDigit(c)) {
            out += c;
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < length && (IsDigit(text[i]) || std::strchr("+-.eE", text[i]) != nullptr)) ++i;
        bool integral = false;
        uint64_t magnitude = 0;
        const char* digits = text + start + (c == '-' ? 1 : 0);
        const size_t count = i - start - (c == '-' ? 1 : 0);
        if (!IsJsonNumber(text + start, i - start, integral) ||
            (integral && DigitsToUint64(digits, count, magnitude))) {
            out.append(text + start, i - start);
            continue;
        }
        const double value = NumberToDouble(text + start, i - start);
        if (std::isinf(value)) {
            out += value < 0 ? "-Infinity" : "Infinity";
            continue;
        }
        char shortest[32];
        out.append(shortest, std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr);
    }
    return out;
}

}  // namespace

void ParseStored(StoredDocument& document, JsonReader& reader, const char* text, size_t length) {
    SkipByteOrderMark(text, length);
    if (Parse(document, reader, text, length) != rapidjson::kParseErrorNumberTooBig) return;
    const std::string rewritten = WithNumbersInRange(text, length);
    Parse(document, reader, rewritten.data(), rewritten.size());
}

}  // namespace db_json
