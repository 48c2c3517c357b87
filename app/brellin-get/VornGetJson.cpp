#include "app/brellin-get/VornGetJson.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when the bytes there are not one.
size_t sequenceLength(const std::string& text, size_t at) {
    // Lead bytes C0 and C1 would always be overlong and F5 upward would pass 0x10FFFF, so none of
    // them begins a sequence.
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    uint32_t lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    // The mask keeps the lead byte's payload: 5 bits for two bytes, 4 for three, 3 for four. For
    // C3 A9, 3 << 6 | 0x29 gives 0xE9, at least 0x80, so the length is 2.
    uint32_t code = lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values above 0x10FFFF and the
    // surrogates (ED A0 80 gives 0xD800).
    return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

} // namespace

std::string VornGetJson::Quote(const std::string& text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const size_t length = sequenceLength(text, at);
            // Only the one bad byte is replaced; the next byte is tried again as a possible start.
            if (length == 0) {
                out += "\\ufffd";
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        ++at;
    }
    return out + "\"";
}

void VornGetJson::Key(const char* key) {
    if (!m_fields.empty()) {
        m_fields += ",";
    }
    m_fields += Quote(key) + ":";
}

VornGetJson& VornGetJson::Add(const char* key, const std::string& value) {
    Key(key);
    m_fields += Quote(value);
    return *this;
}

VornGetJson& VornGetJson::Add(const char* key, const char* value) {
    return Add(key, std::string(value));
}

VornGetJson& VornGetJson::Add(const char* key, int64_t value) {
    Key(key);
    m_fields += std::to_string(value);
    return *this;
}

// A negative value is written as null; others keep one decimal, e.g. 12.345 gives 12.3.
VornGetJson& VornGetJson::AddFraction(const char* key, double value) {
    if (value < 0) {
        return AddNull(key);
    }
    Key(key);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    m_fields += text;
    return *this;
}

VornGetJson& VornGetJson::AddNull(const char* key) {
    Key(key);
    m_fields += "null";
    return *this;
}

std::string VornGetJson::Text() const {
    return "{" + m_fields + "}";
}
