/*
 * The Windows forms of the autostart functions, backed by a value in the current user's Run key
 * instead of a file.
 */
#include "storage/VornAutoStart.h"

#include "base/VornText.h"
#include "base/win32/VornPosixWin32.h"

// The Run entry "Ostrel" under HKEY_CURRENT_USER "SOFTWARE\Microsoft\Windows\CurrentVersion\Run": the
// program's path, unquoted, followed by " -autostart", written with its terminating NUL.

namespace {

const wchar_t* const RUN_KEY = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const RUN_VALUE = L"Ostrel";

} // namespace

std::filesystem::path VornAutoStart::EntryPath() {
    // A readable name for the registry value, used for display; no file exists at this path.
    return std::filesystem::path(L"HKEY_CURRENT_USER") / RUN_KEY / RUN_VALUE;
}

std::filesystem::path VornAutoStart::ProgramPath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // GetModuleFileNameW returns the buffer size when the path was cut short, so that case
        // doubles the buffer from MAX_PATH and tries again; zero means failure.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string VornAutoStart::ExecLine(const std::filesystem::path& programPath) {
    // The path is placed before the flag exactly as it is, without added quotes.
    return vornWideToUtf8(programPath.wstring()) + " -autostart";
}

std::string VornAutoStart::EntryText(const std::filesystem::path& programPath) {
    return ExecLine(programPath);
}

bool VornAutoStart::Write(const std::filesystem::path& programPath) {
    HKEY key = nullptr;
    // Opens the Run key with write access to its values, creating it if it does not exist.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::wstring line = vornUtf8ToWide(ExecLine(programPath));
    // The byte count includes the terminating NUL; a 20-character line is stored as 42 bytes.
    const bool ok = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                   static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool VornAutoStart::Remove() {
    const LSTATUS result = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, RUN_VALUE);
    // A missing value already means there is no entry, so it also counts as success.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}
