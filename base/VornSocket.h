#pragma once

#include "base/VornAddress.h"
#include <cstddef>
#include <cstdint>

#include <string>
#include <sys/types.h>

constexpr int32_t VORN_SOCKET_CLOSED = 0;
constexpr int32_t VORN_SOCKET_CONNECTING = 1;
constexpr int32_t VORN_SOCKET_CONNECTED = 2;
constexpr int32_t VORN_SOCKET_LISTENING = 3;

// A connection with no activity for longer than this is idle.
constexpr uint64_t VORN_SOCKET_IDLE_MS = 26000;

// One non-blocking TCP socket (IPv4 or IPv6) with a connection state and the time of its last activity.
// Reading is left to the derived classes.
class VornSocket {
public:
    static constexpr int NO_SOCKET = -1;

    VornSocket();
    virtual ~VornSocket();
    VornSocket(const VornSocket&) = delete;
    VornSocket& operator=(const VornSocket&) = delete;

    // Closes an open socket; state and last activity become 0 in every case.
    virtual void Close();
    // Starts a connect on a new socket of the address's family (an open one is closed first). True when
    // it connected or is connecting; false, with errno set, when it failed at once (also for an empty
    // address, or a family the machine does not have).
    virtual bool Connect(int type, const VornAddress& peer);
    // Throws code 9 on a closed socket and code 1 when the system refuses; 0 on success.
    virtual int SetAsyncMode(bool nonBlocking);
    virtual bool IsConnected() const { return m_state == VORN_SOCKET_CONNECTED; }
    virtual bool IsIdle() const;
    // Throws code 1 with context "socket()" when the system refuses.
    virtual void CreateSocket(int family, int type, int protocol);

    // One send that never raises SIGPIPE. error receives errno after the call, 0 on success.
    ssize_t Send(const void* data, size_t length, int& error);
    uint64_t LastActivity() const { return m_lastActivity; }

    // Idle as seen at the given time; a clock that went back makes nothing idle.
    bool IsIdleAt(uint64_t nowMs) const;
    // The same with a limit of the caller's instead of VORN_SOCKET_IDLE_MS.
    bool IsIdleAt(uint64_t nowMs, uint64_t limitMs) const;
    // Takes over a socket made elsewhere (an accepted connection) with its peer, in the object's
    // blocking mode; the state is the caller's to set.
    void Attach(int handle, const VornAddress& peer);

    int Handle() const { return m_socket; }
    bool HasSocket() const { return m_socket != NO_SOCKET; }
    int32_t State() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }
    void SetLastActivity(uint64_t ms) { m_lastActivity = ms; }
    const VornAddress& LocalAddress() const { return m_localAddress; }
    void SetLocalAddress(const VornAddress& address) { m_localAddress = address; }
    const VornAddress& PeerAddress() const { return m_peerAddress; }
    bool NonBlocking() const { return m_nonBlocking; }

protected:
    int32_t m_state = VORN_SOCKET_CLOSED;
    int m_socket = NO_SOCKET;
    uint64_t m_lastActivity = 0;
    VornAddress m_localAddress;
    VornAddress m_peerAddress;
    bool m_nonBlocking = true;
};

// True for the errors that mean "not yet": an interrupted call, try-again/would-block, in progress and
// already in progress. A failed receive with one of these is no error.
bool vornIsInProgressError(int error);

// True for the errors that mean the process (EMFILE) or the system (ENFILE) has no descriptor left: what
// failed may well work once others are closed.
bool vornOutOfDescriptors(int error);

// The system's words for a failed connect or socket error, with the peer: "Connection refused
// (127.0.0.1:8080)", "Connection refused ([::1]:8080)".
std::string vornSocketErrorText(int error, const VornAddress& peer);
