/*
 * Reads HTTP replies on a download connection and acts on them. Received bytes go to one of three
 * places: a challenge body being drained, the body reader, or header framing. Header framing cuts
 * CRLF lines and passes each one to HandleLine. The first line after a request or CONNECT is
 * parsed as the status line, later lines as headers, and the blank line calls OnHeadersComplete,
 * which branches on the status code into body receipt, redirect, an authentication round or
 * failure. m_httpState and m_stateAfterBody carry the state between reads: while m_stateAfterBody
 * is not HTTP_STATE_VOID, every byte feeds the challenge body, and the deferred state is set only
 * once that body ends.
 */
#include "base/VornException.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineAuth.h"
#include "engine/VornEngineOptions.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "engine/http/VornSocketHttp.h"
#include "protocols/VornAuth.h"
#include "protocols/VornAuthBasic.h"
#include "protocols/VornAuthDigest.h"
#include "protocols/VornAuthNTLM.h"
#include "protocols/VornChunkDecoder.h"
#include "protocols/VornHttpRequestText.h"
#include "storage/VornDownloadRecord.h"

namespace {

// Scheme and host are compared without regard to case, and the port exactly; FollowRedirect uses
// this to decide whether server credentials may follow the move.
bool sameOrigin(const VornUrl& a, const VornUrl& b) {
    return vornToLower(a.Scheme()) == vornToLower(b.Scheme()) &&
           vornToLower(a.Host()) == vornToLower(b.Host()) && a.Port() == b.Port();
}

} // namespace

// The order of tests matters. A count of zero or less ends the connection. A pending challenge
// body comes before the body and header states, so bytes after a 401 or 407 are drained instead of
// being parsed as headers or stored as file data.
void VornSocketHttp::OnReceived(int32_t count) {
    if (count <= 0) {
        OnConnectionEnded(count);
    } else if (m_stateAfterBody != HTTP_STATE_VOID) {
        // The buffer is copied and then cleared, so challenge bytes never stay behind to be read
        // again as headers.
        const std::string bytes = ReceiveBuffer().ToString();
        ReceiveBuffer().Clear();
        FeedChallengeBody(bytes.data(), bytes.size());
    } else if (m_httpState == HTTP_STATE_RECEIVING) {
        OnBodyReceived(count);
    } else {
        FrameHeaderLines();
    }
}

// Walks the whole receive buffer byte by byte, building one line at a time. A line ends only at an
// LF that follows a CR. Any unfinished tail is written back to the buffer, so the next read
// appends to it and the walk starts again from that partial line.
void VornSocketHttp::FrameHeaderLines() {
    VornBuffer<char>& buffer = ReceiveBuffer();
    const std::string input = buffer.ToString();
    const size_t headerEnd = input.find("\r\n\r\n");
    // Without a blank line, headerEnd stays npos, and the substr below logs the whole input.
    if (headerEnd == std::string::npos) {
        Log(LOG_LEVEL_DEBUG, "No End-Of-Headers Found in this Response.");
    }
    Log(LOG_LEVEL_INFO, "All Response Headers For Socket ( " + IdText() + " ) :");
    Log(LOG_LEVEL_INFO, "\r\n<<" + input.substr(0, headerEnd) + ">>\r\n");

    std::string line;
    line.reserve(256);
    for (size_t at = 0; at < input.size(); ++at) {
        const char byte = input[at];
        if (byte == '\n') {
            // A lone LF is dropped without ending the line, so "a\nb\r\n" yields the line "ab".
            if (line.empty() || line.back() != '\r') {
                continue;
            }
            line.pop_back();
            // Each line counts with its CRLF, so "Content-Length: 10" adds 20 bytes. Both totals
            // run across reads until NoteRequestSent resets them for the next request.
            m_headerBytes += line.size() + 2;
            if (++m_headerLines > HTTP_MAX_HEADER_LINES || m_headerBytes > HTTP_MAX_HEADER_BYTES) {
                buffer.Clear();
                ProtocolError(L"Header Block Too Large Received From Server.");
                return;
            }
            HandleLine(line);
            line.clear();
            // The blank line after a 401 or 407 may have started a challenge body. The bytes after
            // this LF belong to that body, so they go to the drain and the buffer is emptied.
            if (m_stateAfterBody != HTTP_STATE_VOID) {
                buffer.Clear();
                FeedChallengeBody(input.data() + at + 1, input.size() - at - 1);
                return;
            }
            if (m_httpState == HTTP_STATE_RECEIVING) {
                // The walk position, not a sum of line lengths, so a stray line feed cannot shift the body.
                StartBodyAfterHeaders(at + 1, input.size());
                return;
            }
            // Any state other than the two parsing states means the reply was already acted on
            // (redirect, error or authentication need), so the bytes still unread are thrown away.
            if (Engine()->State() == ENGINE_STATE_ERROR ||
                (m_httpState != HTTP_STATE_PARSING_HTTP_HEADER &&
                 m_httpState != HTTP_STATE_PARSING_CONNECT_HEADER)) {
                ReceiveBuffer().Clear();
                return;
            }
            continue;
        }
        // A line may reach HTTP_MAX_HEADER_LINE bytes, plus one more only when that byte is the CR
        // that ends it.
        if (line.size() >= HTTP_MAX_HEADER_LINE + (byte == '\r' ? 1 : 0)) {
            buffer.Clear();
            ProtocolError(L"Buffer Exploit Detected!, No End-Of-Line Found in received Headers.");
            return;
        }
        line.push_back(byte);
    }
    // The header line and byte counters are kept, so limits hold over a header block split across
    // many reads.
    buffer.Assign(line.data(), static_cast<uint32_t>(line.size()));
    if (buffer.FreeSpace() == 0) {
        // A full buffer holding one unfinished line could never receive its end.
        buffer.Clear();
        ProtocolError(L"Buffer Exploit Detected!, No End-Of-Line Found in received Headers.");
    }
}

