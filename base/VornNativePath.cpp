/*
 * Converts between wide, UTF-8 and filesystem path forms, copying UTF-8 code units byte for byte.
 */
#include "base/VornNativePath.h"

#include "base/VornText.h"

std::optional<std::string> vornNativePath(const std::wstring& path) {
    return vornWideToUtf8Exact(path);
}

std::string vornPathText(const std::filesystem::path& path) {
    // The char8_t units are copied unchanged into a char string.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path vornPathFromText(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
