#pragma once

#include <string>

// What names one version of a file on its server: the entity tag and the modification date of the first
// reply. Ranges asked for later carry them in If-Range, so a server whose file changed sends the whole new
// version instead of a part of it, and a reply naming another version is never stitched to the bytes of
// the first. They are kept beside the segment table, with its life: a resume asks for the same version.
struct VornValidators {
    std::string etag;
    std::string lastModified;

    bool Empty() const { return etag.empty() && lastModified.empty(); }
    // What an If-Range line carries: a strong entity tag, else the date; empty when neither is known (a
    // weak tag never goes into If-Range).
    std::string IfRangeValue() const;
    // A reply's validators name another version: a validator both carry differs.
    bool Differ(const VornValidators& reply) const;
    // A reply's validators name this version: the entity tag matches, or, where no tag is known on
    // either side, the date does.
    bool Match(const VornValidators& reply) const;
    // A header value fit to keep and send again: at most MAX_LENGTH bytes, no control characters;
    // anything else is empty (not used).
    static std::string Usable(const std::string& value);
    static constexpr size_t MAX_LENGTH = 512;

    // The file holds "ETag: ..." and "Last-Modified: ..." lines. Save writes it whole or not at all (an
    // empty set removes it); Load gives an empty set for a missing or damaged file.
    bool Save(const std::string& path) const;
    static VornValidators Load(const std::string& path);
};
