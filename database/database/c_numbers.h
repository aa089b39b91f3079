// Numbers read from text as the C locale reads them, whatever locale the host program has set:
// under a decimal comma (setlocale(LC_ALL, "de_DE.UTF-8")) the C library's strtod and atof stop
// at the point, and a stored number would change its value.
#pragma once

// strtod of the C locale: the value of the number at the start of text, end (when given) set
// after it.
double StrtodC(const char* text, char** end = nullptr);
