#include "engine/VornEngineSocket.h"

#include "base/VornClock.h"
#include "base/VornDirectReceive.h"
#include "base/VornError.h"
#include "base/VornException.h"
#include "base/VornNativePath.h"
#include "base/VornText.h"
#include "base/VornTlsSession.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineOptions.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "engine/VornWorkFile.h"
#include "protocols/VornSocksHandshake.h"
#include "storage/VornDownloadRecord.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Short texts shown per connection in the download window.
const char* const LABEL_DISCONNECTED = "Disconnected";
const char* const LABEL_CONNECTING = "Connecting...";
const char* const LABEL_COMPLETED = "Completed";

std::string connectErrorText(int error) {
    std::string text;
    VornError(0, 0).DescribeSystemError(error, text);
    return text;
}

} // namespace

VornEngineSocket::VornEngineSocket(uint16_t number, VornConnectionHost* engine, const VornUrl& url)
    : m_segmentFile(std::make_unique<VornFileWindows>()),
      m_receiveBuffer(std::make_unique<VornBuffer<char>>(ENGINE_SOCKET_RECEIVE_CAPACITY)), m_url(url),
      m_number(number), m_suspendStart(vornNowMs()), m_engine(engine) {
    MatchTlsInputToUrl();
    m_engine->SetLastWatchdogTime(0);
    UpdateStatus();
}

VornEngineSocket::~VornEngineSocket() {
    m_engine->EventQueue()->Unregister(this);
    TlsShutdown();
    if (m_segment != nullptr) {
        m_segment->Attach(nullptr);
    }
    VornSocket::Close();
}

void VornEngineSocket::Close() {
    // The close notification goes out while the socket is still open.
    if (m_tlsContextExists) {
        TlsShutdown();
    }
    VornSocket::Close();
    if (m_segment != nullptr) {
        m_segment->Attach(nullptr);
    }
    m_segment = nullptr;
    m_segmentFile->Close();
    m_writesWorkFile = false;
    m_requestedEnd = -1;
    if (m_paceStart != 0) {
        m_engine->NotePace(Pace());
    }
    m_paceStart = 0;
    m_paceBytes = 0;
    m_receiveBuffer->Clear();
    if (m_tlsInput) {
        m_tlsInput->Clear();
    }
    if (m_socks) {
        m_socks->Restart();
    }
    m_tunnelReady = false;
}

void VornEngineSocket::ReleaseSegment() {
    // Letting go of the range (on close, too) waits for its queued bytes: a loss is taken back while the
    // range is still this connection's.
    SettleWrites();
    m_segmentFile->Close();
    m_writesWorkFile = false;
    m_segment = nullptr;
}

int VornEngineSocket::BodyHandle() const {
    if (m_writesWorkFile) {
        return m_engine->SegmentManager()->WorkFileHandle();
    }
    return m_segmentFile->IsOpen() ? m_segmentFile->Handle() : -1;
}

int64_t VornEngineSocket::BodyOffset() const {
    // A piece's file holds its bytes from its start; the work file holds the whole download.
    return m_writesWorkFile ? m_segment->Start() + m_segment->Received() : m_segment->Received();
}

void VornEngineSocket::MatchTlsInputToUrl() {
    if (m_url.Secure() && !m_tlsInput) {
        m_tlsInput = std::make_unique<VornBuffer<char>>(ENGINE_SOCKET_TLS_INPUT_CAPACITY);
    } else if (!m_url.Secure()) {
        m_tlsInput.reset();
    }
}

std::string VornEngineSocket::IdText() const {
    return std::to_string(m_number + 1);
}

std::wstring VornEngineSocket::IdTextW() const {
    return std::to_wstring(m_number + 1);
}

void VornEngineSocket::Log(int level, const std::string& text) {
    m_engine->Log(level, text);
}

bool VornEngineSocket::ProxyEnabled() const {
    return m_engine->ProxyEnabled();
}

int VornEngineSocket::ProxyType() const {
    return m_engine->ProxySettings().type;
}

