// The FTP data stage: the passive data connection, where it goes, and how its bytes reach the segment.
#include "engine/ftp/VornSocketFtpData.h"

#include "base/VornText.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegment.h"
#include "engine/VornSegmentManager.h"
#include "engine/ftp/VornSocketFtp.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

std::string addressText(in_addr host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr = host;
    return vornAddressText(address);
}

} // namespace

VornSocketFtpData::VornSocketFtpData(VornSocketFtp* control, const VornUrl& url)
    : VornEngineSocket(control->Number(), control->Engine(), url), m_control(control) {}

VornSocketFtpData::~VornSocketFtpData() = default;

std::string VornSocketFtpData::DataStateName(VornFtpDataState state) {
    switch (state) {
    case FTP_DATA_STATE_RECEIVING:
        return "FTP_DATA_STATE_RECEIVING";
    case FTP_DATA_STATE_VOID:
        return "FTP_DATA_STATE_VOID";
    default:
        return "FTP_DATA_STATE_UNKOWN";
    }
}

std::string VornSocketFtpData::StateName() const {
    return DataStateName(m_dataState);
}

void VornSocketFtpData::OnReadable() {
    if (!HasSocket()) {
        return;
    }
    if (SocketState() != SOCKET_STATE_SOCKS && m_control->TakeDataDirect(*this)) {
        return;
    }
    VornEngineSocket::OnReadable();
}

uint32_t VornSocketFtpData::ReceiveSpace() {
    const uint32_t space = ReceiveBuffer().FreeSpace();
    const VornSegment* segment = m_control->Segment();
    if (segment == nullptr) {
        return space;
    }
    // Bytes beyond the control's range belong to another connection: they are not read at all. The range
    // that ends the file reads one byte past it, which only a wrong size can bring.
    int64_t remaining = std::max<int64_t>(segment->RemainingBytes(), 0);
    if (m_control->EndsTheFile()) {
        remaining += 1 - static_cast<int64_t>(ReceiveBuffer().Length());
    }
    return static_cast<uint32_t>(std::clamp<int64_t>(remaining, 0, space));
}

void VornSocketFtpData::OnConnectionState(VornSocketState, VornSocketState newState) {
    if (newState == SOCKET_STATE_IDLE || newState == SOCKET_STATE_PARKED) {
        m_dataState = FTP_DATA_STATE_VOID;
    }
}

void VornSocketFtpData::OnReceived(int32_t count) {
    if (count == 0 && m_control->TakeLastBytes()) {
        return;
    }
    if (count <= 0) {
        // Also the normal end of a transfer: the engine then finds the segment complete.
        Engine()->HandleConnectionError(m_control, false,
                                        L"Network Error on Data-CONNECTION, Data Connection Closed.");
        return;
    }
    m_dataState = FTP_DATA_STATE_RECEIVING;
    if (m_control->FtpState() != FTP_STATE_RECEIVING) {
        m_control->SetFtpState(FTP_STATE_RECEIVING);
    }
    m_control->TakeData();
}

bool VornSocketFtpData::Reset(bool, bool) {
    Engine()->EventQueue()->Unregister(this);
    Close();
    m_dataState = FTP_DATA_STATE_VOID;
    return false;
}

// --- the control connection's data stage ---

bool VornSocketFtp::DataAddress(const std::string& text, VornAddress& address, std::string& hostText) {
    VornConnectionHost* engine = Engine();
    const bool viaSocks = engine->ProxyEnabled();
    // The server as the control connection was asked to reach it: its address, or through SOCKS the
    // URL's host (an address only when the URL names one).
    const VornAddress server = viaSocks ? VornAddress::FromLiteral(Url().Host(), 0) : PeerAddress();
    const std::string serverText = viaSocks ? vornUnbracketedHost(Url().Host()) : server.HostText();
    uint16_t port = 0;
    if (UsesExtendedPassive()) {
        // An extended reply names only a port, on the server of the control connection.
        if (!vornFtpParseExtendedPassive(text, port)) {
            return false;
        }
        address = server;
        address.SetPort(port);
        hostText = serverText;
        return true;
    }
    in_addr named{};
    if (!vornFtpParsePassive(text, named, port)) {
        return false;
    }
    const in_addr serverFour = server.V4().sin_addr;
    const bool useServer = vornFtpUseServerAddress(named, serverFour);
    if (useServer) {
        Log(LOG_LEVEL_INFO,
            "Socket ( " + IdText() + " ) The server's passive reply names " + addressText(named) +
                ", which is not reachable from here; the data connection goes to " +
                (viaSocks ? Url().Host() : serverText) + " port " + std::to_string(port) + " instead.");
    }
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(port);
    four.sin_addr = useServer ? serverFour : named;
    address = four;
    hostText = useServer ? (viaSocks ? Url().Host() : serverText) : address.HostText();
    return true;
}

