/*
 * Builds the text of HTTP/1.1 requests and proxy CONNECT requests, and reads the code of a status
 * line. VornComposeHttpRequest writes the request line, the Host and User-Agent headers, the
 * caller's headers, any range, and the authorisation lines, then a blank line and the body. For
 * paired streams, a range carried in a "range" query parameter is rewritten in the target instead
 * of sent as a Range header.
 */
#include "protocols/VornHttpRequestText.h"

#include "base/VornText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

const char* const CRLF = "\r\n";

void appendLine(std::string& text, const std::string& line) {
    text += line;
    text += CRLF;
}

// Where the value of the query's "range" parameter starts, or npos.
size_t rangeValueStart(const std::string& target) {
    const size_t query = target.find('?');
    // For "/v?a=1&range=0-99", the '?' at 2 fails, the '&' at 6 matches "range=" at 7, and 13 is
    // returned. Without a '?', the loop does not run.
    for (size_t at = query; at != std::string::npos; at = target.find('&', at + 1)) {
        if (target.compare(at + 1, 6, "range=") == 0) {
            return at + 7;
        }
    }
    return std::string::npos;
}

// The target with its range parameter set to the range, or taken out when there is none to ask for (the
// captured value names a piece the player asked for, not what this request needs).
std::string withRange(const std::string& target, size_t valueStart, const std::string& range) {
    const size_t valueEnd = std::min(target.find('&', valueStart), target.size());
    if (!range.empty()) {
        return target.substr(0, valueStart) + range + target.substr(valueEnd);
    }
    // valueStart is just past "range=", so nameStart is the 'r'.
    const size_t nameStart = valueStart - 6;
    if (target[nameStart - 1] == '&') {
        // For example, "/v?a=1&range=0-99&b=2" becomes "/v?a=1&b=2".
        return target.substr(0, nameStart - 1) + target.substr(valueEnd);
    }
    // The first parameter: the one after it, if any, moves up behind the '?'.
    std::string rest = target.substr(std::min(valueEnd + 1, target.size()));
    // "/v?range=0-99&b=2" becomes "/v?b=2", and "/v?range=0-99" becomes "/v", dropping the '?' as
    // well.
    return target.substr(0, rest.empty() ? nameStart - 1 : nameStart) + rest;
}

} // namespace

bool VornTargetCarriesRange(const std::string& target) {
    return rangeValueStart(target) != std::string::npos;
}

std::string VornComposeHttpRequest(const VornHttpRequestParts& parts) {
    std::string text;
    // The query is searched only for paired streams; other targets are sent unchanged, with any
    // range as a header.
    const size_t rangeValue = parts.pairStream ? rangeValueStart(parts.target) : std::string::npos;
    const bool rangeInTarget = rangeValue != std::string::npos;
    const std::string target =
        rangeInTarget ? withRange(parts.target, rangeValue, parts.range) : parts.target;
    appendLine(text, parts.method + " " + target + " HTTP/1.1");
    appendLine(text, "Host: " + parts.hostWithPort);
    appendLine(text, "User-Agent: " + parts.userAgent);
    for (const std::string& line : parts.headerLines) {
        appendLine(text, line);
    }
    // When the range went into the target, neither Range nor If-Range is sent, and If-Range is
    // sent only together with a Range header.
    if (!parts.range.empty() && !rangeInTarget) {
        appendLine(text, "Range: bytes=" + parts.range);
        if (!parts.ifRange.empty()) {
            appendLine(text, "If-Range: " + parts.ifRange);
        }
    }
    if (!parts.proxyAuthLine.empty()) {
        appendLine(text, parts.proxyAuthLine);
    }
    if (!parts.serverAuthLine.empty()) {
        appendLine(text, parts.serverAuthLine);
    }
    if (parts.viaHttpProxy) {
        appendLine(text, "Proxy-Connection: keep-alive");
    }
    // The empty line ends the headers, and the body follows as given; this code adds no
    // Content-Length.
    text += CRLF;
    text += parts.body;
    return text;
}

std::string VornComposeProxyConnect(const std::string& hostAndPort, const std::string& userAgent,
                                    const std::string& proxyAuthLine) {
    std::string text;
    appendLine(text, "CONNECT " + hostAndPort + " HTTP/1.1");
    appendLine(text, "Host: " + hostAndPort);
    appendLine(text, "User-Agent: " + userAgent);
    if (!proxyAuthLine.empty()) {
        appendLine(text, proxyAuthLine);
    }
    appendLine(text, "Proxy-Connection: keep-alive");
    text += CRLF;
    return text;
}

bool VornParseStatusLine(const std::string& line, std::string& version, int32_t& code) {
    std::string rest = line;
    version = vornSplitFirst(rest, " ");
    std::string token = vornSplitFirst(rest, " ");
    // The version token is not checked. The code must start with a digit, so a line without a
    // second token fails.
    if (token.empty() || !(token[0] >= '0' && token[0] <= '9')) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    // Characters after the leading digits are ignored: "200abc" is read as 200.
    const long value = std::strtol(token.c_str(), &end, 10);
    if (errno == ERANGE || value > INT32_MAX) {
        return false;
    }
    code = static_cast<int32_t>(value);
    return true;
}
