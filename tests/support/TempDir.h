#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A fresh folder under the temporary folder (/tmp), removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets environment variables for the life of the object and restores the old values after.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    void Remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Points HOME and the XDG folders into a temporary folder, so tests never touch the real ones. On Windows
// the user's registry (settings, Run entry, the shell's folders) is a temporary key as well.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::filesystem::path& Home() const { return m_dir.Path(); }
    std::filesystem::path DataDir() const { return m_dir.Path() / ".local/share"; }
    std::filesystem::path ConfigDir() const { return m_dir.Path() / ".config"; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
    std::wstring m_userKey;
};

// Reads a whole file into a string (empty when it cannot be read).
std::string readWholeFile(const std::filesystem::path& path);
// Writes a string to a file, replacing it.
void writeWholeFile(const std::filesystem::path& path, const std::string& data);
