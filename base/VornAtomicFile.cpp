/*
 * Replaces a file by writing a temporary in the target's folder and renaming it over the target.
 * Replace first resolves a symbolic link when asked. It then creates the temporary, either as a
 * fixed ".tmp" name opened with the given mode or as a unique mkostemp name, and writes it fully
 * through WriteAll with the given or default writer. It may fsync the data, closes the file,
 * renames it, and may sync the folder. A failure at any step up to the rename unlinks the
 * temporary and returns false.
 */
#include "base/VornAtomicFile.h"

#include "base/VornFolderSync.h"
#include "base/VornNativePath.h"
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

ssize_t systemWrite(int fd, const char* data, size_t size) {
    return ::write(fd, data, size);
}

} // namespace

VornAtomicFile::Options VornAtomicFile::InWorkFolder(mode_t mode, bool durable) {
    Options options;
    options.fixedTemporary = true;
    options.mode = mode;
    options.throughLinks = false;
    options.syncData = durable;
    options.syncFolder = durable;
    return options;
}

bool VornAtomicFile::Replace(const std::filesystem::path& target, std::string_view contents) {
    return Replace(target, contents, Options());
}

bool VornAtomicFile::Replace(const std::filesystem::path& target, std::string_view contents,
                             const Writer& writer) {
    Options options;
    options.writer = writer;
    return Replace(target, contents, options);
}

bool VornAtomicFile::Replace(const std::filesystem::path& link, std::string_view contents,
                             const Options& options) {
    std::filesystem::path target = link;
    if (options.throughLinks) {
        std::error_code error;
        if (std::filesystem::is_symlink(link, error)) {
            // A broken link makes canonical fail, and the link itself is then replaced.
            target = std::filesystem::canonical(link, error);
            if (error) {
                target = link;
            }
        }
    }
    const std::string targetText = vornPathText(target);
    std::string temporary;
    int fd = -1;
    if (options.fixedTemporary) {
        temporary = targetText + ".tmp";
        // O_TRUNC clears whatever a crash left under the fixed name.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, options.mode);
    } else {
        temporary = targetText + ".XXXXXX";
        // mkostemp rewrites the six X in temporary's buffer, so temporary names the created file
        // afterwards.
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        return false;
    }
    bool written = WriteAll(fd, contents, options.writer ? options.writer : Writer(systemWrite)) &&
                   (!options.syncData || ::fsync(fd) == 0);
    // A failing close counts as a failed write, so the rename does not happen.
    if (::close(fd) != 0) {
        written = false;
    }
    if (!written || ::rename(temporary.c_str(), targetText.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (options.syncFolder) {
        vornSyncFolderOf(targetText);
    }
    return true;
}

bool VornAtomicFile::WriteAll(int fd, std::string_view contents, const Writer& writer) {
    size_t done = 0;
    while (done < contents.size()) {
        ssize_t count = writer(fd, contents.data() + done, contents.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A zero count is treated as failure so the loop cannot spin; only EINTR is retried.
        if (count <= 0) {
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}
