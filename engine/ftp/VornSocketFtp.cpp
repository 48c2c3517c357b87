// The FTP control connection's life cycle: its states, idleness, resets and teardown.
#include "engine/ftp/VornSocketFtp.h"

#include "base/VornClock.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegmentManager.h"
#include "engine/ftp/VornSocketFtpData.h"

namespace {

// Marks a connection that receives body bytes, in the download window (the same text as for HTTP).
const char* const LABEL_RECEIVING = "Receiving...";

} // namespace

VornSocketFtp::VornSocketFtp(uint16_t number, VornConnectionHost* engine, const VornUrl& url)
    : VornEngineSocket(number, engine, url) {}

VornSocketFtp::~VornSocketFtp() {
    DropDataConnection();
    m_retiredData.reset();
    VornEngineSocket::Close();
    SetSuspended(false);
    SetState(SOCKET_STATE_PARKED);
    PostStatus("deleted");
}

std::string VornSocketFtp::FtpStateName(VornFtpState state) {
    static const char* const names[] = {"FTP_STATE_VOID",
                                        "FTP_STATE_COMMAND_SENT_USER",
                                        "FTP_STATE_COMMAND_SENT_PASS",
                                        "FTP_STATE_COMMAND_SENT_TYPE",
                                        "FTP_STATE_COMMAND_SENT_SIZE",
                                        "FTP_STATE_COMMAND_SENT_PASV",
                                        "FTP_STATE_COMMAND_SENT_REST",
                                        "FTP_STATE_COMMAND_SENT_RETR",
                                        "FTP_STATE_RECEIVING"};
    if (state < FTP_STATE_VOID || state > FTP_STATE_RECEIVING) {
        return "FTP_STATE_UNKOWN";
    }
    return names[static_cast<int32_t>(state)];
}

std::string VornSocketFtp::StateName() const {
    return FtpStateName(m_ftpState);
}

bool VornSocketFtp::IdleAt(uint64_t nowMs, uint64_t limitMs) const {
    // While a long transfer runs the control connection is silent; the data connection's activity counts.
    const VornSocket& watched =
        m_data && m_data->HasSocket() ? static_cast<const VornSocket&>(*m_data) : *this;
    const uint64_t last = watched.LastActivity();
    return last != 0 && nowMs > last && nowMs - last > limitMs;
}

bool VornSocketFtp::IsIdle() const {
    return IdleAt(vornNowMs(), static_cast<uint64_t>(Engine()->IdleTimeout()));
}

uint32_t VornSocketFtp::ReceiveSpace() {
    return ReceiveBuffer().FreeSpace();
}

void VornSocketFtp::ConnectionError(const std::wstring& text, VornFailureKind kind) {
    Engine()->HandleConnectionError(this, false, text, kind);
}

void VornSocketFtp::ProtocolError(const std::wstring& text) {
    Engine()->HandleProtocolFailure(this, text, FAILURE_KIND_SERVER);
}

void VornSocketFtp::OnConnectionState(VornSocketState, VornSocketState newState) {
    if (newState == SOCKET_STATE_IDLE || newState == SOCKET_STATE_PARKED) {
        m_replies.Clear();
        SetFtpState(FTP_STATE_VOID);
    }
    // Connected, or through the SOCKS tunnel: the server speaks first. Bytes that came with the proxy's
    // reply are handed to OnReceived by the tunnel step itself.
}

void VornSocketFtp::DropDataConnection() {
    if (!m_data) {
        return;
    }
    Engine()->EventQueue()->Unregister(m_data.get());
    m_data->Close();
    m_data->SetDataState(FTP_DATA_STATE_VOID);
    // The drop may come from inside the data connection's own callback: it is freed at the next drop.
    m_retiredData = std::move(m_data);
}

bool VornSocketFtp::Reset(bool restart, bool keepSlot) {
    DropDataConnection();
    Close();
    VornConnectionHost* engine = Engine();
    if (restart &&
        (engine->State() == ENGINE_STATE_STARTING || engine->SegmentManager()->HasWorkToAssign())) {
        SetState(keepSlot ? SOCKET_STATE_PARKED : SOCKET_STATE_IDLE);
        return keepSlot;
    }
    SetSuspended(false);
    SetState(SOCKET_STATE_PARKED);
    return false;
}

void VornSocketFtp::SetFtpState(VornFtpState newState) {
    VornConnectionHost* engine = Engine();
    const VornFtpState old = m_ftpState;
    if (old != FTP_STATE_RECEIVING && newState == FTP_STATE_RECEIVING) {
        engine->OnReceivingChanged(+1);
    } else if (old == FTP_STATE_RECEIVING && newState != FTP_STATE_RECEIVING) {
        engine->OnReceivingChanged(-1);
    }
    m_ftpState = newState;
    if (newState == FTP_STATE_RECEIVING && old != FTP_STATE_RECEIVING) {
        PostStatus(LABEL_RECEIVING);
    }
    const std::string oldName = FtpStateName(old);
    const std::string newName = FtpStateName(newState);
    if (oldName != newName) {
        Log(LOG_LEVEL_INFO, "Socket ( " + IdText() + " ) FtpState Changed:  " + oldName + " -> " + newName);
    }
}