bool VornSocketFtp::OpenDataConnection(const std::string& text) {
    VornAddress address;
    std::string hostText;
    if (!DataAddress(text, address, hostText)) {
        return false;
    }
    DropDataConnection();
    m_retiredData.reset();
    const bool viaSocks = Engine()->ProxyEnabled();
    const std::string port = std::to_string(address.Port());
    // Through SOCKS the proxy is asked for the data address as it asks for the server's.
    const VornUrl url = viaSocks ? VornUrl("ftp://" + vornBracketedHost(hostText) + ":" + port + "/") : Url();
    m_data = std::make_unique<VornSocketFtpData>(this, url);
    Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) Opening Data-Connection to " +
                             vornBracketedHost(hostText) + ":" + port + " ...");
    return viaSocks ? m_data->ConnectToAny(Engine()->ProxyAddresses()) : m_data->ConnectTo(address);
}

bool VornSocketFtp::EndsTheFile() const {
    const VornConnectionHost* engine = Engine();
    return Segment() != nullptr && engine->Mode() == ENGINE_MODE_NORMAL &&
           engine->FileSize() != UNKNOWN_FILE_SIZE && Segment()->End() == engine->FileSize() - 1;
}

void VornSocketFtp::TakeData() {
    if (!HasSocket() || !m_data || Engine()->State() > ENGINE_STATE_DOWNLOADING) {
        // Closed meanwhile: the bytes stay with the data connection.
        return;
    }
    VornBuffer<char>& from = m_data->ReceiveBuffer();
    if (EndsTheFile()) {
        const int64_t rest = Segment()->RemainingBytes();
        if (static_cast<int64_t>(from.Length()) > rest) {
            SizeWasWrong();
            return;
        }
        if (static_cast<int64_t>(from.Length()) == rest) {
            // The file's last bytes wait until the data connection ends, or a byte past them comes.
            return;
        }
    }
    VornBuffer<char>& to = ReceiveBuffer();
    to.Assign(from.Data(), from.Length());
    from.Clear();
    ConsumeBody(static_cast<int32_t>(to.Length()));
}

bool VornSocketFtp::TakeLastBytes() {
    if (!HasSocket() || !m_data || m_data->ReceiveBuffer().Empty() || !EndsTheFile() ||
        static_cast<int64_t>(m_data->ReceiveBuffer().Length()) != Segment()->RemainingBytes()) {
        return false;
    }
    VornBuffer<char>& from = m_data->ReceiveBuffer();
    VornBuffer<char>& to = ReceiveBuffer();
    to.Assign(from.Data(), from.Length());
    from.Clear();
    ConsumeBody(static_cast<int32_t>(to.Length()));
    return true;
}

void VornSocketFtp::SizeWasWrong() {
    VornConnectionHost* engine = Engine();
    Log(LOG_LEVEL_INFO, "Socket ( " + IdText() + " ) received bytes past the size the server announced ( " +
                            std::to_string(engine->FileSize()) + " ): the file is not the one announced.");
    m_data->ReceiveBuffer().Clear();
    // What was fetched belongs to a size that was wrong: the next try starts from zero.
    engine->SegmentManager()->DiscardOnEnd();
    engine->FailDownload(L"File Size Changed. Redownload file.", FAILURE_KIND_SERVER);
    Reset(false, false);
}

bool VornSocketFtp::TakeDataDirect(VornSocketFtpData& data) {
    if (m_ftpState != FTP_STATE_RECEIVING || !HasSocket() || &data != m_data.get() || Segment() == nullptr ||
        BodyHandle() < 0 || ReceiveBuffer().Length() != 0 || data.ReceiveBuffer().Length() != 0 ||
        Engine()->Mode() != ENGINE_MODE_NORMAL) {
        return false;
    }
    // The file's last stretch is read the ordinary way, which keeps its last bytes until the data ends.
    if (EndsTheFile() && Segment()->RemainingBytes() < VornSegmentManager::ROLLBACK_WINDOW) {
        return false;
    }
    bool delivered = false;
    if (!DirectReceiveFrom(data, delivered)) {
        return false;
    }
    if (delivered) {
        data.SetDataState(FTP_DATA_STATE_RECEIVING);
    }
    return true;
}
