/*
 * Collects an HTTP reply's body into a bounded line buffer and hands each complete line to a
 * playlist reader, instead of writing the body to a file. ConsumeBody drives this. It counts the
 * bytes, caps them, and parses them through ReadLines. When the announced length has arrived, or a
 * body of unknown length ends (count 0), it calls Finish. Finish reads the trailing line, then
 * either follows one variant of a master playlist or checks the piece URLs and marks the engine
 * Completed. Fail leaves the playlist to be fetched again and Refuse ends the download; both clear
 * the buffers and then call EndAfterFailure. SendRequest clears the reader, the buffer and the
 * count, so every reply is parsed from nothing.
 */
#include "engine/hls/VornSocketHlsMaster.h"

#include "base/VornException.h"
#include "base/VornText.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornSegmentManager.h"

#include <algorithm>
#include <cctype>

namespace {

// The scheme a piece's text names ("ftp" in "ftp://h/x"), empty for a relative reference.
std::string schemeOf(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return {};
    }
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return {};
        }
    }
    // Lowercased, so that the comparison with "http" and "https" ignores case.
    return vornToLower(text.substr(0, colon));
}

} // namespace

VornSocketHlsMaster::VornSocketHlsMaster(VornConnectionHost* engine, const VornUrl& url)
    : VornSocketHttp(0, engine, url) {}

VornSocketHlsMaster::~VornSocketHlsMaster() = default;

uint32_t VornSocketHlsMaster::ReceiveSpace() {
    // Outside the body phase (headers, a challenge's body) only the HTTP layer's own limit holds.
    if (HttpState() != HTTP_STATE_RECEIVING) {
        return VornSocketHttp::ReceiveSpace();
    }
    // Never more than the playlist buffer can take, so no byte is read that would have to be dropped.
    uint32_t space = std::min(VornSocketHttp::ReceiveSpace(), m_playlist.FreeSpace());
    const VornConnectionHost* engine = Engine();
    // With a known length and no chunked coding, a read never asks for more than the bytes still
    // owed. For example, size 1000, 900 received and 4096 of space give 100; a count past the size
    // clamps to 0.
    if (!engine->IsChunked() && engine->FileSize() != UNKNOWN_FILE_SIZE) {
        space = static_cast<uint32_t>(
            std::clamp<int64_t>(engine->FileSize() - m_received, 0, static_cast<int64_t>(space)));
    }
    return space;
}

bool VornSocketHlsMaster::Reset(bool, bool) {
    return VornSocketHttp::Reset(true, false);
}

void VornSocketHlsMaster::SendRequest() {
    // Clearing before the request goes out means a refetch after Fail, or the variant's request,
    // parses only its own reply, and the size checks in ConsumeBody measure only this reply.
    m_reader.Clear();
    m_playlist.Clear();
    m_received = 0;
    VornSocketHttp::SendRequest();
}

void VornSocketHlsMaster::Fail(const std::wstring& text, VornFailureKind kind, const std::string& reason) {
    // Leftover bytes of the failed reply are dropped, so nothing of it is parsed again.
    ReceiveBuffer().Clear();
    m_playlist.Clear();
    Engine()->HandleConnectionError(this, false, text, kind, reason);
    // The socket is reset only if the report left the engine in its error state; otherwise the
    // connection stays as the engine's handling left it.
    EndAfterFailure();
}

void VornSocketHlsMaster::Refuse(const std::wstring& text) {
    ReceiveBuffer().Clear();
    m_playlist.Clear();
    Engine()->FailDownload(text, FAILURE_KIND_SERVER);
    EndAfterFailure();
}

// Nothing more is read once the download failed: a close reported after it would replace its text.
void VornSocketHlsMaster::EndAfterFailure() {
    if (Engine()->State() == ENGINE_STATE_ERROR && HasSocket()) {
        Reset(true, false);
    }
}

