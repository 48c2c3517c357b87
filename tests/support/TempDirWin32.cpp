#include "tests/support/TempDir.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

// The Windows side of the test folders and environment: folders under the user's temporary folder, and a
// temporary home made of a registry key of its own that stands in for HKEY_CURRENT_USER
// (RegOverridePredefKey), so the settings, the Run entry and the shell's known folders of a test never
// touch the user's, nor those of another test process running at the same time.

namespace {

std::atomic<unsigned> g_counter{0};

std::string uniqueName(const char* prefix) {
    return std::string(prefix) + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(g_counter++) +
           "-" + std::to_string(GetTickCount64());
}

void setVariable(const std::string& name, const char* value) {
    _putenv_s(name.c_str(), value ? value : "");
    SetEnvironmentVariableA(name.c_str(), value);
}

} // namespace

TempDir::TempDir() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / uniqueName("brellin-test-");
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
        setVariable(it->first, it->second ? it->second->c_str() : nullptr);
}

void ScopedEnv::Remember(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    Remember(name);
    setVariable(name, value.c_str());
}

void ScopedEnv::Unset(const std::string& name) {
    Remember(name);
    setVariable(name, nullptr);
}

namespace {

const wchar_t* const TESTS_KEY = L"Software\\BrellinTests";

// The user's known folders as the shell reads them, all inside the temporary home.
void pointShellFolders(HKEY user, const std::filesystem::path& home) {
    HKEY folders = nullptr;
    if (RegCreateKeyExW(user, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                        0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr) != ERROR_SUCCESS)
        return;
    const std::pair<const wchar_t*, const wchar_t*> entries[] = {
        {L"AppData", L"AppData\\Roaming"},
        {L"Local AppData", L"AppData\\Local"},
        {L"{374DE290-123F-4565-9164-39C4925E467B}", L"Downloads"},
        {L"Personal", L"Documents"},
    };
    for (const auto& [name, below] : entries) {
        const std::wstring path = (home / below).wstring();
        std::error_code ignored;
        std::filesystem::create_directories(home / below, ignored);
        RegSetValueExW(folders, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(folders);
}

} // namespace

TempHome::TempHome() {
    m_env.Set("HOME", m_dir.Path().string());
    m_env.Set("USERPROFILE", m_dir.Path().string());
    m_env.Unset("XDG_DATA_HOME");
    m_env.Unset("XDG_CONFIG_HOME");
    m_env.Unset("XDG_DOWNLOAD_DIR");
    const std::wstring name = std::wstring(TESTS_KEY) + L"\\" + m_dir.Path().filename().wstring();
    HKEY user = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("no registry key for the temporary home");
    pointShellFolders(user, m_dir.Path());
    RegOverridePredefKey(HKEY_CURRENT_USER, user);
    RegCloseKey(user);
    m_userKey = name;
}

TempHome::~TempHome() {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, m_userKey.c_str());
}
