#include "base/VornFolderLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

VornFolderLock::~VornFolderLock() {
    Unlock();
}

bool VornFolderLock::TryLock(const std::filesystem::path& folder) {
    Unlock();
    // One call where the parent is there (the usual case); the whole path only where it is not.
    m_created = ::mkdir(folder.c_str(), 0777) == 0;
    if (!m_created && errno == ENOENT) {
        std::error_code ignored;
        m_created = std::filesystem::create_directories(folder, ignored);
    }
    // The folder itself carries the lock: no lock file to leave behind in it or beside it.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void VornFolderLock::Unlock() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