bool VornEngineSocket::UsesTlsNow() const {
    return m_url.Secure() && (!ProxyEnabled() || m_tunnelReady);
}

void VornEngineSocket::SetState(VornSocketState newState) {
    const VornSocketState old = m_socketState;
    m_socketState = newState;
    UpdateStatus();
    switch (newState) {
    case SOCKET_STATE_IDLE:
        m_engine->EventQueue()->Unregister(this);
        SetLastActivity(0);
        VornSocket::SetState(0);
        m_engine->SetLastWatchdogTime(0);
        break;
    case SOCKET_STATE_CONNECTING:
        m_engine->EventQueue()->Register(this);
        break;
    case SOCKET_STATE_CONNECTED:
        SetLastActivity(vornNowMs());
        VornSocket::SetState(2);
        if (ProxyEnabled() && ProxyType() == 1 && StartSocks(old)) {
            return;
        }
        break;
    case SOCKET_STATE_TUNNEL:
        m_tunnelReady = true;
        break;
    case SOCKET_STATE_PARKED:
        m_engine->EventQueue()->Unregister(this);
        SetLastActivity(0);
        VornSocket::SetState(0);
        break;
    default:
        break;
    }
    OnConnectionState(old, newState);
}

void VornEngineSocket::SetUrl(const VornUrl& url) {
    m_url = url;
    MatchTlsInputToUrl();
    m_engine->UpdateUrl(url);
    if (m_socks) {
        m_socks->SetTarget(url);
    }
}

void VornEngineSocket::AttachSegment(VornSegment* segment) {
    if (segment != m_segment) {
        SettleWrites();
    }
    m_segment = segment;
    if (segment == nullptr) {
        return;
    }
    segment->Attach(this);
    if (m_engine->Mode() == ENGINE_MODE_TS) {
        // Every piece of a playlist has a URL of its own.
        VornUrl piece;
        m_engine->SegmentManager()->PieceUrl(segment->Index(), piece);
        UseUrl(piece);
    }
}

void VornEngineSocket::UseUrl(const VornUrl& url) {
    m_url = url;
    MatchTlsInputToUrl();
}

bool VornEngineSocket::ConnectTo(const VornAddress& address) {
    const bool result = Connect(SOCK_STREAM, address);
    if (State() == 1) {
        SetState(SOCKET_STATE_CONNECTING);
    } else if (State() == 2) {
        m_engine->EventQueue()->Register(this);
        SetState(SOCKET_STATE_CONNECTED);
    }
    return result;
}

bool VornEngineSocket::ConnectToAny(const std::vector<VornAddress>& addresses) {
    m_addresses = addresses;
    m_nextAddress = 0;
    return ConnectToNextLeft();
}

bool VornEngineSocket::ConnectToNextLeft() {
    while (m_nextAddress < m_addresses.size()) {
        const VornAddress& address = m_addresses[m_nextAddress++];
        Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " )  Connecting to  " + address.Text() + " ...");
        if (ConnectTo(address)) {
            return true;
        }
        const int error = errno;
        Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) Connect to " + address.Text() +
                                 " failed: " + connectErrorText(error));
        // The caller tells why the last one failed.
        errno = error;
    }
    return false;
}

bool VornEngineSocket::ConnectNextAddress(int knownError) {
    if (m_socketState != SOCKET_STATE_CONNECTING || m_nextAddress >= m_addresses.size()) {
        return false;
    }
    // A connect that got no answer has no error of its own yet.
    int error = knownError != 0 ? knownError : ETIMEDOUT;
    if (knownError == 0 && HasSocket()) {
        socklen_t length = sizeof error;
        int pending = 0;
        if (::getsockopt(Handle(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending != 0) {
            error = pending;
        }
    }
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) Connect to " + PeerAddress().Text() +
                             " failed: " + connectErrorText(error) + "; trying the next address.");
    m_engine->EventQueue()->Unregister(this);
    VornSocket::Close();
    // With nothing left the closed connection reports the failure as any other.
    return ConnectToNextLeft();
}

void VornEngineSocket::OnWritable() {
    if (HasSocket()) {
        SetState(SOCKET_STATE_CONNECTED);
    }
}

