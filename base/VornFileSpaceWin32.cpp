/*
 * Measures disk space on Windows: a file's allocation size comes through its CRT descriptor's
 * handle, and the free space comes from GetDiskFreeSpaceExW on the folder's converted path.
 */
#include "base/VornFileSpace.h"

#include "base/win32/VornPosixWin32.h"

#include <io.h>

int64_t vornAllocatedBytes(int fd) {
    FILE_STANDARD_INFO info{};
    // A descriptor that does not map to a handle gives INVALID_HANDLE_VALUE and so reports 0.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info))
        return 0;
    // AllocationSize is the space reserved on disk, which can be larger than the file's length.
    return info.AllocationSize.QuadPart;
}

bool vornAvailableBytes(const std::filesystem::path& folder, int64_t& available) {
    ULARGE_INTEGER free{};
    // Only the first result is asked for, which is the free space available to the calling user
    // and so respects disk quotas.
    if (!GetDiskFreeSpaceExW(vornWin32Path(folder.wstring()).c_str(), &free, nullptr, nullptr))
        return false;
    available = static_cast<int64_t>(free.QuadPart);
    return true;
}
