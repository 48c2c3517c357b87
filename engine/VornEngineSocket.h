#pragma once

#include "base/VornFileWindows.h"
#include "base/VornUrl.h"
#include "engine/VornEngineTypes.h"
#include "engine/VornKqSocket.h"
#include "engine/VornSegmentClient.h"
#include "protocols/VornBuffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VornDirectReceive;
class VornConnectionHost;
class VornSegment;
class VornSocksHandshake;
class VornTlsSession;

// Socket states of an engine connection.
enum class VornSocketState : int32_t {
    // Closed, to be connected by the engine's watchdog.
    SOCKET_STATE_IDLE = 0,
    SOCKET_STATE_CONNECTING = 1,
    SOCKET_STATE_CONNECTED = 2,
    SOCKET_STATE_SOCKS = 3,
    // The SOCKS handshake is done, or an HTTP proxy's tunnel stands.
    SOCKET_STATE_TUNNEL = 4,
    SOCKET_STATE_TLS_HANDSHAKE = 5,
    SOCKET_STATE_TLS = 6,
    // Closed; not connected again unless retrieved from suspension.
    SOCKET_STATE_PARKED = 7,
};
using enum VornSocketState;

// What Receive returns when nothing can be delivered yet (no bytes waiting, or an incomplete TLS record).
constexpr int32_t SOCKET_RECEIVE_PENDING = -9803;

constexpr uint32_t ENGINE_SOCKET_RECEIVE_CAPACITY = 32768;
constexpr uint32_t ENGINE_SOCKET_TLS_INPUT_CAPACITY = 24576;
// Once the TLS handshake is done, a receive takes up to this many records and decrypts them into a
// receive buffer of ENGINE_SOCKET_TLS_RECEIVE_CAPACITY: fewer reads, wake-ups and writes a megabyte.
constexpr uint32_t ENGINE_SOCKET_TLS_RECORDS_PER_READ = 4;
constexpr uint32_t ENGINE_SOCKET_TLS_RECEIVE_CAPACITY = 65536;
constexpr uint64_t ENGINE_SOCKET_SUSPEND_MS = 4500;
// A connection whose request runs more than this past its range's end asks again for its range alone,
// once at most ENGINE_SOCKET_ASK_AGAIN_QUEUE bytes of what the server sent wait unread (those are lost).
constexpr int64_t ENGINE_SOCKET_ASK_AGAIN_MARGIN = 262144;
constexpr int64_t ENGINE_SOCKET_ASK_AGAIN_QUEUE = 32768;
// What a connection asks for while its reply is the one that proves ranges work.
constexpr int64_t ENGINE_SOCKET_PROOF_REQUEST = 1048576;
// A split leaves a connection what it will receive within this time at its pace: much of it is on its
// way already (in the server's send buffer and ours), and a new connection would not be faster.
constexpr int64_t ENGINE_SOCKET_KEEP_AHEAD_MS = 500;
// A reply whose body began less than this ago has no pace of its own yet.
constexpr int64_t ENGINE_SOCKET_YOUNG_REPLY_MS = 100;

// Base of every connection an engine opens: life cycle and socket states, connecting (directly or through a
// proxy), the SOCKS hand-off, TLS, the receive buffer, parking, and writing body bytes to the segment file.
class VornEngineSocket : public VornKqSocket, public VornSegmentClient {
public:
    VornEngineSocket(uint16_t number, VornConnectionHost* engine, const VornUrl& url);
    ~VornEngineSocket() override;

    void Close() override;

    void OnWritable() override;
    void OnSocketError(const std::wstring& text) override;
    void OnReadable() override;
    // One connect attempt to one address.
    virtual bool ConnectTo(const VornAddress& address);
    virtual std::string StateName() const = 0;
    virtual uint32_t ReceiveSpace();
    bool IsReceivingBody() const override = 0;
    virtual void OnConnectionState(VornSocketState oldState, VornSocketState newState) = 0;
    virtual void OnReceived(int32_t count) = 0;
    bool Reset(bool restart, bool keepSlot) override = 0;
    virtual void SendRequest() = 0;
    virtual void ConsumeBody(int32_t count);
    // True while every byte the socket delivers is plain body for the segment's range, so it may go to
    // the file without passing through the receive buffer.
    virtual bool BodyGoesToSegmentFile() const { return false; }
    virtual void PostStatus(const std::string& text);
    virtual void UpdateStatus();

