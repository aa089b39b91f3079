#include "database/readers.h"

#include <cctype>
#include <cstring>
#include <limits>

#include "kelplib/time.h"

int64_t PgTimestampToEpochNano(const char* text) {
    const size_t length = std::strlen(text);
    const size_t year_digits = std::strspn(text, "0123456789");
    // Years from 10000 on are beyond 2262, the last year of the nanosecond count.
    if (detail::IsPgInfinity(text) || detail::EndsWithEraBC(text, length) ||
        (year_digits > 4 && text[year_digits] == '-')) {
        throw UnreadableValue("time stamp", text, length);
    }
    kelplib::LocalDateTime t;
    int consumed = -1;
    int fields = 0;
    // The usual "YYYY-MM-DD HH:MM:SS" by hand; anything else as the scanf pattern reads it.
    if (detail::HasShape(text, "dddd-dd-dd dd:dd:dd")) {
        t.year = detail::Digits(text, 4);
        t.month = detail::Digits(text + 5, 2);
        t.day = detail::Digits(text + 8, 2);
        t.hour = detail::Digits(text + 11, 2);
        t.minute = detail::Digits(text + 14, 2);
        t.second = detail::Digits(text + 17, 2);
        fields = 6;
        consumed = 19;
    }
    if (fields != 6) {
        fields = std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                             &t.second, &consumed);
    }
    int64_t micros = 0;
    if (fields == 6 && consumed >= 0 && text[consumed] == '.') {
        // PostgreSQL drops trailing zeros of the fraction: pad it back to six digits.
        const char* digits = text + consumed + 1;
        int count = 0;
        for (; count < 6 && std::isdigit(static_cast<unsigned char>(digits[count])); ++count) {
            micros = micros * 10 + (digits[count] - '0');
        }
        for (int i = count; i < 6; ++i) micros *= 10;
    }
    t.nanosecond = micros * 1000;
    t.year -= 1900;
    t.month -= 1;
    const int64_t instant = kelplib::LocalDateTimeToEpochNano(t);
    if (fields == 6) {
        // The conversion clamps to the count's range. The smallest count is written as the
        // microsecond before it, which reads back as that count; anything further out is beyond.
        constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
        constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
        kelplib::LocalDateTime later = t;
        later.nanosecond += 1000;
        if (instant == kMax || (instant == kMin && kelplib::LocalDateTimeToEpochNano(later) == kMin)) {
            throw UnreadableValue("time stamp", text, length);
        }
    }
    return instant;
}
