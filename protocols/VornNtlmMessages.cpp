/*
 * Builds and reads the three NTLM messages: a fixed negotiate message, a parse of the server's
 * challenge, and an authenticate message that answers it. Every message starts with the eight-byte
 * signature and a little-endian 32-bit type (1, 2 or 3), and the helpers above write and read
 * little-endian fields. The authenticate message reuses the challenge's flags, server challenge
 * and target info. With extended session security it carries HMAC-MD5 proofs over a timestamped
 * blob; otherwise it carries three DES blocks keyed from the padded NT hash. Its variable fields
 * follow a 64-byte header, each named by a length, length and offset triple.
 */
#include "protocols/VornNtlmMessages.h"

#include "base/VornHash.h"
#include "base/VornText.h"

namespace {

const char SIGNATURE[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t EPOCH_DIFFERENCE = 11644473600LL;

// Low byte first, as with every integer in these messages.
void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void put64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// No bounds are tested here; vornNtlmReadChallenge's check of at least 48 bytes covers its reads,
// which reach up to byte 47.
uint32_t get16(const std::string& in, size_t at) {
    return static_cast<uint8_t>(in[at]) | static_cast<uint32_t>(static_cast<uint8_t>(in[at + 1])) << 8;
}

uint32_t get32(const std::string& in, size_t at) {
    return get16(in, at) | get16(in, at + 2) << 16;
}

// One security buffer: length, maximum length (the same value) and offset from the message's
// start. Values above 16 bits are cut, so the authenticate message checks its total first.
void putBuffer(std::string& out, size_t length, size_t offset) {
    put16(out, static_cast<uint16_t>(length));
    put16(out, static_cast<uint16_t>(length));
    put32(out, static_cast<uint32_t>(offset));
}

void appendUtf16(std::string& out, uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

// The 16-byte NT hash, padded with zeros to 21 bytes, gives three 7-byte DES keys (bytes 0-6, 7-13
// and 14-20). Each key encrypts the 8-byte server challenge, giving 24 bytes in all. ok is only
// ever set to false, so the caller starts it at true.
std::string ntlmV1Response(const std::string& ntHash, const std::string& serverChallenge, bool& ok) {
    std::string padded = ntHash;
    padded.resize(21, '\0');
    std::string response;
    for (int i = 0; i < 3; ++i) {
        const std::string key = vornDesKey(padded.substr(7 * i, 7));
        uint8_t block[8];
        if (!vornDesEncrypt(reinterpret_cast<const uint8_t*>(key.data()),
                            reinterpret_cast<const uint8_t*>(serverChallenge.data()), block)) {
            ok = false;
            return {};
        }
        response.append(reinterpret_cast<const char*>(block), 8);
    }
    return response;
}

} // namespace

// Type 1 with the fixed flags, then 16 zero bytes: 32 bytes in all.
std::string vornNtlmNegotiateMessage() {
    std::string message(SIGNATURE, 8);
    put32(message, 1);
    put32(message, NTLM_NEGOTIATE_FLAGS);
    message.append(16, '\0');
    return message;
}

bool vornNtlmReadChallenge(const std::string& message, VornNtlmChallenge& challenge) {
    // Anything shorter than 48 bytes, with another signature, or of a type other than 2 is
    // refused.
    if (message.size() < 48 || message.compare(0, 8, SIGNATURE, 8) != 0 || get32(message, 8) != 2) {
        return false;
    }
    // Target info's length sits at 40 and its offset at 44. The check compares the length against
    // the room left after the offset, so no sum can overflow: a 60-byte message with offset 48
    // allows at most 12 bytes.
    const uint64_t infoLength = get16(message, 40);
    const uint64_t infoOffset = get32(message, 44);
    if (infoOffset > message.size() || infoLength > message.size() - infoOffset) {
        return false;
    }
    challenge.flags = get32(message, 20);
    challenge.serverChallenge = message.substr(24, 8);
    challenge.targetInfo = message.substr(static_cast<size_t>(infoOffset), static_cast<size_t>(infoLength));
    return true;
}

// Returns text as it goes into a message: unchanged bytes when unicode is false, otherwise UTF-16
// little-endian, optionally upper-cased first. A round trip through wide text tells whether the
// input was valid UTF-8.
std::string vornNtlmPlacedString(const std::string& text, bool unicode, bool upperCase) {
    const std::string upper = upperCase ? vornToUpper(text) : text;
    if (!unicode) {
        return upper;
    }
    const std::wstring wide = vornUtf8ToWide(upper);
    std::string placed;
    if (vornWideToUtf8(wide) != upper) {
        // Not UTF-8: each byte stands for the character of the same value.
        for (unsigned char byte : upper) {
            appendUtf16(placed, byte);
        }
        return placed;
    }
    for (wchar_t w : wide) {
        const auto code = static_cast<uint32_t>(w);
        // A code point above 0xFFFF becomes a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, giving 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            appendUtf16(placed, 0xD800 + ((code - 0x10000) >> 10));
            appendUtf16(placed, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            appendUtf16(placed, code);
        }
    }
    return placed;
}

// MD4 of the password in UTF-16 little-endian, not upper-cased; the 16-byte digest is the NT hash.
std::string vornNtlmHash(const std::string& password) {
    return vornMd4(vornNtlmPlacedString(password, true, false));
}

bool vornNtlmAuthenticateMessage(const VornNtlmChallenge& challenge, const VornNtlmClient& client,
                                 std::string& message) {
    const bool unicode = (challenge.flags & NTLM_FLAG_UNICODE) != 0;
    const std::string domain = vornNtlmPlacedString(client.domain, unicode, true);
    const std::string user = vornNtlmPlacedString(client.user, unicode, true);
    const std::string workstation = vornNtlmPlacedString(client.workstation, unicode, true);
    const std::string ntHash = vornNtlmHash(client.password);
    // An MD4 result of another size, or a server challenge that is not 8 bytes, refuses the
    // message before any response is built.
    if (ntHash.size() != 16 || challenge.serverChallenge.size() != 8) {
        return false;
    }
    std::string lmResponse;
    std::string ntResponse;
    if ((challenge.flags & NTLM_FLAG_EXTENDED_SESSION_SECURITY) != 0) {
        const std::string key = vornHmacMd5(ntHash, user + domain);
        // Blob: version bytes 1 and 1, six zeros, the 8-byte timestamp, client challenge B and
        // four zeros; target info follows it in the NT proof and in the response.
        std::string blob("\x01\x01", 2);
        blob.append(6, '\0');
        // Unix seconds are moved to the 1601 epoch and counted in 100-nanosecond units: 0 Unix
        // seconds becomes 11644473600 * 10000000.
        put64(blob, static_cast<uint64_t>(client.unixSeconds + EPOCH_DIFFERENCE) * 10000000ULL);
        blob += client.clientChallengeB;
        blob.append(4, '\0');
        const std::string lmProof = vornHmacMd5(key, challenge.serverChallenge + client.clientChallengeA);
        const std::string ntProof = vornHmacMd5(key, challenge.serverChallenge, blob, challenge.targetInfo);
        if (key.size() != 16 || lmProof.size() != 16 || ntProof.size() != 16) {
            return false;
        }
        lmResponse = lmProof + client.clientChallengeA;
        ntResponse = ntProof + blob + challenge.targetInfo;
    } else {
        bool ok = true;
        lmResponse = ntlmV1Response(ntHash, challenge.serverChallenge, ok);
        if (!ok) {
            return false;
        }
        // Without extended session security, both responses are the same 24 bytes.
        ntResponse = lmResponse;
    }
    // Security buffers carry 16-bit lengths.
    const size_t payload =
        domain.size() + user.size() + workstation.size() + lmResponse.size() + ntResponse.size();
    // With the 64 header bytes, a payload over 65471 bytes could not be named by its offsets and
    // lengths.
    if (64 + payload > 0xFFFF) {
        return false;
    }
    // The payload runs domain, user, workstation, LM and NT, each right after the previous one,
    // starting at byte 64.
    const size_t domainAt = 64;
    const size_t userAt = domainAt + domain.size();
    const size_t workstationAt = userAt + user.size();
    const size_t lmAt = workstationAt + workstation.size();
    const size_t ntAt = lmAt + lmResponse.size();
    std::string out(SIGNATURE, 8);
    put32(out, 3);
    putBuffer(out, lmResponse.size(), lmAt);
    putBuffer(out, ntResponse.size(), ntAt);
    putBuffer(out, domain.size(), domainAt);
    putBuffer(out, user.size(), userAt);
    putBuffer(out, workstation.size(), workstationAt);
    // An empty session key buffer.
    putBuffer(out, 0, 0);
    // Only those of the fixed negotiate flags that the server also set are sent back.
    put32(out, challenge.flags & NTLM_NEGOTIATE_FLAGS);
    out += domain + user + workstation + lmResponse + ntResponse;
    message = out;
    return true;
}