    // Connects to the first address that takes a connect; the rest wait for a connect that fails later
    // (refused, unreachable, no answer). False when none could be started.
    bool ConnectToAny(const std::vector<VornAddress>& addresses);
    // While connecting: gives up the current address and starts the next one left. False when none is
    // left or the connection is past connecting. knownError: why the current one failed, when the caller
    // has read it already (0: read it here).
    bool ConnectNextAddress(int knownError = 0);

    void SetState(VornSocketState newState);
    void SetUrl(const VornUrl& url);
    // A URL of the connection's own (a playlist piece's) that leaves the download's URL as it is.
    void UseUrl(const VornUrl& url);
    // Attaches the connection to a segment (the engine's StartTransfer); null detaches.
    void AttachSegment(VornSegment* segment);
    int32_t Send(const char* data, int32_t length);
    int32_t Receive(char* destination, int32_t size);
    bool StartTls();
    // Before a request: discards stale plain bytes waiting on the socket; under TLS they go into the session
    // instead (records such as session tickets cannot be skipped). False when the peer closed.
    bool DrainBeforeSend();
    void Suspend();
    // Closed for the pause of a suspended connection whatever its protocol's reset does; it comes back
    // when RetrieveFromSuspend finds the pause over.
    void Pause();
    void RetrieveFromSuspend();
    void SegmentCompleted();
    // Counts a failure to retry; the count starts again whenever the download gained bytes since the last
    // one. Returns the count, this one included.
    int32_t NoteProtocolFailure(int64_t downloadedTotal);
    void SocksStep();
    // While the engine is starting, a failed SOCKS handshake is tried again over the next older version
    // on a new connection; false when there is none (or the engine is past starting).
    bool FallBackSocks();
    std::string IdText() const override;
    void ReleaseSegment() override;
    int64_t BytesOnTheWay() const override;
    // Body bytes a second of the current reply so far, 0 before its first body bytes.
    int64_t Pace() const;
    // The pace once the reply is old enough to have one of its own (a first burst says little), else 0.
    int64_t SettledPace() const;
    // A request went out and the body of its reply has not begun.
    virtual bool AwaitsReply() const { return false; }
    std::wstring IdTextW() const;
    void Log(int level, const std::string& text);

