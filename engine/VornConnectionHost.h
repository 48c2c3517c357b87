#pragma once

#include "base/VornAddress.h"
#include "engine/VornEngineTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VornEngineAuth;
enum class VornAuthKind : int32_t;
class VornEngineSocket;
class VornKQueue;
class VornSegmentManager;
class VornTlsContext;
class VornUrl;
struct VornDownloadRecord;
struct VornEngineProxy;

// What a connection may ask of the download it works for, and all it sees of it: the download engine
// implements it for its connections (engine/http, engine/ftp, engine/hls and their base, the engine
// socket). Everything here runs on the engine thread.
class VornConnectionHost {
public:
    virtual ~VornConnectionHost() = default;

    // --- where the download stands ---
    virtual VornEngineState State() const = 0;
    // Connections move the download from Starting to Downloading (first body bytes) and a playlist
    // connection to Completed (the playlist is in).
    virtual void SetState(VornEngineState state) = 0;
    virtual VornEngineMode Mode() const = 0;
    virtual bool ResumeRequested() const = 0;
    virtual bool IsFtpDownload() const = 0;
    // The download's record: its URL, request lines, method and body, maximum connection count.
    virtual VornDownloadRecord& Record() = 0;

    // --- what the replies settle ---
    virtual int64_t FileSize() const = 0;
    // False when the size is refused (an empty file ends the download).
    virtual bool SetFileSize(int64_t size) = 0;
    virtual void SetFileName(const std::wstring& name) = 0;
    virtual VornResumability Resumability() const = 0;
    virtual void SetResumability(VornResumability resumability) = 0;
    // 0 unknown, 1 the server announced byte ranges, 2 it announced none.
    virtual int32_t AcceptRanges() const = 0;
    virtual void SetAcceptRanges(int32_t value) = 0;
    virtual bool IsChunked() const = 0;
    virtual void SetChunked(bool chunked) = 0;
    // The server's replies to a first piece named no file size: first requests ask for the whole file.
    virtual bool PiecesNameNoSize() const = 0;
    virtual void SetPiecesNameNoSize() = 0;
    // A redirect: the record's URL becomes url (the proxy for a new kind of URL is read again).
    virtual void UpdateUrl(const VornUrl& url) = 0;
    // A redirect that leaves the scheme, host and port the server credentials were given for.
    virtual void LeaveOrigin(const VornUrl& url) = 0;

    // --- how connections reach the server ---
    virtual const VornEngineProxy& ProxySettings() const = 0;
    virtual bool ProxyEnabled() const = 0;
    virtual const std::vector<VornAddress>& ProxyAddresses() const = 0;
    // Resolves the server's name again (into the addresses connections are made to).
    virtual bool ResolveHost() = 0;
    // The system's words for the last failed resolution.
    virtual const std::string& ResolveReason() const = 0;
    // 2: SOCKS 5, 1: SOCKS 4a, 0: SOCKS 4; a connection whose handshake was refused lowers it for all.
    virtual int32_t& SocksVersionSelector() = 0;
    // Whether a refused SOCKS handshake is tried again with the next older version.
    virtual bool SocksFallback() const = 0;
    // How long a connection may stay without activity before it times out.
    virtual int64_t IdleTimeout() const = 0;
    // Whether TLS connections check the server's certificate (the setting, unless the download is
    // insecure), and the TLS settings and resumable sessions the connections share.
    virtual bool VerifiesCertificates() const = 0;
    virtual std::shared_ptr<VornTlsContext> TlsContext(bool verifyPeer) = 0;

    // The server's credentials and the answers to the server's and the proxy's challenges.
    virtual VornEngineAuth& Auth() = 0;

    // --- what connections share ---
    virtual VornKQueue* EventQueue() = 0;
    virtual VornSegmentManager* SegmentManager() = 0;
    // The download's connections in creation order (an FTP server's refusal of one more is judged by
    // what the others carry).
    virtual const std::vector<std::unique_ptr<VornEngineSocket>>& Connections() = 0;
    // A connection ready to send its request asks for work (a segment) and sends it.
    virtual void StartTransfer(VornEngineSocket* connection) = 0;
    // A connection started (+1) or stopped (-1) receiving body bytes.
    virtual void OnReceivingChanged(int32_t delta) = 0;
    // More connections, by the engine's connection policy.
    virtual void CreateConnections() = 0;
    // A connection became idle and wants to be connected again at the engine's next pass.
    virtual void SetLastWatchdogTime(int64_t millis) = 0;
    // Body bytes a second of the fastest settled reply, or of the last one that ended; 0 when none.
    virtual int64_t ConnectionPace() = 0;
    virtual void NotePace(int64_t bytesPerSecond) = 0;
    // The bandwidth limit: how much the next body read may take (0: none now), and what a read took.
    virtual int64_t ReadAllowance() = 0;
    virtual void ReadDone(int64_t bytes) = 0;

    // --- failures and reports ---
    virtual void Log(int32_t level, const std::string& text) = 0;
    virtual void PostEvent(int32_t code, const std::string& payload) = 0;
    // A lost connection, retried by the engine's policy (once the download runs, a bounded number of times
    // while nothing is gained); kind and reason go with the text when it ends the download.
    virtual void HandleConnectionError(VornEngineSocket* connection, bool retryNow, const std::wstring& text,
                                       VornFailureKind kind = FAILURE_KIND_NETWORK,
                                       const std::string& reason = {}) = 0;
    // The process has no descriptor left for the connection: it waits for one (never a failure) unless
    // other connections carry the download.
    virtual void WaitForDescriptors(VornEngineSocket* connection) = 0;
    // A reply that is wrong rather than lost: retried a bounded number of times while nothing is gained.
    virtual void HandleProtocolFailure(VornEngineSocket* connection, const std::wstring& text,
                                       VornFailureKind kind = FAILURE_KIND_SERVER,
                                       const std::string& reason = {}) = 0;
    virtual void FailDownload(const std::wstring& text, VornFailureKind kind = FAILURE_KIND_GENERIC,
                              const std::string& reason = {}) = 0;
    virtual void RenewRequired(const std::string& serverReply) = 0;
    // A reply named another version of the file than the one the ranges hold.
    virtual void FileChanged(int32_t statusCode) = 0;
    virtual void ReportAuthFailure(VornEngineSocket* connection, VornAuthKind kind,
                                   const std::string& detail) = 0;
    virtual void SetErrorCode(int32_t code) = 0;
    // A failure that no retry can mend: the attempts left before the first reply are spent.
    virtual void SetRetriesLeft(int32_t retries) = 0;
};
