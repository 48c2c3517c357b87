/*
 * Measures disk space on POSIX systems: the space a file occupies comes from fstat's block count,
 * and the free space comes from statvfs on the folder.
 */
#include "base/VornFileSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

int64_t vornAllocatedBytes(int fd) {
    struct stat st {};
    // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks give 4096
    // bytes.
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : 0;
}

bool vornAvailableBytes(const std::filesystem::path& folder, int64_t& available) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0)
        return false;
    // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize.
    available = static_cast<int64_t>(space.f_bavail) * static_cast<int64_t>(space.f_frsize);
    return true;
}
