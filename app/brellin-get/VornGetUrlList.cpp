/*
 * Reads URL lists and checks URLs before a run. Read trims each line, skips blanks and '#' lines,
 * and stops with a message at an overlong line, a full list or a failed stream; ReadFile maps "-"
 * to standard input. Check refuses line breaks, unreadable or unsupported URLs, FTP URLs without a
 * file, and bad written ports, reading the port itself with writtenPort. IsPlaylist fixes HLS mode
 * from --hls or the path's suffix.
 */
#include "app/brellin-get/VornGetUrlList.h"

#include "base/VornText.h"
#include "base/VornUrl.h"

#include <cctype>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <system_error>

namespace {

// A line over 16384 bytes is an error, not cut short; a list may add at most 100000 URLs.
constexpr size_t LONGEST_LINE = 16 * 1024;
constexpr size_t MOST_URLS = 100000;

// The port as written after the host, or -1 when none is written. VornUrl reads a port it cannot use as
// the scheme's default, which would quietly fetch from another port.
long writtenPort(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    const size_t bracket = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
        return -1;
    }
    const std::string digits = authority.substr(colon + 1);
    if (digits.empty()) {
        return -1;
    }
    if (digits.size() > 6) {
        return 0;
    }
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return 0;
        }
    }
    return std::stol(digits);
}

} // namespace

bool VornGetUrlList::Read(std::istream& input, const std::string& name, std::vector<std::string>& urls,
                          std::string& error) {
    std::string line;
    size_t number = 0;
    while (std::getline(input, line)) {
        ++number;
        // Measured before trimming, so surrounding spaces count toward the limit.
        if (line.size() > LONGEST_LINE) {
            error = "line " + std::to_string(number) + " of " + name + " is longer than " +
                    std::to_string(LONGEST_LINE) + " bytes";
            return false;
        }
        const std::string url = vornTrimSpace(line);
        if (url.empty() || url.front() == '#') {
            continue;
        }
        // Counts every URL already in the vector, including any the caller put there before this
        // list.
        if (urls.size() >= MOST_URLS) {
            error = name + " holds more than " + std::to_string(MOST_URLS) + " URLs";
            return false;
        }
        urls.push_back(url);
    }
    // Only bad() is an error: the fail and eof state at the end of getline is the normal end of
    // the list.
    if (input.bad()) {
        error = "cannot read " + name;
        return false;
    }
    return true;
}

bool VornGetUrlList::ReadFile(const std::string& path, std::vector<std::string>& urls, std::string& error) {
    if (path == "-") {
        return Read(std::cin, "standard input", urls, error);
    }
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path + ": " + std::system_category().message(errno);
        return false;
    }
    return Read(file, path, urls, error);
}

// An unparseable URL, or one that is not http or https, is never a playlist, even with --hls. The
// query and fragment are cut off and case is ignored, so "/a/LIST.M3U8?x=1" counts.
bool VornGetUrlList::IsPlaylist(const std::string& url, bool hlsOption) {
    VornUrl parsed;
    try {
        parsed = VornUrl(url);
    } catch (const std::exception&) {
        return false;
    }
    if (parsed.Kind() != URL_KIND_HTTP && parsed.Kind() != URL_KIND_HTTPS) {
        return false;
    }
    if (hlsOption) {
        return true;
    }
    const std::string& target = parsed.RequestTarget();
    const std::string path = target.substr(0, target.find_first_of("?#"));
    return vornToLower(path).ends_with(".m3u8");
}

bool VornGetUrlList::Check(const std::string& url, std::string& error) {
    // Checked before parsing, so the parser never sees such a URL.
    if (vornUrlHasLineBreak(url)) {
        // Printed escaped: the URL itself could forge lines on the terminal.
        error =
            "the URL \"" + vornWireTarget(url) + "\" holds a line break or a NUL character and is refused";
        return false;
    }
    VornUrl parsed;
    try {
        parsed = VornUrl(url);
    } catch (const std::exception&) {
        error = "the URL \"" + url + "\" cannot be read";
        return false;
    }
    if (parsed.Kind() == URL_KIND_UNSUPPORTED || parsed.Host().empty()) {
        error = "unsupported URL \"" + url + "\": brellin-get fetches http://, https:// and ftp:// URLs";
        return false;
    }
    // An FTP server is asked for one file by its path; a folder would be a listing, not a download.
    if (parsed.Kind() == URL_KIND_FTP && parsed.FileName().empty()) {
        error = "the FTP address \"" + url + "\" names no file";
        return false;
    }
    const long port = writtenPort(url);
    // -1 (no port written) passes; 0 marks non-digits, too many digits or port 0, and 65536 and
    // above are refused too.
    if (port == 0 || port > 65535) {
        error = "the URL \"" + url + "\" names a bad port: a port is a number from 1 to 65535";
        return false;
    }
    return true;
}
