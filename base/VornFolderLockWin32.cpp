#include "base/VornFolderLock.h"

#include "base/win32/VornPosixWin32.h"

#include <fcntl.h>
#include <io.h>

// A folder's handle cannot carry a byte-range lock on Windows, so the lock is LockFileEx on a file inside
// it, ".lock", opened to be deleted when its last handle closes: it goes with the process, however that
// ends, and leaves nothing behind.

VornFolderLock::~VornFolderLock() {
    Unlock();
}

bool VornFolderLock::TryLock(const std::filesystem::path& folder) {
    Unlock();
    std::error_code ignored;
    m_created = std::filesystem::create_directories(folder, ignored);
    const std::wstring name = vornWin32Path((folder / ".lock").wstring());
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        CloseHandle(handle);
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return false;
    }
    m_fd = fd;
    return true;
}

void VornFolderLock::Unlock() {
    if (m_fd >= 0) {
        ::_close(m_fd);
        m_fd = -1;
    }
}
