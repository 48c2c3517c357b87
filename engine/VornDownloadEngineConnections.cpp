// The engine's connection policy: how many connections it opens, how it connects them, and how it
// answers their errors.
#include "engine/VornDownloadEngine.h"

#include "base/VornText.h"
#include "engine/VornEngineReports.h"
#include "engine/VornEngineSocket.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "engine/ftp/VornSocketFtp.h"
#include "engine/ftp/VornSocketFtpData.h"
#include "engine/http/VornSocketHttp.h"
#include "protocols/VornAuth.h"

#include <algorithm>
#include <cerrno>

std::unique_ptr<VornEngineSocket> VornDownloadEngine::MakeConnection(uint16_t number) {
    // Through an HTTP proxy an FTP URL is fetched as a proxied GET.
    const bool httpProxy = m_proxy.enabled && m_proxy.type == 0;
    if (m_record.url.Kind() == URL_KIND_FTP && !httpProxy) {
        return std::make_unique<VornSocketFtp>(number, this, m_record.url);
    }
    return std::make_unique<VornSocketHttp>(number, this, m_record.url);
}

void VornDownloadEngine::AddConnection() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    auto number = static_cast<uint16_t>(m_connections.size());
    m_connections.push_back(MakeConnection(number));
    if (m_mode == ENGINE_MODE_TS) {
        // Whether it speaks TLS is settled when it connects, before it is given its piece.
        m_connections.back()->UseUrl(m_pieceServer);
    }
}

void VornDownloadEngine::RemoveLastConnection() {
    if (m_connections.size() < 2) {
        return;
    }
    m_connections.pop_back();
}

int64_t VornDownloadEngine::UsefulConnections() {
    return m_segmentManager->UsefulConnections();
}

bool VornDownloadEngine::CanSplit() {
    return m_segmentManager->CanSplit();
}

int64_t VornDownloadEngine::ConnectionPace() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    int64_t pace = m_lastPace;
    for (const auto& connection : m_connections) {
        pace = std::max(pace, connection->SettledPace());
    }
    return pace;
}

uint8_t VornDownloadEngine::MaximumConnections() const {
    return m_record.connections;
}

void VornDownloadEngine::CreateConnections() {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    uint8_t maximum = MaximumConnections();
    if (m_mode == ENGINE_MODE_NORMAL && m_options.connectionsAtOnce && State() == ENGINE_STATE_DOWNLOADING &&
        m_resumability == RESUMABILITY_UNKOWN && m_connections.size() == 1) {
        // The second connection proves ranges; the cut that follows shares the file among all of them.
        m_segmentManager->PlanShares(static_cast<int>(std::min<int64_t>(maximum, UsefulConnections())));
    }
    AddConnection();
    auto n = static_cast<uint8_t>(m_connections.size());
    if (m_mode == ENGINE_MODE_NORMAL && m_options.connectionsAtOnce && State() == ENGINE_STATE_DOWNLOADING &&
        n < maximum) {
        int64_t useful = UsefulConnections();
        if (useful > n && (m_resumability != RESUMABILITY_UNKOWN || n <= 1)) {
            int64_t count = 1;
            if (m_resumability == RESUMABILITY_OK) {
                count = std::min<int64_t>(maximum - n, useful - n);
                // Resumability is proven: all of them start together on even shares of what is left.
                m_segmentManager->CutEvenly(static_cast<int>(n + count));
            }
            for (int64_t i = 0; i < count; ++i) {
                AddConnection();
            }
            Log(LOG_LEVEL_DEBUG, "Normal-Mode Sockets Created ( " + std::to_string(count + 1) + " Sockets).");
        }
    }
    if (m_mode == ENGINE_MODE_TS && State() == ENGINE_STATE_DOWNLOADING && n < maximum) {
        int64_t count = std::min<int64_t>(TsPiecesLeft(n), maximum - n);
        for (int64_t i = 0; i < count; ++i) {
            AddConnection();
        }
        Log(LOG_LEVEL_DEBUG, "TS-Mode Sockets Created ( " + std::to_string(count + 1) + " Sockets).");
    }
    Log(LOG_LEVEL_INFO, "New Socket(s) Created. MaxAllowedConnection = " + std::to_string(maximum) +
                            " And ActiveSockets = " + std::to_string(n));
}

int64_t VornDownloadEngine::TsPiecesLeft(int64_t connections) const {
    return static_cast<int64_t>(m_segmentManager->SegmentCount()) - connections -
           static_cast<int64_t>(m_segmentManager->CompletedCount());
}

