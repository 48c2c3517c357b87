#include "ui-model/VornUrlCheck.h"

#include "base/VornText.h"

#include <cctype>
#include <exception>

namespace {

// "javascript:alert(1)", "mailto:a@b", "data:...": a scheme of its own without "://", which the parser
// would otherwise take for a host ("http://javascript/"). A host with a port ("localhost:8080/f") is not
// one; user info needs the scheme in front ("mailto:a@b" reads the same as "user:secret@host").
bool namesForeignScheme(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos || text.compare(colon, 3, "://") == 0) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    return colon + 1 >= text.size() || !std::isdigit(static_cast<unsigned char>(text[colon + 1]));
}

} // namespace

bool VornUrlCheck::IsDownloadable(const VornUrl& url) {
    if (url.Kind() < URL_KIND_HTTP || url.Kind() > URL_KIND_FTP || url.Host().empty() ||
        namesForeignScheme(vornTrim(url.GivenText()))) {
        return false;
    }
    for (char c : url.Host()) {
        if (c == '%' || static_cast<unsigned char>(c) <= ' ') {
            return false;
        }
    }
    return true;
}

std::string VornUrlCheck::Problem(const std::string& text) {
    const std::string trimmed = vornTrim(text);
    if (trimmed.empty()) {
        return "Enter the address of the file to download.";
    }
    try {
        VornUrl url(trimmed);
        if (!IsDownloadable(url)) {
            return "Only http, https and ftp addresses with a host name can be downloaded.";
        }
        if (url.Kind() == URL_KIND_FTP && url.FileName().empty()) {
            return "The FTP address names no file.";
        }
    } catch (const std::exception&) {
        return "The URL is invalid or its protocol is not supported.";
    }
    return std::string();
}
