/*
 * ParseLines splits contents at each '\n' into Line records that keep the raw text beside the
 * parsed name and value. Find reads the last record of a name. WithValues assigns each value, then
 * renders the raw texts back, so lines it does not assign come out as read. FormatLine writes with
 * appendEscaped what ParseValue reads with parseText and parseInteger, so a formatted value parses
 * back to itself.
 */
#include "storage/VornSettingsFile.h"

#include "base/VornText.h"

#include <climits>

// The settings file's format, on contents in memory.

namespace {

void appendEscaped(std::string& out, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes become \xHH, as 0x01 gives \x01; bytes from 0x80 up pass
            // through, so UTF-8 text stays as written.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

// A quoted text with nothing but blanks after its closing quote.
std::optional<VornSettingValue> parseText(const std::string& text) {
    std::string value;
    // Starts after the opening quote, which ParseValue has already seen.
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // Only blanks may follow the closing quote: "a" x does not parse.
            if (!vornTrim(text.substr(i + 1)).empty()) {
                return std::nullopt;
            }
            return VornSettingValue(value);
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        // A backslash as the last character escapes nothing, so the text does not parse.
        if (++i >= text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            value += '\\';
            break;
        case '"':
            value += '"';
            break;
        case 'n':
            value += '\n';
            break;
        case 'r':
            value += '\r';
            break;
        case 't':
            value += '\t';
            break;
        case 'x': {
            // Both hex digits must be present: \x1F adds the byte 1*16+15 = 31, while \x1 at the
            // end fails.
            int high = i + 2 < text.size() ? vornHexValue(text[i + 1]) : -1;
            int low = high >= 0 ? vornHexValue(text[i + 2]) : -1;
            if (low < 0) {
                return std::nullopt;
            }
            value += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    // No closing quote was found.
    return std::nullopt;
}

// A DWORD in decimal; values above the signed range are kept as their 32-bit pattern.
std::optional<VornSettingValue> parseInteger(const std::string& text) {
    size_t start = text.starts_with("-") ? 1 : 0;
    size_t digits = text.size() - start;
    // An optional minus, then 1 to 10 digits: a plus sign, a lone minus or inner blanks fail, and
    // ten digits keep stoll within range.
    if (digits == 0 || digits > 10 || text.find_first_not_of("0123456789", start) != std::string::npos) {
        return std::nullopt;
    }
    long long number = std::stoll(text);
    // From INT32_MIN to UINT32_MAX: 4294967295 is kept as the pattern 0xFFFFFFFF, which is -1, and
    // 4294967296 fails.
    if (number < INT32_MIN || number > static_cast<long long>(UINT32_MAX)) {
        return std::nullopt;
    }
    return VornSettingValue(static_cast<int32_t>(static_cast<uint32_t>(number)));
}

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<VornSettingValue> VornSettingsFile::Lookup(const std::vector<Line>& lines,
                                                         const std::string& name) {
    // From the end, so the last line of a name wins, even one whose value did not parse, which
    // then reads as nothing.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (SameName(it->name, name)) {
            return it->value;
        }
    }
    return std::nullopt;
}

std::optional<VornSettingValue> VornSettingsFile::Find(const std::string& contents, const std::string& name) {
    return Lookup(ParseLines(contents), name);
}

std::string
VornSettingsFile::WithValues(const std::string& contents,
                             const std::vector<std::pair<std::string, VornSettingValue>>& values) {
    std::vector<Line> lines = ParseLines(contents);
    for (const auto& [name, value] : values) {
        Assign(lines, name, value);
    }
    return Render(lines);
}

std::string VornSettingsFile::FormatLine(const std::string& name, const VornSettingValue& value) {
    std::string line = name + "=";
    if (const int32_t* number = std::get_if<int32_t>(&value)) {
        line += std::to_string(*number);
    } else {
        line += '"';
        appendEscaped(line, std::get<std::string>(value));
        line += '"';
    }
    return line;
}

std::optional<VornSettingValue> VornSettingsFile::ParseValue(const std::string& text) {
    std::string trimmed = vornTrim(text);
    if (trimmed.starts_with("\"")) {
        return parseText(trimmed);
    }
    return parseInteger(trimmed);
}

bool VornSettingsFile::ValidName(const std::string& name) {
    return !name.empty() && name == vornTrim(name) && name.find_first_of("=\r\n") == std::string::npos &&
           name.front() != '#' && name.front() != ';';
}

bool VornSettingsFile::SameName(const std::string& a, const std::string& b) {
    // An empty name never matches, so comment, blank and '='-less lines, whose name is empty, are
    // never found or replaced.
    if (a.size() != b.size() || a.empty()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

VornSettingsFile::Line VornSettingsFile::ParseLine(const std::string& raw) {
    Line line{raw, {}, {}};
    // A CR before the line break is left out of the parse but stays in raw, so CRLF lines that are
    // not replaced keep it.
    std::string text = raw.ends_with("\r") ? raw.substr(0, raw.size() - 1) : raw;
    std::string trimmed = vornTrimLeft(text);
    size_t equals = trimmed.find('=');
    // Comments, blank lines and lines without '=' keep their raw text only, with an empty name and
    // no value.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';' || equals == std::string::npos) {
        return line;
    }
    line.name = vornTrim(trimmed.substr(0, equals));
    // A line whose value does not parse still has its name, so it can hide an earlier value and be
    // replaced.
    line.value = ParseValue(trimmed.substr(equals + 1));
    return line;
}

std::vector<VornSettingsFile::Line> VornSettingsFile::ParseLines(const std::string& contents) {
    std::vector<Line> lines;
    size_t start = 0;
    // A final '\n' starts no extra line: "a=1\n" gives one line, "a=1\n\n" two, the second empty.
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        if (end == std::string::npos) {
            end = contents.size();
        }
        lines.push_back(ParseLine(contents.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

std::string VornSettingsFile::Render(const std::vector<Line>& lines) {
    std::string contents;
    for (const Line& line : lines) {
        // Every line gets a '\n', so contents that lacked a final one gain it.
        contents += line.raw;
        contents += '\n';
    }
    return contents;
}

void VornSettingsFile::Assign(std::vector<Line>& lines, const std::string& name,
                              const VornSettingValue& value) {
    // The new line is written fresh by FormatLine under the name as given, so the old spacing, CR
    // and letter case of that line go.
    Line replacement{FormatLine(name, value), name, value};
    bool placed = false;
    for (auto it = lines.begin(); it != lines.end();) {
        if (!SameName(it->name, name)) {
            ++it;
        } else if (!placed) {
            *it++ = replacement;
            placed = true;
        } else {
            // A later duplicate would override the new value on the next read.
            it = lines.erase(it);
        }
    }
    if (!placed) {
        lines.push_back(replacement);
    }
}
