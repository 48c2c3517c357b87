#include "browserlink/VornCaptureParser.h"

#include "base/VornException.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"

#include <cctype>
#include <charconv>

namespace {

// Applies the lines of one message to a record; false when the message has to be dropped.
class LineReader {
public:
    explicit LineReader(VornCapture& capture) : m_record(capture.record), m_capture(capture) {}

    bool Apply(const std::string& line);
    void Finish();

private:
    bool SetUrl(VornUrl& target, const std::string& text);
    bool SetMethod(const std::string& method);
    bool AddHeader(const std::string& line);

    VornDownloadRecord& m_record;
    VornCapture& m_capture;
    bool m_lengthAdded = false;
};

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool isContentLength(const std::string& line) {
    return vornStartsWith(vornToLower(line), "content-length:");
}

// A value that could split or bend the HTTP request it ends up in: a header value is one line of visible
// characters, blanks and tabs.
bool hasControlBytes(const std::string& text) {
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return true;
    }
    return false;
}

// An HTTP method is a token (RFC 9110): letters, digits and a few marks, nothing that ends or bends the
// request line.
bool isToken(const std::string& text) {
    static const std::string marks = "!#$%&'*+-.^_`|~";
    for (unsigned char c : text) {
        if (!std::isalnum(c) && marks.find(static_cast<char>(c)) == std::string::npos)
            return false;
    }
    return !text.empty();
}

int64_t browserSize(const std::string& text) {
    int64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || size < 0)
        return 0;
    return size;
}

bool LineReader::Apply(const std::string& line) {
    const std::string value = vornTrim(line.substr(line.size() < 2 ? line.size() : 2));
    if (vornStartsWith(line, "1:"))
        return SetMethod(value);
    else if (vornStartsWith(line, "2:"))
        return SetUrl(m_record.url, value);
    else if (vornStartsWith(line, "3:"))
        return SetUrl(m_record.secondUrl, value);
    else if (vornStartsWith(line, "User-Agent:")) {
        if (hasControlBytes(line))
            return false;
        m_record.userAgent = line.substr(11);
    } else if (vornStartsWith(line, "4:"))
        m_record.pageTitle = value;
    else if (vornStartsWith(line, "6:"))
        m_record.linkType = value;
    else if (vornStartsWith(line, "9:"))
        m_record.linkTitle = value;
    else if (vornStartsWith(line, "8:"))
        m_record.mimeType = value;
    else if (vornStartsWith(line, "5:"))
        m_record.pageUrl = value;
    else if (vornStartsWith(line, "7:"))
        m_record.fileSize = browserSize(value);
    else if (vornStartsWith(line, "Referer: ")) {
        m_record.referrer = line.substr(9);
        return AddHeader(line);
    } else if (vornStartsWith(line, VornCaptureParser::REPORT_LINE)) {
        // The link's own line, never a request header.
        const std::string ticket =
            line.substr(std::char_traits<char>::length(VornCaptureParser::REPORT_LINE));
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(ticket.data(), ticket.data() + ticket.size(), value);
        if (allDigits(ticket) && error == std::errc() && end == ticket.data() + ticket.size())
            m_capture.handOverTicket = value;
    } else {
        return AddHeader(line);
    }
    return true;
}

bool LineReader::SetUrl(VornUrl& target, const std::string& text) {
    if (text.empty()) {
        target = VornUrl();
        return true;
    }
    try {
        VornUrl url(text);
        if (url.Kind() == URL_KIND_UNSUPPORTED || url.Host().empty())
            return false;
        target = url;
        return true;
    } catch (const VornException&) {
        return false;
    }
}

bool LineReader::SetMethod(const std::string& method) {
    if (method.empty())
        return true;
    // The method goes into the request line as it stands: anything but a token refuses the capture.
    if (!isToken(method))
        return false;
    m_record.method = method;
    if (method == "POST" && !m_record.postData.empty() && !m_lengthAdded) {
        m_record.requestHeaders.push_back("Content-Length: " + std::to_string(m_record.postData.size()));
        m_lengthAdded = true;
    }
    return true;
}

