#include "base/VornClock.h"
#include "base/VornUrl.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineAuth.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "engine/http/VornSocketHttp.h"
#include "protocols/VornAuth.h"
#include "protocols/VornHttpRequestText.h"
#include "storage/VornDownloadRecord.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

std::string formatRange(int64_t from, int64_t to, bool withEnd) {
    char text[64];
    if (withEnd) {
        std::snprintf(text, sizeof text, "%" PRId64 "-%" PRId64, from, to);
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 "-", from);
    }
    return text;
}

void maskAfter(std::string& text, const std::string& marker) {
    const size_t found = text.find(marker);
    if (found == std::string::npos) {
        return;
    }
    for (size_t at = found + marker.size(); at < text.size() && text[at] != '\r'; ++at) {
        text[at] = 'X';
    }
}

} // namespace

std::string VornSocketHttp::MaskBasicCredentials(const std::string& text) {
    std::string copy = text;
    maskAfter(copy, "\r\nProxy-Authorization: Basic ");
    maskAfter(copy, "\r\nAuthorization: Basic ");
    return copy;
}

void VornSocketHttp::NoteRequestSent() {
    m_requestSentAt = static_cast<int64_t>(vornNowMs());
    m_headerLines = 0;
    m_headerBytes = 0;
}

std::string VornSocketHttp::RequestMethod() const {
    const std::string method = Engine()->Record().method;
    return method.empty() ? "GET" : method;
}

void VornSocketHttp::SendRequest() {
    VornConnectionHost* engine = Engine();
    if (engine->State() > ENGINE_STATE_DOWNLOADING) {
        return;
    }
    if (m_challengeBody.Closes() && engine->State() == ENGINE_STATE_STARTING && m_serverRound == 0 &&
        m_proxyRound == 0) {
        // The challenge closes a connection that carried no credentials yet: answer it on a new one,
        // without spending a nonce count on a request that would not go out.
        Reset(true, false);
        return;
    }
    std::string serverLine;
    if (engine->Auth().ServerHandler()) {
        if (m_httpState == HTTP_STATE_PROXY_AUTH_NEED) {
            m_serverRound = 0;
        }
        // The origin server sees the request target in origin form, also behind a proxy.
        engine->Auth().ServerHandler()->SetRequest(RequestMethod(), Url().RequestTarget());
        if (!engine->Auth().ServerHandler()->BuildHeader(m_serverRound, m_serverChallenge, serverLine)) {
            engine->ReportAuthFailure(this, AUTH_KIND_SERVER, engine->Auth().ServerHandler()->Realm());
            return;
        }
    }
    std::string proxyLine;
    if (engine->Auth().ProxyHandler() && ProxyIsHttp() && !Url().Secure()) {
        bool built = true;
        engine->Auth().ProxyHandler()->SetRequest(RequestMethod(), Url().FullUrl());
        if (m_httpState == HTTP_STATE_PROXY_AUTH_NEED) {
            built = engine->Auth().ProxyHandler()->BuildHeader(m_proxyRound, m_proxyChallenge, proxyLine);
        } else if (engine->Auth().ProxyType() == AUTH_TYPE_BASIC ||
                   engine->Auth().ProxyType() == AUTH_TYPE_DIGEST) {
            built = engine->Auth().ProxyHandler()->BuildHeader(0, m_proxyChallenge, proxyLine);
        }
        if (!built) {
            engine->ReportAuthFailure(this, AUTH_KIND_PROXY, engine->Auth().ProxyHandler()->Realm());
            return;
        }
    }
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) HttpStatus = " + StateName() +
                             " RoundNumberServer = " + std::to_string(m_serverRound) +
                             " and RoundNumberProxy = " + std::to_string(m_proxyRound));
    SendHttpRequest(RangeText(), proxyLine, serverLine);
}

std::string VornSocketHttp::RangeText() {
    VornConnectionHost* engine = Engine();
    VornSegment* segment = Segment();
    SetRequestedEnd(-1);
    m_askedFirstPiece = false;
    if (engine->Mode() == ENGINE_MODE_HLS_PLAYLIST || segment == nullptr) {
        return {};
    }
    const std::string index = std::to_string(segment->Index());
    if (engine->Mode() == ENGINE_MODE_TS) {
        if (segment->Received() <= 0) {
            return {};
        }
        Log(LOG_LEVEL_INFO,
            "Socket(TS) ( " + IdText() + " ) Take a partial TS-Segment . SegmentIndex: " + index);
        return formatRange(segment->Received(), 0, false);
    }
    if (segment->Received() > 0) {
        Log(LOG_LEVEL_INFO, "Socket ( " + IdText() + " ) Take a partial Segment . SegmentIndex: " + index);
    }
    const int64_t position = segment->Start() + segment->Received();
    // Until a ranged reply proves that ranges work, the first request cannot know the size and the ranges
    // are cut into even shares when the proof comes: such a request asks for a first piece only, so that
    // nothing on its way lies beyond the share its range keeps. A single connection is never cut; a pair's
    // stream that takes its range in the URL gets replies that would not name the stream's size.
    const bool proving = engine->Resumability() == RESUMABILITY_UNKOWN && engine->Record().connections > 1 &&
                         !RangeInUrl() && !engine->PiecesNameNoSize();
    int64_t end = position + ENGINE_SOCKET_PROOF_REQUEST - 1;
    if (engine->FileSize() == UNKNOWN_FILE_SIZE || segment->End() == UNKNOWN_SEGMENT_END) {
        if (!proving) {
            return formatRange(position, 0, false);
        }
        m_askedFirstPiece = engine->FileSize() == UNKNOWN_FILE_SIZE;
    } else {
        // Only the range itself: a connection that later absorbs the next range asks again for it, so
        // no byte is sent twice and none beyond the range is thrown away.
        end = proving ? std::min(segment->End(), end) : segment->End();
    }
    SetRequestedEnd(end);
    return formatRange(position, end, true);
}

