#pragma once

#include <filesystem>
#include <string>

// --checksum ALGO=HEX: the digest a finished file must have.
struct VornGetChecksum {
    // As the user names it: "sha-256", "sha-1" or "md5".
    std::string name;
    // As the hashing layer names it: "SHA256", "SHA1", "MD5".
    std::string algorithm;
    // Lower-case hexadecimal digits.
    std::string expected;

    // "sha-256=HEX" (also sha256, sha-1, sha1, md5; any case); false with a message.
    static bool Parse(const std::string& text, VornGetChecksum& checksum, std::string& error);
    // The file's digest in lower-case hexadecimal; false with the system's reason when it cannot be read.
    bool Compute(const std::filesystem::path& file, std::string& digest, std::string& error) const;
};