bool LineReader::AddHeader(const std::string& line) {
    // A lone CR or LF would start a line of its own in the request: the capture is refused.
    if (hasControlBytes(line))
        return false;
    // An empty line would end the request's header block early.
    if (!vornTrim(line).empty())
        m_record.requestHeaders.push_back(line);
    return true;
}

void LineReader::Finish() {
    if (!m_lengthAdded)
        return;
    // The length we computed is the one that matches the body we send; the browser's own goes.
    const std::string ours = "Content-Length: " + std::to_string(m_record.postData.size());
    bool kept = false;
    std::erase_if(m_record.requestHeaders, [&](const std::string& line) {
        if (!isContentLength(line))
            return false;
        if (line == ours && !kept) {
            kept = true;
            return false;
        }
        return true;
    });
}

// The marker ends in '_', so the byte before its ':' or '=' tells the " :" form from the ":" form.
size_t markerStart(const std::string& text, size_t bodyStart) {
    const size_t nameLength = std::char_traits<char>::length(VornCaptureParser::POST_MARKER);
    return bodyStart - 1 - nameLength - (text[bodyStart - 2] == ' ' ? 1 : 0);
}

} // namespace

VornCaptureDefaults VornCaptureDefaults::FromSettings() {
    return VornCaptureDefaults{static_cast<uint8_t>(VornSettings::MaxConnections()),
                               static_cast<int64_t>(VornSettings::BandWidthLimit())};
}

std::optional<VornCapture> VornCaptureParser::ParseCapture(std::string text,
                                                           const VornCaptureDefaults& defaults) {
    VornCapture capture{
        VornDownloadRecord(-1, "", "", defaults.connections, defaults.bandwidthLimit, "normal")};
    size_t bodyStart = 0;
    if (vornFindHeaderField(text, POST_MARKER, bodyStart)) {
        capture.record.postData = text.substr(bodyStart);
        text.resize(markerStart(text, bodyStart));
    }
    LineReader reader(capture);
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        if (!reader.Apply(text.substr(start, end - start)))
            return std::nullopt;
        start = end + 2;
    }
    reader.Finish();
    return capture;
}

std::optional<VornDownloadRecord> VornCaptureParser::Parse(std::string text,
                                                           const VornCaptureDefaults& defaults) {
    std::optional<VornCapture> capture = ParseCapture(std::move(text), defaults);
    if (!capture)
        return std::nullopt;
    return std::move(capture->record);
}

std::string VornCaptureParser::TakeReportLines(const std::string& message, std::string& number) {
    number.clear();
    size_t bodyStart = 0;
    const size_t headEnd = vornFindHeaderField(message, POST_MARKER, bodyStart)
                               ? markerStart(message, bodyStart)
                               : message.size();
    const size_t prefixLength = std::char_traits<char>::length(REPORT_LINE);
    std::string kept;
    size_t start = 0;
    for (size_t end = message.find("\r\n"); end != std::string::npos && end < headEnd;
         end = message.find("\r\n", start)) {
        const std::string line = message.substr(start, end - start);
        start = end + 2;
        if (!vornStartsWith(line, "Brellin-Report:")) {
            kept += line + "\r\n";
            continue;
        }
        const std::string value = line.substr(std::min(line.size(), prefixLength));
        if (number.empty() && vornStartsWith(line, REPORT_LINE) && allDigits(value) &&
            value.size() <= MAX_REPORT_DIGITS)
            number = value;
    }
    return kept + message.substr(start);
}

bool VornCaptureParser::HoldsDownloadUrl(const std::string& text) {
    const auto record = Parse(text, VornCaptureDefaults{});
    return record && record->url.Kind() != URL_KIND_UNSUPPORTED;
}
