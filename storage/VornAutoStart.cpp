/*
 * Writes and removes the desktop autostart entry under the user's config home. The program's own
 * path comes from /proc/self/exe, and the Exec value is built from it in two stages: the path is
 * quoted when it contains a reserved character, then the general value escapes are applied to the
 * result.
 */
#include "storage/VornAutoStart.h"

#include "base/VornAtomicFile.h"
#include "base/VornKnownFolders.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// Characters after which the desktop-entry rules need the argument quoted.
bool needsQuotes(const std::string& path) {
    return path.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
}

// Inside double quotes '"', '`', '$' and '\' take a backslash.
std::string quoted(const std::string& path) {
    // For example, /a$b becomes "/a\$b".
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The general string escapes of a desktop-entry value, and "%%" for a literal percent sign in Exec.
std::string escapedValue(const std::string& text) {
    // Runs after quoting, so a backslash added by quoted() is doubled as well. For example,
    // "/a\$b" is written as "/a\\$b", and "/opt/50%/brellin" becomes "/opt/50%%/brellin".
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '%':
            out += "%%";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::filesystem::path VornAutoStart::EntryPath() {
    std::filesystem::path config = VornKnownFolders::ConfigHome();
    // With no config home, the empty path is returned, and Write then refuses.
    return config.empty() ? config : config / "autostart" / "Ostrel.desktop";
}

std::filesystem::path VornAutoStart::ProgramPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no terminating NUL and silently truncates. A result that fills the whole
        // buffer may therefore be cut short, so the buffer is doubled, starting at 4096, and the
        // link is read again.
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string VornAutoStart::ExecLine(const std::filesystem::path& programPath) {
    const std::string& path = programPath.native();
    // For example, /opt/my app/brellin gives "/opt/my app/brellin" -autostart, while
    // /usr/bin/brellin stays unquoted.
    return escapedValue(needsQuotes(path) ? quoted(path) : path) + " -autostart";
}

std::string VornAutoStart::EntryText(const std::filesystem::path& programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Brellin\n"
           "Comment=Starts Brellin in the tray\n"
           "Exec=" +
           ExecLine(programPath) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool VornAutoStart::Write(const std::filesystem::path& programPath) {
    std::filesystem::path entry = EntryPath();
    if (entry.empty() || programPath.empty()) {
        return false;
    }
    std::error_code ignored;
    // A failure here is ignored; if the folder is still missing, Replace fails and Write returns
    // false.
    std::filesystem::create_directories(entry.parent_path(), ignored);
    return VornAtomicFile::Replace(entry, EntryText(programPath));
}

bool VornAutoStart::Remove() {
    std::filesystem::path entry = EntryPath();
    if (entry.empty()) {
        return true;
    }
    // ENOENT means there is no entry left, which is the result Remove reports as success.
    return ::unlink(entry.c_str()) == 0 || errno == ENOENT;
}