void VornSocketHlsMaster::ConsumeBody(int32_t count) {
    VornConnectionHost* engine = Engine();
    if (engine->State() >= ENGINE_STATE_STOPPED) {
        // Refused or complete already: what follows changes nothing.
        ReceiveBuffer().Clear();
        return;
    }
    if (count == 0) {
        // An end with bytes already read completes the playlist; an end before any byte fails, so
        // the engine's policy may fetch it again.
        if (m_received > 0) {
            Finish();
        } else {
            Fail(L"Problem on Receiving HlsMaster file");
        }
        return;
    }
    if (engine->State() == ENGINE_STATE_STARTING) {
        engine->SetState(ENGINE_STATE_DOWNLOADING);
    }
    // Counted before parsing, so both limits below judge the total including this read.
    m_received += ReceiveBuffer().Length();
    // 64 << 20 is 67,108,864 bytes; one byte more refuses the download, which ends it instead of
    // retrying.
    if (m_received > MAX_PLAYLIST_BYTES) {
        Refuse(L"The HLS Playlist is too large.");
        return;
    }
    if (engine->FileSize() != UNKNOWN_FILE_SIZE && m_received > engine->FileSize()) {
        Log(LOG_LEVEL_ERROR,
            "HlsMasterSocket Received More Bytes Than it's size  : " + std::to_string(m_received));
        // Fetching it again would meet the same reply: the playlist fails instead of looping.
        Fail(L"HlsMasterSocket Received More Bytes Than it's size.", FAILURE_KIND_SERVER);
        return;
    }
    // False means ReadLines has already failed or refused the download.
    if (!ReadLines()) {
        return;
    }
    // Only an exact match of the announced length finishes here. A false Finish also covers a
    // followed variant, which has already run its own Reset.
    if (engine->FileSize() != UNKNOWN_FILE_SIZE && m_received == engine->FileSize() && Finish()) {
        Reset(true, false);
        Log(LOG_LEVEL_INFO, "HlsMasterSocket Completed Downloading  : " + std::to_string(m_received) +
                                " Bytes. Now we Have " + std::to_string(PieceCount()) + " Segments Url");
    }
}

bool VornSocketHlsMaster::ReadLines() {
    VornBuffer<char>& input = ReceiveBuffer();
    const uint32_t length = input.Length();
    // Append returns how many bytes it took; fewer than given means the 32768-byte buffer is full.
    const bool fits = m_playlist.Append(input.Data(), length) == length;
    input.Clear();
    if (!fits) {
        Fail(L"Buffer Exploit Detected.", FAILURE_KIND_SERVER);
        return false;
    }
    // The text is copied out and the buffer emptied, so that only the unfinished tail is written
    // back below.
    const std::string work = m_playlist.ToString();
    m_playlist.Clear();
    std::string line;
    size_t lineStart = 0;
    // A CR is dropped wherever it is and an LF ends a line. "#EXTM3U\r\nseg" passes "#EXTM3U" to
    // the reader and leaves lineStart at 9, so "seg" stays for the next read.
    for (size_t at = 0; at < work.size(); ++at) {
        const char byte = work[at];
        if (byte == '\r') {
            continue;
        }
        if (byte != '\n') {
            line.push_back(byte);
            continue;
        }
        lineStart = at + 1;
        if (!m_reader.ReadLine(line)) {
            Refuse(m_reader.RefusalText());
            return false;
        }
        line.clear();
    }
    m_playlist.Assign(work.data() + lineStart, static_cast<uint32_t>(work.size() - lineStart));
    // A tail of 32767 bytes or more is a line that never ends; it fails (retryable) rather than
    // being refused.
    if (m_playlist.Length() >= PLAYLIST_CAPACITY - 1) {
        Fail(L"Buffer Exploit Detected.", FAILURE_KIND_SERVER);
        return false;
    }
    return true;
}

