/*
 * Turns arbitrary text into a storable file name, and splits names into a base and an extension.
 * Each helper is one template written for both wide and narrow strings, with each character
 * compared through its own character type. vornValidFileName replaces, removes and adjusts
 * characters, then applies Windows naming rules only where vornWindowsFileNameRules says they
 * hold. vornUniqueFileName builds numbered candidates from the base and extension and asks
 * vornFileExists about each one in turn.
 */
#include "base/VornFileName.h"

#include "base/VornFileWindows.h"
#include "base/VornText.h"

#include <algorithm>
#include <iterator>

namespace {

// Windows drops trailing dots and blanks from a name (so "name. " would become another file than the one
// asked for), and reserves the device names CON, PRN, AUX, NUL, COM0-9 and LPT0-9 with any extension
// ("aux.txt" opens the device): such a name gets a '_' in front.
template <typename S> void windowsName(S& name) {
    using C = typename S::value_type;
    // Trailing dots and blanks go first, so "aux. " is checked as "aux".
    while (!name.empty() && (name.back() == C('.') || name.back() == C(' ')))
        name.pop_back();
    // The stem ends at the first dot, so "com1.tar.gz" is checked as "COM1" and becomes
    // "_com1.tar.gz".
    S stem = name.substr(0, name.find(C('.')));
    while (!stem.empty() && stem.back() == C(' '))
        stem.pop_back();
    // Only ASCII letters are upper-cased; that is enough, because every device name is ASCII.
    std::string upper;
    for (C c : stem)
        upper += (c >= C('a') && c <= C('z')) ? static_cast<char>(c - C('a') + 'A') : static_cast<char>(c);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL"};
    bool reserved = std::find(std::begin(devices), std::end(devices), upper) != std::end(devices);
    reserved = reserved || (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
                            upper[3] >= '0' && upper[3] <= '9');
    if (reserved)
        name.insert(name.begin(), C('_'));
}

template <typename S> S validName(const S& name, bool replaceDots) {
    using C = typename S::value_type;
    // These are the ten listed characters; the terminating zero is not searched, because the find
    // below is given a length of 10.
    static const char replaced[] = "\\/:*%<>?|@";
    S out;
    out.reserve(name.size());
    for (C c : name) {
        // Going through the unsigned type keeps negative narrow chars from wrapping into small
        // codes.
        const auto code = static_cast<uint32_t>(static_cast<std::make_unsigned_t<C>>(c));
        if (c == C('"')) {
            continue;
        }
        // The code < 128 test keeps wide characters from being narrowed into a listed character.
        const bool listed = code < 128 && code != 0 && std::char_traits<char>::find(replaced, 10, char(code));
        // For example, "a:b.txt" becomes "a_b.txt", or "a_b_txt" with replaceDots.
        out += (code < 32 || listed || (replaceDots && c == C('.'))) ? C('_') : c;
    }
    // This runs after the replacements, so ".profile" becomes "_profile" whether or not dots are
    // replaced.
    if (!out.empty() && out[0] == C('.')) {
        out[0] = C('_');
    }
    if (vornWindowsFileNameRules())
        windowsName(out);
    return out;
}

// ASCII only: an extension holding any other character, such as "~" or an accented letter, does
// not count.
template <typename C> bool countsInExtension(C c) {
    return (c >= C('a') && c <= C('z')) || (c >= C('A') && c <= C('Z')) || (c >= C('0') && c <= C('9')) ||
           c == C(' ') || c == C('_') || c == C('-');
}

template <typename S> S trimBlanks(const S& text) {
    using C = typename S::value_type;
    size_t start = 0;
    size_t end = text.size();
    while (start < end && (text[start] == C(' ') || text[start] == C('\t'))) {
        ++start;
    }
    while (end > start && (text[end - 1] == C(' ') || text[end - 1] == C('\t'))) {
        --end;
    }
    return text.substr(start, end - start);
}

template <typename S> S extensionOf(const S& name) {
    // The last dot decides, so "archive.tar.gz" gives "gz".
    const size_t dot = name.rfind(typename S::value_type('.'));
    if (dot == S::npos) {
        return S();
    }
    const S extension = name.substr(dot + 1);
    // The blanks are checked before trimming, so " txt " passes and is returned as "txt".
    for (auto c : extension) {
        if (!countsInExtension(c)) {
            return S();
        }
    }
    return trimBlanks(extension);
}

template <typename S> S baseNameOf(const S& name) {
    const size_t dot = name.rfind(typename S::value_type('.'));
    // Without a dot the name comes back untrimmed; with one, "a.b.c " gives "a.b".
    return dot == S::npos ? name : trimBlanks(name.substr(0, dot));
}

} // namespace

std::wstring vornValidFileName(const std::wstring& name, bool replaceDots) {
    return validName(name, replaceDots);
}
std::string vornValidFileName(const std::string& name, bool replaceDots) {
    return validName(name, replaceDots);
}

std::wstring vornFileExtension(const std::wstring& name) {
    return extensionOf(name);
}
std::string vornFileExtension(const std::string& name) {
    return extensionOf(name);
}

std::wstring vornFileBaseName(const std::wstring& name) {
    return baseNameOf(name);
}
std::string vornFileBaseName(const std::string& name) {
    return baseNameOf(name);
}

std::wstring vornUniqueFileName(const std::wstring& name, const std::wstring& folder) {
    const std::wstring base = vornFileBaseName(name);
    const std::wstring extension = vornFileExtension(name);
    std::wstring prefix = folder;
    // A separator is added only when missing, so "out" and "out/" build the same path.
    if (!prefix.empty() && prefix.back() != L'/') {
        prefix += L'/';
    }
    // The loop has no upper bound; it ends only when vornFileExists reports a free name. For
    // "report.pdf" in "out", the first check is "out/report(1).pdf" and the result is
    // "report(1).pdf", without the folder.
    for (unsigned long long n = 1;; ++n) {
        std::wstring candidate = base + L"(" + std::to_wstring(n) + L")";
        if (!extension.empty()) {
            candidate += L"." + extension;
        }
        if (!vornFileExists(prefix + candidate)) {
            return candidate;
        }
    }
}
