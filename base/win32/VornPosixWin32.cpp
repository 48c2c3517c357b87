/*
 * Implements the POSIX calls the shared code makes with Win32 and Winsock calls. Every call that
 * fails returns -1 and puts an errno number into errno, translated from GetLastError or
 * WSAGetLastError through the two mapping functions. Paths arrive as UTF-8 and go through
 * vornWin32Path before any wide Win32 call. link and copy_file_range always refuse.
 */
#include "base/win32/VornPosixWin32.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string>
#include <sys/file.h>
#include <utility>

namespace {

struct WsaErrno {
    int wsa;
    int error;
};

// Winsock's numbers as the runtime's: the in-progress ones become the codes the shared code already
// treats as "not yet", the others the runtime's names for the same failures.
const WsaErrno WSA_ERRNO[] = {
    {WSAEINTR, EINTR},
    {WSAEBADF, EBADF},
    {WSAEACCES, EACCES},
    {WSAEFAULT, EFAULT},
    {WSAEINVAL, EINVAL},
    {WSAEMFILE, EMFILE},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEINPROGRESS, EINPROGRESS},
    {WSAEALREADY, EALREADY},
    {WSAENOTSOCK, ENOTSOCK},
    {WSAEDESTADDRREQ, EDESTADDRREQ},
    {WSAEMSGSIZE, EMSGSIZE},
    {WSAEPROTOTYPE, EPROTOTYPE},
    {WSAENOPROTOOPT, ENOPROTOOPT},
    {WSAEPROTONOSUPPORT, EPROTONOSUPPORT},
    {WSAEOPNOTSUPP, EOPNOTSUPP},
    {WSAEAFNOSUPPORT, EAFNOSUPPORT},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENETDOWN, ENETDOWN},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAENETRESET, ENETRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAECONNRESET, ECONNRESET},
    {WSAENOBUFS, ENOBUFS},
    {WSAEISCONN, EISCONN},
    {WSAENOTCONN, ENOTCONN},
    {WSAESHUTDOWN, EPIPE},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAELOOP, ELOOP},
    {WSAENAMETOOLONG, ENAMETOOLONG},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAEHOSTDOWN, EHOSTUNREACH},
};

} // namespace

// Several Win32 codes collapse onto one errno: sharing and lock violations read as EACCES. Any
// code not listed becomes EIO.
int vornErrnoFromWin32(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    default:
        return EIO;
    }
}

namespace {

// Must run right after the failing Win32 call, before any other call can replace the thread's last
// error.
void setErrnoFromWin32() {
    errno = vornErrnoFromWin32(GetLastError());
}

} // namespace

std::wstring vornWin32Path(const char* path) {
    // The first call, with no buffer, only measures. Because the length is -1 the count includes
    // the terminator. Invalid UTF-8 makes it return 0, which gives the empty path.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), length);
    // Drops the counted terminator: "a/b" measures 4 and keeps 3.
    wide.resize(static_cast<size_t>(length - 1));
    return vornWin32Path(std::move(wide));
}

std::wstring vornWin32Path(std::wstring wide) {
    for (wchar_t& c : wide) {
        if (c == L'/')
            c = L'\\';
    }
    // Only drive-letter paths such as "C:\x" get the prefix. UNC and relative paths pass
    // unchanged. With MAX_PATH at 260 the prefix starts at 248 characters, after the slashes have
    // already been turned.
    const bool absolute = wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\';
    if (absolute && wide.size() >= MAX_PATH - 12)
        wide = L"\\\\?\\" + wide;
    return wide;
}

