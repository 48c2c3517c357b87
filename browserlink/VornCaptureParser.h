#pragma once

#include "storage/VornDownloadRecord.h"

#include <cstdint>
#include <optional>
#include <string>

// What a new captured download starts with: the MaxConnections and BandWidthLimit settings.
struct VornCaptureDefaults {
    uint8_t connections = 8;
    int64_t bandwidthLimit = 0;

    // The settings as they stand now; a change later does not touch downloads already made.
    static VornCaptureDefaults FromSettings();
};

// Turns the text of a WM_BROWSER_MESSAGE into a download record, or into nothing when the message is
// dropped: its "2:" or "3:" URL is unusable, or it would bend the request (a header value that is not
// one line of visible characters, a method that is not an HTTP token).
class VornCaptureParser {
public:
    static constexpr const char* POST_MARKER = "__0VornPostData9__";

    static std::optional<VornDownloadRecord> Parse(std::string text, const VornCaptureDefaults& defaults);
    // Whether the message names a download the window can start: it parses and its "2:" URL is usable.
    // The link tells the extension this verdict, so that the browser drops its own download only then.
    static bool HoldsDownloadUrl(const std::string& text);
};
