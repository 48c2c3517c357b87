/*
 * Deletes a stored download's files and reports how many bytes that freed. It first follows the
 * location files, written for the download and for each stream of a pair, to the hidden work file.
 * It then totals the sizes inside the work folder and removes the folder, or only its contents.
 * DropPairStreams clears a muxed pair's leftover streams and can promote the video stream's log to
 * the download's log.
 */
#include "session/VornWorkFolder.h"

#include "base/VornNativePath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr size_t LONGEST_LOCATION = 8192;

// Gives an empty path when the file is missing or unreadable, empty, at least LONGEST_LOCATION
// bytes long, contains a NUL byte, or does not start with '/'; so at most 8191 bytes are accepted.
std::string readLocation(const std::filesystem::path& file) {
    const int fd = ::open(vornPathText(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string bytes(LONGEST_LOCATION, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    ::close(fd);
    if (n <= 0 || static_cast<size_t>(n) >= LONGEST_LOCATION) {
        return {};
    }
    bytes.resize(static_cast<size_t>(n));
    return bytes.find('\0') == std::string::npos && bytes.front() == '/' ? bytes : std::string();
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // The comparison is lexical only and resolves no links. A path on another root gives an empty
    // relative path, and a path above the folder starts with "..".
    const std::filesystem::path relative =
        path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// A location file could have been changed by anyone who can write the work folder: a path that is not
// plainly a work file of ours is left alone.
bool isWorkFile(const std::filesystem::path& path, const std::filesystem::path& workFolder) {
    const std::string name = path.filename().string();
    const std::string id = workFolder.filename().string();
    const std::string suffix = "." + id + ".brellin-part";
    // For a work folder named "17", the suffix is ".17.brellin-part", so
    // ".movie.mp4.17.brellin-part" matches. ".17.brellin-part" and "..17.brellin-part" do not,
    // because at least a dot and one more character must come before the suffix.
    const bool hidden = name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix);
    return hidden || isInside(path, workFolder);
}

uint64_t removeFile(const std::filesystem::path& path) {
    struct stat st {};
    const std::string name = vornPathText(path);
    // lstat does not follow links, so a symbolic link is neither unlinked nor counted; only a
    // regular file is removed, and its size is answered. Any failure counts as zero bytes.
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(name.c_str()) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

} // namespace

uint64_t VornWorkFolder::Remove(const std::filesystem::path& workFolder, bool keepFolder) {
    std::filesystem::path folder = workFolder;
    // A trailing separator, as in "/data/17/", gives an empty filename; taking the parent turns it
    // into "/data/17", which the suffix check needs.
    if (folder.filename().empty()) {
        folder = folder.parent_path();
    }
    uint64_t freed = 0;
    for (const char* location : {"workfile.path", "V/workfile.path", "A/workfile.path"}) {
        const std::string path = readLocation(folder / location);
        // Work files are removed before the walk below, so a work file inside the folder is
        // counted only once.
        if (!path.empty() && isWorkFile(path, folder)) {
            freed += removeFile(path);
        }
    }
    std::error_code error;
    // The walk stops at its first error, so the bytes freed may then be less than the bytes
    // removed.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // is_regular_file follows links, and the is_symlink test leaves out links to regular
        // files.
        if (it->is_regular_file(error) && !it->is_symlink(error)) {
            freed += it->file_size(error);
        }
    }
    if (!keepFolder) {
        std::filesystem::remove_all(folder, error);
        return freed;
    }
    // Only the entries are removed, so the folder itself, and the lock the caller holds on it,
    // remain.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
    return freed;
}

void VornWorkFolder::DropPairStreams(const std::filesystem::path& workFolder, bool keepStreamLogs) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // The copy overwrites the download's own log; if the video stream has no log, the error is
    // ignored and the existing log stays.
    if (!keepStreamLogs) {
        fs::copy_file(workFolder / "V" / "LogFile.txt", workFolder / "LogFile.txt",
                      fs::copy_options::overwrite_existing, ignored);
    }
    for (const char* name : {"Video.webm", "Audio.webm"}) {
        fs::remove(workFolder / name, ignored);
    }
    for (const char* stream : {"V", "A"}) {
        std::vector<fs::path> inside;
        // Entries are collected first and removed afterwards, so the directory is not changed
        // while it is being iterated; a missing stream folder sets the error and skips the loop.
        for (fs::directory_iterator entry(workFolder / stream, ignored), end; !ignored && entry != end;
             entry.increment(ignored)) {
            if (!keepStreamLogs || entry->path().filename() != "LogFile.txt") {
                inside.push_back(entry->path());
            }
        }
        for (const fs::path& path : inside) {
            fs::remove_all(path, ignored);
        }
        // Cleared so that an error in "V" does not stop "A" from being emptied.
        ignored.clear();
    }
}
