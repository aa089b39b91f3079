// White space as libpq reads a connection string and the server an options text: the C locale's
// six characters, whatever locale the program has set.
#pragma once

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