bool VornEngineSocket::IsIdle() const {
    return IsIdleAt(vornNowMs(), static_cast<uint64_t>(m_engine->IdleTimeout()));
}

void VornEngineSocket::OnSocketError(const std::wstring& text) {
    if (!HasSocket()) {
        return;
    }
    // The queue reports a failed connect; the socket itself knows why (refused, unreachable). Read once:
    // reading clears it.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(Handle(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        error = 0;
    }
    const std::string reason = error != 0 ? vornSocketErrorText(error, PeerAddress()) : std::string();
    if (ConnectNextAddress(error)) {
        return;
    }
    m_engine->HandleConnectionError(this, false, text, FAILURE_KIND_NETWORK, reason);
}

void VornEngineSocket::OnReadable() {
    if (!HasSocket()) {
        return;
    }
    if (m_socketState == SOCKET_STATE_TLS_HANDSHAKE) {
        TlsHandshakeReadable();
        return;
    }
    // Bytes the TLS session holds beyond what the buffer could take do not make the socket readable again,
    // so they are delivered now.
    for (int round = 0; round < 256 && ReceiveStep(); ++round) {
        if (!HasSocket() || !m_tls || m_tls->PendingPlain() == 0 || !UsesTlsNow() ||
            m_socketState == SOCKET_STATE_TLS_HANDSHAKE || ReceiveSpace() == 0) {
            break;
        }
    }
}

uint32_t VornEngineSocket::ReceiveSpace() {
    const uint32_t space = m_receiveBuffer->FreeSpace();
    if (m_segment != nullptr && m_segment->RemainingBytes() >= 0 &&
        m_segment->RemainingBytes() <= static_cast<int64_t>(space)) {
        return static_cast<uint32_t>(m_segment->RemainingBytes());
    }
    return space;
}

bool VornEngineSocket::ReceiveStep() {
    if (m_socketState == SOCKET_STATE_SOCKS) {
        return SocksReceiveStep();
    }
    bool delivered = false;
    if (DirectReceivePossible() && DirectReceiveFrom(*this, delivered)) {
        return delivered;
    }
    uint32_t space = ReceiveSpace();
    // Body bytes draw from the engine's bandwidth limit as they are read; nothing is read while it is spent.
    const bool metered = IsReceivingBody() && m_socketState != SOCKET_STATE_SOCKS;
    if (metered) {
        const int64_t allowed = m_engine->ReadAllowance();
        if (allowed <= 0) {
            return false;
        }
        space = static_cast<uint32_t>(std::min<int64_t>(space, allowed));
    }
    char* end = m_receiveBuffer->Data() + m_receiveBuffer->Length();
    const int32_t n = Receive(end, static_cast<int32_t>(space));
    if (n > 0) {
        m_receiveBuffer->Grow(static_cast<uint32_t>(n));
        if (metered) {
            m_engine->ReadDone(n);
        }
    } else if (n == SOCKET_RECEIVE_PENDING) {
        return false;
    }
    OnReceived(n);
    return n > 0;
}

bool VornEngineSocket::DirectReceivePossible() const {
    return m_segment != nullptr && BodyHandle() >= 0 && m_receiveBuffer->Length() == 0 && !UsesTlsNow() &&
           m_socketState != SOCKET_STATE_SOCKS && BodyGoesToSegmentFile();
}