// The first line after a sent request or CONNECT is its status line. Reply state (challenge body,
// validators, content length) is reset before parsing, so nothing from an earlier reply on this
// connection, such as a previous 401, carries over.
void VornSocketHttp::HandleLine(const std::string& line) {
    if (m_httpState == HTTP_STATE_GET_SENT) {
        m_challengeBody.Clear();
        m_replyValidators = VornValidators();
        m_contentLength.reset();
        SetHttpState(HTTP_STATE_PARSING_HTTP_HEADER);
        ParseStatusLine(line);
    } else if (m_httpState == HTTP_STATE_CONNECT_SENT) {
        m_challengeBody.Clear();
        SetHttpState(HTTP_STATE_PARSING_CONNECT_HEADER);
        ParseStatusLine(line);
    } else if (!line.empty()) {
        HandleHeader(line);
    } else {
        OnHeadersComplete();
    }
}

// Ignored unless the engine is starting or downloading. m_statusLine is kept for error texts and
// for renewal requests.
void VornSocketHttp::ParseStatusLine(const std::string& line) {
    VornConnectionHost* engine = Engine();
    if (engine->State() != ENGINE_STATE_STARTING && engine->State() != ENGINE_STATE_DOWNLOADING) {
        return;
    }
    m_statusLine = line;
    if (!VornParseStatusLine(line, m_httpVersion, m_statusCode)) {
        ProtocolError(L"Server Sent a MallFormed Status Line.");
        return;
    }
    Log(LOG_LEVEL_INFO, "Status Code For Socket (" + IdText() + " ) = " + std::to_string(m_statusCode));
    const bool parsingReply = m_httpState == HTTP_STATE_PARSING_HTTP_HEADER;
    // A 200 to a request that named the file's version is either that version whole (the server ignores
    // ranges) or a new version: its validators, at the end of its headers, tell which.
    if (parsingReply && m_statusCode == 200 && !m_sentIfRange && RangeRefused()) {
        ProtocolError(L"Server sent Incorrect Reply. Resumability not Supported. Redownload File.");
        return;
    }
    // For TS pieces, RangeText asks for "received-" only. A 200 carries the whole piece, so the
    // piece's progress goes back to zero before the body is stored.
    if (engine->Mode() == ENGINE_MODE_TS && parsingReply && m_statusCode == 200 && Segment() != nullptr) {
        Segment()->SetProgress(0, SEGMENT_ACTIVE);
    }
    // On a CONNECT, only 200 (the tunnel) and 407 (a proxy challenge) continue. Any other status
    // ends the attempt here.
    if (m_httpState == HTTP_STATE_PARSING_CONNECT_HEADER && m_statusCode != 200 && m_statusCode != 407) {
        ProtocolError(L"Problem on Establishing SSL Tunnel. " + vornUtf8ToWide(m_statusLine));
    }
}

