#include "base/VornFileWindows.h"

#include "base/VornException.h"
#include "base/win32/VornPosixWin32.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <utility>

// The program's files over the wide-character Win32 calls. The handle is kept as a runtime descriptor
// (_open_osfhandle), so the shared code's positioned writes and closing work on it as on any other.

namespace {

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

[[noreturn]] void throwWin32(int32_t code) {
    const DWORD error = GetLastError();
    VORN_THROW(code, vornErrnoFromWin32(error), nullptr);
}

bool attributesOf(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::wstring native = vornWin32Path(path);
    return !native.empty() && GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data);
}

bool isDirectory(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

uint64_t sizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace

bool vornWindowsFileNameRules() {
    return true;
}

VornFileWindows::VornFileWindows(std::wstring path) : VornFile(std::move(path)) {}

int VornFileWindows::Open(const std::wstring& path, int32_t flags) {
    m_path = path;
    return Open(flags);
}

int VornFileWindows::Open(int32_t flags) {
    Close();
    const std::wstring native = vornWin32Path(m_path);
    // A path with a NUL would be cut short by the system: it names no file of ours.
    if (native.empty() || native.find(L'\0') != std::wstring::npos)
        VORN_THROW(40, 0, nullptr);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const bool exists = GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data);
    if (!exists && !(flags & (VORN_FILE_WRITE | VORN_FILE_APPEND | VORN_FILE_CREATE)))
        VORN_THROW(32, 0, nullptr);
    if (exists && isDirectory(data))
        VORN_THROW(700, 0, nullptr);
    if (exists && (flags & VORN_FILE_EXCLUSIVE))
        VORN_THROW(31, 0, nullptr);
    DWORD access = 0;
    if (flags & VORN_FILE_READ)
        access |= GENERIC_READ;
    if (flags & (VORN_FILE_WRITE | VORN_FILE_APPEND))
        access |= GENERIC_WRITE;
    // Other handles may read, write, rename and delete the file, as with the POSIX files the shared code
    // was written for: the muxer reads a stream whose engine still holds it open, the merge reads
    // segment files a connection has not closed yet, a work file is renamed into place while open.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // A missing file is created, an existing one never truncated (nor replaced when exclusive).
    const DWORD disposition =
        exists ? OPEN_EXISTING : ((flags & VORN_FILE_EXCLUSIVE) ? CREATE_NEW : CREATE_ALWAYS);
    const DWORD attributes =
        FILE_ATTRIBUTE_NORMAL | ((flags & VORN_FILE_OVERLAPPED) ? FILE_FLAG_OVERLAPPED : 0);
    HANDLE handle = CreateFileW(native.c_str(), access, share, nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throwWin32(1);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        VORN_THROW(1, errno, nullptr);
    }
    m_handle = fd;
    m_position = 0;
    if (flags & VORN_FILE_APPEND) {
        try {
            Seek(0, 2);
        } catch (VornException&) {
            Close();
            throw;
        }
    }
    m_openFlags = flags;
    return 1;
}

size_t VornFileWindows::Read(void* buffer, size_t count) {
    DWORD got = 0;
    const DWORD wanted = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
    if (!ReadFile(handleOf(m_handle), buffer, wanted, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
            VORN_THROW(701, EIO, nullptr);
        throwWin32(703);
    }
    m_position += got;
    return got;
}

size_t VornFileWindows::Write(const void* buffer, size_t count) {
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const DWORD chunk = count - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count - done);
        DWORD put = 0;
        if (!WriteFile(handleOf(m_handle), bytes + done, chunk, &put, nullptr))
            throwWin32(702);
        // A zero-byte write would repeat forever; the disk is as full as it reports.
        if (put == 0)
            VORN_THROW(702, ENOSPC, nullptr);
        done += put;
        m_position += put;
    }
    return done;
}

size_t VornFileWindows::WriteLine(const std::string& text) {
    return Write((text + "\r\n").data(), text.size() + 2);
}

uint64_t VornFileWindows::Seek(int64_t offset, int origin) {
    int64_t base;
    if (origin == 0)
        base = 0;
    else if (origin == 1)
        base = static_cast<int64_t>(m_position);
    else if (origin == 2)
        base = static_cast<int64_t>(Size());
    else
        VORN_THROW(2, 0, nullptr);
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        VORN_THROW(2, 0, nullptr);
    LARGE_INTEGER to{};
    to.QuadPart = target;
    if (!SetFilePointerEx(handleOf(m_handle), to, nullptr, FILE_BEGIN))
        throwWin32(713);
    m_position = static_cast<uint64_t>(target);
    return m_position;
}

uint64_t VornFileWindows::Size() {
    LARGE_INTEGER size{};
    if (m_handle == INVALID_HANDLE || !GetFileSizeEx(handleOf(m_handle), &size))
        return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

void vornCreateDirectory(const std::wstring& path) {
    const std::wstring native = vornWin32Path(path);
    if (native.empty())
        VORN_THROW(40, 0, nullptr);
    if (CreateDirectoryW(native.c_str(), nullptr))
        return;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED)
        VORN_THROW(8, vornErrnoFromWin32(error), nullptr);
    if (error == ERROR_ALREADY_EXISTS)
        VORN_THROW(34, vornErrnoFromWin32(error), nullptr);
    VORN_THROW(1, vornErrnoFromWin32(error), nullptr);
}

void vornCopyFile(const std::wstring& source, const std::wstring& target) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!attributesOf(source, data))
        return;
    if (CopyFileW(vornWin32Path(source).c_str(), vornWin32Path(target).c_str(), FALSE))
        return;
    const DWORD error = GetLastError();
    VORN_THROW(error == ERROR_ACCESS_DENIED ? 8 : 1, vornErrnoFromWin32(error), nullptr);
}

uint64_t vornSizeOfFile(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!attributesOf(path, data) || isDirectory(data))
        return 0;
    return sizeOf(data);
}

bool vornDirectoryExists(const std::wstring& path) {
    std::wstring copy = path;
    // A drive's root keeps its separator: "C:" alone means the drive's current folder.
    if (copy.size() > 1 && (copy.back() == L'/' || copy.back() == L'\\') && copy[copy.size() - 2] != L':')
        copy.pop_back();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return !copy.empty() && attributesOf(copy, data) && isDirectory(data);
}

bool vornFileExists(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return attributesOf(path, data) && !isDirectory(data);
}

void vornDeleteDirectoryFiles(const std::wstring& directory) {
    if (directory.empty())
        return;
    // The folder is named with or without its separator; only its own entries are ever touched.
    std::wstring prefix = directory;
    if (prefix.back() != L'/' && prefix.back() != L'\\')
        prefix += L'\\';
    WIN32_FIND_DATAW entry{};
    HANDLE listing = FindFirstFileW(vornWin32Path(prefix + L"*").c_str(), &entry);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                DeleteFileW(vornWin32Path(prefix + name).c_str());
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
    }
    RemoveDirectoryW(vornWin32Path(directory).c_str());
}