bool VornSocketHttp::SendHttpRequest(const std::string& range, const std::string& proxyAuthLine,
                                     const std::string& serverAuthLine) {
    VornConnectionHost* engine = Engine();
    const VornDownloadRecord& record = engine->Record();
    const std::string method = record.method.empty() ? "GET" : record.method;
    PostStatus("Sending Http-" + method + "...");
    Log(LOG_LEVEL_INFO, "Sending Http-" + method + "  for Socket ( " + IdText() + " )  Range = " + range);

    VornHttpRequestParts parts;
    parts.method = method;
    const bool absolute = ProxyIsHttp() && !Url().Secure();
    parts.target = vornWireTarget(absolute ? Url().FullUrl() : Url().RequestTarget());
    parts.hostWithPort = Url().HostWithPort(false, true);
    parts.userAgent = record.userAgent;
    parts.headerLines = record.requestHeaders;
    parts.range = range;
    parts.pairStream = record.HasSecondUrl();
    // Every range of a download whose version is known asks for that version only: a server whose file
    // changed answers with the whole new one (200), never with a part of it.
    if (!range.empty() && !record.HasSecondUrl() && engine->Mode() == ENGINE_MODE_NORMAL) {
        parts.ifRange = engine->SegmentManager()->Validators().IfRangeValue();
    }
    parts.proxyAuthLine = proxyAuthLine;
    parts.serverAuthLine = serverAuthLine;
    parts.viaHttpProxy = ProxyIsHttp();
    parts.body = record.postData;
    const std::string text = VornComposeHttpRequest(parts);

    // A challenge that announced the connection's close is never answered on that connection.
    if (!DrainBeforeSend() || m_challengeBody.Closes()) {
        const bool firstRound =
            (!proxyAuthLine.empty() && m_proxyRound == 0) || (!serverAuthLine.empty() && m_serverRound == 0);
        if (engine->State() == ENGINE_STATE_STARTING && firstRound) {
            // The server closed the connection that carried its challenge: ask again on a new one.
            Reset(true, false);
            return true;
        }
        ConnectionError(L"Error Sending Request, Connection was Closed.");
        return false;
    }
    if (Send(text.data(), static_cast<int32_t>(text.size())) < static_cast<int32_t>(text.size())) {
        ConnectionError(L"Error Sending Request.");
        return false;
    }
    if (!proxyAuthLine.empty()) {
        ++m_proxyRound;
    }
    if (!serverAuthLine.empty()) {
        ++m_serverRound;
    }
    m_sentIfRange = !parts.ifRange.empty();
    NoteRequestSent();
    SetHttpState(HTTP_STATE_GET_SENT);
    Log(LOG_LEVEL_INFO, method + " Sent : \r\n<< " + MaskBasicCredentials(text) + ">>");
    return true;
}

bool VornSocketHttp::SendProxyConnect() {
    VornConnectionHost* engine = Engine();
    if (engine->State() > ENGINE_STATE_DOWNLOADING) {
        return false;
    }
    PostStatus("Sending CONNECT...");
    Log(LOG_LEVEL_INFO, "Sending CONNECT (for PROXY SSL TUNNEL) Socket ( " + IdText() + " )");
    std::string proxyLine;
    if (engine->Auth().ProxyHandler()) {
        engine->Auth().ProxyHandler()->SetRequest("CONNECT", Url().HostWithPort(false, false));
        if (!engine->Auth().ProxyHandler()->BuildHeader(m_proxyRound, m_proxyChallenge, proxyLine)) {
            engine->ReportAuthFailure(this, AUTH_KIND_PROXY, engine->Auth().ProxyHandler()->Realm());
            return false;
        }
    }
    Log(LOG_LEVEL_DEBUG, "SendProxyConnect -> Socket ( " + IdText() + " ) HttpStatus = " + StateName() +
                             " RoundNumberServer = " + std::to_string(m_serverRound) +
                             " and RoundNumberProxy = " + std::to_string(m_proxyRound));
    const std::string text =
        VornComposeProxyConnect(Url().HostWithPort(false, false), engine->Record().userAgent, proxyLine);
    if (!DrainBeforeSend() || m_challengeBody.Closes()) {
        if (engine->State() == ENGINE_STATE_STARTING && !proxyLine.empty() && m_proxyRound == 0) {
            Reset(true, false);
            return true;
        }
        ConnectionError(L"Error Sending CONNECT. Connection was Closed. ");
        return false;
    }
    // The CONNECT itself always goes out in plain text, before any TLS byte.
    int error = 0;
    if (VornSocket::Send(text.data(), text.size(), error) < static_cast<ssize_t>(text.size())) {
        ConnectionError(L"Error Sending CONNECT Request to Proxy.");
        return false;
    }
    SetLastActivity(vornNowMs());
    Log(LOG_LEVEL_DEBUG, "CONNECT Sent Successfully for Socket ( " + IdText() + " )");
    if (!proxyLine.empty()) {
        ++m_proxyRound;
    }
    NoteRequestSent();
    SetHttpState(HTTP_STATE_CONNECT_SENT);
    return true;
}
