#pragma once

#include <optional>
#include <string>

// The UTF-8 form of a wide path for the system calls, independent of the process locale. Empty when the
// path cannot name a file: it holds a NUL (the system would cut it there) or a value that is no code point.
std::optional<std::string> vornNativePath(const std::wstring& path);

#include <filesystem>

// A path as UTF-8 text for the narrow system calls, and back: the same bytes on Linux, the UTF-16 path
// converted on Windows (whose narrow calls take UTF-8 under the program's manifest).
std::string vornPathText(const std::filesystem::path& path);
std::filesystem::path vornPathFromText(const std::string& text);
