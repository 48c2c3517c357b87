/*
 * Makes unique temporary folders that are removed with their contents, and sets environment
 * variables that are restored on destruction, so a test's HOME stays temporary.
 */
#include "tests/support/TempDir.h"

#include <stdexcept>
#include <unistd.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brellin-test-XXXXXX").string();
    // mkdtemp replaces the six X in place with the name of the folder it created.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::~ScopedEnv() {
    // Restoring in reverse order makes a variable set twice end at its value from before the first
    // Set.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void ScopedEnv::Remember(const std::string& name) {
    const char* old = getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    Remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
    Remember(name);
    unsetenv(name.c_str());
}

TempHome::TempHome() {
    // m_dir is constructed before m_env, so the folder exists before HOME points at it.
    m_env.Set("HOME", m_dir.Path().string());
    m_env.Unset("XDG_DATA_HOME");
    m_env.Unset("XDG_CONFIG_HOME");
    m_env.Unset("XDG_DOWNLOAD_DIR");
}

TempHome::~TempHome() = default;