// Plain body bytes need neither parsing nor decoding: they go from the socket to the segment file in the
// kernel, a larger step at a time, and the receive buffer stays empty. Counting and completion are those of
// WriteBody. False when the step took nothing and the socket is to be read the ordinary way.
bool VornEngineSocket::DirectReceiveFrom(VornEngineSocket& source, bool& delivered) {
    if (!m_direct) {
        m_direct = std::make_unique<VornDirectReceive>();
    }
    const int64_t remaining = m_segment->RemainingBytes();
    if (remaining <= 0) {
        return true;
    }
    // A step never jumps over the last stretch before the segment's end: the progress there is what lets
    // this connection absorb the next range when that range has not started yet.
    int64_t limit = std::min<int64_t>(remaining, static_cast<int64_t>(m_direct->Quantum()));
    if (remaining >= VornSegmentManager::ROLLBACK_WINDOW) {
        limit = std::min<int64_t>(limit, remaining - VornSegmentManager::ROLLBACK_WINDOW + 1);
    }
    limit = std::min<int64_t>(limit, m_engine->ReadAllowance());
    if (limit <= 0) {
        return true;
    }
    size_t moved = 0;
    // Into the work file the bytes are written by its writer's thread while this one receives on.
    const VornDirectReceive::Result result =
        m_writesWorkFile ? m_direct->QueueAt(source.Handle(), m_engine->SegmentManager()->WorkFile().Writer(),
                                             BodyHandle(), BodyOffset(), static_cast<size_t>(limit), moved)
                         : m_direct->MoveAt(source.Handle(), BodyHandle(), BodyOffset(),
                                            static_cast<size_t>(limit), moved);
    source.SetLastActivity(vornNowMs());
    switch (result) {
    case VornDirectReceive::DIRECT_MOVED:
        m_engine->ReadDone(static_cast<int64_t>(moved));
        delivered = CountWritten(static_cast<int64_t>(moved), false);
        return true;
    case VornDirectReceive::DIRECT_PENDING:
        return true;
    case VornDirectReceive::DIRECT_CLOSED:
        source.OnReceived(0);
        return true;
    case VornDirectReceive::DIRECT_SOCKET_ERROR:
        source.OnReceived(-1);
        return true;
    case VornDirectReceive::DIRECT_FILE_ERROR:
        SettleWrites();
        CountWritten(static_cast<int64_t>(moved), true);
        return true;
    case VornDirectReceive::DIRECT_UNSUPPORTED:
        break;
    }
    // The object remembers a platform or file system without the way; later steps read as usual at once.
    return false;
}

int32_t VornEngineSocket::RawReceive(char* destination, int32_t size) {
    if (size <= 0) {
        return SOCKET_RECEIVE_PENDING;
    }
    const ssize_t n = ::recv(Handle(), destination, static_cast<size_t>(size), 0);
    SetLastActivity(vornNowMs());
    if (n < 0) {
        return vornIsInProgressError(errno) ? SOCKET_RECEIVE_PENDING : -1;
    }
    return static_cast<int32_t>(n);
}

int32_t VornEngineSocket::Receive(char* destination, int32_t size) {
    if (!UsesTlsNow() || !m_tls) {
        return RawReceive(destination, size);
    }
    // The raw bytes go straight into the session's input, never more than a read's worth in all: what the
    // session holds does not make the socket readable again, so what a read takes is what the caller
    // can be handed, and the rest waits in the socket.
    const size_t wanted = m_tlsInput->Capacity();
    const size_t held = m_tls->PendingInput();
    size_t room = 0;
    char* space = m_tls->InputSpace(wanted, room);
    room = held < wanted ? std::min(room, wanted - held) : 0;
    const int32_t n = room > 0 ? RawReceive(space, static_cast<int32_t>(std::min<size_t>(room, INT32_MAX)))
                               : SOCKET_RECEIVE_PENDING;
    if (n == 0 && m_tls->PendingPlain() == 0) {
        return 0;
    }
    if (n < 0 && n != SOCKET_RECEIVE_PENDING) {
        return n;
    }
    if (n > 0) {
        m_tls->InputAdded(static_cast<size_t>(n));
    }
    const int32_t delivered = TlsDecrypt(destination, size);
    // After the peer's close, an incomplete record can never complete.
    return n == 0 && delivered == SOCKET_RECEIVE_PENDING ? 0 : delivered;
}

int32_t VornEngineSocket::Send(const char* data, int32_t length) {
    if (m_url.Secure() && (!ProxyEnabled() || m_tunnelReady)) {
        return TlsEncryptSend(data, length);
    }
    int error = 0;
    const int32_t sent = static_cast<int32_t>(VornSocket::Send(data, static_cast<size_t>(length), error));
    SetLastActivity(vornNowMs());
    return sent;
}

