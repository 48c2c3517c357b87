/*
 * Reads a file's identity on POSIX systems as its device and inode numbers, from stat for a path
 * or fstat for a descriptor. A failed call yields nothing. stat follows symbolic links, so a link
 * and its target give the same identity.
 */
#include "base/VornFileIdentity.h"

#include <sys/stat.h>

namespace {

// Both fields are widened to 64 bits, which makes identities compare the same way on every
// platform.
VornFileIdentity identityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

} // namespace

std::optional<VornFileIdentity> vornFileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identityOf(st);
}

std::optional<VornFileIdentity> vornFileIdentityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOf(st);
}
