/*
 * Turns host names into their ASCII form: ToAscii splits the host at dots and hands each label
 * holding a character above 127 to Encode, which writes RFC 3492 Punycode. Encode copies the
 * label's ASCII code points first, then emits one variable-length delta for each other code point
 * in ascending order. put and putDelta refuse to grow the output past MAX_ENCODED_LENGTH, and
 * adapt retunes the bias after each delta.
 */
#include "base/VornPunyCode.h"

#include "base/VornText.h"

#include "base/VornException.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Bootstring parameters that RFC 3492 fixes for Punycode; other values would give encodings that
// other programs cannot read.
constexpr uint32_t BASE = 36;
constexpr uint32_t TMIN = 1;
constexpr uint32_t TMAX = 26;
constexpr uint32_t SKEW = 38;
constexpr uint32_t DAMP = 700;
constexpr uint32_t INITIAL_BIAS = 72;
constexpr uint32_t INITIAL_N = 128;
constexpr uint32_t MAX_INT = std::numeric_limits<uint32_t>::max();

char encodeDigit(uint32_t digit) {
    if (digit < 26) {
        return static_cast<char>('a' + digit);
    }
    if (digit < 36) {
        return static_cast<char>('0' + digit - 26);
    }
    VORN_THROW(2, 0, "Punycode digit out of range");
}

uint32_t adapt(uint32_t delta, uint32_t numPoints, bool firstTime) {
    // Example: the single delta 124 of "ü" on the first call becomes 124 / 700 = 0, so the loop is
    // skipped and the new bias is 0.
    delta = firstTime ? delta / DAMP : delta / 2;
    delta += delta / numPoints;
    uint32_t k = 0;
    // Each pass divides by 35 while delta exceeds 35 * 26 / 2 = 455, raising k by one digit's
    // worth of BASE.
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
        delta /= BASE - TMIN;
        k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
}

// Writes while room is left; returns false once the output is full.
bool put(std::string& out, char c) {
    if (out.size() >= VornPunyCode::MAX_ENCODED_LENGTH) {
        return false;
    }
    out += c;
    return true;
}

uint32_t threshold(uint32_t k, uint32_t bias) {
    if (k <= bias) {
        return TMIN;
    }
    return k >= bias + TMAX ? TMAX : k - bias;
}

// Writes delta as a generalised variable-length integer; false when the output filled up.
bool putDelta(std::string& out, uint32_t delta, uint32_t bias) {
    // Example: delta 124 with bias 72 meets thresholds 1, 1 and 26 and writes digits 19, 3 and 0,
    // that is "tda".
    uint32_t q = delta;
    for (uint32_t k = BASE;; k += BASE) {
        const uint32_t t = threshold(k, bias);
        if (q < t) {
            break;
        }
        if (!put(out, encodeDigit(t + (q - t) % (BASE - t)))) {
            return false;
        }
        q = (q - t) / (BASE - t);
    }
    return put(out, encodeDigit(q));
}

} // namespace

std::string VornPunyCode::Encode(const std::wstring& label) {
    const std::u32string points = vornWideToCodePoints(label);
    std::vector<uint32_t> input(points.begin(), points.end());
    std::string out;
    for (uint32_t c : input) {
        // All ASCII code points are copied first, in their order; the others appear only as
        // deltas.
        if (c < 0x80 && !put(out, static_cast<char>(c))) {
            return out;
        }
    }
    const uint32_t basicCount = static_cast<uint32_t>(out.size());
    uint32_t handled = basicCount;
    if (basicCount > 0 && !put(out, '-')) {
        return out;
    }
    uint32_t n = INITIAL_N;
    uint32_t delta = 0;
    uint32_t bias = INITIAL_BIAS;
    while (handled < input.size()) {
        uint32_t m = MAX_INT;
        for (uint32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        // Checked before multiplying, so (m - n) * (handled + 1) cannot wrap delta.
        if (m - n > (MAX_INT - delta) / (handled + 1)) {
            VORN_THROW(12, 0, "Punycode overflow");
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (uint32_t c : input) {
            // Each smaller code point already placed moves delta on by one insertion position.
            if (c < n && ++delta == 0) {
                VORN_THROW(12, 0, "Punycode overflow");
            }
            if (c == n) {
                if (!putDelta(out, delta, bias)) {
                    return out;
                }
                // Only the first delta after the basic code points is damped by DAMP; later ones
                // are halved.
                bias = adapt(delta, handled + 1, handled == basicCount);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

std::wstring VornPunyCode::ToAscii(const std::wstring& host) {
    if (std::none_of(host.begin(), host.end(), [](wchar_t c) { return static_cast<uint32_t>(c) > 127; })) {
        return host;
    }
    std::vector<std::wstring> labels;
    size_t start = 0;
    while (start < host.size()) {
        // find answers npos when no dot is left; min turns that into the text's end, so the last
        // label runs to the end.
        const size_t dot = std::min(host.find(L'.', start), host.size());
        labels.push_back(host.substr(start, dot - start));
        start = dot + 1;
        if (dot + 1 == host.size()) {
            break; // the empty label after a trailing dot is dropped
        }
    }
    std::wstring result;
    for (const std::wstring& label : labels) {
        if (label.size() > MAX_LABEL_LENGTH) {
            VORN_THROW(2, 0, "Host label too long");
        }
        std::wstring converted = label;
        if (std::any_of(label.begin(), label.end(),
                        [](wchar_t c) { return static_cast<uint32_t>(c) > 127; })) {
            const std::string encoded = Encode(label);
            // Punycode output is ASCII, so widening each byte to wchar_t keeps it unchanged.
            converted = L"xn--" + std::wstring(encoded.begin(), encoded.end());
        }
        if (!result.empty()) {
            result += L'.';
        }
        result += converted;
    }
    return result;
}
