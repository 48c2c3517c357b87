/*
 * Carries one HTTP connection through its life. OnConnectionState reacts to the socket's stages
 * (connected, tunnel, TLS) by starting the transfer, sending a proxy CONNECT or starting TLS.
 * SetHttpState is where the HTTP state changes. Entering a state runs its action (an
 * authentication retry or a redirect), and the engine's count of receiving connections is kept
 * here outside playlist mode. Reset drops all per-request state and decides whether the connection
 * goes Idle or Parked. IsIdle adds a deadline for reply headers, and ReceiveSpace sizes each read
 * by state and by the chunk decoder.
 */
#include "engine/http/VornSocketHttp.h"

#include "base/VornClock.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineAuth.h"
#include "engine/VornEngineOptions.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "protocols/VornAuth.h"
#include "protocols/VornChunkDecoder.h"

#include <algorithm>

namespace {

// Marks a connection that receives body bytes, in the download window.
const char* const LABEL_RECEIVING = "Receiving...";

} // namespace

VornSocketHttp::VornSocketHttp(uint16_t number, VornConnectionHost* engine, const VornUrl& url)
    : VornEngineSocket(number, engine, url) {}

VornSocketHttp::~VornSocketHttp() {
    // No restart: the connection ends Parked.
    Reset(false, false);
    PostStatus("deleted");
}

std::string VornSocketHttp::HttpStateName(VornHttpState state) {
    // Indexed by the enum's value, so the order must stay that of VornHttpState, 0 to 8.
    static const char* const names[] = {" HTTP_STATE_VOID ",
                                        " HTTP_STATE_CONNECT_SENT ",
                                        " HTTP_STATE_PARSING_CONNECT_HEADER ",
                                        " HTTP_STATE_GET_SENT ",
                                        " HTTP_STATE_PARSING_HTTP_HEADER ",
                                        " HTTP_STATE_PROXY_AUTH_NEED ",
                                        " HTTP_STATE_WWW_AUTH_NEED ",
                                        " HTTP_STATE_REDIRECTING ",
                                        " HTTP_STATE_RECEIVING "};
    // Out-of-range values give the text "Unkown" as spelled.
    if (state < HTTP_STATE_VOID || state > HTTP_STATE_RECEIVING) {
        return "Unkown";
    }
    return names[static_cast<int32_t>(state)];
}

std::string VornSocketHttp::StateName() const {
    return HttpStateName(m_httpState);
}

bool VornSocketHttp::IsIdle() const {
    if (VornEngineSocket::IsIdle()) {
        return true;
    }
    // m_requestSentAt 0 means no request is timed. With idle timeout T, a connection still waiting
    // for headers more than T milliseconds after sending counts as idle, even if header lines keep
    // arriving.
    const bool awaitingHeaders =
        m_httpState == HTTP_STATE_GET_SENT || m_httpState == HTTP_STATE_PARSING_HTTP_HEADER ||
        m_httpState == HTTP_STATE_CONNECT_SENT || m_httpState == HTTP_STATE_PARSING_CONNECT_HEADER;
    // A challenge's body is read after its headers and only has to keep coming.
    return awaitingHeaders && m_stateAfterBody == HTTP_STATE_VOID && m_requestSentAt != 0 &&
           static_cast<int64_t>(vornNowMs()) - m_requestSentAt > Engine()->IdleTimeout();
}

void VornSocketHttp::ConnectionError(const std::wstring& text, VornFailureKind kind,
                                     const std::string& reason) {
    Engine()->HandleConnectionError(this, false, text, kind, reason);
}

void VornSocketHttp::ProtocolError(const std::wstring& text, VornFailureKind kind) {
    Engine()->HandleProtocolFailure(this, text, kind);
}

bool VornSocketHttp::ProxyIsHttp() const {
    return Engine()->ProxyEnabled() && Engine()->ProxySettings().type == 0;
}

uint32_t VornSocketHttp::ReceiveSpace() {
    VornBuffer<char>& buffer = ReceiveBuffer();
    // In the body, a chunked reply is limited by what its decoder can still take; without a
    // decoder the base socket decides.
    if (m_httpState == HTTP_STATE_RECEIVING) {
        if (m_chunkDecoder) {
            return std::min(buffer.FreeSpace(), m_chunkDecoder->PendingFreeSpace());
        }
        return VornEngineSocket::ReceiveSpace();
    }
    // While headers are read, the whole free space of the buffer may be filled.
    return buffer.FreeSpace();
}

bool VornSocketHttp::BodyGoesToSegmentFile() const {
    // A playlist is parsed and a piece's length may still be unknown: those take the ordinary way.
    return m_httpState == HTTP_STATE_RECEIVING && !m_chunkDecoder && Engine()->Mode() == ENGINE_MODE_NORMAL;
}

