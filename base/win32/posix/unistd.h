#pragma once

// The runtime's unistd.h, with the calls it lacks (Windows build only).

#include_next <unistd.h>

#include "base/win32/VornPosixWin32.h"

#include <cstdlib>
#include <fcntl.h>

// A unique file from a template ending in "XXXXXX", created exclusively (flags: O_CLOEXEC and the like).
inline int mkostemp(char* pattern, int flags) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern;
        if (::_mktemp_s(name.data(), name.size() + 1) != 0)
            return -1;
        const int fd = ::_open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | flags,
                               0x0100 | 0x0080 /* read, write */);
        if (fd >= 0 || errno != EEXIST) {
            if (fd >= 0)
                std::copy(name.begin(), name.end(), pattern);
            return fd;
        }
    }
    return -1;
}
