/*
 * Reads an HTTP reply's header lines and weighs what they say against the download. HandleHeader
 * routes each line by status code and engine mode. Validators are kept and Content-Length is
 * stored for later. Content-Range, disposition names, redirects, Accept-Ranges, transfer and
 * content codings, and authentication challenges each go to their handler. HandleContentLength and
 * HandleContentRange compare the reply with the segment's position and the known file size. They
 * set the size or segment end when still unknown and fail the reply on a mismatch. DeriveFileName
 * then builds a save name from the disposition name, content type and download record gathered
 * here.
 */
#include "base/VornFileName.h"
#include "base/VornMime.h"
#include "base/VornText.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineAuth.h"
#include "engine/VornSegment.h"
#include "engine/http/VornSocketHttp.h"
#include "protocols/VornAuth.h"
#include "protocols/VornChunkDecoder.h"
#include "storage/VornDownloadRecord.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

// A header matches when the line starts with its name (case-insensitive) and the name is followed by
// ':' or '=' (or a blank and one of them); the value starts right after.
bool headerValue(const std::string& line, const std::string& name, std::string& value,
                 bool lineMode = false) {
    size_t position = 0;
    if (!vornFindHeaderField(line, name, position, true)) {
        return false;
    }
    value = vornHeaderValue(line, position, lineMode);
    return true;
}

bool parameterValue(const std::string& line, const std::string& name, std::string& value) {
    size_t position = 0;
    if (!vornFindHeaderField(line, name, position, false)) {
        return false;
    }
    value = vornHeaderValue(line, position);
    return true;
}

// The whole text must be a number: "12a" and "12 " fail, and overflow fails through ERANGE, while
// leading blanks are skipped by strtoll.
bool readInt64(const std::string& text, int64_t& number) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    number = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

} // namespace

void VornSocketHttp::HandleHeader(const std::string& line) {
    VornConnectionHost* engine = Engine();
    const bool content = m_statusCode == 200 || m_statusCode == 206;
    std::string value;
    const bool challenge = m_statusCode == 401 || m_statusCode == 407;
    // Every line of a 401 or 407 reply feeds the challenge's framing, besides any use below.
    if (challenge) {
        // The challenge's own framing, so that its body is read to the end before the next request.
        m_challengeBody.NoteHeader(line);
    }
    if (m_statusCode == 200 && m_sentIfRange) {
        // A whole reply to a request for a part of a known version: only its validators matter, weighed
        // when its headers end; its sizes are not this range's.
        NoteValidator(line);
        return;
    }
    if (content && NoteValidator(line)) {
        return;
    }
    // Only stored here: HandleContentLength runs once the headers are complete.
    if (content && headerValue(line, "Content-Length", value)) {
        m_contentLength = value;
        return;
    }
    if (m_statusCode == 206 && headerValue(line, "Content-Range", value)) {
        HandleContentRange(line);
        return;
    }
    // A challenge's page names nothing about the file behind it.
    const bool normal = engine->Mode() == ENGINE_MODE_NORMAL && !challenge;
    // Name, type, redirect and range headers are taken only from a first reply, or from any reply
    // in TS mode.
    if (engine->State() == ENGINE_STATE_STARTING || engine->Mode() == ENGINE_MODE_TS) {
        if (normal && headerValue(line, "Content-Disposition", value)) {
            HandleDisposition(line);
            return;
        }
        if (normal && headerValue(line, "Content-Type", value)) {
            m_contentType = value;
            return;
        }
        // Each Location line counts as one redirect.
        if (m_statusCode >= 301 && m_statusCode <= 308 && headerValue(line, "Location", value, true)) {
            ++m_redirectCount;
            m_redirectTarget = value;
            Log(LOG_LEVEL_INFO,
                "Redirect Location Detected By Socket (" + IdText() + " ) = " + m_redirectTarget);
            return;
        }
        if (headerValue(line, "Accept-Ranges", value)) {
            // "none" in any case gives 2; any other value gives 1.
            engine->SetAcceptRanges(vornToUpper(value) == "NONE" ? 2 : 1);
            return;
        }
    }
    if (content && headerValue(line, "Transfer-Encoding", value)) {
        if (vornContains(vornToUpper(value), "CHUNKED")) {
            m_chunkDecoder = std::make_unique<VornChunkDecoder>();
            Log(LOG_LEVEL_INFO, "Socket ( " + IdText() + " ) Transfer Type Set to TRANSFER_TYPE_CHUNKED.");
            Log(LOG_LEVEL_DEBUG, "a ChunkHandler was Created for Socket ( " + IdText() + " ).");
            engine->SetChunked(true);
        }
        return;
    }
    if (content && headerValue(line, "Content-Encoding", value)) {
        const std::string upper = vornToUpper(value);
        // Matched as substrings of the upper-cased value, so "gzip" matches "ZIP". Retries are set
        // to 0 first, so the error is not retried; other codings pass.
        for (const char* coding : {"ZIP", "DEFLAT", "COMPRES", "BR"}) {
            if (vornContains(upper, coding)) {
                engine->SetRetriesLeft(0);
                ProtocolError(L"Unsupported Content-Encoding : " + vornUtf8ToWide(upper));
                return;
            }
        }
        return;
    }
    if (m_statusCode == 401 && headerValue(line, "WWW-Authenticate", value)) {
        HandleAuthenticate(line, AUTH_KIND_SERVER);
    } else if (m_statusCode == 407 && headerValue(line, "Proxy-Authenticate", value)) {
        HandleAuthenticate(line, AUTH_KIND_PROXY);
    }
}

