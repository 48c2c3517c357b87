/*
 * Holds one file version's entity tag and modification date, judges from them whether a reply
 * names the same version, and keeps them in a two-line text file. Load accepts only the lines Save
 * writes and passes the values through Usable.
 */
#include "engine/VornValidators.h"

#include "base/VornAtomicFile.h"
#include "base/VornNativePath.h"
#include "engine/VornFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

std::string VornValidators::IfRangeValue() const {
    // A tag starting with W/ is weak, so the date is used instead, and that is empty when unknown.
    if (!etag.empty() && !etag.starts_with("W/")) {
        return etag;
    }
    return lastModified;
}

bool VornValidators::Differ(const VornValidators& reply) const {
    // They differ only when a value present on both sides disagrees; a value missing on one side
    // proves nothing.
    return (!etag.empty() && !reply.etag.empty() && etag != reply.etag) ||
           (!lastModified.empty() && !reply.lastModified.empty() && lastModified != reply.lastModified);
}

bool VornValidators::Match(const VornValidators& reply) const {
    // A tag on either side decides alone: a known tag against a reply without one fails even when
    // the dates agree.
    if (!etag.empty() || !reply.etag.empty()) {
        return etag == reply.etag;
    }
    return !lastModified.empty() && lastModified == reply.lastModified;
}

std::string VornValidators::Usable(const std::string& value) {
    if (value.size() > MAX_LENGTH) {
        return {};
    }
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            return {};
        }
    }
    return value;
}

bool VornValidators::Save(const std::string& path) const {
    if (Empty()) {
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }
    const std::string text = "ETag: " + etag + "\nLast-Modified: " + lastModified + "\n";
    // The data is synced before the table that relies on it is written; that table's rename syncs the
    // folder, which holds this name too.
    VornAtomicFile::Options options = VornAtomicFile::InWorkFolder(0600, true);
    options.syncFolder = false;
    return VornAtomicFile::Replace(vornPathFromText(path), text, options);
}

VornValidators VornValidators::Load(const std::string& path) {
    VornFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Ok()) {
        return {};
    }
    // Two bounded lines; anything longer is not a file of ours.
    std::vector<char> bytes(2 * MAX_LENGTH + 64);
    const ssize_t n = ::pread(fd.Get(), bytes.data(), bytes.size(), 0);
    // A read that fills the whole buffer means the file is longer than Save ever writes, so it is
    // rejected rather than parsed in part.
    if (n <= 0 || static_cast<size_t>(n) >= bytes.size()) {
        return {};
    }
    const std::string text(bytes.data(), static_cast<size_t>(n));
    VornValidators loaded;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // The last line must end in a newline, as Save writes it; a cut-off line rejects the whole
        // file.
        if (end == std::string::npos) {
            return {};
        }
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        if (line.starts_with("ETag: ")) {
            loaded.etag = Usable(line.substr(6));
        } else if (line.starts_with("Last-Modified: ")) {
            loaded.lastModified = Usable(line.substr(15));
        } else {
            return {};
        }
    }
    return loaded;
}
