#pragma once

#include "engine/VornEngineSocket.h"
#include "protocols/VornFtpReplyText.h"

#include <cstdint>
#include <memory>
#include <string>

class VornSocketFtpData;

// FTP states of a control connection; StateName gives their names.
enum class VornFtpState : int32_t {
    FTP_STATE_VOID = 0,
    FTP_STATE_COMMAND_SENT_USER = 1,
    FTP_STATE_COMMAND_SENT_PASS = 2,
    FTP_STATE_COMMAND_SENT_TYPE = 3,
    FTP_STATE_COMMAND_SENT_SIZE = 4,
    FTP_STATE_COMMAND_SENT_PASV = 5,
    FTP_STATE_COMMAND_SENT_REST = 6,
    FTP_STATE_COMMAND_SENT_RETR = 7,
    FTP_STATE_RECEIVING = 8,
};
using enum VornFtpState;

// Commands SendCommand knows. PASV goes out as EPSV when the control connection runs over IPv6.
constexpr int32_t FTP_COMMAND_USER = 1;
constexpr int32_t FTP_COMMAND_PASS = 2;
constexpr int32_t FTP_COMMAND_PASV = 3;
constexpr int32_t FTP_COMMAND_TYPE = 4;
constexpr int32_t FTP_COMMAND_SIZE = 5;
constexpr int32_t FTP_COMMAND_RETR = 6;
constexpr int32_t FTP_COMMAND_REST = 7;

// One engine connection speaking FTP in passive mode: the control connection logs in, learns the size,
// opens a data connection, positions it with REST and starts it with RETR. The data connection hands its
// bytes to this connection, which writes them to its segment as an HTTP connection does.
class VornSocketFtp : public VornEngineSocket {
public:
    VornSocketFtp(uint16_t number, VornConnectionHost* engine, const VornUrl& url);
    ~VornSocketFtp() override;

    bool IsIdle() const override;
    std::string StateName() const override;
    uint32_t ReceiveSpace() override;
    bool IsReceivingBody() const override { return m_ftpState == FTP_STATE_RECEIVING; }
    void OnConnectionState(VornSocketState oldState, VornSocketState newState) override;
    void OnReceived(int32_t count) override;
    bool Reset(bool restart, bool keepSlot) override;
    void SendRequest() override;

    bool SendCommand(int32_t kind);
    void HandleReply(const std::string& line);
    void SetFtpState(VornFtpState newState);
    // Opens the data connection to the address of a passive reply's text (227, or 229 when extended).
    bool OpenDataConnection(const std::string& text);
    // Moves the data connection's received bytes into this connection's segment. The range that ends the
    // file keeps its last bytes with the data connection until that ends (TakeLastBytes): a byte past the
    // size SIZE announced shows the size was wrong, and the download fails as a changed file.
    void TakeData();
    // The data connection ended: the last bytes it kept complete the range. False when it kept none.
    bool TakeLastBytes();
    // The range ends where the file does, by the size the server announced.
    bool EndsTheFile() const;
    // The data connection's readable callback, when its bytes can go to the segment's file inside the
    // kernel: true when it took the step (or found nothing), false to read the ordinary way.
    bool TakeDataDirect(VornSocketFtpData& data);

    // Idle when nothing moved for limitMs: on the open data connection while there is one, else here.
    bool IdleAt(uint64_t nowMs, uint64_t limitMs) const;
    static std::string FtpStateName(VornFtpState state);
    // The path that SIZE and RETR name: the URL's request target percent-decoded (unchanged when that
    // decodes to nothing).
    static std::string CommandPath(const VornUrl& url);
    // True when the text may travel inside one command: no CR, LF or NUL.
    static bool FitsOneCommand(const std::string& text);

    VornFtpState FtpState() const { return m_ftpState; }
    VornSocketFtpData* DataConnection() const { return m_data.get(); }
    // Whether the passive step asks with EPSV (the control connection's peer is an IPv6 address).
    bool UsesExtendedPassive() const;

private:
    // A lost connection (kind: what it ends the download as).
    void ConnectionError(const std::wstring& text, VornFailureKind kind = FAILURE_KIND_NETWORK);
    // A wrong or refusing reply: retried, but a download that gains nothing from asking again ends.
    void ProtocolError(const std::wstring& text);
    void DropDataConnection();
    // Where the data connection goes: the named address, or the server's when the named one cannot be
    // reached from here. hostText names it for a SOCKS proxy.
    bool DataAddress(const std::string& text, VornAddress& address, std::string& hostText);
    void HandleLines();
    void OnSizeReply(const std::string& line);
    void OnPassiveReply(const std::string& line);
    void OnRestReply(const std::string& line);
    void OnRefusal(int code, const std::string& line);
    // More bytes came than SIZE announced: the file is not the one whose size the ranges were cut by.
    void SizeWasWrong();
    // A server that refuses an additional connection ("421 too many connections") while others carry
    // the download: this one ends and the engine keeps to the connections it has.
    bool RefusedAsExtra(int code);

    std::unique_ptr<VornSocketFtpData> m_data;
    // A dropped data connection whose callback may still be on the stack; deleted at the next drop.
    std::unique_ptr<VornSocketFtpData> m_retiredData;
    VornFtpState m_ftpState = FTP_STATE_VOID;
    VornFtpReplyReader m_replies;
};
