#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Which file a path or descriptor names, whatever its names: the same identity is the same file. The
// device and inode on POSIX systems; the volume serial number and file index on Windows (whose stat()
// gives every file of a drive the inode 0).
struct VornFileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;

    bool operator==(const VornFileIdentity&) const = default;
    // "volume file" in decimal, as stored in a work folder.
    std::string Text() const { return std::to_string(volume) + " " + std::to_string(file); }
};

// Nothing for a path (UTF-8) or descriptor that names no file that can be looked at.
std::optional<VornFileIdentity> vornFileIdentity(const std::string& path);
std::optional<VornFileIdentity> vornFileIdentityOf(int fd);
