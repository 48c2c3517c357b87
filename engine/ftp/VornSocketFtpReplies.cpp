// The FTP control connection's replies: framing the lines of each read and acting on every reply.
#include "base/VornText.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineTypes.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegment.h"
#include "engine/ftp/VornSocketFtp.h"
#include "protocols/VornAuth.h"
#include "storage/VornDownloadRecord.h"

#include <algorithm>
#include <cerrno>

void VornSocketFtp::OnReceived(int32_t count) {
    VornBuffer<char>& buffer = ReceiveBuffer();
    if (m_ftpState == FTP_STATE_RECEIVING) {
        // The control connection is not read while data flows. A server that closed it meanwhile would
        // keep the socket readable for ever: it is no longer watched, and the data goes on.
        buffer.Clear();
        // When the server closes or errors the control connection during a transfer, that
        // connection is only unwatched and no error is raised.
        if (count <= 0) {
            Engine()->EventQueue()->Unregister(this);
        }
        return;
    }
    // Before the transfer, a closed or failing control read ends this connection as a network
    // failure.
    if (count <= 0) {
        buffer.Clear();
        ConnectionError(L"Exception : FTP Control Connection Read Error.");
        return;
    }
    // The buffer is emptied whatever the result. If the reader refuses to frame the bytes, its
    // partial state is dropped so the next read starts clean.
    const bool framed = m_replies.Feed(buffer.Data(), buffer.Length());
    buffer.Clear();
    if (!framed) {
        m_replies.Clear();
        ConnectionError(L"Server Sent Bad Replies.Buffer Exploit Detected !", FAILURE_KIND_SERVER);
        return;
    }
    HandleLines();
}

void VornSocketFtp::HandleLines() {
    std::string line;
    // Each line is checked again because the previous reply may have closed the socket, started
    // the transfer or stopped the engine; the lines still queued are then discarded.
    while (m_replies.Next(line)) {
        if (!HasSocket() || m_ftpState == FTP_STATE_RECEIVING ||
            Engine()->State() > ENGINE_STATE_DOWNLOADING) {
            m_replies.Clear();
            return;
        }
        HandleReply(line);
    }
}

void VornSocketFtp::HandleReply(const std::string& line) {
    // A line shorter than three characters cannot hold a reply code.
    if (line.size() < 3) {
        ProtocolError(L"Bad Ftp Reply From Server.");
        return;
    }
    Log(LOG_LEVEL_INFO,
        "Server Response For Socket (" + IdText() + " ) = " + line + " mFtpStatus= " + StateName());
    const int code = vornFtpReplyCode(line);
    if (code < 0) {
        ProtocolError(L"Bad Ftp Reply From Server.");
        return;
    }
    VornConnectionHost* engine = Engine();
    // Each reply acts only in the state that expects it, so repeated or unexpected replies are
    // ignored. The chain is 220 then USER, 331 then PASS, 230 then TYPE, 200 then SIZE or PASV,
    // 213 then PASV, 227/229 then the data connection and REST, 350 then RETR, and 150/125 then
    // receiving.
    switch (code) {
    case 220:
        if (m_ftpState == FTP_STATE_VOID) {
            SendCommand(FTP_COMMAND_USER);
        }
        return;
    case 331:
        // The state check keeps a repeated 331 from sending the password twice.
        if (m_ftpState != FTP_STATE_COMMAND_SENT_PASS) {
            SendCommand(FTP_COMMAND_PASS);
        }
        return;
    case 230:
        // By the enum's order this covers VOID, after USER and after PASS, so a login that needs
        // no password also continues.
        if (m_ftpState <= FTP_STATE_COMMAND_SENT_PASS) {
            SendCommand(FTP_COMMAND_TYPE);
        }
        return;
    case 200:
        if (m_ftpState == FTP_STATE_COMMAND_SENT_TYPE) {
            // Only while the engine is starting is the file size asked for; otherwise the
            // connection goes straight to passive mode.
            SendCommand(engine->State() == ENGINE_STATE_STARTING ? FTP_COMMAND_SIZE : FTP_COMMAND_PASV);
        }
        return;
    case 213:
        if (m_ftpState == FTP_STATE_COMMAND_SENT_SIZE) {
            OnSizeReply(line);
        }
        return;
    case 227:
    case 229:
        if (m_ftpState == FTP_STATE_COMMAND_SENT_PASV) {
            OnPassiveReply(line);
        }
        return;
    case 350:
        if (m_ftpState == FTP_STATE_COMMAND_SENT_REST) {
            OnRestReply(line);
        }
        return;
    case 125: // "data connection already open": the transfer starts as with 150
    case 150:
        if (m_ftpState != FTP_STATE_RECEIVING) {
            SetFtpState(FTP_STATE_RECEIVING);
        }
        return;
    case 426:
        ConnectionError(L"Server Closed Data Channel Suddenly.");
        return;
    case 530:
        engine->ReportAuthFailure(this, AUTH_KIND_SERVER, "");
        return;
    default:
        // Code 202 and every code from 401 up count as a refusal; other codes are ignored.
        if (code == 202 || code > 400) {
            OnRefusal(code, line);
        }
        return;
    }
}