bool VornSocketHttp::NoteValidator(const std::string& line) {
    size_t position = 0;
    // Taken as sent, quotes and commas included: it goes back to the server in If-Range.
    if (vornFindHeaderField(line, "ETag", position, true)) {
        m_replyValidators.etag = VornValidators::Usable(vornTrim(line.substr(position)));
        return true;
    }
    if (vornFindHeaderField(line, "Last-Modified", position, true)) {
        m_replyValidators.lastModified = VornValidators::Usable(vornTrim(line.substr(position)));
        return true;
    }
    return false;
}

void VornSocketHttp::HandleContentLength(const std::string& text) {
    VornConnectionHost* engine = Engine();
    int64_t n = 0;
    // A malformed or negative length is a protocol error.
    if (!readInt64(text, n) || n < 0) {
        ProtocolError(L"Malformed FileSize Received from server.");
        return;
    }
    VornSegment* segment = Segment();
    if (engine->Mode() == ENGINE_MODE_TS) {
        if (segment == nullptr) {
            return;
        }
        // An open TS segment gets its end: a 200 runs from 0 to n - 1; a 206 after 1000 received
        // bytes with n 500 ends at 1499. A known end must match the bytes still missing.
        if (segment->End() == UNKNOWN_SEGMENT_END) {
            segment->SetEnd(m_statusCode == 200 ? n - 1 : segment->Received() + n - 1, true);
        } else if (segment->Length() - segment->Received() != n) {
            engine->FailDownload(
                L"TS File has not the same Size as Previous try. You Should Redownload File.",
                FAILURE_KIND_SERVER);
        }
        return;
    }
    // A 206 to a request with an explicit end is a piece whose length is not the file's.
    const bool piece = m_statusCode == 206 && RequestedEnd() >= 0;
    if (engine->FileSize() == UNKNOWN_FILE_SIZE) {
        // A first piece's length is not the file's: its Content-Range names the size.
        if (!piece) {
            engine->SetFileSize(n);
        }
        return;
    }
    // A ranged reply runs to the end that was asked for (or the file's, when that comes first); a whole
    // reply to the end of the file.
    const int64_t end = piece ? std::min(RequestedEnd() + 1, engine->FileSize()) : engine->FileSize();
    if (engine->Mode() == ENGINE_MODE_NORMAL && segment != nullptr &&
        segment->Start() + segment->Received() + n != end) {
        ProtocolError(L"Bad Server Reply. File Size is Incorrect. Redownload File.");
    }
}

void VornSocketHttp::HandleContentRange(const std::string& line) {
    VornConnectionHost* engine = Engine();
    std::string value;
    headerValue(line, "Content-Range", value, true);
    long long from = 0;
    long long to = 0;
    long long total = 0;
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &from, &to, &total) < 3) {
        return;
    }
    VornSegment* segment = Segment();
    if (segment == nullptr || engine->Mode() == ENGINE_MODE_HLS_PLAYLIST) {
        return;
    }
    const int64_t position = segment->Start() + segment->Received();
    if (engine->Mode() == ENGINE_MODE_TS) {
        const wchar_t* message =
            L"TS File Size is not the same as Previous try.You should redownload it from the "
            L"site you have got it.";
        // An open TS segment ends at total - 1 unless more bytes were already received than the
        // total. A known segment must match both the total and the position.
        if (segment->End() == UNKNOWN_SEGMENT_END) {
            if (segment->Received() <= total) {
                segment->SetEnd(total - 1, true);
            } else {
                engine->FailDownload(message, FAILURE_KIND_SERVER);
            }
        } else if (segment->Length() != total || from != position) {
            engine->FailDownload(message, FAILURE_KIND_SERVER);
        }
        return;
    }
    // The first total sets the file size. Later ones must match it, and the range must start where
    // the segment stands.
    if (engine->FileSize() == UNKNOWN_FILE_SIZE) {
        engine->SetFileSize(total);
    } else if (total != engine->FileSize() || from != position) {
        ProtocolError(
            L"File Size is not the same as Previous try. You should Redownload File from the site you "
            L"have got it.",
            FAILURE_KIND_SERVER);
    }
}

