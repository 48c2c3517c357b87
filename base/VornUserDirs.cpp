/*
 * Finds the download folder named in the text of a freedesktop user-dirs file. Each line is
 * trimmed on the left and must hold XDG_DOWNLOAD_DIR, optional blanks, '=' and a double-quoted
 * value with backslash escapes. The value counts only when it starts with $HOME (alone or followed
 * by '/') or is an absolute path. The last line that resolves wins, and the result is empty when
 * none does.
 */
#include "base/VornKnownFolders.h"

#include <sstream>
#include <string>

// The text of the freedesktop user-dirs file, read the way a shell sourcing it would.

namespace {

// Text after the closing quote is ignored. An unterminated value returns false, so its line is
// skipped.
bool unquote(const std::string& text, std::string& value) {
    if (text.size() < 2 || text.front() != '"') {
        return false;
    }
    value.clear();
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            return true;
        }
        if (c == '\\' && i + 1 < text.size()) {
            c = text[++i];
        }
        value += c;
    }
    return false;
}

// "$HOME/Downloads" gives home/"Downloads" and "$HOME" alone gives home. "$HOMEx", a relative
// value, or "$HOME/x" with an empty home all give an empty path, which the caller treats as no
// answer.
std::filesystem::path resolve(const std::string& value, const std::filesystem::path& home) {
    static const std::string homeVariable = "$HOME";
    if (value.starts_with(homeVariable)) {
        std::string rest = value.substr(homeVariable.size());
        if (rest.empty()) {
            return home;
        }
        if (rest.front() != '/' || home.empty()) {
            return {};
        }
        return home / rest.substr(1);
    }
    if (value.starts_with("/")) {
        return value;
    }
    return {};
}

std::string trimmedLeft(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

} // namespace

std::filesystem::path VornKnownFolders::ParseDownloadDir(const std::string& userDirsText,
                                                         const std::filesystem::path& home) {
    static const std::string key = "XDG_DOWNLOAD_DIR";
    std::filesystem::path result;
    std::istringstream lines(userDirsText);
    std::string line;
    while (std::getline(lines, line)) {
        line = trimmedLeft(line);
        if (!line.starts_with(key)) {
            continue;
        }
        std::string rest = trimmedLeft(line.substr(key.size()));
        if (rest.empty() || rest.front() != '=') {
            continue;
        }
        std::string value;
        if (!unquote(trimmedLeft(rest.substr(1)), value)) {
            continue;
        }
        std::filesystem::path resolved = resolve(value, home);
        // An unusable line keeps the earlier result, so a later bad entry never erases a good one.
        if (!resolved.empty()) {
            result = resolved;
        }
    }
    return result;
}
