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

// One captured download: its record, and the ticket of the browser download that waits, paused, for
// the program's report on its first reply (0: none waits).
struct VornCapture {
    VornDownloadRecord record;
    uint64_t handOverTicket = 0;
};

// Turns the text of a WM_BROWSER_MESSAGE into a download record, or into nothing when the message is
// dropped: its "2:" or "3:" URL is unusable, or it would bend the request (a header value that is not
// one line of visible characters, a method that is not an HTTP token).
class VornCaptureParser {
public:
    static constexpr const char* POST_MARKER = "__0VornPostData9__";
    // An extension whose browser keeps its download paused until the program reports on the capture
    // names the capture's number in this line (before the body). The link takes every such line out and
    // puts its own in, with the ticket the program reports by, so that no extension can name another's.
    static constexpr const char* REPORT_LINE = "Brellin-Report: ";
    // The longest capture number an extension may give.
    static constexpr size_t MAX_REPORT_DIGITS = 9;

    static std::optional<VornCapture> ParseCapture(std::string text, const VornCaptureDefaults& defaults);
    static std::optional<VornDownloadRecord> Parse(std::string text, const VornCaptureDefaults& defaults);
    // The message without its report lines (before the body; the body is never touched), and the number
    // of the first well-formed one (empty: none).
    static std::string TakeReportLines(const std::string& message, std::string& number);
    // Whether the message names a download the window can start: it parses and its "2:" URL is usable.
    // The link tells the extension this verdict, so that the browser drops its own download only then.
    static bool HoldsDownloadUrl(const std::string& text);
};