void VornSocketFtp::OnSizeReply(const std::string& line) {
    VornConnectionHost* engine = Engine();
    int64_t size = 0;
    // The size text begins after the code and its separator, so "213 1048576" parses "1048576"; a
    // line of four characters or fewer parses an empty string.
    if (!vornFtpParseSize(line.size() > 4 ? line.substr(4) : std::string(), size)) {
        ProtocolError(L"Malformed file size received from server.");
        return;
    }
    // A new download takes the reported size, and so does a resume whose size matches. If
    // SetFileSize returns false, no PASV is sent. A resume with a different size is a protocol
    // error.
    if (!engine->ResumeRequested() || size == engine->FileSize()) {
        if (engine->SetFileSize(size)) {
            SendCommand(FTP_COMMAND_PASV);
        }
        return;
    }
    ProtocolError(L"File Size Changed. Redownload file.");
}

void VornSocketFtp::OnPassiveReply(const std::string& line) {
    // errno is cleared first so that an old value is not read as running out of descriptors.
    errno = 0;
    if (!OpenDataConnection(line.substr(3))) {
        if (vornOutOfDescriptors(errno)) {
            Engine()->WaitForDescriptors(this);
        } else {
            ConnectionError(L"Problem On Creating Data Connection.");
        }
        return;
    }
    // The engine assigns a segment and calls SendRequest, which sends REST.
    Engine()->StartTransfer(this);
}

void VornSocketFtp::OnRestReply(const std::string& line) {
    const VornSegment* segment = Segment();
    const int64_t position = segment == nullptr ? 0 : segment->Start() + segment->Received();
    int64_t confirmed = 0;
    // A reply with no number is accepted. A number that differs from the requested position, for
    // example 0 against 1250, fails the reply.
    if (vornFtpFirstNumber(line.substr(3), confirmed) && confirmed != position) {
        ProtocolError(L"FTP Server Sent Bad Reply. Start Position of Segment is Incorrect.");
        return;
    }
    // A confirmed REST shows the server can resume.
    Engine()->SetResumability(RESUMABILITY_OK);
    SendCommand(FTP_COMMAND_RETR);
}

void VornSocketFtp::OnRefusal(int code, const std::string& line) {
    VornConnectionHost* engine = Engine();
    // A REST refused while the engine is starting: a fresh download goes on from byte 0 as not
    // resumable, but a requested resume cannot be honoured.
    if (m_ftpState == FTP_STATE_COMMAND_SENT_REST && engine->State() == ENGINE_STATE_STARTING) {
        if (engine->ResumeRequested()) {
            engine->FailDownload(L"Resumabilty not supported (REST Command). Redownload File.",
                                 FAILURE_KIND_SERVER);
            return;
        }
        engine->SetResumability(RESUMABILITY_NOT_OK);
        SendCommand(FTP_COMMAND_RETR);
        return;
    }
    if (RefusedAsExtra(code)) {
        return;
    }
    // No retries are left by the time either error is reported below.
    engine->SetRetriesLeft(0);
    // A permanent refusal (5xx) does not heal by asking again; a transient one (4xx) may. Either is the
    // server's answer, not a lost connection.
    if (code >= 500) {
        ProtocolError(vornUtf8ToWideReplacing(line));
    } else {
        ConnectionError(vornUtf8ToWideReplacing(line), FAILURE_KIND_SERVER);
    }
}

bool VornSocketFtp::RefusedAsExtra(int code) {
    VornConnectionHost* engine = Engine();
    if (code != 421 || engine->State() != ENGINE_STATE_DOWNLOADING) {
        return false;
    }
    // The two counts differ: carrying counts other connections that have a segment or are
    // receiving, while others counts those that are not parked or are suspended.
    int carrying = 0;
    int others = 0;
    for (const auto& connection : engine->Connections()) {
        if (connection.get() == this) {
            continue;
        }
        if (connection->IsReceivingBody() || connection->Segment() != nullptr) {
            ++carrying;
        }
        if (connection->SocketState() != SOCKET_STATE_PARKED || connection->IsSuspended()) {
            ++others;
        }
    }
    if (carrying == 0) {
        // Nobody else carries the download: this is a failure to retry, not a limit to respect.
        return false;
    }
    VornDownloadRecord& record = engine->Record();
    // The limit only ever drops, and never below 1: with others 2 and a record of 4 it becomes 2;
    // with others 0 it becomes 1. Because lowered is under the old uint8_t value, the cast cannot
    // overflow.
    const int lowered = std::max(1, others);
    if (lowered < record.connections) {
        record.connections = static_cast<uint8_t>(lowered);
    }
    Log(LOG_LEVEL_INFO, "Socket ( " + IdText() +
                            " ) The server refused an additional connection; the download goes on with " +
                            std::to_string(lowered) + " connection(s).");
    // The connection is parked with no restart, so the engine does not reopen it.
    Reset(false, false);
    // After the reset, so the connection's row keeps the server's word rather than "Completed".
    PostStatus("Refused by the server (too many connections)");
    return true;
}
