#include "database/literals.h"

#include <any>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "database/pg_handles.h"
#include "kelplib/time.h"

namespace {

// The date 0 is no calendar date: split as YYYYMMDD it would give DATE '0000-00-00', which the
// server rejects, and the whole statement with it. It is written as this one valid date, the
// first day of the epoch, so that the row is stored; read back it gives 19700101, not 0 (an
// SQLite INTEGER column keeps the 0 itself).
const char kPgZeroDate[] = "DATE '1970-01-01'";

// "%f" of a NaN (its sign and spelling are the C library's).
void AppendNanText(std::string& out, double value) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%f", value);
    out.append(text, static_cast<size_t>(length));
}

// The value with six decimals as "%f" writes it. Where that text does not read back as the
// same double (it would store 0.0000001 as 0), the shortest text that does is written instead.
void AppendDoubleText(std::string& out, double value) {
    // The largest double has 309 digits before the point.
    char fixed[320];
    const auto written = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed, 6);
    double back = 0;
    const auto read = std::from_chars(fixed, written.ptr, back);
    if (!std::isfinite(value) || (read.ec == std::errc() && back == value)) {
        out.append(fixed, written.ptr);
        return;
    }
    char shortest[32];
    const auto result = std::to_chars(shortest, shortest + sizeof shortest, value);
    out.append(shortest, result.ptr);
}

// Appends value in decimal with at least `width` digits, zero-padded; value is not negative.
void AppendPadded(std::string& out, int64_t value, int width) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto n = end - digits; n < width; ++n) out += '0';
    out.append(digits, end);
}

}  // namespace

void AppendDecimal(std::string& out, int64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void PgDoubleLiteral(std::string& out, double value, PGconn*) {
    if (std::isnan(value)) {
        out += "'nan'";
        return;
    }
    AppendDoubleText(out, value);
}

void SqliteDoubleLiteral(std::string& out, double value) {
    if (std::isnan(value)) {
        out += '\'';
        AppendNanText(out, value);
        out += '\'';
        return;
    }
    AppendDoubleText(out, value);
}

void PgDateLiteral(std::string& out, int32_t value, PGconn*) {
    if (value == 0) {
        out += kPgZeroDate;
        return;
    }
    const int32_t year = value / 10000, month = (value / 100) % 100, day = value % 100;
    if (year < 0 || month < 0 || day < 0) {
        // "%04d" and "%02d" of negative parts, as they are; the server rejects the text.
        char buffer[64];
        out.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof buffer, "DATE '%04d-%02d-%02d'", year,
                                                             month, day)));
        return;
    }
    out += "DATE '";
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, month, 2);
    out += '-';
    AppendPadded(out, day, 2);
    out += '\'';
}

void PgTimestampLiteral(std::string& out, int64_t value, PGconn*) {
    const kelplib::LocalDateTime t = kelplib::EpochNanoToLocalDateTime(value, kelplib::kLocalUtcOffsetHours);
    const int64_t year = int64_t{t.year} + 1900;
    if (year < 0) {
        char buffer[64];
        out.append(buffer, static_cast<size_t>(std::snprintf(
                               buffer, sizeof buffer, "TIMESTAMP '%04d-%02d-%02d %02d:%02d:%02d.%06d%s'", t.year + 1900,
                               t.month + 1, t.day, t.hour, t.minute, t.second, static_cast<int>(t.nanosecond / 1000),
                               kelplib::kLocalUtcOffsetText)));
        return;
    }
    out += "TIMESTAMP '";
    AppendPadded(out, year, 4);
    out += '-';
    AppendPadded(out, t.month + 1, 2);
    out += '-';
    AppendPadded(out, t.day, 2);
    out += ' ';
    AppendPadded(out, t.hour, 2);
    out += ':';
    AppendPadded(out, t.minute, 2);
    out += ':';
    AppendPadded(out, t.second, 2);
    out += '.';
    AppendPadded(out, t.nanosecond / 1000, 6);
    out += kelplib::kLocalUtcOffsetText;
    out += '\'';
}

std::string_view RequireNoNul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw LiteralError("text contains a NUL byte");
    return text;
}

void PgEscapeLiteral(std::string& out, PGconn* conn, std::string_view text) {
    PgMem escaped(PQescapeLiteral(conn, text.data(), text.size()));
    if (!escaped) {
        std::string message = conn ? PQerrorMessage(conn) : "no connection";
        while (!message.empty() && message.back() == '\n') message.pop_back();
        throw LiteralError(message.empty() ? "text cannot be escaped" : message);
    }
    out += escaped.get();
}

bool IsPlainLiteralText(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text < 0x20 || *text > 0x7e || *text == '\'' || *text == '\\') return false;
    }
    return true;
}

void QuoteSqlString(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '\'';
    AppendDoublingQuote(out, text, '\'');
    out += '\'';
}

void RequireNotNan(double value) {
    if (std::isnan(value)) throw LiteralError("a NaN in a list has no jsonb form");
}

void RequireNoNan(const std::vector<std::any>& list) {
    for (const std::any& element : list) {
        if (element.type() == typeid(double)) RequireNotNan(*std::any_cast<double>(&element));
    }
}

void ThrowForColumn(const char* column, const LiteralError& e) {
    throw LiteralError(std::string("column \"") + column + "\": " + e.what());
}
