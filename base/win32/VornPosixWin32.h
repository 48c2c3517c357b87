#pragma once

// The POSIX calls the shared code makes, over the Win32 file calls and Winsock, for the Windows build
// only (base/win32/posix/ holds the headers that stand in for the system's). Descriptors are the
// runtime's (_open_osfhandle), sockets are Winsock handles held in an int, and failures set errno to
// the runtime's numbers (WSA errors mapped: WSAEWOULDBLOCK is EWOULDBLOCK, WSAECONNREFUSED is
// ECONNREFUSED), which is what the shared code and the error table expect.

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Winsock's last error as the runtime's errno number (unknown ones stay as they are).
int vornErrnoFromWsa(int wsaError);
// A Win32 error (GetLastError) as the runtime's errno number.
int vornErrnoFromWin32(unsigned long win32Error);
// After a failed Winsock call: errno = the mapped WSAGetLastError().
void vornSetErrnoFromWsa();

// The UTF-8 path as the wide path of the Win32 calls: '/' becomes '\\', and a long absolute path gets
// the \\?\ prefix. Empty when the text is no UTF-8.
std::wstring vornWin32Path(const char* path);
std::wstring vornWin32Path(std::wstring path);

inline unsigned long gettid() {
    return ::GetCurrentThreadId();
}

// Positioned reads and writes through the descriptor's handle. Unlike POSIX they move the file pointer
// too, so one descriptor is used either positioned or sequentially, never both (the shared code does so).
ssize_t pread(int fd, void* buffer, size_t count, int64_t offset);
ssize_t pwrite(int fd, const void* buffer, size_t count, int64_t offset);
// FlushFileBuffers: data and metadata alike (there is no data-only flush).
int fsync(int fd);
int fdatasync(int fd);
// Reserves room for the file's first length bytes without changing its size (mode 0 only).
int fallocate(int fd, int mode, int64_t offset, int64_t length);

// Linux's rename flags and calls the merge uses: renameat2 with RENAME_NOREPLACE is MoveFileExW without
// replacing; there are no hard links the program makes and no in-kernel copy.
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif
using loff_t = int64_t;
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags);
int link(const char* from, const char* to);
ssize_t copy_file_range(int source, loff_t* sourceOffset, int target, loff_t* targetOffset, size_t count,
                        unsigned flags);