// Normal downloads write into the one work file at the range's offset; a playlist piece has a file of its
// own, begun anew when the piece starts from its first byte.
bool VornEngineSocket::OpenBodyTarget() {
    if (m_engine->Mode() != ENGINE_MODE_TS) {
        if (m_segment->Received() == 0) {
            m_engine->PostEvent(ENGINE_EVENT_SEGMENT_RESTARTED, "");
        }
        m_writesWorkFile = m_engine->SegmentManager()->OpenWorkFile();
        return m_writesWorkFile;
    }
    if (m_segment->Received() == 0) {
        if (auto native = vornNativePath(m_segment->SegmentFilePath())) {
            ::unlink(native->c_str());
        }
        m_engine->PostEvent(ENGINE_EVENT_SEGMENT_RESTARTED, "");
    }
    try {
        m_segmentFile->Open(m_segment->SegmentFilePath(), VORN_FILE_WRITE | VORN_FILE_CREATE);
    } catch (const VornException&) {
        return false;
    }
    return true;
}

void VornEngineSocket::ConsumeBody(int32_t) {
    if (m_segment == nullptr) {
        m_receiveBuffer->Clear();
        return;
    }
    if (BodyHandle() < 0) {
        std::wstring shortage;
        if (!m_engine->SegmentManager()->HasRoom(shortage)) {
            // Found before a byte is written, not after the whole file was fetched.
            m_receiveBuffer->Clear();
            m_engine->FailDownload(shortage, FAILURE_KIND_FILE);
            return;
        }
        errno = 0;
        if (!OpenBodyTarget()) {
            m_receiveBuffer->Clear();
            if (vornOutOfDescriptors(errno)) {
                m_engine->WaitForDescriptors(this);
            } else {
                m_engine->HandleConnectionError(this, false, L"Failed To Open Segment-File.",
                                                FAILURE_KIND_FILE);
            }
            return;
        }
        if (m_engine->State() == ENGINE_STATE_STARTING) {
            m_engine->SetState(ENGINE_STATE_DOWNLOADING);
            if (!WriteBody()) {
                return;
            }
            const VornEngineState state = m_engine->State();
            if (state != ENGINE_STATE_MERGING && state != ENGINE_STATE_COMPLETED &&
                m_engine->Record().connections > 1 && m_engine->SegmentManager()->CanSplit()) {
                m_engine->CreateConnections();
            }
            return;
        }
    }
    WriteBody();
}

bool VornEngineSocket::WriteBody() {
    VornSegment* segment = m_segment;
    const int64_t n =
        std::max<int64_t>(std::min<int64_t>(m_receiveBuffer->Length(), segment->RemainingBytes()), 0);
    int64_t written = 0;
    const char* data = m_receiveBuffer->Data();
    off_t offset = static_cast<off_t>(BodyOffset());
    while (written < n) {
        const ssize_t put = ::pwrite(BodyHandle(), data + written, static_cast<size_t>(n - written),
                                     offset + static_cast<off_t>(written));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            break;
        }
        written += put;
    }
    // Bytes beyond the segment's end belong to another connection's range.
    m_receiveBuffer->Clear();
    return CountWritten(written, written < n);
}

