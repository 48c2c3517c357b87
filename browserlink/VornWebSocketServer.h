#pragma once

#include "base/VornEvent.h"
#include "base/VornMessageTarget.h"
#include "base/VornThread.h"
#include "browserlink/VornWebSocketListener.h"
#include "browserlink/VornWebSocketPeer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>

class VornWebSocket;

// The browser-link thread: it owns the listener on 127.0.0.1 and every extension connection, and posts
// each text message it receives to the main window as WM_BROWSER_MESSAGE.
//
// Only extension pages the user allowed may use the link: a handshake from an origin that is neither in
// the AllowedExtensions setting nor answered this session is held while the main window asks the user
// (WM_BROWSER_ORIGIN, "origin CR LF user agent"), one origin at a time; refused and unanswered ones are
// closed at the handshake. A capture that asked for a report on its first reply gets it through
// ReportHandOver.
class VornWebSocketServer : public VornThread {
public:
    // Each wait of the loop; stop and the half-open sweep run at least this often.
    static constexpr int WAIT_MS = 3000;
    // The listener and up to 63 extension connections, as many as the link ever served.
    static constexpr size_t MAX_CONNECTIONS = 63;
    // Reports waited for at most, over all connections; a capture beyond gets the plain answer.
    static constexpr size_t MAX_HAND_OVERS = 4096;
    // Origins refused this session that are remembered.
    static constexpr size_t MAX_REFUSED = 64;

    // The allowed origins, separated by blanks; read at each handshake.
    using AllowedOrigins = std::function<std::string()>;

    // allowedOrigins: where the allowed origins come from; by default the AllowedExtensions setting,
    // read afresh each time (brellin-get and scripts may change it meanwhile).
    explicit VornWebSocketServer(VornMessageTarget& mainWindow,
                                 uint16_t port = VornWebSocketListener::DEFAULT_PORT,
                                 AllowedOrigins allowedOrigins = {});
    ~VornWebSocketServer() override;

    void Run() override;
    void OnStop() override;
    void OnException(const std::string& text) override;

    // Called on the UI thread: stores the flag and has the server thread send "waiting" or "nowaiting" to
    // every connection past its handshake.
    void SetWaiting(bool waiting);
    bool Waiting() const { return m_waiting; }
    // Called on the UI thread with the user's answer about an origin: the handshakes that wait for it go
    // on or close, and the answer holds for the rest of the session.
    void AnswerOrigin(const std::string& origin, bool allowed);
    // Called on the UI thread: the download of a capture whose browser download waits was good (its first
    // reply) or failed; the extension hears "good N" or "failed N". Unknown tickets are ignored.
    void ReportHandOver(uint64_t ticket, bool good);

    // The bound port once the listener is open; 0 when it could not be opened. Waits for the thread to
    // get that far, up to the timeout (0 when it did not).
    uint16_t WaitForListener(std::chrono::milliseconds timeout) const;
    // Connections currently held, for watching from another thread.
    size_t ConnectionCount() const { return m_connectionCount; }

    // Server-thread side, used by the listener and the connections.
    void AddConnection(int handle, const VornAddress& peer);
    void Deliver(std::string composedText);
    VornOriginVerdict JudgeOrigin(const std::string& origin, const std::string& userAgent);
    uint64_t RegisterHandOver(VornWebSocket* connection, const std::string& captureNumber);

private:
    // What the UI thread asks of the server thread, in order.
    struct Request {
        enum Kind { WAITING, ORIGIN, HAND_OVER } kind;
        bool flag;
        std::string origin;
        uint64_t ticket;
    };
    struct HandOver {
        VornWebSocket* connection;
        std::string captureNumber;
    };

    void Loop();
    void PollOnce();
    void Queue(Request request);
    void HandleRequests();
    void Broadcast(bool waiting);
    void ApplyOriginAnswer(const std::string& origin, bool allowed);
    void SendReport(uint64_t ticket, bool good);
    bool OriginAllowed(const std::string& origin) const;
    void RemoveFailed();
    void Sweep();
    void RemoveConnection(std::list<std::unique_ptr<VornWebSocket>>::iterator connection);
    // The wake channel and the wait are the platform's (VornWebSocketServerWait*.cpp).
    void OpenWake();
    void CloseWake();
    void Wake();
    void Finish();

    VornMessageTarget& m_mainWindow;
    uint16_t m_port;
    AllowedOrigins m_allowedOrigins;
    // Server thread only: the answers of this session, the origin being asked about, the reports waited for.
    std::set<std::string> m_allowedNow;
    std::set<std::string> m_refusedNow;
    std::string m_askedOrigin;
    std::map<uint64_t, HandOver> m_handOvers;
    uint64_t m_nextTicket = 1;
    std::unique_ptr<VornWebSocketListener> m_listener;
    // Owned, in order of acceptance. Only the server thread touches the list and the sockets.
    std::list<std::unique_ptr<VornWebSocket>> m_connections;
    std::atomic<size_t> m_connectionCount{0};
    std::atomic<int> m_serverState{0};
    std::atomic<bool> m_waiting{false};
    std::atomic<uint16_t> m_boundPort{0};
    VornEvent m_listenerSettled;
    // Asked for by the UI thread, carried out by the server thread in order.
    std::mutex m_requestLock;
    std::deque<Request> m_requests;
    // Wakes the loop's wait when a stop or a broadcast is asked for.
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
};