    VornSocketState SocketState() const { return m_socketState; }
    uint16_t Number() const { return m_number; }
    bool IsSuspended() const { return m_suspended; }
    // Idle after the engine's timeout (--timeout in brellin-get) rather than the socket's usual limit.
    bool IsIdle() const override;
    void SetSuspended(bool suspended) { m_suspended = suspended; }
    bool IsTunnelReady() const { return m_tunnelReady; }
    VornSegment* Segment() const { return m_segment; }
    VornFileWindows& SegmentFile() { return *m_segmentFile; }
    // Where the segment's next body byte goes: the work file at the range's offset, or a playlist
    // piece's own file. -1 until the first body bytes opened it.
    int BodyHandle() const;
    int64_t BodyOffset() const;
    // The last byte the request asked for, -1 when it asked to the end of the file.
    void SetRequestedEnd(int64_t end) { m_requestedEnd = end; }
    int64_t RequestedEnd() const override { return m_requestedEnd; }
    VornBuffer<char>& ReceiveBuffer() { return *m_receiveBuffer; }
    const VornUrl& Url() const { return m_url; }
    VornConnectionHost* Engine() const { return m_engine; }

protected:
    // True when a secure URL's bytes go through TLS now (no proxy, or the tunnel is up).
    bool UsesTlsNow() const;
    bool ProxyEnabled() const;
    int ProxyType() const;
    // The receive step for body bytes that go from source (this connection, or the data connection of an
    // FTP control connection) to this connection's segment file inside the kernel; false when it took
    // nothing and the source is to be read the ordinary way. delivered: as for ReceiveStep. Closing and
    // failing are reported to the source's OnReceived.
    bool DirectReceiveFrom(VornEngineSocket& source, bool& delivered);

private:
    // Connects to the first of the addresses not yet tried that takes a connect.
    bool ConnectToNextLeft();
    // False when nothing was delivered (nothing waiting, or the connection ended).
    bool ReceiveStep();
    bool StartSocks(VornSocketState oldState);
    bool SocksReceiveStep();
    void SendSocksMessage();
    // verdict: the handshake's refusal (authentication refused or failed).
    void SocksFailed(const std::wstring& reason, int verdict);
    VornFailureKind SocksFailureKind() const;
    void TakeSocksLeftover();
    void TlsHandshakeReadable();
    int TlsHandshakeStep();
    int32_t TlsEncryptSend(const char* data, int32_t length);
    int32_t TlsDecrypt(char* destination, int32_t size);
    void TlsShutdown();
    void MatchTlsInputToUrl();
    bool WriteBody();
    bool OpenBodyTarget();
    bool DirectReceivePossible() const;
    // Counts body bytes that reached the segment file (failed: some did not); false when the segment
    // completed or the connection failed.
    bool CountWritten(int64_t written, bool failed);
    // Waits for the bytes queued for the work file; those the writer could not write are taken off the
    // range's progress, so it never claims what the file lacks (the request is then over). False when
    // some were lost.
    bool SettleWrites();
    // The request runs well past the range's end (a cut or a split moved the end closer) and what the
    // server has sent so far is read: a request for just the rest wastes less than reading on.
    bool RequestOutrunsRange() const;
    // Bytes of the reply that arrived and wait unread (in the socket and in the TLS session); -1 when
    // the socket cannot say.
    int64_t UnreadBytes() const;
    // No body yet, or its first bytes came less than ENGINE_SOCKET_YOUNG_REPLY_MS ago.
    bool IsYoungReply() const;
    int32_t RawReceive(char* destination, int32_t size);

    struct StreamSizes {
        uint32_t header = 0;
        uint32_t trailer = 0;
        uint32_t maximumMessage = 0;
        uint32_t buffers = 0;
        uint32_t blockSize = 0;
    };

    StreamSizes m_streamSizes;
    VornSegment* m_segment = nullptr;
    std::unique_ptr<VornFileWindows> m_segmentFile;
    // The segment's bytes go to the download's work file (not a piece file of its own).
    bool m_writesWorkFile = false;
    int64_t m_requestedEnd = -1;
    // The pace of the current reply: when its first body bytes came, and how many came since.
    int64_t m_paceStart = 0;
    int64_t m_paceBytes = 0;
    std::unique_ptr<VornBuffer<char>> m_receiveBuffer;
    std::unique_ptr<VornDirectReceive> m_direct;
    VornUrl m_url;
    uint16_t m_number = 0;
    uint64_t m_suspendDuration = 0;
    uint64_t m_suspendStart = 0;
    bool m_suspended = false;
    VornConnectionHost* m_engine = nullptr;
    VornSocketState m_socketState = SOCKET_STATE_IDLE;
    bool m_tunnelReady = false;
    // The addresses of the connect in progress, and the next one to try when it fails.
    std::vector<VornAddress> m_addresses;
    size_t m_nextAddress = 0;
    std::unique_ptr<VornSocksHandshake> m_socks;
    // A proxy refused the credentials in some attempt: the failure that ends the fallback is that one.
    bool m_socksAuthRefused = false;
    std::unique_ptr<VornTlsSession> m_tls;
    std::unique_ptr<VornBuffer<char>> m_tlsInput;
    bool m_tlsContextExists = false;
    int32_t m_protocolFailures = 0;
    int64_t m_downloadedAtFailure = -1;
};
