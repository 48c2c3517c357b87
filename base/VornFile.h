#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Open flag bits. Every open shares reading, writing and deletion with other handles, on Windows as on
// POSIX systems, so the share bits ask for nothing more; the overlapped bit means something on Windows only.
constexpr int32_t VORN_FILE_OVERLAPPED = 0x001;
constexpr int32_t VORN_FILE_READ = 0x002;
constexpr int32_t VORN_FILE_WRITE = 0x004;
constexpr int32_t VORN_FILE_APPEND = 0x008;
constexpr int32_t VORN_FILE_SHARE_READ = 0x010;
constexpr int32_t VORN_FILE_SHARE_WRITE = 0x020;
constexpr int32_t VORN_FILE_CREATE = 0x100;
constexpr int32_t VORN_FILE_EXCLUSIVE = 0x200;

// The abstract file: keeps its own 64-bit position and the flags of its last successful open.
class VornFile {
public:
    static constexpr int INVALID_HANDLE = -1;

    explicit VornFile(std::wstring path = {});
    virtual ~VornFile();
    VornFile(const VornFile&) = delete;
    VornFile& operator=(const VornFile&) = delete;

    virtual int Open(const std::wstring& path, int32_t flags) = 0;
    virtual int Open(int32_t flags) = 0;
    virtual void Close();
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t count) = 0;
    virtual void Flush() = 0;
    // origin 0 = from the start, 1 = from the position, 2 = from the end.
    virtual uint64_t Seek(int64_t offset, int origin) = 0;
    virtual uint64_t Size() = 0;
    virtual uint64_t Position() const { return m_position; }
    virtual bool AtEnd() { return Size() == m_position; }
    virtual bool IsReadable() const { return IsOpen() && (m_openFlags & VORN_FILE_READ); }
    // An open with the append bit alone is not writable in this sense.
    virtual bool IsWritable() const { return IsOpen() && (m_openFlags & VORN_FILE_WRITE); }
    virtual bool IsOpen() const = 0;
    virtual int Handle() const { return m_handle; }
    virtual bool IsCapable() const = 0;

    const std::wstring& Path() const { return m_path; }
    int32_t OpenFlags() const { return m_openFlags; }

protected:
    std::wstring m_path;
    int m_handle = INVALID_HANDLE;
    uint64_t m_position = 0;
    int32_t m_openFlags = 0;
};