void VornSocketHttp::OnHeadersComplete() {
    VornConnectionHost* engine = Engine();
    // A tunnel reply switches the socket to tunnel state. Any other reply reaching this point
    // builds a proxy handler if none exists, then drains the challenge body before moving to
    // HTTP_STATE_PROXY_AUTH_NEED.
    if (m_httpState == HTTP_STATE_PARSING_CONNECT_HEADER) {
        if (m_statusCode == 200) {
            SetState(SOCKET_STATE_TUNNEL);
        } else {
            // BuildAuthHandler returns false only after it has reported the failure itself, so
            // nothing more is done here.
            if (!engine->Auth().ProxyHandler() && !BuildAuthHandler(AUTH_KIND_PROXY)) {
                return;
            }
            AwaitChallengeBody(HTTP_STATE_PROXY_AUTH_NEED);
        }
        Log(LOG_LEVEL_DEBUG, "Socket (" + IdText() + ") All Headers have been Parsed. Now HttpStatus = " +
                                 StateName() + " And Status Code = " + std::to_string(m_statusCode));
        return;
    }
    if (m_httpState != HTTP_STATE_PARSING_HTTP_HEADER) {
        return;
    }
    OnHeadersCompleteForRequest();
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) All Headers have been Parsed. Now HttpStatus = " +
                             StateName() + " And StatusCode = " + std::to_string(m_statusCode));
}

