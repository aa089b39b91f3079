#include "quillet/logger.h"

#include <charconv>
#include <iostream>
#include <ostream>

namespace quillet {
namespace {

struct OutputState {
    bool chosen = false;
    std::ostream* out = nullptr;
};

OutputState& Output() {
    static OutputState state;
    return state;
}

size_t EscapedLength(const char* text, size_t length) {
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t':
                n += 2;
                break;
            default:
                n += c < 0x20 ? 6 : 1;
        }
    }
    return n;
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
    Claim(b, EscapedLength(text, length) + 2);
    char* p = b.pos;
    *p++ = '"';
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': *p++ = '\\'; *p++ = '"'; break;
            case '\\': *p++ = '\\'; *p++ = '\\'; break;
            case '\b': *p++ = '\\'; *p++ = 'b'; break;
            case '\f': *p++ = '\\'; *p++ = 'f'; break;
            case '\n': *p++ = '\\'; *p++ = 'n'; break;
            case '\r': *p++ = '\\'; *p++ = 'r'; break;
            case '\t': *p++ = '\\'; *p++ = 't'; break;
            default:
                if (c < 0x20) {
                    *p++ = '\\'; *p++ = 'u'; *p++ = '0'; *p++ = '0';
                    *p++ = kHex[c >> 4];
                    *p++ = kHex[c & 0xf];
                } else {
                    *p++ = static_cast<char>(c);
                }
        }
    }
    *p++ = '"';
    b.pos = p;
}

void SetOutput(std::ostream* out) {
    Output().chosen = true;
    Output().out = out;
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

// Given the first character of a NUL-terminated text (SQLite's error messages): the whole text.
template <>
void Logger::Append<char>(const char& value) {
    StringFmt(buffer_, &value, std::strlen(&value), false);
}

void Logger::Emit(LogLevel) {
    // Close the record: the trailing comma of the last field becomes the closing brace. A record
    // without fields of its own may end on the text kept for the next record, so the byte is
    // put back afterwards.
    char* last = buffer_.pos - 1;
    const bool had_comma = buffer_.pos > buffer_.start + 1 && *last == ',';
    if (had_comma) {
        *last = '}';
    } else {
        WriteRaw(buffer_, "}", 1);
    }
    const OutputState& state = Output();
    std::ostream* out = state.chosen ? state.out : &std::cerr;
    if (out != nullptr) {
        out->write(buffer_.start, buffer_.pos - buffer_.start);
        out->put('\n');
        out->flush();
    }
    if (had_comma) *last = ',';
    buffer_.pos = buffer_.start + base_length_;
    buffer_.claimed = base_length_;
}

}  // namespace quillet
