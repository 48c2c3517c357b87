#pragma once

// The runtime's sys/stat.h, with what it lacks (Windows build only): there are no symbolic links the
// program follows, and mkdir takes no mode.

#include_next <sys/stat.h>

#include <direct.h>

#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

inline int lstat(const char* path, struct stat* info) {
    return stat(path, info);
}

inline int mkdir(const char* path, int) {
    return ::_mkdir(path);
}