bool VornEngineSocket::CountWritten(int64_t written, bool failed) {
    VornSegment* segment = m_segment;
    // A range counts as complete only once its queued bytes are on the file.
    if (!failed && segment->Received() + written >= segment->Length() && !SettleWrites()) {
        written = 0;
        failed = true;
    }
    if (failed) {
        // Only what reached the file counts, so the segment never claims more than its file holds.
        if (written > 0 && segment->AddProgress(written)) {
            SegmentCompleted();
            return false;
        }
        m_engine->HandleConnectionError(this, false, L"Failed To Write Data On Disk. Seems Disk is full.",
                                        FAILURE_KIND_FILE);
        return false;
    }
    if (m_paceStart == 0) {
        m_paceStart = static_cast<int64_t>(vornNowMs());
    }
    m_paceBytes += written;
    if (segment->AddProgress(written)) {
        SegmentCompleted();
        return false;
    }
    // The range grew past what was asked for (it absorbed the next one): the server sends no more on
    // this request, so the rest is asked for anew.
    if (m_segment == segment && m_requestedEnd >= 0 &&
        segment->Start() + segment->Received() > m_requestedEnd) {
        Log(LOG_LEVEL_DEBUG,
            "Socket ( " + IdText() + " ) received its requested range; it asks again for the rest.");
        Reset(true, false);
        return false;
    }
    // The opposite: the range ends well before the request. Whatever the server sends past the range's
    // end would be thrown away, so once what came is read the connection asks for the range alone.
    if (m_segment == segment && RequestOutrunsRange()) {
        Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) asked past its range's end ( " +
                                 std::to_string(segment->End()) + " ); it asks again for its range alone.");
        Reset(true, false);
        return false;
    }
    return true;
}

bool VornEngineSocket::SettleWrites() {
    if (!m_direct) {
        return true;
    }
    const int64_t lostFrom = m_direct->Settle();
    if (lostFrom < 0) {
        return true;
    }
    if (m_segment != nullptr) {
        const int64_t kept = std::max<int64_t>(0, lostFrom - m_segment->Start());
        if (kept < m_segment->Received()) {
            m_segment->SetProgress(kept, m_segment->Status());
        }
    }
    Log(LOG_LEVEL_ERROR, "Socket ( " + IdText() + " ) could not write the bytes from offset " +
                             std::to_string(lostFrom) + " on; they are fetched again.");
    return false;
}

bool VornEngineSocket::RequestOutrunsRange() const {
    const VornSegment* segment = m_segment;
    // FTP ranges have no end to ask for; a range is only asked for anew where ranges are proven to work.
    if (segment == nullptr || segment->Received() <= 0 || m_engine->Mode() != ENGINE_MODE_NORMAL ||
        m_engine->IsFtpDownload() || m_engine->IsChunked() || m_engine->Resumability() != RESUMABILITY_OK ||
        m_engine->FileSize() == UNKNOWN_FILE_SIZE || !IsReceivingBody()) {
        return false;
    }
    const int64_t asked = m_requestedEnd >= 0 ? m_requestedEnd : m_engine->FileSize() - 1;
    if (asked - segment->End() <= ENGINE_SOCKET_ASK_AGAIN_MARGIN) {
        return false;
    }
    const int64_t queued = UnreadBytes();
    // When the rest of the range is waiting already, reading it is cheaper than asking again.
    return queued >= 0 && queued <= ENGINE_SOCKET_ASK_AGAIN_QUEUE && queued < segment->RemainingBytes();
}

int64_t VornEngineSocket::UnreadBytes() const {
    int waiting = 0;
    if (!HasSocket() || ::ioctl(Handle(), FIONREAD, &waiting) != 0) {
        return -1;
    }
    int64_t queued = waiting;
    queued += m_receiveBuffer->Length();
    if (m_tlsInput) {
        queued += m_tlsInput->Length();
    }
    if (m_tls) {
        queued += static_cast<int64_t>(m_tls->PendingPlain());
    }
    return queued;
}

int64_t VornEngineSocket::BytesOnTheWay() const {
    if (m_engine->IsFtpDownload()) {
        return 0;
    }
    if (!IsReceivingBody()) {
        if (!AwaitsReply() || m_segment == nullptr) {
            return 0;
        }
        // The request asked for the range as it stood: whatever the range becomes, the reply comes from its
        // start, and as fast as the download's other connections. Before any pace is known, all of it.
        const int64_t pace = m_engine->ConnectionPace();
        return pace > 0 ? pace * ENGINE_SOCKET_KEEP_AHEAD_MS / 1000 : m_segment->RemainingBytes();
    }
    const int64_t unread = std::max<int64_t>(UnreadBytes(), 0) * 2;
    // A young reply's own pace says little yet: it is taken to come as fast as the others.
    const int64_t pace = IsYoungReply() ? std::max(Pace(), m_engine->ConnectionPace()) : Pace();
    return std::max(unread, pace * ENGINE_SOCKET_KEEP_AHEAD_MS / 1000);
}

