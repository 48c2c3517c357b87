#include "protocols/VornHlsPlaylist.h"

#include "base/VornText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The seconds label of the download window's time texts.
const char* const SECONDS_LABEL = " s";
// An attribute list longer than this is not a real tag; the rest of it is ignored.
constexpr size_t MAX_ATTRIBUTES = 64;
// How much of a server's text is quoted back in a refusal.
constexpr size_t QUOTED_TEXT_LIMIT = 200;

using Attributes = std::vector<std::pair<std::string, std::string>>;

// An attribute list (RFC 8216 4.2): NAME=value pairs separated by commas, where a quoted value may hold
// commas. Names come upper-cased, quoted values without their quotes.
Attributes parseAttributes(const std::string& text, size_t from) {
    Attributes attributes;
    size_t at = from;
    while (at < text.size() && attributes.size() < MAX_ATTRIBUTES) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == ',')) {
            ++at;
        }
        const size_t equals = text.find('=', at);
        if (equals == std::string::npos) {
            break;
        }
        std::string name = vornToUpper(vornTrim(text.substr(at, equals - at)));
        std::string value;
        at = equals + 1;
        if (at < text.size() && text[at] == '"') {
            const size_t close = text.find('"', at + 1);
            const size_t end = close == std::string::npos ? text.size() : close;
            value = text.substr(at + 1, end - at - 1);
            at = close == std::string::npos ? text.size() : close + 1;
            at = std::min(text.find(',', at), text.size());
        } else {
            const size_t comma = std::min(text.find(',', at), text.size());
            value = vornTrim(text.substr(at, comma - at));
            at = comma;
        }
        attributes.emplace_back(std::move(name), std::move(value));
    }
    return attributes;
}

