/*
 * Opens the folder holding path, or "." for a bare name, and calls fsync on it; a folder that
 * cannot be opened is skipped.
 */
#include "base/VornFolderSync.h"

#include "base/VornNativePath.h"
#include <fcntl.h>
#include <unistd.h>

void vornSyncFolderOf(const std::string& path) {
    const std::filesystem::path folder = vornPathFromText(path).parent_path();
    const int fd =
        ::open(folder.empty() ? "." : vornPathText(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
