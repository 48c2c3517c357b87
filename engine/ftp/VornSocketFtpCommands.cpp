// The FTP control connection's commands: their texts, status labels and log lines.
#include "base/VornText.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineAuth.h"
#include "engine/VornSegment.h"
#include "engine/ftp/VornSocketFtp.h"

#include <sys/socket.h>

#include <cstring>

// Percent-decodes the request target, so "/a%20b.iso" is sent as "/a b.iso"; if decoding yields an
// empty string, the raw target is used instead.
std::string VornSocketFtp::CommandPath(const VornUrl& url) {
    const std::string decoded = vornPercentDecodeBytes(url.RequestTarget());
    return decoded.empty() ? url.RequestTarget() : decoded;
}

// The explicit length 3 keeps the NUL inside the set of characters searched for; built from a
// plain C string, the set would stop at "\r\n".
bool VornSocketFtp::FitsOneCommand(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool VornSocketFtp::UsesExtendedPassive() const {
    if (Engine()->ProxyEnabled()) {
        // Through SOCKS the proxy's address says nothing of the server's: an IPv6 literal host does.
        return Url().Host().find(':') != std::string::npos;
    }
    // Reads the peer address of the live socket; with no socket, or if getpeername fails, plain
    // PASV over IPv4 is used.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (!HasSocket() || ::getpeername(Handle(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return false;
    }
    return peer.ss_family == AF_INET6;
}

void VornSocketFtp::SendRequest() {
    // Once the engine is in any state ordered after downloading, nothing is sent. Otherwise the
    // data stage begins with REST, after the engine has assigned this connection a segment.
    if (Engine()->State() > ENGINE_STATE_DOWNLOADING) {
        return;
    }
    SendCommand(FTP_COMMAND_REST);
}

bool VornSocketFtp::SendCommand(int32_t kind) {
    VornConnectionHost* engine = Engine();
    std::string command;
    std::string label;
    // Starts as the current state and is applied only after a complete send, so any early return
    // leaves m_ftpState unchanged.
    VornFtpState state = m_ftpState;
    switch (kind) {
    case FTP_COMMAND_USER:
        command = "USER " + engine->Auth().ServerUser();
        label = "Sending USER...";
        state = FTP_STATE_COMMAND_SENT_USER;
        break;
    case FTP_COMMAND_PASS:
        command = "PASS " + engine->Auth().ServerPassword();
        label = "Sending PASS...";
        state = FTP_STATE_COMMAND_SENT_PASS;
        break;
    case FTP_COMMAND_TYPE:
        command = "TYPE I";
        label = "Sending TYPE...";
        state = FTP_STATE_COMMAND_SENT_TYPE;
        break;
    case FTP_COMMAND_SIZE:
        command = "SIZE " + CommandPath(Url());
        label = "Sending SIZE...";
        state = FTP_STATE_COMMAND_SENT_SIZE;
        break;
    case FTP_COMMAND_PASV:
        command = UsesExtendedPassive() ? "EPSV" : "PASV";
        label = "Sending " + command + "...";
        state = FTP_STATE_COMMAND_SENT_PASV;
        break;
    case FTP_COMMAND_REST: {
        const VornSegment* segment = Segment();
        // The resume point is where the segment has got to: start 1000 with 250 received gives
        // "REST 1250"; with no segment it is "REST 0".
        const int64_t position = segment == nullptr ? 0 : segment->Start() + segment->Received();
        command = "REST " + std::to_string(position);
        label = "Sending REST...";
        state = FTP_STATE_COMMAND_SENT_REST;
        break;
    }
    case FTP_COMMAND_RETR:
        command = "RETR " + CommandPath(Url());
        label = "Sending RETR...";
        state = FTP_STATE_COMMAND_SENT_RETR;
        break;
    default:
        return false;
    }
    if (!FitsOneCommand(command)) {
        // A decoded "%0D%0A" in the path or the credentials would smuggle a command of its own.
        Log(LOG_LEVEL_ERROR, "Socket ( " + IdText() + " ) An FTP command would hold a line break; not sent.");
        engine->FailDownload(L"The FTP address or its user name or password holds a line break.",
                             FAILURE_KIND_GENERIC);
        return false;
    }
    PostStatus(label);
    Log(LOG_LEVEL_INFO,
        "Sending FTP Command : " + (kind == FTP_COMMAND_PASS ? std::string("PASS XXXXXX") : command));
    // CRLF is appended only after the check, because the check rejects any line break inside the
    // command itself.
    command += "\r\n";
    // A short write counts as a failure just as an error does; it is reported as a lost control
    // connection, and the state stays where it was.
    if (!DrainBeforeSend() ||
        Send(command.data(), static_cast<int32_t>(command.size())) < static_cast<int32_t>(command.size())) {
        ConnectionError(L"Send Failed. FTP Control-Connection is Closed.");
        return false;
    }
    // The state records the command actually sent, so HandleReply can match each reply code
    // against it.
    SetFtpState(state);
    return true;
}
