#pragma once

#include "base/VornUrl.h"

#include <string>

// Which addresses the desktop programs take for a download, the same in both front ends.
class VornUrlCheck {
public:
    // The longest address taken (a clipboard or a field holding more is no address).
    static constexpr size_t MAX_URL_LENGTH = 3000;

    // A supported kind (http, https, ftp) with a host that could be looked up: words with blanks parse
    // as a host, and "javascript:..." or "mailto:..." name a scheme of their own.
    static bool IsDownloadable(const VornUrl& url);
    // What is wrong with a typed address, for the user; empty when it can be downloaded.
    static std::string Problem(const std::string& text);
};