// Dispatches a finished request reply by status code. Each branch either moves the connection to a
// next state or ends it with an error, a failure, a reset or a renewal request.
void VornSocketHttp::OnHeadersCompleteForRequest() {
    VornConnectionHost* engine = Engine();
    const VornEngineState state = engine->State();
    switch (m_statusCode) {
    case 200:
    case 206:
        // The version check comes first, so a changed file is reported before its length or range
        // is acted on.
        if ((state == ENGINE_STATE_STARTING || state == ENGINE_STATE_DOWNLOADING) && FileChangedOnServer()) {
            return;
        }
        // A body in chunked coding ends with its last chunk, whatever length was sent beside it.
        if (m_contentLength && !m_chunkDecoder) {
            HandleContentLength(*m_contentLength);
            // HandleContentLength may change the HTTP state or stop the engine; either one ends
            // the handling of this reply.
            if (m_httpState != HTTP_STATE_PARSING_HTTP_HEADER || engine->State() >= ENGINE_STATE_STOPPED) {
                return;
            }
        }
        if (m_statusCode == 200 && m_sentIfRange) {
            // The same version whole: the server ignores ranges.
            ProtocolError(L"Server sent Incorrect Reply. Resumability not Supported. Redownload File.");
            return;
        }
        if (m_statusCode == 200) {
            // The whole file, whatever piece was asked for: the connection reads it to its end.
            SetRequestedEnd(-1);
        } else if (m_askedFirstPiece && engine->FileSize() == UNKNOWN_FILE_SIZE &&
                   engine->Mode() == ENGINE_MODE_NORMAL) {
            // A piece whose reply names no file size (no Content-Range, or an unknown total): read to its
            // end it would pass for the whole file. Only a request for everything tells the size here.
            Log(LOG_LEVEL_INFO,
                "Socket ( " + IdText() +
                    " ) The reply to a first piece named no file size; it asks for the whole file.");
            engine->SetPiecesNameNoSize();
            Reset(true, false);
            return;
        }
        // During a download a good reply just starts its body. The first reply while starting goes
        // through OnFirstReply, which also names the file and settles resumability.
        if (state == ENGINE_STATE_DOWNLOADING) {
            SetHttpState(HTTP_STATE_RECEIVING);
        } else if (state == ENGINE_STATE_STARTING) {
            OnFirstReply();
        }
        // An empty piece is complete with its headers: no body byte will come to finish it, and the
        // connection would wait for the close it can no longer read.
        if (engine->Mode() == ENGINE_MODE_TS && Segment() != nullptr && Segment()->IsCompleted() &&
            engine->State() < ENGINE_STATE_STOPPED) {
            SegmentCompleted();
        }
        return;
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
    case 308:
        if (engine->Mode() == ENGINE_MODE_TS) {
            // Every connection goes to the pieces' one server and takes its piece's URL from the
            // playlist: a piece moved elsewhere cannot be followed, and trying again meets the same reply.
            engine->FailDownload(L"HLS Segment was Redirected. Redirected Segments are not supported.",
                                 FAILURE_KIND_SERVER);
            return;
        }
        // A redirect is taken only while starting: the state is set to HTTP_STATE_REDIRECTING, and
        // the move itself is left to FollowRedirect.
        if (state == ENGINE_STATE_DOWNLOADING) {
            ProtocolError(L"Redirection When Download is in progress by other Connections. ");
        } else {
            SetHttpState(HTTP_STATE_REDIRECTING);
        }
        return;
    case 401:
        // Without a server handler, a renewal is tried first when its test holds; otherwise a
        // handler is built from the challenge. In both handler cases the body is drained and the
        // state becomes HTTP_STATE_WWW_AUTH_NEED, so SendRequest answers the next round.
        if (!engine->Auth().ServerHandler()) {
            if (RenewalTestHolds()) {
                engine->RenewRequired(m_statusLine);
                return;
            }
            if (!BuildAuthHandler(AUTH_KIND_SERVER)) {
                return;
            }
        }
        AwaitChallengeBody(HTTP_STATE_WWW_AUTH_NEED);
        return;
    case 407:
        if (!engine->Auth().ProxyHandler() && !BuildAuthHandler(AUTH_KIND_PROXY)) {
            return;
        }
        AwaitChallengeBody(HTTP_STATE_PROXY_AUTH_NEED);
        return;
    // What a 416 means depends on when it comes. During a download it points to a wrong range. At
    // start with a resume, the file no longer fits what was saved. At a fresh start, the file is
    // empty.
    case 416:
        if (state != ENGINE_STATE_STARTING) {
            ProtocolError(L"Internal Error in Dynamic-Segmentation(Range Error) Server Replied with 416 "
                          L"(Unsatisfiable Range)");
        } else if (engine->ResumeRequested()) {
            engine->FailDownload(
                L"File Has been Changed on Server.Yo must Redownload it from beggining.(Reply-Code=416)",
                FAILURE_KIND_SERVER);
        } else {
            engine->FailDownload(L"File is Empty.(FileSize=0). Reply-Code to Range-Request is 416",
                                 FAILURE_KIND_SERVER);
        }
        return;
    default:
        // Retries are set to zero so the status is not tried again. While the renewal test holds,
        // a code from 400 to 410 asks for a renewed link instead of ending as a protocol error.
        engine->SetRetriesLeft(0);
        if (RenewalTestHolds() && m_statusCode >= 400 && m_statusCode <= 410) {
            engine->RenewRequired(m_statusLine);
        } else {
            ProtocolError(vornUtf8ToWide(m_statusLine));
        }
        return;
    }
}

// True only for pair-stream downloads whose request target itself carries the range.
bool VornSocketHttp::RangeInUrl() const {
    return Engine()->Record().HasSecondUrl() && VornTargetCarriesRange(Url().RequestTarget());
}

// True when a ranged reply was expected. That needs normal mode, no range in the URL and
// resumability not known to be missing, and then either a download in progress, whose other
// connections hold ranges, or a start with bytes already saved, as in a resume.
bool VornSocketHttp::RangeRefused() const {
    VornConnectionHost* engine = Engine();
    if (engine->Mode() != ENGINE_MODE_NORMAL || RangeInUrl() ||
        engine->Resumability() == RESUMABILITY_NOT_OK) {
        return false;
    }
    const bool started =
        engine->State() == ENGINE_STATE_STARTING && engine->SegmentManager()->DownloadedTotal() > 0;
    return engine->State() == ENGINE_STATE_DOWNLOADING || started;
}