void VornDownloadEngine::OnReceivingChanged(int32_t delta) {
    m_receivingConnections = static_cast<uint8_t>(m_receivingConnections + delta);
    if (delta <= 0 || State() != ENGINE_STATE_DOWNLOADING) {
        return;
    }
    auto n = static_cast<uint8_t>(m_connections.size());
    bool normalRule = m_mode == ENGINE_MODE_NORMAL && (!m_options.connectionsAtOnce || n == 1 ||
                                                       (n == 2 && m_resumability == RESUMABILITY_OK));
    bool tsRule = m_mode == ENGINE_MODE_TS && n == 1;
    if ((normalRule || tsRule) && n < MaximumConnections() && m_receivingConnections == n && CanSplit()) {
        CreateConnections();
    }
}

void VornDownloadEngine::ApplyConnectionsChange() {
    // The owner only records the wish; the vector changes here, on the engine thread, so no
    // connection is created or destroyed under the feet of the readiness loop.
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    m_connectionsChanged = false;
    uint8_t requested = m_requestedMaximum;
    uint8_t old = m_record.connections;
    if (requested == old) {
        PostEvent(ENGINE_EVENT_CONNECTIONS_APPLIED, "");
        return;
    }
    m_record.connections = requested;
    if (State() == ENGINE_STATE_STARTING) {
        return;
    }
    if (requested < old) {
        bool parked = std::any_of(m_connections.begin(), m_connections.end(), [](const auto& c) {
            return c->SocketState() == SOCKET_STATE_PARKED && !c->IsSuspended();
        });
        while (!parked && m_connections.size() > requested && m_connections.size() >= 2) {
            RemoveLastConnection();
        }
    } else if (State() == ENGINE_STATE_DOWNLOADING) {
        GrowConnections(old);
    }
    PostEvent(ENGINE_EVENT_CONNECTIONS_APPLIED, "");
    Log(LOG_LEVEL_DEBUG, "New Connections-Count ( " + std::to_string(requested) + " ) Applied on Engine");
}

void VornDownloadEngine::GrowConnections(uint8_t oldMaximum) {
    auto n = static_cast<int64_t>(m_connections.size());
    if (m_mode == ENGINE_MODE_TS) {
        if (std::min<int64_t>(TsPiecesLeft(n), m_record.connections - n) > 0) {
            CreateConnections();
        }
        return;
    }
    if (m_mode != ENGINE_MODE_NORMAL) {
        return;
    }
    bool oneByOne = !m_options.connectionsAtOnce && m_receivingConnections == oldMaximum && CanSplit();
    bool atOnce = m_options.connectionsAtOnce && m_resumability == RESUMABILITY_OK && UsefulConnections() > n;
    if (oneByOne || atOnce) {
        CreateConnections();
    }
}

// A connection that found no work parks. Work can come back later (a reply that was too young or not yet
// begun has a pace now, a failed connection handed its range back), and a connection with it: one a tick,
// since the split happens only when the revived connection has connected.
void VornDownloadEngine::ReviveParkedConnection() {
    if (m_mode != ENGINE_MODE_NORMAL || IsFtpDownload() || State() != ENGINE_STATE_DOWNLOADING) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    VornEngineSocket* parked = nullptr;
    size_t working = 0;
    for (const auto& connection : m_connections) {
        if (connection->SocketState() != SOCKET_STATE_PARKED) {
            ++working;
        } else if (parked == nullptr && !connection->IsSuspended()) {
            parked = connection.get();
        }
    }
    if (parked == nullptr || working >= MaximumConnections() || !m_segmentManager->HasWorkToAssign()) {
        return;
    }
    parked->SetState(SOCKET_STATE_IDLE);
    ConnectConnection(parked);
}

void VornDownloadEngine::StartTransfer(VornEngineSocket* connection) {
    if (m_mode != ENGINE_MODE_HLS_PLAYLIST) {
        VornSegment* segment = nullptr;
        errno = 0;
        int result = m_segmentManager->AssignSegment(segment);
        if (result == VornSegmentManager::ASSIGN_ERROR && vornOutOfDescriptors(errno)) {
            // The table could not be opened to store the range: nothing was handed out.
            WaitForDescriptors(connection);
            return;
        }
        if (result == VornSegmentManager::ASSIGN_ERROR) {
            FailDownload(L"Internal Error - Segmentation failed.", FAILURE_KIND_GENERIC);
            return;
        }
        if (result == VornSegmentManager::ASSIGN_NO_WORK) {
            connection->Reset(false, false);
            return;
        }
        connection->AttachSegment(segment);
    }
    connection->SendRequest();
}

