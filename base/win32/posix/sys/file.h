#pragma once

// flock over LockFileEx, for the Windows build only. The lock covers the whole file, belongs to the
// descriptor and ends when it is closed or the process ends.

#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

int flock(int fd, int operation);
