/*
 * Stores settings as lines in one text file inside a per-user folder. Reads parse the whole file
 * without taking a lock. Every change goes through Modify, which creates the folder, restricts its
 * permissions, holds an exclusive flock on a separate lock file, reloads the file, applies the
 * edit and replaces the file through VornAtomicFile with the injectable writer. An empty folder
 * path means no values can be read and every write fails. Update hands the current value to a
 * callback, so a read and its dependent write happen under one lock.
 */
#include "storage/VornSettingsFile.h"

#include "base/VornText.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const SETTINGS_FILE_NAME = "settings.conf";
const char* const LOCK_FILE_NAME = "settings.lock";
const char* const HEADER_LINE = "# Brellin settings: integers in decimal, texts in double quotes.";

// Holds an exclusive flock on the lock file for its lifetime. The lock lives on a file of its own
// because each rewrite puts a new settings file in place, and a lock on the old one would guard nothing.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const std::filesystem::path& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd < 0) {
            return;
        }
        int result;
        // A flock interrupted by a signal is retried. Any other failure leaves the lock not held,
        // and callers must then give up.
        do {
            result = ::flock(m_fd, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Closing the only descriptor releases the flock, and deleting the copy operations ensures it
    // is closed exactly once.
    ~ExclusiveLock() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Nothing when the file exists but cannot be read to its end.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file reads as empty text, the same as a file with no settings. Any other open
        // error gives nothing, so a caller can tell an unreadable file from an absent one.
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    std::string data;
    char buffer[8192];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        // Reads interrupted by a signal are retried. A read error discards everything read so far.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return data;
}

} // namespace

VornSettingsFile::VornSettingsFile(std::filesystem::path folder)
    : VornSettingsFile(std::move(folder),
                       [](int fd, const char* data, size_t size) { return ::write(fd, data, size); }) {}

VornSettingsFile::VornSettingsFile(std::filesystem::path folder, VornAtomicFile::Writer writer)
    : m_folder(std::move(folder)), m_path(m_folder / SETTINGS_FILE_NAME),
      m_lockPath(m_folder / LOCK_FILE_NAME), m_writer(std::move(writer)) {}

std::optional<VornSettingValue> VornSettingsFile::Read(const std::string& name) const {
    std::optional<std::vector<Line>> lines = Load();
    // Reads take no lock. A file that cannot be loaded reads the same as a missing name.
    return lines ? Lookup(*lines, name) : std::nullopt;
}

bool VornSettingsFile::Write(const std::string& name, const VornSettingValue& value) {
    return Write({{name, value}});
}

bool VornSettingsFile::Write(const std::vector<std::pair<std::string, VornSettingValue>>& values) {
    // Every name is checked before anything is changed, so one invalid name writes none of the
    // values.
    for (const auto& [name, value] : values) {
        if (!ValidName(name)) {
            return false;
        }
    }
    return Modify([&](std::vector<Line>& lines) {
        for (const auto& [name, value] : values) {
            Assign(lines, name, value);
        }
        // The file is always rewritten, even when every value is unchanged.
        return true;
    });
}

bool VornSettingsFile::Update(const std::string& name, const Change& change) {
    if (!ValidName(name)) {
        return false;
    }
    return Modify([&](std::vector<Line>& lines) {
        // The change receives the current value, or nothing when it is missing, and returns
        // nothing to leave the file untouched.
        std::optional<VornSettingValue> next = change(Lookup(lines, name));
        if (!next) {
            return false;
        }
        Assign(lines, name, *next);
        return true;
    });
}

std::optional<std::vector<VornSettingsFile::Line>> VornSettingsFile::Load() const {
    if (m_folder.empty()) {
        return std::vector<Line>(); // defaults only
    }
    std::optional<std::string> data = readFile(m_path);
    if (!data) {
        return std::nullopt;
    }
    return ParseLines(*data);
}

bool VornSettingsFile::Store(const std::vector<Line>& lines) const {
    return VornAtomicFile::Replace(m_path, Render(lines), m_writer);
}

bool VornSettingsFile::Modify(const std::function<bool(std::vector<Line>&)>& edit) {
    if (m_folder.empty()) {
        return false; // no home folder: never fall back to the current folder
    }
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    // Proxy passwords live here.
    ::chmod(m_folder.c_str(), 0700);
    ExclusiveLock lock(m_lockPath);
    if (!lock.Held()) {
        return false;
    }
    // Loading again while the lock is held makes the edit see the latest file, including changes
    // made by another process since any earlier read.
    std::optional<std::vector<Line>> lines = Load();
    if (!lines) {
        return false;
    }
    // A file that is empty or new starts with the header line before any setting.
    if (lines->empty()) {
        lines->push_back(ParseLine(HEADER_LINE));
    }
    // An edit that reports no change counts as success and leaves the file as it was.
    if (!edit(*lines)) {
        return true;
    }
    return Store(*lines);
}
