/*
 * Converts text between wide strings and transport encodings: percent-encoding over UTF-8 bytes,
 * base64, and lowercase hex digest text. Each encoder maps every byte through a fixed alphabet.
 * The decoders do not fail: they copy or stop at characters outside their alphabet. Percent
 * decoding yields raw bytes first, and reaches wide text only through the replacing UTF-8 decoder,
 * so invalid sequences become replacement characters.
 */
#include "base/VornText.h"

#include <cstring>

namespace {

// The printable ASCII characters that percent-encoding leaves as they are; every other byte is
// escaped.
const char SAFE_SET[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz[]$-_.+!*'(),&#@/\\%?=;:";
const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char HEX_UPPER[] = "0123456789ABCDEF";
const char HEX_LOWER[] = "0123456789abcdef";

// Control bytes, DEL and every byte of a multibyte UTF-8 sequence fall outside 32..126, so they
// are always escaped. A space is kept only when encodeSpaces is false.
bool isSafe(unsigned char b, bool encodeSpaces) {
    if (b < 32 || b > 126) {
        return false;
    }
    if (b == ' ') {
        return !encodeSpaces;
    }
    // strchr also matches the terminating NUL, but b is at least 32 here, so that match never
    // happens.
    return std::strchr(SAFE_SET, b) != nullptr;
}

// Inverse of BASE64: 'A'..'Z' give 0..25, 'a'..'z' give 26..51 and digits give 52..61. Padding '='
// and any other character give -1.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

} // namespace

// Example: L"a b" with encodeSpaces true gives "a%20b", and an é becomes its two UTF-8 bytes as
// "%C3%A9".
std::string vornPercentEncode(const std::wstring& text, bool encodeSpaces) {
    const std::string bytes = vornWideToUtf8(text);
    std::string out;
    // Sized for the case where every byte is safe; escapes grow the string beyond it.
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (isSafe(b, encodeSpaces)) {
            out += c;
        } else {
            out += '%';
            // High nibble first, in uppercase: byte 0x3A gives "%3A".
            out += HEX_UPPER[b >> 4];
            out += HEX_UPPER[b & 0x0F];
        }
    }
    return out;
}

// Turns %XX escapes, with hex digits of either case, into single bytes. A '%' that is not followed
// by two hex digits is copied as it is, so "%zz" stays "%zz".
std::string vornPercentDecodeBytes(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = vornHexValue(text[i + 1]);
            const int low = vornHexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                // Skips the two hex digits; the loop's ++i then moves past the escape.
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return bytes;
}

std::wstring vornPercentDecode(const std::string& text) {
    return vornUtf8ToWideReplacing(vornPercentDecodeBytes(text));
}

// Each 3-byte group becomes four characters, and a final group of one or two bytes is zero-filled
// and padded with "==" or "=". Example: "Ma" gives group 0x4D6100, which becomes "TWE=".
std::string vornBase64Encode(const uint8_t* bytes, size_t length) {
    std::string out;
    // The exact output size: (length + 2) / 3 groups of four characters.
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const size_t left = length - i;
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1) {
            group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        }
        if (left > 2) {
            group |= bytes[i + 2];
        }
        out += BASE64[(group >> 18) & 0x3F];
        out += BASE64[(group >> 12) & 0x3F];
        out += left > 1 ? BASE64[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? BASE64[group & 0x3F] : '=';
    }
    return out;
}

std::string vornBase64Encode(const std::string& bytes) {
    return vornBase64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Adds 6 bits per character and emits 3 bytes for every 4 characters. It stops at the first
// character outside the alphabet, so padding, whitespace or anything after them ends the input
// silently.
std::string vornBase64Decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const int value = base64Value(c);
        if (value < 0) {
            break;
        }
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>(group >> 8);
            out += static_cast<char>(group);
            group = 0;
            count = 0;
        }
    }
    // Two leftover characters carry 12 bits, giving one byte after dropping the low 4 bits; three
    // carry 18 bits, giving two bytes after dropping the low 2. One leftover character gives
    // nothing. Example: "TWE" yields 0x4D and 0x61.
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>(group >> 2);
    }
    return out;
}

// Two lowercase hex digits per byte, high nibble first: {0xAB, 0x01} gives "ab01".
std::string vornDigestText(const uint8_t* bytes, size_t length) {
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += HEX_LOWER[bytes[i] >> 4];
        out += HEX_LOWER[bytes[i] & 0x0F];
    }
    return out;
}

std::string vornDigestText(const std::string& bytes) {
    return vornDigestText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Returns -1 for any character that is not a hex digit; the percent decoder relies on this to
// leave a bad escape as it is.
int vornHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
