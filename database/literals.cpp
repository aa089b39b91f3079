#include "database/literals.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "database/handles.h"
#include "kelplib/time.h"

namespace {

const char kPgZeroDate[] = "DATE '1970-01-01'";

// "%f" of the value, however long.
std::string FormatFixed(double value) {
    const int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

// "%f" keeps six decimals, which loses small and finely divided values (0.0000001 would be
// stored as 0). Where the six-decimal text does not read back as the same double, the shortest
// text that does is written instead.
std::string DoubleText(double value) {
    std::string fixed = FormatFixed(value);
    if (std::isnan(value) || std::strtod(fixed.c_str(), nullptr) == value) return fixed;
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

}  // namespace

std::string PgDoubleLiteral(double value, PGconn*) {
    if (std::isnan(value)) return "'nan'";
    return DoubleText(value);
}

std::string SqliteDoubleLiteral(double value) {
    if (std::isnan(value)) return "'" + FormatFixed(value) + "'";
    return DoubleText(value);
}

std::string PgDateLiteral(int32_t value, PGconn*) {
    if (value == 0) return kPgZeroDate;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "DATE '%04d-%02d-%02d'", value / 10000, (value / 100) % 100, value % 100);
    return buffer;
}

std::string PgTimestampLiteral(int64_t value, PGconn*) {
    const kelplib::LocalDateTime t = kelplib::EpochNanoToLocalDateTime(value, 8);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d.%06d+08:00'", t.year + 1900,
                  t.month + 1, t.day, t.hour, t.minute, t.second, static_cast<int>(t.nanosecond / 1000));
    return buffer;
}

const std::string& RequireNoNul(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw LiteralError("text contains a NUL byte");
    return text;
}

std::string PgEscapeLiteral(PGconn* conn, const std::string& text) {
    PgMem escaped(PQescapeLiteral(conn, text.data(), text.size()));
    if (!escaped) {
        std::string message = conn ? PQerrorMessage(conn) : "no connection";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw LiteralError(message.empty() ? "text cannot be escaped" : message);
    }
    return escaped.get();
}

std::string QuoteSqlString(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (const char c : text) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}
