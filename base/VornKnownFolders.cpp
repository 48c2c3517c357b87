#include "base/VornKnownFolders.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The XDG rules ignore relative values: they would depend on the current folder.
std::filesystem::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
    std::filesystem::path value = environment(variable);
    if (value.is_absolute()) {
        return value;
    }
    std::filesystem::path home = VornKnownFolders::Home();
    if (home.empty()) {
        return {};
    }
    return home / fallbackBelowHome;
}

// The folder with one trailing separator, created when missing; "/" when that fails.
std::filesystem::path createdFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return "/";
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::is_directory(folder, error)) {
        return "/";
    }
    return folder / "";
}

// One quoted value of the user-dirs file; backslash escapes the next character. Empty without quotes.
} // namespace

std::filesystem::path VornKnownFolders::Home() {
    std::string value = environment("HOME");
    if (!value.empty()) {
        return value;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

std::filesystem::path VornKnownFolders::ConfigHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path VornKnownFolders::DataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path VornKnownFolders::DataFolder() {
    std::filesystem::path base = DataHome();
    if (!base.empty()) {
        // Asked for once a download: a folder that is the user's own already costs one look.
        struct stat st {};
        const std::filesystem::path ready = base / "Ostrel" / "";
        if (::stat(ready.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700 &&
            st.st_uid == ::geteuid()) {
            return ready;
        }
    }
    std::filesystem::path folder = createdFolder(base.empty() ? base : base / "Ostrel");
    if (folder != "/") {
        // It holds the database with its stored credentials and every download's work files: the
        // user's own, even where an older version left it readable to everyone.
        ::chmod(folder.c_str(), 0700);
    }
    return folder;
}

std::filesystem::path VornKnownFolders::WorkFolder(int32_t id) {
    return DataFolder() / std::to_string(id);
}

std::filesystem::path VornKnownFolders::SettingsFolder() {
    std::filesystem::path base = ConfigHome();
    return base.empty() ? base : base / "Ostrel" / "";
}

std::filesystem::path VornKnownFolders::DownloadsFolder() {
    std::filesystem::path homeFolder = Home();
    std::filesystem::path folder;
    std::filesystem::path config = ConfigHome();
    if (!config.empty()) {
        std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        folder = ParseDownloadDir(text.str(), homeFolder);
    }
    if (folder.empty() && !homeFolder.empty()) {
        folder = homeFolder / "Downloads";
    }
    return createdFolder(folder);
}
