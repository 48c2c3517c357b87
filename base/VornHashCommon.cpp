/*
 * Builds the fixed-size digests and DES keys on top of vornHash.
 */
#include "base/VornHash.h"

#include "base/VornText.h"

#include <algorithm>

// The digests and the DES key schedule in terms of the platform's vornHash (OpenSSL or CNG).

namespace {

// An empty string signals failure, so callers can test the result directly.
std::string digestOf(const std::string& data, const char* algorithm, size_t length) {
    std::string out(length, '\0');
    if (!vornHash(data, algorithm, reinterpret_cast<uint8_t*>(out.data()), length)) {
        return std::string();
    }
    return out;
}

} // namespace

std::string vornMd5(const std::string& data) {
    return digestOf(data, "MD5", 16);
}
std::string vornMd4(const std::string& data) {
    return digestOf(data, "MD4", 16);
}
std::string vornSha1(const std::string& data) {
    return digestOf(data, "SHA1", 20);
}

std::string vornMd5Text(const std::string& text) {
    uint8_t digest[16] = {};
    vornHash(text, "MD5", digest, sizeof digest);
    return vornDigestText(digest, sizeof digest);
}

std::string vornDesKey(const uint8_t key7[7]) {
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i) {
        bits = (bits << 8) | key7[i];
    }
    std::string key(8, '\0');
    for (int i = 0; i < 8; ++i) {
        // The seven key bytes form a 56-bit number; group i takes bits 55-7i down to 49-7i,
        // shifted left, with the low bit set when the group's count of ones is even: group 0x55
        // (four ones) becomes 0xAB.
        const auto group = static_cast<uint8_t>((bits >> (49 - 7 * i)) & 0x7F);
        const bool evenOnes = __builtin_popcount(group) % 2 == 0;
        key[i] = static_cast<char>((group << 1) | (evenOnes ? 1 : 0));
    }
    return key;
}

// A shorter string is padded with zero bytes and a longer one cut to its first seven.
std::string vornDesKey(const std::string& key7) {
    uint8_t bytes[7] = {};
    std::copy_n(key7.begin(), std::min<size_t>(key7.size(), 7), bytes);
    return vornDesKey(bytes);
}
