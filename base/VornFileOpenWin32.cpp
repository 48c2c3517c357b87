/*
 * Opens a file on Windows by turning open(2) flags into CreateFileW rights and a creation
 * disposition. Every share mode is granted. The handle is then wrapped in a C runtime descriptor.
 * The mode argument is ignored. Failures set errno through vornErrnoFromWin32 and return -1, as
 * the POSIX version does.
 */
#include "base/VornFileOpen.h"

#include "base/win32/VornPosixWin32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>

int vornOpenFile(const std::string& path, int flags, int) {
    const std::wstring native = vornWin32Path(path.c_str());
    if (native.empty()) {
        errno = EINVAL;
        return -1;
    }
    // O_RDONLY is the zero value, so an access part with neither bit set means read-only.
    const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
    // No DELETE right of its own: every other opener would then have to share deletion.
    DWORD rights = 0;
    if (access == O_RDONLY || access == O_RDWR)
        rights |= GENERIC_READ;
    if (access == O_WRONLY || access == O_RDWR)
        rights |= GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // The order matters: O_CREAT with O_EXCL fails if the file exists, O_CREAT with O_TRUNC
    // replaces it, and O_CREAT alone opens or creates it. O_TRUNC alone requires the file to
    // exist, and O_EXCL without O_CREAT is ignored.
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    HANDLE handle =
        CreateFileW(native.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = vornErrnoFromWin32(GetLastError());
        return -1;
    }
    // _O_BINARY stops the runtime from translating line endings. Once wrapped, closing the
    // descriptor closes the handle.
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (access == O_RDONLY ? _O_RDONLY : 0));
    // When wrapping fails, no descriptor owns the handle, so it is closed here.
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}
