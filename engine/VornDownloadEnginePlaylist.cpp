// The first phase of an HLS download: the playlist fetched whole on one connection, and the hand-over to
// TS mode, where every piece of the playlist is one segment.
#include "engine/VornDownloadEngine.h"

#include "base/VornException.h"
#include "base/VornText.h"
#include "engine/VornEngineSocket.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegmentManager.h"
#include "engine/VornSpeedMeter.h"
#include "engine/hls/VornSocketHlsMaster.h"
#include "protocols/VornAuth.h"

#include <algorithm>

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    return vornStartsWith(vornToUpper(text), vornToUpper(prefix));
}

} // namespace

bool VornDownloadEngine::RunPlaylistPhase() {
    m_record.fileName = m_fixedFileName.empty() ? m_record.DerivedFileName() : m_fixedFileName;
    auto playlist = std::make_unique<VornSocketHlsMaster>(this, m_record.url);
    if (RunSingleConnection(*playlist) && playlist->PieceCount() > 0) {
        EnterTsMode(std::move(playlist));
        return true;
    }
    playlist.reset();
    if (m_errorText.empty()) {
        m_errorText = L"Error in Downloading HLS file.";
    }
    if (State() == ENGINE_STATE_STOPPED || Quit()) {
        if (Quit()) {
            m_state = ENGINE_STATE_STOPPED;
            return false;
        }
        Log(LOG_LEVEL_INFO, "HLS-File  Download Canceled By User.");
        PostEvent(ENGINE_EVENT_CANCELED, "");
        return false;
    }
    // A playlist that completed without a single piece ends here as well: the server's failure.
    if (State() != ENGINE_STATE_ERROR) {
        SetState(ENGINE_STATE_ERROR);
        if (m_failureKind == FAILURE_KIND_NONE) {
            m_failureKind = FAILURE_KIND_SERVER;
        }
    }
    Log(LOG_LEVEL_ERROR, "Error in Downloading HLS File. " + vornWideToAscii(m_errorText));
    PostError();
    return false;
}

bool VornDownloadEngine::RunSingleConnection(VornEngineSocket& connection) {
    SetState(ENGINE_STATE_STARTING);
    if (m_proxy.enabled ? !ResolveProxy() : !ResolveHost()) {
        HandleConnectionError(&connection, false,
                              m_proxy.enabled
                                  ? L"No Network Connection or DNS Error. Proxy-Server is not Reachable."
                                  : L"No Network Connection or DNS Error.",
                              FAILURE_KIND_NETWORK, m_resolveReason);
    }
    while (State() < ENGINE_STATE_STOPPED && !Quit()) {
        m_reporter.FlushLog();
        if (connection.IsSuspended()) {
            // It waits for a free descriptor.
            connection.RetrieveFromSuspend();
        } else if (connection.SocketState() == SOCKET_STATE_IDLE) {
            ConnectConnection(&connection);
        }
        // Silent for the idle timeout, or headers that never end (a line now and then).
        if (connection.IsIdle() && !connection.ConnectNextAddress()) {
            HandleConnectionError(&connection, false, L"Connection TimeOut.");
        }
        if (State() > ENGINE_STATE_DOWNLOADING || Quit()) {
            break;
        }
        // Under the bandwidth limit the socket stays unread for a moment instead of being polled in vain.
        double wait = LimitWaitMillis();
        if (wait > 0) {
            WaitForLimit(std::min<double>(wait, 50.0));
        } else {
            m_eventQueue->Poll();
        }
    }
    return State() == ENGINE_STATE_COMPLETED;
}

void VornDownloadEngine::EnterTsMode(std::unique_ptr<VornSocketHlsMaster> playlist) {
    // The playlist's URL after its redirects and a followed variant: the pieces are relative to it.
    const VornUrl playlistUrl = m_record.url;
    const std::vector<std::string> pieces = playlist->PieceUrls();
    const std::string duration = playlist->DurationText();
    try {
        // The playlist connection checked that every piece resolves to one HTTP(S) server.
        VornSegmentManager::ResolvePieceUrl(playlistUrl, pieces.front(), m_pieceServer);
    } catch (const VornException&) {
        m_pieceServer = playlistUrl;
    }
    m_segmentManager->SetPlaylistIdentity(playlist->Identity());
    m_segmentManager->CreateTsSegments(pieces, playlistUrl, duration, m_resumeRequested);
    playlist.reset();
    m_mode = ENGINE_MODE_TS;
    m_retriesLeft = ENGINE_START_RETRIES;
    std::lock_guard<std::mutex> guard(m_recordLock);
    auto& headers = m_record.requestHeaders;
    auto cookie = std::find_if(headers.begin(), headers.end(),
                               [](const std::string& line) { return vornStartsWith(line, "Cookie:"); });
    if (cookie != headers.end()) {
        headers.erase(cookie);
    }
    if (m_pieceServer.HostWithPort(true, false) != playlistUrl.HostWithPort(true, false)) {
        KeepCredentialsFromPieceServer();
    }
    if (m_pieceServer.Kind() != playlistUrl.Kind() && m_options.proxyReloader) {
        // The proxy settings are kept per kind of URL.
        m_proxy = m_options.proxyReloader(m_pieceServer.Kind());
        m_auth.ForgetProxy();
    }
}

// The pieces live on another server than the playlist: what was given for the playlist's server (its
// user and password, an answered challenge, cookie and authorization lines) is not sent there.
void VornDownloadEngine::KeepCredentialsFromPieceServer() {
    m_auth.ForgetServer();
    auto& headers = m_record.requestHeaders;
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const std::string& line) {
                                     return startsWithNoCase(line, "Cookie:") ||
                                            startsWithNoCase(line, "Authorization:");
                                 }),
                  headers.end());
    Log(LOG_LEVEL_INFO, "HLS Segments are on another Server ( " + m_pieceServer.HostWithPort(true, false) +
                            " ): the Playlist's Credentials are not sent there.");
}
