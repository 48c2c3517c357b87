/*
 * Opens a file on POSIX systems with O_CLOEXEC always added, and retries the open while it is
 * interrupted by a signal.
 */
#include "base/VornFileOpen.h"

#include <cerrno>
#include <fcntl.h>

int vornOpenFile(const std::string& path, int flags, int mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