bool VornEngineSocket::IsYoungReply() const {
    return m_paceStart == 0 || static_cast<int64_t>(vornNowMs()) - m_paceStart < ENGINE_SOCKET_YOUNG_REPLY_MS;
}

int64_t VornEngineSocket::SettledPace() const {
    return IsYoungReply() ? 0 : Pace();
}

int64_t VornEngineSocket::Pace() const {
    if (m_paceStart == 0) {
        return 0;
    }
    // A young reply's pace is taken over a longer time, so its first burst does not look endless.
    const int64_t elapsed =
        std::max<int64_t>(static_cast<int64_t>(vornNowMs()) - m_paceStart, ENGINE_SOCKET_YOUNG_REPLY_MS);
    return m_paceBytes * 1000 / elapsed;
}

int32_t VornEngineSocket::NoteProtocolFailure(int64_t downloadedTotal) {
    if (downloadedTotal > m_downloadedAtFailure) {
        m_protocolFailures = 0;
    }
    m_downloadedAtFailure = downloadedTotal;
    return ++m_protocolFailures;
}

void VornEngineSocket::SegmentCompleted() {
    if (m_segment != nullptr) {
        Log(LOG_LEVEL_INFO, "Segment Completed For  Socket ( " + IdText() +
                                " ) SegmentNo = " + std::to_string(m_segment->Index()) +
                                " FileNumber= " + std::to_string(m_segment->FileNumber()));
    }
    m_engine->SegmentManager()->CheckFinished();
    const VornEngineState state = m_engine->State();
    Reset(state != ENGINE_STATE_MERGING && state != ENGINE_STATE_COMPLETED, false);
}

void VornEngineSocket::Suspend() {
    m_suspended = true;
    if (Reset(true, true)) {
        m_suspendDuration = ENGINE_SOCKET_SUSPEND_MS;
        m_suspendStart = vornNowMs();
        Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " )  is going to Suspend-State for " +
                                 std::to_string(ENGINE_SOCKET_SUSPEND_MS) + " mili seconds");
    } else {
        m_suspended = false;
    }
}

void VornEngineSocket::Pause() {
    Suspend();
    if (!m_suspended && m_socketState == SOCKET_STATE_IDLE) {
        // A reset that never parks (the playlist connection's) leaves it idle: it waits all the same.
        m_suspended = true;
        m_suspendDuration = ENGINE_SOCKET_SUSPEND_MS;
        m_suspendStart = vornNowMs();
    }
}

void VornEngineSocket::RetrieveFromSuspend() {
    if (!m_suspended) {
        return;
    }
    const uint64_t now = vornNowMs();
    const uint64_t elapsed = m_suspendStart == 0 ? 0 : now - m_suspendStart;
    if (elapsed <= ENGINE_SOCKET_SUSPEND_MS) {
        return;
    }
    m_suspended = false;
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " )  Retrived From Suspend State.");
    SetState(SOCKET_STATE_IDLE);
}

void VornEngineSocket::PostStatus(const std::string& text) {
    if (!text.empty()) {
        m_engine->PostEvent(ENGINE_EVENT_CONNECTION_STATUS, IdText() + "@" + text);
    }
}

void VornEngineSocket::UpdateStatus() {
    switch (m_socketState) {
    case SOCKET_STATE_IDLE:
        PostStatus(LABEL_DISCONNECTED);
        break;
    case SOCKET_STATE_CONNECTING:
        PostStatus(LABEL_CONNECTING);
        break;
    case SOCKET_STATE_SOCKS:
        PostStatus("SOCKS Handshaking...");
        break;
    case SOCKET_STATE_TLS_HANDSHAKE:
        PostStatus("SSL Handshaking...");
        break;
    case SOCKET_STATE_PARKED:
        PostStatus(m_suspended ? LABEL_DISCONNECTED : LABEL_COMPLETED);
        break;
    default:
        break;
    }
}