// Reports a change whenever Differ finds the reply's validators disagree with the known ones, or,
// for a 200 to an If-Range request, whenever Match fails. With no known validators, nothing can be
// compared and false is returned.
bool VornSocketHttp::FileChangedOnServer() {
    VornConnectionHost* engine = Engine();
    if (engine->Mode() != ENGINE_MODE_NORMAL || engine->Record().HasSecondUrl()) {
        return false;
    }
    const VornValidators& known = engine->SegmentManager()->Validators();
    if (known.Empty()) {
        return false;
    }
    // A whole reply to If-Range is the same version only when its validators say so; any reply whose
    // validators disagree with the known ones is another version.
    const bool wholeReply = m_statusCode == 200 && m_sentIfRange;
    if (!known.Differ(m_replyValidators) && !(wholeReply && !known.Match(m_replyValidators))) {
        return false;
    }
    Log(LOG_LEVEL_INFO, "Socket ( " + IdText() + " ) The file changed on the server: ETag " + known.etag +
                            " -> " + m_replyValidators.etag + ", Last-Modified " + known.lastModified +
                            " -> " + m_replyValidators.lastModified);
    engine->FileChanged(m_statusCode);
    return true;
}

// A 401 whose server scheme is supported is never a renewal case. Otherwise all of these must
// hold: no second URL, a page URL or referrer, a resume or fresh restart, and the starting state.
bool VornSocketHttp::RenewalTestHolds() const {
    VornConnectionHost* engine = Engine();
    const VornDownloadRecord& record = engine->Record();
    if (m_statusCode == 401 && engine->Auth().ServerType() != AUTH_TYPE_UNSUPPORTED) {
        return false;
    }
    return !record.HasSecondUrl() && (!record.pageUrl.empty() || !record.referrer.empty()) &&
           (engine->ResumeRequested() || record.freshRestart != 0) &&
           engine->State() == ENGINE_STATE_STARTING;
}

// Runs once per download, on the first good reply while starting. Playlists are marked not
// resumable and TS pieces resumable; both skip naming from headers. A normal download posts the
// content type, names the file, settles resumability and records the reply's validators as the
// version every later range must match.
void VornSocketHttp::OnFirstReply() {
    VornConnectionHost* engine = Engine();
    if (engine->State() != ENGINE_STATE_STARTING) {
        return;
    }
    SetHttpState(HTTP_STATE_RECEIVING);
    if (engine->Mode() == ENGINE_MODE_HLS_PLAYLIST) {
        engine->SetResumability(RESUMABILITY_NOT_OK);
        return;
    }
    if (engine->Mode() == ENGINE_MODE_TS) {
        engine->SetResumability(RESUMABILITY_OK);
        engine->SetFileName(engine->Record().DerivedFileName());
        return;
    }
    if (engine->Record().mimeType.empty() && !m_contentType.empty()) {
        engine->PostEvent(ENGINE_EVENT_SERVER_TEXT, m_contentType);
    }
    engine->SetFileName(DeriveFileName());
    SettleResumability();
    // The version the ranges come from, named once; a resume knows it already.
    if (engine->State() < ENGINE_STATE_STOPPED && !engine->Record().HasSecondUrl() &&
        engine->SegmentManager()->Validators().Empty() && !m_replyValidators.Empty()) {
        engine->SegmentManager()->SetValidators(m_replyValidators);
    }
}

