#include "base/VornError.h"

#include <cstring>

std::string vornSystemErrorText(int32_t systemCode) {
    char buffer[8192];
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(systemCode, buffer, sizeof buffer);
    return std::string(text ? text : "").substr(0, 8191);
}