namespace {

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

// Files the runtime opens without saying are binary too (the engine's log and tables, the tests' files).
[[maybe_unused]] const int g_binaryFiles = [] {
    // Runs during static initialisation, before main, so the runtime's default mode is binary for
    // every later open that names no mode.
    _fmode = _O_BINARY;
    return 0;
}();

// Linear search of the table. Both WSAEHOSTDOWN and WSAEHOSTUNREACH map to EHOSTUNREACH. A code
// missing from the table reaches errno as the raw Winsock number.
int vornErrnoFromWsa(int wsaError) {
    for (const WsaErrno& row : WSA_ERRNO) {
        if (row.wsa == wsaError)
            return row.error;
    }
    return wsaError;
}

void vornSetErrnoFromWsa() {
    errno = vornErrnoFromWsa(WSAGetLastError());
}

namespace {

// One read or write of at most 1 GiB at an offset of the descriptor's file.
template <class Transfer> ssize_t positioned(int fd, size_t count, int64_t offset, Transfer transfer) {
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || offset < 0) {
        errno = handle == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
        return -1;
    }
    OVERLAPPED at{};
    // The 64-bit offset is split across the two halves of OVERLAPPED: 0x100000010 gives Offset
    // 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD done = 0;
    // Caps one transfer at 1 GiB so the count fits a DWORD. A 3 GiB request moves at most 1 GiB,
    // and the caller sees a short count.
    const DWORD wanted = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!transfer(handle, wanted, &done, &at)) {
        // Reading at or past the end is no error: nothing is there.
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        setErrnoFromWin32();
        return -1;
    }
    return static_cast<ssize_t>(done);
}

} // namespace

ssize_t pread(int fd, void* buffer, size_t count, int64_t offset) {
    return positioned(fd, count, offset, [buffer](HANDLE handle, DWORD wanted, DWORD* done, OVERLAPPED* at) {
        return ReadFile(handle, buffer, wanted, done, at);
    });
}

ssize_t pwrite(int fd, const void* buffer, size_t count, int64_t offset) {
    return positioned(fd, count, offset, [buffer](HANDLE handle, DWORD wanted, DWORD* done, OVERLAPPED* at) {
        return WriteFile(handle, buffer, wanted, done, at);
    });
}

int fsync(int fd) {
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    if (!FlushFileBuffers(handle)) {
        setErrnoFromWin32();
        return -1;
    }
    return 0;
}

// No data-only flush exists, so this is the same full flush.
int fdatasync(int fd) {
    return fsync(fd);
}

// Only mode 0 from offset 0 is served. Any other mode or offset, and a negative length, fails with
// EOPNOTSUPP.
int fallocate(int fd, int mode, int64_t offset, int64_t length) {
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE || mode != 0 || offset != 0 || length < 0) {
        errno = handle == INVALID_HANDLE_VALUE ? EBADF : EOPNOTSUPP;
        return -1;
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = length;
    if (!SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
        setErrnoFromWin32();
        return -1;
    }
    return 0;
}

int flock(int fd, int operation) {
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // A zeroed OVERLAPPED starts the range at byte 0. MAXDWORD for both length halves stretches it
    // over every possible byte, so locks cover the whole file.
    OVERLAPPED whole{};
    BOOL done;
    // LOCK_UN is checked first, so it wins over any other bit. Without LOCK_EX the lock is shared.
    if (operation & LOCK_UN) {
        done = UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
    } else {
        DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (operation & LOCK_NB)
            flags |= LOCKFILE_FAIL_IMMEDIATELY;
        done = LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole);
    }
    if (!done) {
        // A non-blocking attempt on a held lock fails with ERROR_LOCK_VIOLATION, which is reported
        // as EWOULDBLOCK, the way flock reports it.
        errno = GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : vornErrnoFromWin32(GetLastError());
        return -1;
    }
    return 0;
}

// The folder descriptors are ignored, so both paths resolve against the current folder.
// COPY_ALLOWED lets a move cross volumes, and WRITE_THROUGH returns only once the move is
// finished.
int renameat2(int, const char* from, int, const char* to, unsigned flags) {
    DWORD how = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    if (!(flags & RENAME_NOREPLACE))
        how |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(vornWin32Path(from).c_str(), vornWin32Path(to).c_str(), how)) {
        setErrnoFromWin32();
        return -1;
    }
    return 0;
}

// Always fails with EPERM. copy_file_range below always fails with ENOSYS.
int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

ssize_t copy_file_range(int, loff_t*, int, loff_t*, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}

// The runtime's rename refuses an existing target; POSIX's, which the shared code relies on for its
// atomic replacements, replaces it. The linker sends every rename here (--wrap=rename).
extern "C" int __wrap_rename(const char* from, const char* to) {
    // Flags 0 add MOVEFILE_REPLACE_EXISTING, so an existing target is replaced.
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0);
}