// The outcome is traced from the reply. A pair stream with its range in the URL is always
// resumable. From an unknown state, these give not resumable: an unknown size, AcceptRanges() of
// 2, or a non-206 reply without AcceptRanges() of 1. A 206 for a 100000-byte file gives resumable,
// since 100000 < 270337. A 206 for 10 MB over four connections stays unknown, to be proved later.
void VornSocketHttp::SettleResumability() {
    VornConnectionHost* engine = Engine();
    if (RangeInUrl()) {
        engine->SetResumability(RESUMABILITY_OK);
        return;
    }
    const VornResumability before = engine->Resumability();
    VornResumability next = RESUMABILITY_UNKOWN;
    if (before == RESUMABILITY_UNKOWN) {
        if (engine->FileSize() == UNKNOWN_FILE_SIZE || engine->AcceptRanges() == 2 ||
            (m_statusCode != 206 && engine->AcceptRanges() != 1)) {
            next = RESUMABILITY_NOT_OK;
        } else if (engine->Record().connections == 1 || engine->FileSize() < 270337) {
            next = RESUMABILITY_OK;
        }
    }
    // A requested resume fails outright instead of restarting the file when the server turns out
    // not resumable.
    if (engine->ResumeRequested() && (next == RESUMABILITY_NOT_OK || before == RESUMABILITY_NOT_OK)) {
        engine->FailDownload(L"Server Didn't allow File to Be Resumed. Please Redownload File.",
                             FAILURE_KIND_SERVER);
    } else if (next != RESUMABILITY_UNKOWN) {
        engine->SetResumability(next);
    }
}

void VornSocketHttp::FollowRedirect() {
    VornConnectionHost* engine = Engine();
    if (engine->State() != ENGINE_STATE_STARTING) {
        return;
    }
    PostStatus("Redirecting...");
    // The limit is checked before the target is resolved, so a redirect loop ends here.
    if (m_redirectCount > HTTP_MAX_REDIRECTS) {
        engine->FailDownload(L"Too Many Redirection( More than " + std::to_wstring(HTTP_MAX_REDIRECTS) +
                                 L" Http-Redirect ).",
                             FAILURE_KIND_SERVER);
        return;
    }
    // The redirect target is resolved against the current URL, so relative locations work.
    const std::string target = vornResolveReference(Url(), m_redirectTarget);
    // Only these schemes are followed; another ("javascript:alert(1)") would be read as a host name.
    const std::string scheme = vornReferenceScheme(target);
    VornUrl url;
    // For a scheme outside the list, url is left as constructed. An Assign that throws is replaced
    // by a fresh VornUrl, and the Kind check below then decides.
    try {
        if (scheme == "http" || scheme == "https" || scheme == "ftp") {
            url.Assign(target);
        }
    } catch (const VornException&) {
        url = VornUrl();
    }
    if (url.Kind() == URL_KIND_UNSUPPORTED) {
        ProtocolError(L"Server Redirected to an unsupported  protocol/Invalid URL.");
        return;
    }
    // Only server credentials are dropped here; LeaveOrigin passes the new origin to the engine.
    if (!sameOrigin(Url(), url)) {
        // Credentials were given for one scheme, host and port; a redirect must not carry them elsewhere.
        m_serverChallenge.clear();
        engine->LeaveOrigin(url);
    }
    SetUrl(url);
    // A host that does not resolve ends the attempt only when no proxy is enabled.
    if (!engine->ResolveHost() && !engine->ProxyEnabled()) {
        ConnectionError(L"No Internet connection or DNS failed.", FAILURE_KIND_NETWORK,
                        engine->ResolveReason());
        return;
    }
    Log(LOG_LEVEL_INFO, "Server Redirected to -> " + target);
    // The connection is reset so the request goes out again to the new URL.
    Reset(true, false);
}

// When Start finds no body to drain, the next state is set at once. Otherwise it waits in
// m_stateAfterBody until the body ends.
void VornSocketHttp::AwaitChallengeBody(VornHttpState nextState) {
    m_challengeBody.Start();
    if (!m_challengeBody.Active()) {
        SetHttpState(nextState);
        return;
    }
    m_stateAfterBody = nextState;
}

// Feed returns true once the body is complete. Clearing m_stateAfterBody before setting the state
// sends later reads back to header or body handling.
void VornSocketHttp::FeedChallengeBody(const char* data, size_t length) {
    if (!m_challengeBody.Feed(data, length)) {
        return;
    }
    const VornHttpState next = m_stateAfterBody;
    m_stateAfterBody = HTTP_STATE_VOID;
    SetHttpState(next);
}

