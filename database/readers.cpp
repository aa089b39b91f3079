#include "database/readers.h"

#include <cctype>

#include "kelplib/time.h"

int64_t PgTimestampToEpochNano(const char* text) {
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
    return kelplib::LocalDateTimeToEpochNano(t);
}