void VornSocketHttp::HandleDisposition(const std::string& line) {
    std::string value;
    // filename* wins: "UTF-8''a.txt" gives "a.txt". A value that is empty after trimming falls
    // back to filename.
    if (parameterValue(line, "filename*", value)) {
        const size_t apostrophes = value.find("''");
        if (apostrophes != std::string::npos) {
            value = value.substr(apostrophes + 2);
        }
        value = vornTrim(value);
        if (!value.empty()) {
            m_dispositionName = value;
            return;
        }
    }
    // The plain filename applies only while no name is set.
    if (m_dispositionName.empty() && parameterValue(line, "filename", value)) {
        m_dispositionName = value;
    }
}

void VornSocketHttp::HandleAuthenticate(const std::string& line, VornAuthKind kind) {
    VornConnectionHost* engine = Engine();
    const bool proxy = kind == AUTH_KIND_PROXY;
    VornAuthType& type = proxy ? engine->Auth().ProxyType() : engine->Auth().ServerType();
    std::string& challenge = proxy ? m_proxyChallenge : m_serverChallenge;
    const VornAuthType offered = vornAuthSchemeOf(line);
    // A later challenge of the same type replaces the kept line.
    if (offered == type) {
        challenge = line;
    }
    // Several challenges settle on the lowest type offered: Basic, then Digest, then NTLM.
    if (engine->State() == ENGINE_STATE_STARTING && offered < type) {
        type = offered;
        challenge = line;
    }
}

std::wstring VornSocketHttp::DeriveFileName() {
    VornConnectionHost* engine = Engine();
    const VornDownloadRecord& record = engine->Record();
    // FTP names come from the URL alone.
    if (Url().Kind() == URL_KIND_FTP) {
        return vornPercentDecode(Url().SaveName());
    }
    const std::string stored = record.StoredFileName();
    const std::string lowerType = vornToLower(m_contentType);
    std::string extension;
    if (record.linkType == "hls") {
        extension = "ts";
    } else {
        // A generic type says nothing about the file: misconfigured servers and raw file hosts send
        // text/plain or octet-stream for anything, and "big.bin" must not become "big.txt".
        const std::string bareType = vornTrim(lowerType.substr(0, lowerType.find(';')));
        const bool genericType = bareType == "text/plain" || bareType == "application/octet-stream" ||
                                 bareType == "binary/octet-stream";
        const std::string ownExtension = vornFileExtension(stored);
        const std::string typeExtension =
            genericType && !ownExtension.empty() ? std::string() : vornExtensionForMimeType(m_contentType);
        // Tried in order: the disposition name's extension, the type's, then the stored name's.
        // "big.bin" sent as text/plain keeps "bin".
        for (const std::string& candidate :
             {vornFileExtension(m_dispositionName), typeExtension, ownExtension}) {
            if (!candidate.empty()) {
                extension = candidate;
                break;
            }
        }
        // Used only when all three are empty.
        if (extension.empty() && vornStartsWith(lowerType, "video/")) {
            extension = "mp4";
        } else if (extension.empty() && vornStartsWith(lowerType, "audio/")) {
            extension = "mp3";
        } else if (extension.empty() && record.linkType == "media") {
            extension = "mp4";
        }
    }
    std::string base;
    // Media and HLS links are named after the page title first.
    if (record.linkType == "media" || record.linkType == "hls") {
        base = vornTrim(record.pageTitle);
    }
    if (base.empty()) {
        base = vornFileBaseName(m_dispositionName);
    }
    if (base.empty()) {
        base = vornFileBaseName(stored);
    }
    // The base is capped at 200 characters, and the dot with its extension at 24.
    std::wstring name = vornValidFileName(vornPercentDecode(base), false).substr(0, 200);
    if (!extension.empty()) {
        name += (L"." + vornUtf8ToWide(extension)).substr(0, 24);
    }
    return name;
}