// Outside the starting state, nothing is built and true is returned. A supported scheme with a
// user builds a Basic, Digest or NTLM handler and stores it in the engine's proxy or server slot.
// A supported scheme without a user reports an auth failure for the challenge's realm. An
// unsupported scheme ends with a protocol error that quotes the challenge text.
bool VornSocketHttp::BuildAuthHandler(VornAuthKind kind) {
    VornConnectionHost* engine = Engine();
    if (engine->State() != ENGINE_STATE_STARTING) {
        return true;
    }
    const bool proxy = kind == AUTH_KIND_PROXY;
    const VornAuthType type = proxy ? engine->Auth().ProxyType() : engine->Auth().ServerType();
    const std::string& challenge = proxy ? m_proxyChallenge : m_serverChallenge;
    const std::string user = proxy ? engine->ProxySettings().user : engine->Auth().ServerUser();
    const std::string password = proxy ? engine->ProxySettings().password : engine->Auth().ServerPassword();
    if (type != AUTH_TYPE_UNSUPPORTED && !user.empty()) {
        Log(LOG_LEVEL_DEBUG, std::string("Headers have been Parsed totaly  and we are building a ") +
                                 (proxy ? "PROXY" : "SERVER") +
                                 "-AuthHandler of type = " + vornAuthTypeName(type));
        std::unique_ptr<VornAuth> handler;
        if (type == AUTH_TYPE_BASIC) {
            handler = std::make_unique<VornAuthBasic>(challenge, Url().FullUrl(), kind, user, password);
        } else if (type == AUTH_TYPE_DIGEST) {
            handler =
                std::make_unique<VornAuthDigest>(challenge, Url(), RequestMethod(), kind, user, password);
        } else {
            handler = std::make_unique<VornAuthNTLM>(Url().FullUrl(), kind, user, password);
        }
        (proxy ? engine->Auth().ProxyHandler() : engine->Auth().ServerHandler()) = std::move(handler);
        return true;
    }
    if (type != AUTH_TYPE_UNSUPPORTED) {
        engine->ReportAuthFailure(this, kind, vornAuthRealmOf(challenge));
        return false;
    }
    engine->SetErrorCode(0);
    std::wstring message;
    if (!challenge.empty()) {
        message = std::wstring(proxy ? L"Unsupported Proxy-Authentication Scheme. ( "
                                     : L"Unsupported WWW-Authentication Scheme. ( ") +
                  vornUtf8ToWide(challenge) + L" )";
    } else {
        message = proxy ? L"407 Unauthorized." : L"401 Unauthorized.";
    }
    ProtocolError(message, FAILURE_KIND_AUTH);
    return false;
}

// consumed is the offset of the first body byte. For a 300-byte input whose headers end at 250,
// remaining is 50, and the buffer keeps only those last 50 bytes.
void VornSocketHttp::StartBodyAfterHeaders(size_t consumed, size_t inputLength) {
    VornBuffer<char>& buffer = ReceiveBuffer();
    const size_t remaining = inputLength - consumed;
    if (!HasSocket()) {
        return;
    }
    if (remaining == 0) {
        buffer.Clear();
        Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() +
                                 " ) Receiving Started. InputBuffer has 0* UnProccessed bytes. and " +
                                 std::to_string(consumed) + " bytes was proccessed.");
        return;
    }
    Log(LOG_LEVEL_DEBUG,
        "There are Remained bytes and InputBuffer totaly has " + std::to_string(inputLength) + " bytes");
    buffer.KeepLast(static_cast<uint32_t>(remaining));
    // Body bytes that came in the headers' read were not metered: they draw from the bandwidth limit now,
    // so the first reads of many connections cannot carry a download past it.
    Engine()->ReadDone(static_cast<int64_t>(remaining));
    int32_t n = static_cast<int32_t>(remaining);
    // The chunk decoder rewrites the buffer into decoded bytes. A result of zero means nothing to
    // store yet, or that the decoder already handled an error or the end of a playlist.
    if (m_chunkDecoder) {
        n = FeedChunkDecoder();
        if (n == 0) {
            return;
        }
    }
    ConsumeBody(n);
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) Receiving Started. InputBuffer has " +
                             std::to_string(n) + "  UnProccessed bytes. and " + std::to_string(consumed) +
                             " bytes was proccessed.");
}