bool VornDownloadEngine::ResolveInto(const std::string& host, uint16_t port,
                                     std::vector<VornAddress>& addresses) {
    addresses.clear();
    m_resolveReason.clear();
    if (host.empty()) {
        m_resolveReason = "no host name";
        return false;
    }
    std::string reason;
    bool unusable = false;
    for (const VornAddress& address :
         m_options.resolver ? m_options.resolver(host, port) : vornResolveAll(host, port, &reason)) {
        if (address.IsEmpty()) {
            continue;
        }
        if (address.IsUnusable()) {
            unusable = true;
        } else if (addresses.size() < VORN_MAX_ADDRESSES) {
            addresses.push_back(address);
        }
    }
    if (addresses.empty()) {
        m_resolveReason = host + ": " +
                          (!reason.empty() ? reason
                           : unusable      ? std::string("not an address a connection can go to")
                                           : std::string("no address found"));
        return false;
    }
    if (port == 0) {
        addresses.clear();
        m_resolveReason = host + ": port 0 is not a port a server listens on";
        return false;
    }
    return true;
}

bool VornDownloadEngine::ResolveHost() {
    const VornUrl& url = m_mode == ENGINE_MODE_TS ? m_pieceServer : m_record.url;
    return ResolveInto(url.Host(), url.Port(), m_serverAddresses);
}

bool VornDownloadEngine::ResolveProxy() {
    return ResolveInto(m_proxy.host, m_proxy.port, m_proxyAddresses);
}

void VornDownloadEngine::ConnectConnection(VornEngineSocket* connection) {
    bool viaProxy = m_proxy.enabled;
    // Each address in turn (an IPv6 literal's one, or a name's in the resolver's order); a connect that
    // fails later goes on to the next address the connection keeps.
    if (connection->ConnectToAny(viaProxy ? m_proxyAddresses : m_serverAddresses)) {
        return;
    }
    if (vornOutOfDescriptors(errno)) {
        WaitForDescriptors(connection);
        return;
    }
    if (!(viaProxy ? ResolveProxy() : ResolveHost())) {
        HandleConnectionError(connection, false,
                              viaProxy ? L"No Network connection or DNS failed.Proxy-Server is not reachable."
                                       : L"No Internet connection or DNS failed.",
                              FAILURE_KIND_NETWORK, m_resolveReason);
        return;
    }
    const std::vector<VornAddress>& addresses = viaProxy ? m_proxyAddresses : m_serverAddresses;
    if (!connection->ConnectToAny(addresses)) {
        // Every address was tried; errno says why the last one failed.
        const int error = errno;
        if (vornOutOfDescriptors(error)) {
            WaitForDescriptors(connection);
            return;
        }
        HandleConnectionError(
            connection, false, viaProxy ? L"Can not Connect to Proxy Server." : L"Can't Connect to Host.",
            FAILURE_KIND_NETWORK,
            vornSocketErrorText(error, addresses.empty() ? VornAddress() : addresses.back()));
    }
}

void VornDownloadEngine::WaitForDescriptors(VornEngineSocket* connection) {
    if (auto* data = dynamic_cast<VornSocketFtpData*>(connection)) {
        connection = data->Control();
    }
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    size_t others = 0;
    for (const auto& other : m_connections) {
        others += other.get() != connection && other->HasSocket() ? 1 : 0;
    }
    std::wstring text;
    if (others > 0) {
        // The connections that have their descriptors carry the download; no more are opened beside them.
        if (others < m_record.connections) {
            m_record.connections = static_cast<uint8_t>(others);
        }
        text =
            L"Too Many Open Files: the Download goes on with " + std::to_wstring(others) + L" Connection(s).";
        connection->Reset(false, false);
    } else {
        // Not a failure of the server's: tried again after the pause, however often, without counting.
        text = L"Too Many Open Files: the Download waits for a free File Descriptor.";
        connection->Pause();
    }
    Log(LOG_LEVEL_INFO, "Socket ( " + connection->IdText() + " ) " + vornWideToUtf8(text));
    PostRetry(connection, 0, 0, text);
}

