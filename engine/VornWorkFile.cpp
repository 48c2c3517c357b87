#include "engine/VornWorkFile.h"

#include "base/VornAtomicFile.h"
#include "base/VornFileIdentity.h"
#include "base/VornFileOpen.h"
#include "base/VornFolderSync.h"
#include "base/VornNativePath.h"
#include "engine/VornFd.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool inMemory(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// The location file holds at most one path; anything longer is not ours.
constexpr size_t MAX_LOCATION = 8192;

// At most MAX_LOCATION bytes of a small file of the work folder; empty when there is none.
std::string readSmallFile(const std::string& path) {
    VornFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> bytes(MAX_LOCATION);
    ssize_t n = fd.Ok() ? ::pread(fd.Get(), bytes.data(), bytes.size(), 0) : -1;
    if (n <= 0 || static_cast<size_t>(n) >= MAX_LOCATION)
        return {};
    return std::string(bytes.data(), static_cast<size_t>(n));
}

} // namespace

VornWorkFile::VornWorkFile(std::string locationPath)
    : m_locationPath(std::move(locationPath)),
      m_targetRecordPath(folderOf(m_locationPath) + "workfile.target") {}

VornWorkFile::~VornWorkFile() {
    Close();
}

bool VornWorkFile::WriteLocation(const std::string& path, bool durable) {
    if (!VornAtomicFile::Replace(vornPathFromText(m_locationPath), path,
                                 VornAtomicFile::InWorkFolder(0644, durable)))
        return false;
    m_durable = durable;
    return true;
}

bool VornWorkFile::MakeDurable() {
    // Without a file there is nothing a table could claim yet.
    if (m_durable || m_path.empty())
        return true;
    // Opened for writing: Windows flushes only a handle that may write.
    VornFd location(::open(m_locationPath.c_str(), O_WRONLY | O_CLOEXEC));
    if (!location.Ok() || ::fsync(location.Get()) != 0)
        return false;
    vornSyncFolderOf(m_locationPath);
    vornSyncFolderOf(m_path);
    m_durable = true;
    return true;
}

std::string VornWorkFile::RecordedLocation() const {
    std::string path = readSmallFile(m_locationPath);
    return path.find('\0') == std::string::npos ? path : std::string();
}

bool VornWorkFile::Create(const std::string& path, int64_t size) {
    Close();
    m_finished = false;
    m_forgotten = false;
    ::unlink(m_targetRecordPath.c_str());
    // The location is recorded first: a crash right after the create still finds (and cleans) the file.
    if (!WriteLocation(path, false))
        return false;
    int fd = vornOpenFile(path, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
        return false;
    // Reserved blocks keep the ranges from fragmenting and make a full disk show at once; a file system
    // without the call simply grows the file as the ranges arrive. A file in memory has no blocks to
    // fragment, and reserving there fills every page with zeros first (0.1 s a GiB, all before the first
    // byte is written): it grows as the ranges arrive too (its room was checked before).
    if (size > 0 && !inMemory(fd))
        ::fallocate(fd, 0, 0, size);
    m_fd = fd;
    m_path = path;
    return true;
}

bool VornWorkFile::OpenRecorded() {
    Close();
    std::string path = RecordedLocation();
    // Only an absolute path is ours ("/..." on Linux, "C:\\..." on Windows).
    if (path.empty() || !vornPathFromText(path).is_absolute())
        return false;
    m_finished = false;
    m_forgotten = false;
    m_path = path;
    struct stat st {};
    int work = vornOpenFile(path, O_RDWR);
    if (work < 0)
        return false;
    if (::fstat(work, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(work);
        return false;
    }
    m_fd = work;
    return true;
}

int64_t VornWorkFile::Size() {
    m_writer.Drain();
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

bool VornWorkFile::Sync() {
    const bool complete = m_writer.Drain();
    return complete && m_fd >= 0 && ::fdatasync(m_fd) == 0;
}

bool VornWorkFile::MovedTo(const std::string& path) {
    m_path = path;
    return WriteLocation(path, true);
}

bool VornWorkFile::RecordTarget(const std::string& target, int fd) {
    const std::optional<VornFileIdentity> identity = vornFileIdentityOf(fd);
    if (!identity)
        return false;
    // Written in place and not synced: it only has to outlive a killed process (the page cache does), and a
    // torn or lost record fails the identity check at resume, which then fetches again as it always did. Two
    // syncs here would double what a small download costs.
    const std::string record = identity->Text() + "\n" + target;
    VornFd out(::open(m_targetRecordPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return out.Ok() && vornWriteFully(out.Get(), record.data(), record.size(), 0) && out.Close();
}

bool VornWorkFile::OpenFinishedTarget(int64_t size) {
    const std::string record = readSmallFile(m_targetRecordPath);
    const size_t newline = record.find('\n');
    if (newline == std::string::npos)
        return false;
    const std::string target = record.substr(newline + 1);
    struct stat st {};
    if (target.empty() || !std::filesystem::path(target).is_absolute() ||
        target.find('\0') != std::string::npos || ::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<int64_t>(st.st_size) != size)
        return false;
    const std::optional<VornFileIdentity> identity = vornFileIdentity(target);
    if (!identity || record.substr(0, newline) != identity->Text())
        return false;
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    Close();
    m_fd = fd;
    m_path = target;
    m_finished = true;
    m_forgotten = false;
    return true;
}

void VornWorkFile::Forget() {
    Close();
    if (m_finished) {
        // A copy renamed into place before a crash left the work file itself behind.
        const std::string leftover = RecordedLocation();
        if (!leftover.empty() && leftover != m_path) {
            const std::optional<VornFileIdentity> left = vornFileIdentity(leftover);
            if (left && left != vornFileIdentity(m_path))
                ::unlink(leftover.c_str());
        }
    }
    m_finished = false;
    m_path.clear();
    // Not synced: a location that survives a crash names a file that is gone, and a resume starts afresh.
    ::unlink(m_locationPath.c_str());
    m_forgotten = true;
}

void VornWorkFile::Close() {
    // The writer's thread writes through the descriptor: it finishes first.
    m_writer.Drain();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void VornWorkFile::Remove(bool keepTargetRecord) {
    Close();
    if (m_forgotten) {
        // The file became the target and its location is gone already.
        if (!keepTargetRecord)
            ::unlink(m_targetRecordPath.c_str());
        return;
    }
    if (m_finished) {
        // The user's finished file: only the work file it may have left behind goes.
        Forget();
    } else {
        if (m_path.empty()) {
            // A location recorded by an earlier run names the file to remove.
            m_path = RecordedLocation();
        }
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    m_path.clear();
    ::unlink(m_locationPath.c_str());
    ::unlink((m_locationPath + ".tmp").c_str());
    if (!keepTargetRecord)
        ::unlink(m_targetRecordPath.c_str());
}

bool VornWorkFile::LocationRecorded() const {
    struct stat st {};
    return ::stat(m_locationPath.c_str(), &st) == 0;
}