void VornSocketHttp::OnBodyReceived(int32_t count) {
    int32_t n = count;
    if (m_chunkDecoder) {
        n = FeedChunkDecoder();
        if (n < 1) {
            return;
        }
    }
    ConsumeBody(n);
}

// Decodes the buffer in place and returns the decoded byte count. Result 1 becomes a protocol
// error and result 2 starts the end-of-transfer handling below; any other result returns the count
// as it is.
int32_t VornSocketHttp::FeedChunkDecoder() {
    VornConnectionHost* engine = Engine();
    VornBuffer<char>& buffer = ReceiveBuffer();
    std::wstring message;
    const int result = m_chunkDecoder->Decode(buffer, message);
    if (result == 1) {
        ProtocolError(message);
        return 0;
    }
    const int32_t decoded = static_cast<int32_t>(buffer.Length());
    if (result != 2) {
        return decoded;
    }
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) Chunked Transfer Completed. Total Chunk Count = " +
                             std::to_string(m_chunkDecoder->ChunkCount()));
    // At the last chunk, an unknown size becomes the saved total plus this read: 9000 saved and
    // 1000 decoded give 10000. For an open TS piece, 0 received and 500 decoded give an end of
    // 499.
    if (engine->Mode() == ENGINE_MODE_NORMAL && engine->FileSize() == UNKNOWN_FILE_SIZE) {
        engine->SetFileSize(engine->SegmentManager()->DownloadedTotal() + decoded);
    } else if (engine->Mode() == ENGINE_MODE_TS && Segment() != nullptr &&
               Segment()->End() == UNKNOWN_SEGMENT_END) {
        Segment()->SetEnd(Segment()->Received() + decoded - 1, true);
    } else if (engine->Mode() == ENGINE_MODE_HLS_PLAYLIST) {
        // The playlist's last bytes are stored, and then ConsumeBody(0) ends its body. Returning 0
        // keeps callers from storing them again.
        if (decoded > 0) {
            ConsumeBody(decoded);
        }
        buffer.Clear();
        ConsumeBody(0);
        return 0;
    }
    return decoded;
}

// A negative count, a close while starting or in error, and any close of a chunked transfer are
// all sudden closes. A chunked body ends at its last chunk, never at a close.
void VornSocketHttp::OnConnectionEnded(int32_t count) {
    VornConnectionHost* engine = Engine();
    const VornEngineState state = engine->State();
    if (count < 0 || (count == 0 && (state == ENGINE_STATE_STARTING || state == ENGINE_STATE_ERROR)) ||
        engine->IsChunked()) {
        ConnectionError(L"Server Closed Connection Suddenly.");
        return;
    }
    VornSegmentManager* manager = engine->SegmentManager();
    // A clean close ends a body of unknown length. The file size becomes the saved total, and an
    // open TS piece ends at its last received byte: 800 received gives an end of 799.
    if (engine->Mode() == ENGINE_MODE_NORMAL && engine->FileSize() == UNKNOWN_FILE_SIZE &&
        manager->DownloadedTotal() > 0) {
        engine->SetFileSize(manager->DownloadedTotal());
    } else if (engine->Mode() == ENGINE_MODE_TS && m_httpState == HTTP_STATE_RECEIVING &&
               Segment() != nullptr && Segment()->End() == UNKNOWN_SEGMENT_END && Segment()->Received() > 0) {
        Segment()->SetEnd(Segment()->Received() - 1, true);
    } else if (engine->Mode() == ENGINE_MODE_HLS_PLAYLIST && engine->FileSize() == UNKNOWN_FILE_SIZE) {
        // The playlist connection ends its body itself (complete, refused, or on to a variant); a
        // close reported on top would replace a refusal's text.
        ConsumeBody(0);
        return;
    }
    // A close after the download moved to merging or completed is expected. In any other state it
    // is an error.
    if (engine->State() == ENGINE_STATE_MERGING || engine->State() == ENGINE_STATE_COMPLETED) {
        Log(LOG_LEVEL_INFO,
            "Socket ( " + IdText() +
                " ) Closed GraceFully And FileSize was Uknown.So Download Must Be Completed.");
        return;
    }
    ConnectionError(L"Server Closed Connection Suddenly.");
}