void VornSocketHttp::OnConnectionState(VornSocketState, VornSocketState newState) {
    VornConnectionHost* engine = Engine();
    switch (newState) {
    case SOCKET_STATE_IDLE:
    case SOCKET_STATE_PARKED:
        SetHttpState(HTTP_STATE_VOID);
        break;
    case SOCKET_STATE_CONNECTED:
        // Plain URLs start the transfer at once. Secure ones send CONNECT through an HTTP proxy,
        // or start TLS when there is no proxy. With a proxy of another type nothing is started in
        // this state.
        if (!Url().Secure()) {
            engine->StartTransfer(this);
        } else if (ProxyIsHttp()) {
            SendProxyConnect();
        } else if (!engine->ProxyEnabled() && !StartTls()) {
            ConnectionError(L"SSL Initialization Error.", FAILURE_KIND_TLS);
        }
        break;
    case SOCKET_STATE_TUNNEL:
        if (!Url().Secure()) {
            engine->StartTransfer(this);
        } else if (!StartTls()) {
            ConnectionError(L"SSL Initialization Failed.", FAILURE_KIND_TLS);
        }
        break;
    case SOCKET_STATE_TLS:
        engine->StartTransfer(this);
        break;
    default:
        break;
    }
}

bool VornSocketHttp::Reset(bool restart, bool keepSlot) {
    Close();
    // m_redirectCount is not cleared, so redirects keep counting across resets.
    m_chunkDecoder.reset();
    m_statusCode = 0;
    m_serverRound = 0;
    m_proxyRound = 0;
    m_redirectTarget.clear();
    m_sentIfRange = false;
    m_challengeBody.Clear();
    m_stateAfterBody = HTTP_STATE_VOID;
    m_requestSentAt = 0;
    VornConnectionHost* engine = Engine();
    // A restart goes back to Idle while the engine is Starting or segments remain to assign. With
    // keepSlot it goes Parked instead and returns true. Otherwise the connection is unsuspended
    // and Parked, returning false.
    if (restart &&
        (engine->State() == ENGINE_STATE_STARTING || engine->SegmentManager()->HasWorkToAssign())) {
        SetState(keepSlot ? SOCKET_STATE_PARKED : SOCKET_STATE_IDLE);
        return keepSlot;
    }
    SetSuspended(false);
    SetState(SOCKET_STATE_PARKED);
    return false;
}

void VornSocketHttp::SetHttpState(VornHttpState newState) {
    VornConnectionHost* engine = Engine();
    const std::string oldName = StateName();
    const VornHttpState old = m_httpState;
    // Playlist mode does not count receiving connections.
    if (engine->Mode() != ENGINE_MODE_HLS_PLAYLIST) {
        if (old != HTTP_STATE_RECEIVING && newState == HTTP_STATE_RECEIVING) {
            VornSegment* segment = Segment();
            // For example, a segment starting at 0 with 500 bytes received reads from 500, so an
            // answer with content proves ranges work.
            if (engine->Mode() == ENGINE_MODE_NORMAL && engine->Resumability() == RESUMABILITY_UNKOWN &&
                segment != nullptr && segment->Start() + segment->Received() > 0) {
                // A ranged request that did not start at 0 was answered with content.
                engine->SetResumability(RESUMABILITY_OK);
            }
            engine->OnReceivingChanged(+1);
        } else if (old == HTTP_STATE_RECEIVING && newState != HTTP_STATE_RECEIVING) {
            engine->OnReceivingChanged(-1);
        }
    }
    // Assigned before the actions below, so SendRequest and FollowRedirect run with the new state
    // in place.
    m_httpState = newState;
    if (newState == HTTP_STATE_RECEIVING) {
        PostStatus(LABEL_RECEIVING);
    } else if (newState == HTTP_STATE_PROXY_AUTH_NEED) {
        // A challenge was kept but its scheme is unsupported: the error code is cleared and this
        // is a protocol error. No handler: an error too. Otherwise the request is retried, as
        // CONNECT first for a secure URL.
        if (!m_proxyChallenge.empty() && engine->Auth().ProxyType() == AUTH_TYPE_UNSUPPORTED) {
            engine->SetErrorCode(0);
            ProtocolError(L"Unsupported Proxy-Authentication Scheme.", FAILURE_KIND_AUTH);
        } else if (engine->Auth().ProxyType() == AUTH_TYPE_UNSUPPORTED || !engine->Auth().ProxyHandler()) {
            ProtocolError(L"Proxy Authentication Reply without Auth-Scheme. ", FAILURE_KIND_AUTH);
        } else if (Url().Secure()) {
            SendProxyConnect();
        } else {
            SendRequest();
        }
    } else if (newState == HTTP_STATE_WWW_AUTH_NEED) {
        if (!m_serverChallenge.empty() && engine->Auth().ServerType() == AUTH_TYPE_UNSUPPORTED) {
            engine->SetErrorCode(0);
            ProtocolError(L"Unsupported WWW-Authentication Scheme.", FAILURE_KIND_AUTH);
        } else if (engine->Auth().ServerType() == AUTH_TYPE_UNSUPPORTED || !engine->Auth().ServerHandler()) {
            ProtocolError(L"Server Authentication Reply without Auth-Scheme. ", FAILURE_KIND_AUTH);
        } else {
            SendRequest();
        }
    } else if (newState == HTTP_STATE_REDIRECTING) {
        FollowRedirect();
    }
    const std::string newName = HttpStateName(newState);
    // Names are compared, so re-entering the same state logs nothing.
    if (newName != oldName) {
        Log(LOG_LEVEL_DEBUG,
            "HttpStatus Changed for Socket (  " + IdText() + " ) " + oldName + " -> " + newName);
    }
}
