/*
 * Backs the settings interface with the registry. Read checks the name and queries the value with
 * no lock. Write checks every name first, then takes the session mutex and opens or creates the
 * key once to set each value. Update holds the mutex from reading the current value through
 * calling the change to writing its result.
 */
#include "storage/VornSettingsFile.h"

#include "base/VornText.h"
#include "base/win32/VornPosixWin32.h"

#include <utility>

// The settings store on Windows: values under HKEY_CURRENT_USER "Software\Ostrel", integers as REG_DWORD,
// texts as REG_SZ in UTF-16, written with twice their length in bytes and no terminating NUL. Nothing
// is cached; a read-modify-write (the next download id) holds a named mutex of the user's session, so two
// processes never hand out the same id. A read or write that fails is silent, as the callers expect.

namespace {

const wchar_t* const KEY = L"Software\\Ostrel";

class SettingsMutex {
public:
    // With FALSE the caller does not own the mutex on creation, and one that another process
    // already made is opened instead, so both wait on one object; a null handle skips the wait.
    SettingsMutex() : m_handle(CreateMutexW(nullptr, FALSE, L"Local\\Ostrel.Settings")) {
        if (m_handle)
            WaitForSingleObject(m_handle, INFINITE);
    }
    ~SettingsMutex() {
        if (m_handle) {
            // Released before the handle closes, so the next waiter does not find the mutex
            // abandoned.
            ReleaseMutex(m_handle);
            CloseHandle(m_handle);
        }
    }
    SettingsMutex(const SettingsMutex&) = delete;
    SettingsMutex& operator=(const SettingsMutex&) = delete;

private:
    HANDLE m_handle;
};

std::optional<VornSettingValue> readValue(const std::string& name) {
    const std::wstring valueName = vornUtf8ToWide(name);
    DWORD type = 0;
    DWORD size = 0;
    // A first query with no buffer learns the type and the byte size; a missing key or value, or
    // any other type, ends here as nothing.
    if (RegGetValueW(HKEY_CURRENT_USER, KEY, valueName.c_str(), RRF_RT_REG_DWORD | RRF_RT_REG_SZ, &type,
                     nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    if (type == REG_DWORD) {
        DWORD value = 0;
        size = sizeof value;
        if (RegGetValueW(HKEY_CURRENT_USER, KEY, valueName.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                         &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The bits are kept: a stored 0xFFFFFFFF reads back as -1, the reverse of the cast in
        // writeValue.
        return static_cast<int32_t>(value);
    }
    // RegGetValueW adds the NUL a value written without one lacks.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    // The buffer holds one wide char more than the reported size, and the size passed is that
    // whole buffer in bytes.
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CURRENT_USER, KEY, valueName.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Cut at the first NUL, which drops the terminator and any spare chars; a text holding a NUL
    // of its own ends there too.
    text.resize(wcsnlen(text.c_str(), text.size()));
    return vornWideToUtf8(text);
}

bool writeValue(HKEY key, const std::string& name, const VornSettingValue& value) {
    const std::wstring valueName = vornUtf8ToWide(name);
    if (const int32_t* number = std::get_if<int32_t>(&value)) {
        const DWORD dword = static_cast<DWORD>(*number);
        return RegSetValueExW(key, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                              sizeof dword) == ERROR_SUCCESS;
    }
    const std::wstring text = vornUtf8ToWide(std::get<std::string>(value));
    return RegSetValueExW(key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool writeValues(const std::vector<std::pair<std::string, VornSettingValue>>& values) {
    HKEY key = nullptr;
    // Creates the key when it does not exist yet, so the first write on a new profile succeeds.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto& [name, value] : values)
        ok = writeValue(key, name, value) && ok;
    RegCloseKey(key);
    return ok;
}

} // namespace

VornSettingsFile::VornSettingsFile(std::filesystem::path folder)
    : VornSettingsFile(std::move(folder), VornAtomicFile::Writer()) {}

// m_path holds the key's name, so Path() tells where the values live.
VornSettingsFile::VornSettingsFile(std::filesystem::path folder, VornAtomicFile::Writer writer)
    : m_folder(std::move(folder)), m_path(L"HKEY_CURRENT_USER\\Software\\Ostrel"),
      m_writer(std::move(writer)) {}

std::optional<VornSettingValue> VornSettingsFile::Read(const std::string& name) const {
    return ValidName(name) ? readValue(name) : std::nullopt;
}

bool VornSettingsFile::Write(const std::string& name, const VornSettingValue& value) {
    return Write({{name, value}});
}

bool VornSettingsFile::Write(const std::vector<std::pair<std::string, VornSettingValue>>& values) {
    // Every name is checked before the mutex or key is touched, so one bad name writes nothing at
    // all.
    for (const auto& [name, value] : values) {
        if (!ValidName(name))
            return false;
    }
    SettingsMutex held;
    return writeValues(values);
}

bool VornSettingsFile::Update(const std::string& name, const Change& change) {
    if (!ValidName(name))
        return false;
    SettingsMutex held;
    std::optional<VornSettingValue> next = change(readValue(name));
    // A change that returns nothing makes Update return false with no write.
    return next && writeValues({{name, *next}});
}
