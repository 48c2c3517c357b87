/*
 * Describes one download and derives what is stored for it. The default constructor delegates to
 * the full constructor with id -1, empty URLs, zero connections and bandwidth limit, and link type
 * "normal". Every record starts with the GET method, the default user agent and a copy of the four
 * default header lines. DerivedFileName picks a save name from the file name, the page title or
 * the URL, according to the link type. StoredFileName percent-encodes that name for the database.
 */
#include "storage/VornDownloadRecord.h"

#include "base/VornFileName.h"
#include "base/VornText.h"

const char* const VornDownloadRecord::DEFAULT_USER_AGENT =
    "Mozilla / 5.0 (Windows NT 10.0; Win64; x64) AppleWebKit / 537.36 (KHTML, like Gecko) Chrome / "
    "73.0.3683.86 Safari / 537.36";

// Id -1 marks a record with no stored id.
VornDownloadRecord::VornDownloadRecord() : VornDownloadRecord(-1, "", "", 0, 0, "normal") {}

VornDownloadRecord::VornDownloadRecord(int32_t id, const std::string& urlText,
                                       const std::string& secondUrlText, uint8_t connections,
                                       int64_t bandwidthLimit, const std::string& linkType)
    : url(urlText), secondUrl(secondUrlText), id(id), bandwidthLimit(bandwidthLimit),
      connections(connections), method("GET"), userAgent(DEFAULT_USER_AGENT), linkType(linkType),
      requestHeaders(DefaultHeaders()) {}

// The vector is built once, on first call, and every record copies it into requestHeaders.
const std::vector<std::string>& VornDownloadRecord::DefaultHeaders() {
    static const std::vector<std::string> headers = {"Accept: */*", "Accept-Encoding: identity",
                                                     "Accept-Language: en-US,en;q=0.9", "Accept-Charset: *"};
    return headers;
}

bool VornDownloadRecord::IsDefaultHeader(const std::string& line) {
    static const char* const names[] = {"Accept:", "Accept-Encoding:", "Accept-Language:", "Accept-Charset:"};
    for (const char* name : names) {
        if (line.starts_with(name)) {
            return true;
        }
    }
    return false;
}

bool VornDownloadRecord::HasSecondUrl() const {
    return !secondUrl.GivenText().empty();
}

namespace {

std::wstring decodedValidName(const std::string& text) {
    return vornValidFileName(vornPercentDecode(text), false);
}

} // namespace

// A non-empty fileName always wins. Otherwise, for "hls" and "media" links the base is the page
// title when there is one, else the base name of the URL's save name. For example, link type "hls"
// with page title "Talk" gives the name built from "Talk.ts".
std::wstring VornDownloadRecord::DerivedFileName() const {
    if (!fileName.empty()) {
        return fileName;
    }
    const std::string saveName = url.SaveName();
    const std::string base = pageTitle.empty() ? vornFileBaseName(saveName) : pageTitle;
    std::wstring name;
    // Only "hls" and "media" build a name here. Every other link type, and any name that comes out
    // empty after decoding and validation, falls through to the generic rule below.
    if (linkType == "hls") {
        name = decodedValidName(base + ".ts");
    } else if (linkType == "media") {
        // Media without an extension of its own is named as mp4, and a second (audio) URL turns it
        // into mkv, whatever the first extension was.
        std::string extension = vornFileExtension(saveName);
        if (extension.empty()) {
            extension = "mp4";
        }
        if (HasSecondUrl()) {
            extension = "mkv";
        }
        name = decodedValidName(base + "." + extension);
    }
    if (name.empty()) {
        // Here the URL's save name is used and not the page title, and a second URL still forces
        // an mkv extension.
        name = decodedValidName(HasSecondUrl() ? vornFileBaseName(saveName) + ".mkv" : saveName);
    }
    return name;
}

std::string VornDownloadRecord::StoredFileName() const {
    return vornPercentEncode(DerivedFileName(), true);
}
