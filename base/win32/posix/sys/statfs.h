#pragma once

// The file system type of a descriptor, for the Windows build only: there is no tmpfs, so no work file
// lives in memory.

struct statfs {
    long f_type = 0;
};

inline int fstatfs(int, struct statfs* info) {
    info->f_type = 0;
    return 0;
}
