#include "database/readers.h"

#include <cctype>

int64_t PgTimestampToEpochNano(const char* text) {
    kelplib::LocalDateTime t;
    int consumed = -1;
    const int fields = std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                                   &t.second, &consumed);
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