bool VornSocketHlsMaster::Finish() {
    // A last line without a line feed is still a line.
    if (!m_playlist.Empty()) {
        std::string last = m_playlist.ToString();
        m_playlist.Clear();
        // The tail was stored raw, so its CRs are removed here as ReadLines would have done.
        last.erase(std::remove(last.begin(), last.end(), '\r'), last.end());
        m_reader.ReadLine(last);
    }
    if (!m_reader.Finish()) {
        Refuse(m_reader.RefusalText());
        return false;
    }
    // A master playlist has no pieces: the phase goes on with the variant's reply, so Finish
    // reports it as not complete.
    if (m_reader.IsMaster()) {
        FollowVariant();
        return false;
    }
    if (!CheckPieces()) {
        return false;
    }
    Engine()->SetState(ENGINE_STATE_COMPLETED);
    return true;
}

// Every piece must name an HTTP(S) URL, and all of them one server: the engine connects every
// connection of the download to one address.
bool VornSocketHlsMaster::CheckPieces() {
    // Empty until the first piece sets it; a playlist without pieces passes.
    std::string origin;
    for (const std::string& text : m_reader.PieceUrls()) {
        VornUrl piece;
        try {
            // A URL that cannot be resolved counts as unusable and is refused by the kind check
            // below.
            VornSegmentManager::ResolvePieceUrl(Url(), text, piece);
        } catch (const VornException&) {
            piece = VornUrl();
        }
        // A piece of another scheme would otherwise be read as a path below the playlist's folder.
        const std::string scheme = schemeOf(text);
        const bool foreign = !scheme.empty() && scheme != "http" && scheme != "https";
        if (foreign || (piece.Kind() != URL_KIND_HTTP && piece.Kind() != URL_KIND_HTTPS)) {
            Refuse(L"Unsupported HLS Segment URL : " + vornUtf8ToWide(text.substr(0, 200)));
            return false;
        }
        // The first piece's host and port become the origin; any later piece naming another one
        // refuses the whole download.
        const std::string server = piece.HostWithPort(true, false);
        if (origin.empty()) {
            origin = server;
        } else if (server != origin) {
            Refuse(L"HLS Segments on more than one Server are not supported.");
            return false;
        }
    }
    return true;
}

void VornSocketHlsMaster::FollowVariant() {
    // Only one level is followed: m_variantFollowed survives SendRequest, so a variant that is
    // itself a master is refused.
    if (m_variantFollowed) {
        Refuse(L"HLS Master Playlist points to another Master Playlist.");
        return;
    }
    std::string uri;
    uint64_t bandwidth = 0;
    if (!m_reader.ChooseVariant(uri, bandwidth)) {
        Refuse(m_reader.RefusalText());
        return;
    }
    VornUrl variant;
    try {
        // Resolved against the master's URL, so a relative variant URI works.
        variant.Assign(vornResolveReference(Url(), uri));
    } catch (const VornException&) {
        variant = VornUrl();
    }
    if (variant.Kind() != URL_KIND_HTTP && variant.Kind() != URL_KIND_HTTPS) {
        Refuse(L"Unsupported HLS Variant URL : " + vornUtf8ToWide(uri.substr(0, 200)));
        return;
    }
    m_variantFollowed = true;
    Log(LOG_LEVEL_INFO, "HLS Master Playlist: following the Variant with the highest BANDWIDTH ( " +
                            std::to_string(bandwidth) + " ) -> " + variant.FullUrl());
    VornConnectionHost* engine = Engine();
    // As a redirect does: the variant becomes the download's URL, and its reply is a first reply again.
    SetUrl(variant);
    // Back to Starting, so HandleHeader again takes Content-Type, Location and Accept-Ranges from
    // the variant's reply.
    engine->SetState(ENGINE_STATE_STARTING);
    if (!engine->ProxyEnabled() && !engine->ResolveHost()) {
        Fail(L"No Internet connection or DNS failed.", FAILURE_KIND_NETWORK, engine->ResolveReason());
        return;
    }
    // With the engine Starting, Reset(true, false) sets the connection Idle rather than Parked.
    Reset(true, false);
}