void VornDownloadEngine::HandleConnectionError(VornEngineSocket* connection, bool retryNow,
                                               const std::wstring& text, VornFailureKind kind,
                                               const std::string& reason) {
    // An FTP data connection's failures (its connect, its SOCKS handshake) are its control connection's.
    if (auto* data = dynamic_cast<VornSocketFtpData*>(connection)) {
        connection = data->Control();
    }
    int32_t attempt = 0;
    const ErrorOutcome outcome = RecoverFromError(connection, retryNow, text, kind, reason, false, attempt);
    if (outcome == ERROR_RETRIED_WHILE_STARTING) {
        PostRetry(connection, ENGINE_START_RETRIES - m_retriesLeft, ENGINE_START_RETRIES, text);
    } else if (outcome == ERROR_RETRIED_LATER) {
        PostRetry(connection, attempt, m_options.protocolRetries, text);
    }
}

VornDownloadEngine::ErrorOutcome VornDownloadEngine::RecoverFromError(VornEngineSocket* connection,
                                                                      bool retryNow, const std::wstring& text,
                                                                      VornFailureKind kind,
                                                                      const std::string& reason,
                                                                      bool wrongReply, int32_t& attempt) {
    Log(LOG_LEVEL_ERROR, "Handling Error - Socket ( " + connection->IdText() + " ) - SocketState = " +
                             connection->StateName() + " ErrorText = " + vornPercentEncode(text, true));
    // Any failure of a SOCKS handshake while starting (a refusal, a hang-up, silence) first tries the
    // proxy with the next older version.
    if (connection->SocketState() == SOCKET_STATE_SOCKS && connection->FallBackSocks()) {
        return ERROR_IGNORED;
    }
    VornSegment* segment = connection->Segment();
    if (segment != nullptr && segment->IsCompleted()) {
        Log(LOG_LEVEL_ERROR, "Socket ( " + connection->IdText() +
                                 " ) Segment is Completed but some error occurred.We ignore the error.");
        connection->SegmentCompleted();
        return ERROR_IGNORED;
    }
    std::wstring message = ErrorMessage(connection, text);
    // A wrong reply does not heal by asking again, and a server that drops every connection at the same
    // place would be asked for ever: a failure that repeats with no byte gained in between is tried again
    // only up to the retries (wrong replies also while starting, where the start's own retries apply too).
    if (wrongReply || State() != ENGINE_STATE_STARTING) {
        attempt = connection->NoteProtocolFailure(m_segmentManager->DownloadedTotal());
        if (attempt > m_options.protocolRetries && State() < ENGINE_STATE_STOPPED) {
            Log(LOG_LEVEL_ERROR, "Socket ( " + connection->IdText() +
                                     (wrongReply ? " ) received the same wrong reply " : " ) failed ") +
                                     std::to_string(attempt) + " times with no byte gained. ErrorText = " +
                                     vornPercentEncode(text, true));
            FailDownload(message, kind, reason);
            return ERROR_FAILED;
        }
    }
    if (m_resumability == RESUMABILITY_NOT_OK) {
        FailDownload(message, kind, reason);
        return ERROR_FAILED;
    }
    if (State() == ENGINE_STATE_STARTING) {
        if (m_retriesLeft <= 0) {
            FailDownload(message, kind, reason);
            return ERROR_FAILED;
        }
        Log(LOG_LEVEL_INFO,
            "RemainedRetryCount = " + std::to_string(m_retriesLeft) + " and Engine is going to try again.");
        --m_retriesLeft;
        connection->Reset(true, false);
        PostEvent(ENGINE_EVENT_STATE, CurrentStateLabel());
        return ERROR_RETRIED_WHILE_STARTING;
    }
    if (retryNow) {
        connection->Reset(true, false);
    } else {
        connection->Suspend();
    }
    return ERROR_RETRIED_LATER;
}

std::wstring VornDownloadEngine::ErrorMessage(VornEngineSocket* connection, const std::wstring& text) {
    return text.empty() ? L"Internal Error. Socket ( " + connection->IdTextW() + L" )" : text;
}

void VornDownloadEngine::PostRetry(VornEngineSocket* connection, int32_t attempt, int32_t limit,
                                   const std::wstring& text) {
    m_reporter.PostRetry(connection->IdText(), attempt, limit, ErrorMessage(connection, text));
}

void VornDownloadEngine::HandleProtocolFailure(VornEngineSocket* connection, const std::wstring& text,
                                               VornFailureKind kind, const std::string& reason) {
    int32_t attempt = 0;
    // One retry, one event: this one counts against the retries, also while starting.
    const ErrorOutcome outcome = RecoverFromError(connection, false, text, kind, reason, true, attempt);
    if (outcome == ERROR_RETRIED_WHILE_STARTING || outcome == ERROR_RETRIED_LATER) {
        PostRetry(connection, attempt, m_options.protocolRetries, text);
    }
}
