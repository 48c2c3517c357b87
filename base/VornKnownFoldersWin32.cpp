// The shell's headers need the window manager's types.
#undef NOUSER

#include "base/VornKnownFolders.h"

#include "base/win32/VornPosixWin32.h"

#include <knownfolders.h>
#include <shlobj.h>

// The per-user folders from the shell (SHGetKnownFolderPath): the roaming application data for the
// program's files, the user's Downloads for targets. The XDG names of the interface are the Linux
// layer's; here the configuration and the data live in the same roaming folder.

namespace {

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path)) && path)
        result = path;
    CoTaskMemFree(path);
    return result;
}

std::filesystem::path createdFolder(const std::filesystem::path& folder) {
    if (folder.empty())
        return "/";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error))
        return "/";
    return folder / "";
}

} // namespace

std::filesystem::path VornKnownFolders::Home() {
    return knownFolder(FOLDERID_Profile);
}

std::filesystem::path VornKnownFolders::ConfigHome() {
    return knownFolder(FOLDERID_RoamingAppData);
}

std::filesystem::path VornKnownFolders::DataHome() {
    return knownFolder(FOLDERID_RoamingAppData);
}

std::filesystem::path VornKnownFolders::DataFolder() {
    const std::filesystem::path base = DataHome();
    return createdFolder(base.empty() ? base : base / "Ostrel");
}

std::filesystem::path VornKnownFolders::WorkFolder(int32_t id) {
    return DataFolder() / std::to_string(id);
}

std::filesystem::path VornKnownFolders::SettingsFolder() {
    const std::filesystem::path base = ConfigHome();
    return base.empty() ? base : base / "Ostrel" / "";
}

std::filesystem::path VornKnownFolders::DownloadsFolder() {
    std::filesystem::path folder = knownFolder(FOLDERID_Downloads);
    if (folder.empty() && !Home().empty())
        folder = Home() / "Downloads";
    return createdFolder(folder);
}
