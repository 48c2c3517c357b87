#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Everything one HTTP request is composed from, gathered by the connection from its URL, the engine's
// record copy and its proxy settings.
struct VornHttpRequestParts {
    std::string method = "GET";
    // Path and query, or the full URL when the request goes to an HTTP proxy in plain text.
    std::string target;
    std::string hostWithPort;
    std::string userAgent;
    std::vector<std::string> headerLines;
    std::string range;
    // Sent with the Range line only: the version the range must come from.
    std::string ifRange;
    // One stream of an audio and video pair: when its URL carries a "range" parameter (the convention of
    // the media servers that take a stream's range in the URL), the range replaces that parameter's value
    // instead of going into a Range line. Any other URL gets the Range line.
    bool pairStream = false;
    std::string proxyAuthLine;
    std::string serverAuthLine;
    bool viaHttpProxy = false;
    std::string body;
};

// Whether a request target (path and query, or a full URL) carries a "range" query parameter.
bool VornTargetCarriesRange(const std::string& target);

// The bytes of one request, in the fixed order servers and the log see them.
std::string VornComposeHttpRequest(const VornHttpRequestParts& parts);

// The CONNECT that opens a tunnel through an HTTP proxy; the host always carries its port.
std::string VornComposeProxyConnect(const std::string& hostAndPort, const std::string& userAgent,
                                    const std::string& proxyAuthLine);

// The status line split into version and code; false when the code is not a number in range.
bool VornParseStatusLine(const std::string& line, std::string& version, int32_t& code);