std::string attribute(const Attributes& attributes, const std::string& name) {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// A server's text quoted in a message: printable ASCII only, and not too much of it.
std::wstring quoted(const std::string& text) {
    std::string shown;
    for (char c : text.substr(0, QUOTED_TEXT_LIMIT)) {
        shown += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return vornUtf8ToWide(shown);
}

bool tagAtStart(const std::string& line, const char* name, size_t& valuePosition) {
    return vornFindHeaderField(line, name, valuePosition, true);
}

} // namespace

void VornHlsPlaylist::Clear() {
    *this = VornHlsPlaylist();
}

bool VornHlsPlaylist::Refuse(const std::wstring& text) {
    m_refused = true;
    m_refusal = text;
    return false;
}

bool VornHlsPlaylist::ReadLine(const std::string& line) {
    if (m_refused) {
        return false;
    }
    std::string text = line;
    if (!m_sawHeader && vornStartsWith(text, "\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    text = vornTrim(text);
    if (text.empty()) {
        return true;
    }
    if (!m_sawHeader) {
        // Without its first line anything else (an error page, say) would be read as a list of pieces.
        if (vornToUpper(text) != "#EXTM3U") {
            return Refuse(L"The Server's Reply is not an HLS Playlist.");
        }
        m_sawHeader = true;
        return true;
    }
    return text[0] == '#' ? ReadTag(text) : ReadUri(text);
}

bool VornHlsPlaylist::ReadUri(const std::string& uri) {
    m_urlBytes += uri.size();
    if (m_expectVariant) {
        m_expectVariant = false;
        m_variants.back().uri = uri;
    } else {
        m_pieces.push_back(uri);
    }
    if (m_pieces.size() + m_variants.size() > MAX_PIECES) {
        return Refuse(L"Too many HLS Segments.");
    }
    if (m_urlBytes > MAX_URL_BYTES) {
        return Refuse(L"HLS Playlist is too large.");
    }
    return true;
}

bool VornHlsPlaylist::ReadTag(const std::string& line) {
    size_t position = 0;
    if (vornFindHeaderField(line, "EXT-X-KEY", position)) {
        return ReadKey(line, position);
    }
    if (tagAtStart(line, "#EXTINF", position)) {
        ReadDuration(line, position);
    } else if (tagAtStart(line, "#EXT-X-STREAM-INF", position)) {
        ReadVariant(line, position);
    } else if (tagAtStart(line, "#EXT-X-I-FRAME-STREAM-INF", position)) {
        m_iFramesOnly = true;
    } else if (tagAtStart(line, "#EXT-X-MEDIA", position)) {
        ReadRendition(line, position);
    } else if (tagAtStart(line, "#EXT-X-MEDIA-SEQUENCE", position)) {
        m_mediaSequence = vornHeaderValue(line, position).substr(0, 32);
    } else if (tagAtStart(line, "#EXT-X-MAP", position)) {
        // The pieces would need their initialisation section in front: joined without it they do not play.
        return Refuse(L"HLS Media with an Initialization Section (EXT-X-MAP) is not supported.");
    } else if (tagAtStart(line, "#EXT-X-BYTERANGE", position)) {
        // Several pieces would be parts of one resource: fetched whole, each would repeat the others.
        return Refuse(L"HLS Segments given as Byte-Ranges (EXT-X-BYTERANGE) are not supported.");
    }
    return true;
}

bool VornHlsPlaylist::ReadKey(const std::string& line, size_t valuePosition) {
    if (vornContains(vornToUpper(vornHeaderValue(line, valuePosition)), "AES-128")) {
        return Refuse(L"Encrypted Media.");
    }
    // Any other method leaves the pieces encrypted as well: joined, they would not play.
    const std::string method = vornToUpper(attribute(parseAttributes(line, valuePosition), "METHOD"));
    if (method == "NONE") {
        return true;
    }
    if (method == "AES-128") {
        return Refuse(L"Encrypted Media.");
    }
    if (method.empty()) {
        return Refuse(L"Encrypted Media. The Key Tag names no Method.");
    }
    return Refuse(L"Encrypted Media. Key Method " + quoted(method) + L" is not supported.");
}

void VornHlsPlaylist::ReadDuration(const std::string& line, size_t valuePosition) {
    const std::string value = vornHeaderValue(line, valuePosition);
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // Its leading number only; no number, or none a duration can be, adds nothing.
    if (error == std::errc() && end != value.data() && std::isfinite(seconds) && seconds >= 0) {
        m_duration += seconds;
    }
}

void VornHlsPlaylist::ReadVariant(const std::string& line, size_t valuePosition) {
    const Attributes attributes = parseAttributes(line, valuePosition);
    Variant variant;
    const std::string bandwidth = attribute(attributes, "BANDWIDTH");
    std::from_chars(bandwidth.data(), bandwidth.data() + bandwidth.size(), variant.bandwidth);
    variant.audioGroup = attribute(attributes, "AUDIO");
    m_variants.push_back(std::move(variant));
    m_expectVariant = true;
}

void VornHlsPlaylist::ReadRendition(const std::string& line, size_t valuePosition) {
    const Attributes attributes = parseAttributes(line, valuePosition);
    if (vornToUpper(attribute(attributes, "TYPE")) == "AUDIO" && !attribute(attributes, "URI").empty()) {
        m_separateAudio.insert(attribute(attributes, "GROUP-ID"));
    }
}

bool VornHlsPlaylist::Finish() {
    if (m_refused) {
        return false;
    }
    if (!m_sawHeader) {
        return Refuse(L"The Server's Reply is not an HLS Playlist.");
    }
    return true;
}

bool VornHlsPlaylist::ChooseVariant(std::string& uri, uint64_t& bandwidth) {
    const Variant* best = nullptr;
    bool anyUri = false;
    for (const Variant& variant : m_variants) {
        if (variant.uri.empty()) {
            continue;
        }
        anyUri = true;
        // Its audio is a stream of its own: the joined file would be silent.
        if (!variant.audioGroup.empty() && m_separateAudio.count(variant.audioGroup) != 0) {
            continue;
        }
        if (best == nullptr || variant.bandwidth > best->bandwidth) {
            best = &variant;
        }
    }
    if (best == nullptr) {
        return Refuse(anyUri ? L"HLS Master Playlist: every Variant has its Audio as a separate Stream, "
                               L"which is not supported."
                             : L"HLS Master Playlist lists no Variant.");
    }
    uri = best->uri;
    bandwidth = best->bandwidth;
    return true;
}

std::string VornHlsPlaylist::Identity() const {
    // FNV-1a: the same text gives the same figure in every build.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const std::string& text) {
        for (unsigned char c : text) {
            hash = (hash ^ c) * 1099511628211ull;
        }
        hash = (hash ^ '\n') * 1099511628211ull;
    };
    add(m_mediaSequence);
    for (const std::string& piece : m_pieces) {
        add(piece.substr(0, piece.find('?')));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string VornHlsPlaylist::DurationText() const {
    return DurationText(m_duration);
}

std::string VornHlsPlaylist::DurationText(double seconds) {
    // A sum of hostile figures must not overflow the conversion: a century is plenty.
    constexpr double LONGEST = 100.0 * 365 * 24 * 3600;
    const uint64_t s = seconds > 0 ? static_cast<uint64_t>(std::min(seconds, LONGEST)) : 0;
    if (s < 60) {
        return std::to_string(s) + SECONDS_LABEL;
    }
    std::string text = std::to_string(s / 60) + " min ";
    if (s % 60 != 0) {
        text += std::to_string(s % 60) + SECONDS_LABEL;
    }
    return text;
}
