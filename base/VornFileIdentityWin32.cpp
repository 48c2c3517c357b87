/*
 * Reads a file's identity on Windows as the volume serial number plus the 64-bit file index, taken
 * from a handle. For a path, the code opens a handle without access rights just long enough to
 * query it and then closes it. For a descriptor, it borrows the CRT's underlying handle and does
 * not close it.
 */
#include "base/VornFileIdentity.h"

#include "base/win32/VornPosixWin32.h"

#include <io.h>

namespace {

std::optional<VornFileIdentity> identityOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    // This also catches a descriptor that _get_osfhandle could not map, since it returns
    // INVALID_HANDLE_VALUE for that.
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    // The two 32-bit halves are joined into one number: high 1 and low 5 give 4294967301.
    return VornFileIdentity{info.dwVolumeSerialNumber,
                            (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

} // namespace

std::optional<VornFileIdentity> vornFileIdentity(const std::string& path) {
    const std::wstring native = vornWin32Path(path.c_str());
    // An empty result means the UTF-8 path could not be converted.
    if (native.empty())
        return std::nullopt;
    // No access rights are asked for, only the attributes: every other opener may stay as it is. Folders
    // open only with backup semantics.
    HANDLE handle = CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<VornFileIdentity> identity = identityOf(handle);
    // The identity is a plain value, so it outlives the handle that produced it.
    CloseHandle(handle);
    return identity;
}

std::optional<VornFileIdentity> vornFileIdentityOf(int fd) {
    // A negative descriptor is rejected before it reaches _get_osfhandle.
    if (fd < 0)
        return std::nullopt;
    return identityOf(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}
