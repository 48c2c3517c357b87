/*
 * Parses --checksum ALGO=HEX against a table of three algorithms and checks a file's digest. Parse
 * compares the lower-cased name with both spellings of each entry, checks the digit count and
 * digits, and stores the user's name, the hashing layer's name and the lower-case hex. Compute
 * hashes the file through vornHashFile under the stored algorithm name and renders the raw bytes
 * as lower-case hex, so the result compares directly with expected.
 */
#include "app/brellin-get/VornGetChecksum.h"

#include "base/VornHash.h"
#include "base/VornText.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace {

struct Algorithm {
    const char* name;
    const char* spellings[2];
    const char* openSslName;
    size_t hexDigits;
};

// md5 has one spelling, listed twice to fill the pair; hexDigits is twice the digest's length in
// bytes, e.g. 32 bytes of SHA-256 give 64.
constexpr std::array<Algorithm, 3> ALGORITHMS = {{
    {"sha-256", {"sha-256", "sha256"}, "SHA256", 64},
    {"sha-1", {"sha-1", "sha1"}, "SHA1", 40},
    {"md5", {"md5", "md5"}, "MD5", 32},
}};

// Each byte gives two digits, high nibble first: 0xA7 gives "a7".
std::string hexOf(const std::string& bytes) {
    static const char* const digitChars = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += digitChars[byte >> 4];
        text += digitChars[byte & 15];
    }
    return text;
}

} // namespace

// Without '=' the whole text becomes the name and the hex stays empty, so a known name fails the
// digit check and an unknown one gets the last message. "SHA256=..." matches and is stored as
// "sha-256".
bool VornGetChecksum::Parse(const std::string& text, VornGetChecksum& checksum, std::string& error) {
    const size_t equals = text.find('=');
    const std::string name = vornToLower(text.substr(0, equals));
    const std::string hex =
        equals == std::string::npos ? std::string() : vornToLower(text.substr(equals + 1));
    for (const Algorithm& algorithm : ALGORITHMS) {
        if (name != algorithm.spellings[0] && name != algorithm.spellings[1]) {
            continue;
        }
        // The length must match before any digit counts, and every character must then be a
        // hexadecimal digit.
        bool digits = hex.size() == algorithm.hexDigits;
        for (char c : hex) {
            digits = digits && std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }
        if (!digits) {
            error = "--checksum " + std::string(algorithm.name) + "= needs " +
                    std::to_string(algorithm.hexDigits) + " hexadecimal digits";
            return false;
        }
        checksum.name = algorithm.name;
        checksum.algorithm = algorithm.openSslName;
        checksum.expected = hex;
        return true;
    }
    error = "--checksum must be ALGO=HEX with ALGO sha-256, sha-1 or md5 (got \"" + text + "\")";
    return false;
}

bool VornGetChecksum::Compute(const std::filesystem::path& file, std::string& digest,
                              std::string& error) const {
    std::string raw;
    if (!vornHashFile(file.string(), algorithm, raw)) {
        error = "cannot read " + file.string() + " to check its " + name + ": " +
                std::system_category().message(errno);
        return false;
    }
    digest = hexOf(raw);
    return true;
}
