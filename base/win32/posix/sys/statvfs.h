#pragma once

// Free space of a folder's volume (GetDiskFreeSpaceExW), for the Windows build only.

#include <cstdint>

struct statvfs {
    uint64_t f_bsize = 0;
    uint64_t f_frsize = 0;
    uint64_t f_blocks = 0;
    uint64_t f_bfree = 0;
    uint64_t f_bavail = 0;
};

// Counts in units of 1 byte: f_bavail is what the caller may use, f_bfree what the volume has free.
int statvfs(const char* path, struct statvfs* info);
int statvfs(const wchar_t* path, struct statvfs* info);
