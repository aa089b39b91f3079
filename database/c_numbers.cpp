#include "database/c_numbers.h"

#include <locale.h>
#include <stdlib.h>

double StrtodC(const char* text, char** end) {
    // Made once and never freed: the C locale lives as long as the program.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale != static_cast<locale_t>(nullptr) ? strtod_l(text, end, c_locale) : strtod(text, end);
}
