#pragma once

// The runtime's time.h, with the C-locale formatting the shared code asks for (Windows build only: the
// runtime's own locale stays "C", so plain strftime already formats in it).

#include_next <time.h>

#include <locale.h>

#ifndef LC_ALL_MASK
using locale_t = _locale_t;
#define LC_ALL_MASK 0

inline locale_t newlocale(int, const char*, locale_t) {
    return nullptr;
}

inline size_t strftime_l(char* text, size_t size, const char* pattern, const struct tm* time, locale_t) {
    return strftime(text, size, pattern, time);
}
#endif
