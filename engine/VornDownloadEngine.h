#pragma once

#include "base/VornAddress.h"
#include "base/VornMessageTarget.h"
#include "base/VornSocket.h"
#include "base/VornThread.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineAuth.h"
#include "engine/VornEngineOptions.h"
#include "engine/VornEngineReporter.h"
#include "engine/VornEngineTypes.h"
#include "engine/VornSegmentHost.h"
#include "mkv/VornMuxReporter.h"
#include "storage/VornDownloadRecord.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class VornEngineSocket;
class VornKQueue;
class VornSegmentManager;
class VornSharedLimit;
class VornSocketHlsMaster;
class VornSpeedMeter;
class VornTlsContext;

// Runs one download on a thread of its own: its readiness loop, its connections, its segment manager,
// its speed meter and its log. It reports to its window only through posted messages; every failure
// ends as a connection retry, a download failure or a renewal request, and nothing is thrown across
// the thread boundary.
class VornDownloadEngine : public VornThread,
                           public VornSegmentHost,
                           public VornConnectionHost,
                           public VornMuxReporter {
public:
    // Both folders are paths ending with a separator. Throws VornException (code 4, "TempFilesPath")
    // when the temporary folder cannot be created.
    VornDownloadEngine(VornMessageTarget* window, const VornDownloadRecord& record,
                       const std::wstring& temporaryFolder, const std::wstring& destinationFolder,
                       bool resume, VornEngineOptions options = {});
    // Waits for the thread: the owner stops the engine first (a merge runs to its end).
    ~VornDownloadEngine() override;
    VornDownloadEngine(const VornDownloadEngine&) = delete;
    VornDownloadEngine& operator=(const VornDownloadEngine&) = delete;

    // --- for the owner (another thread) ---
    bool Start();
    void Stop() override;
    // Ends the engine at its next test without posting anything more (set before destroying it).
    void SetQuit();
    // Blocks until the thread body has returned (false on timeout).
    bool WaitFinished(int64_t timeoutMillis);
    void SetMaxConnections(uint8_t maximum);
    void LeavePairMode();
    VornDownloadRecord GetRecord() const;
    const VornEngineOptions& Options() const { return m_options; }
    // Replaces the record's speed limit while running (bytes per millisecond, i.e. kilobytes a second).
    void SetSpeedLimit(int64_t limit);
    int64_t SpeedLimit() const;
    // Why the download failed, beside its text, and the system's own words for it when the system
    // gave any (a refused connection, a failed name resolution); read once the error event arrived.
    VornFailureKind FailureKind() const { return m_failureKind.load(); }
    std::string FailureReason() const;

    // --- for the connections and the segment manager (engine thread) ---
    void Log(int level, const std::string& text) override;
    void PostProgress(const std::string& text);
    void PostEvent(int code, const std::string& payload) override;
    void PostError();
    // kind and reason go with the text to FailDownload when the error ends the download. Once the download
    // runs, a connection that fails again with no byte gained in between is tried again only up to the
    // options' protocol retries, each retry posted.
    void HandleConnectionError(VornEngineSocket* connection, bool retryNow, const std::wstring& text,
                               VornFailureKind kind = FAILURE_KIND_NETWORK,
                               const std::string& reason = {}) override;
    // The process has no descriptor left for the connection (its socket, the work file, the table): with
    // other connections carrying the download it goes on with those, else the connection waits and tries
    // again. Never a failure; posted as a retry without a limit (attempt and limit 0).
    void WaitForDescriptors(VornEngineSocket* connection) override;
    // A reply that is wrong rather than lost: retried as a connection error, but when it repeats with no
    // byte gained in between, the retries are bounded and each is posted.
    void HandleProtocolFailure(VornEngineSocket* connection, const std::wstring& text,
                               VornFailureKind kind = FAILURE_KIND_SERVER,
                               const std::string& reason = {}) override;
    void FailDownload(const std::wstring& text, VornFailureKind kind = FAILURE_KIND_GENERIC,
                      const std::string& reason = {}) override;
    void RenewRequired(const std::string& serverReply) override;
    // A reply named another version of the file than the one the ranges hold: the download fails, and
    // what it holds is deleted at its end, so the next try starts from zero.
    void FileChanged(int32_t statusCode) override;
    void ReportAuthFailure(VornEngineSocket* connection, VornAuthKind kind,
                           const std::string& detail) override;
    void SetResumability(VornResumability resumability) override;
    bool SetFileSize(int64_t size) override;
    void SetFileName(const std::wstring& name) override;
    void UpdateUrl(const VornUrl& url) override;
    // A redirect leaves the scheme, host and port the server credentials were given for: the credentials,
    // the server's authentication handler and the record's Authorization lines stay behind, and the new
    // host's stored credentials (or those its URL carries) take their place. Proxy credentials stay.
    void LeaveOrigin(const VornUrl& url) override;
    void OnReceivingChanged(int32_t delta) override;
    void StartTransfer(VornEngineSocket* connection) override;
    bool ResolveHost() override;
    bool ResolveProxy();
    // The system's words for the last failed resolution ("Name or service not known", a bad port).
    const std::string& ResolveReason() const override { return m_resolveReason; }
    void CreateConnections() override;
    void SetState(VornEngineState state) override;
    // The bandwidth limit as body reads meet it: how much the next read may take (0: none now), and what
    // a read took.
    int64_t ReadAllowance() override;
    void ReadDone(int64_t bytes) override;

    // What the segment manager asks of its engine.
    std::wstring DerivedFileName() const override;
    void EnterMerging() override;
    bool MergeCancelled() const override;
    bool DownloadCompleted() const override;
    bool IsFtpDownload() const override;
    bool IsChunked() const override { return m_chunked; }
    int CategoryFoldersSetting() const override;
    std::wstring CategoryOf(const std::wstring& fileName) const override;
    std::wstring UniqueFileName(const std::wstring& name, const std::wstring& folder) const override;

    // Fields the protocols read and write directly.
    VornEngineState State() const override { return m_state.load(); }
    bool QuitRequested() const { return Quit(); }
    VornEngineMode Mode() const override { return m_mode; }
    VornResumability Resumability() const override { return m_resumability; }
    // The server's replies to a first piece named no file size: first requests ask for the whole file.
    bool PiecesNameNoSize() const override { return m_piecesNameNoSize; }
    void SetPiecesNameNoSize() override { m_piecesNameNoSize = true; }
    int64_t FileSize() const override { return m_fileSize; }
    int32_t ReceivingCount() const { return m_receivingConnections; }
    // Body bytes a second of the fastest connection whose reply is old enough to have a pace, or of the
    // last one that stopped receiving; 0 when none is known yet.
    int64_t ConnectionPace() override;
    void NotePace(int64_t bytesPerSecond) override { m_lastPace = bytesPerSecond; }
    const std::vector<std::unique_ptr<VornEngineSocket>>& Connections() override { return m_connections; }
    VornDownloadRecord& Record() override { return m_record; }
    const VornEngineProxy& ProxySettings() const override { return m_proxy; }
    bool ProxyEnabled() const override { return m_proxy.enabled; }
    // The addresses ResolveHost and ResolveProxy found, in the order a connect tries them.
    const std::vector<VornAddress>& ServerAddresses() const { return m_serverAddresses; }
    const std::vector<VornAddress>& ProxyAddresses() const override { return m_proxyAddresses; }
    int32_t& SocksVersionSelector() override { return m_socksVersion; }
    VornEngineAuth& Auth() override { return m_auth; }
    bool SocksFallback() const override { return m_options.socksFallback; }
    int64_t IdleTimeout() const override { return m_options.idleTimeout; }
    bool VerifiesCertificates() const override;
    // The TLS settings and resumable sessions the engine's connections share, one set for each way of
    // checking certificates; made on first use.
    std::shared_ptr<VornTlsContext> TlsContext(bool verifyPeer) override;
    int32_t AcceptRanges() const override { return m_acceptRanges; }
    void SetAcceptRanges(int32_t value) override { m_acceptRanges = value; }
    void SetChunked(bool chunked) override { m_chunked = chunked; }
    bool PairMode() const { return m_pairMode.load(); }
    bool IsPrimary() const { return m_primary; }
    VornKQueue* EventQueue() override { return m_eventQueue.get(); }
    VornSegmentManager* SegmentManager() override { return m_segmentManager.get(); }
    VornSpeedMeter* SpeedMeter() { return m_speedMeter.get(); }
    void SetLastWatchdogTime(int64_t millis) override { m_lastWatchdogTime = millis; }
    int32_t RetriesLeft() const { return m_retriesLeft; }
    void SetRetriesLeft(int32_t retries) override { m_retriesLeft = retries; }
    int32_t ErrorCode() const { return m_errorCode; }
    void SetErrorCode(int32_t code) override { m_errorCode = code; }
    bool ResumeRequested() const override { return m_resumeRequested; }
    std::wstring ErrorText() const;
    const std::wstring& TemporaryFolder() const { return m_temporaryFolder; }
    const std::wstring& DestinationFolder() const { return m_destinationFolder; }

    static int64_t NowMillis();

protected:
    // The thread body; also callable directly by tests that drive an engine on their own thread.
    void Run() override;
    // The thread's hooks: the owner's stop, and a failure that escaped the body.
    void OnStop() override { Stop(); }
    void OnException(const std::string& text) override;
    // Creates the connection object for the record's URL (HTTP, or FTP without an HTTP proxy).
    virtual std::unique_ptr<VornEngineSocket> MakeConnection(uint16_t number);

private:
    bool StoreState(VornEngineState state);
    // What handling a connection's error did: ended the download, ignored it (a finished segment, a
    // SOCKS fallback), counted it against the retries before the first reply, or left it for later.
    enum ErrorOutcome { ERROR_FAILED, ERROR_IGNORED, ERROR_RETRIED_WHILE_STARTING, ERROR_RETRIED_LATER };
    // wrongReply: a reply that was wrong rather than lost. attempt: the failures in a row with no byte
    // gained, when they were counted.
    ErrorOutcome RecoverFromError(VornEngineSocket* connection, bool retryNow, const std::wstring& text,
                                  VornFailureKind kind, const std::string& reason, bool wrongReply,
                                  int32_t& attempt);
    static std::wstring ErrorMessage(VornEngineSocket* connection, const std::wstring& text);
    // ENGINE_EVENT_RETRY for the connection's failure.
    void PostRetry(VornEngineSocket* connection, int32_t attempt, int32_t limit, const std::wstring& text);
    void RunDownload();
    // The HLS playlist phase: the playlist fetched on one connection, then the hand-over to TS mode.
    bool RunPlaylistPhase();
    bool RunSingleConnection(VornEngineSocket& connection);
    void EnterTsMode(std::unique_ptr<VornSocketHlsMaster> playlist);
    void KeepCredentialsFromPieceServer();
    void LoadForResume();
    void PrepareConnections();
    void MainLoop();
    bool LoopPass(int64_t& tickStart);
    // Waits for the bandwidth limit, or less when the download is stopped or quit meanwhile.
    void WaitForLimit(double millis);
    // Milliseconds until the engine's own limit and the shared one both let reads go on.
    double LimitWaitMillis();
    void ApplyConnectionsChange();
    void GrowConnections(uint8_t oldMaximum);
    // Brings one parked connection back when there is work for it again.
    void ReviveParkedConnection();
    void Watchdog();
    void FinishRun();
    void FinishMerging();
    void MuxPair();
    std::wstring PairTargetFolder() const;
    void FailUndefined();
    uint8_t MaximumConnections() const;
    int64_t TsPiecesLeft(int64_t connections) const;
    std::string TsSegmentsText();
    void AddConnection();
    void RemoveLastConnection();
    void ConnectConnection(VornEngineSocket* connection);
    bool ResolveInto(const std::string& host, uint16_t port, std::vector<VornAddress>& addresses);
    std::string ProxyDescription() const;
    std::string CurrentStateLabel() const;
    int64_t UsefulConnections();
    bool CanSplit();

    const VornEngineOptions m_options;
    VornEngineReporter m_reporter;
    std::wstring m_temporaryFolder;
    std::wstring m_destinationFolder;
    // Guards the maximum connection count and the connection vector against the owner's changes.
    std::recursive_mutex m_connectionsLock;
    mutable std::mutex m_recordLock;
    std::atomic<bool> m_stopRequested{false};
    // Wakes a wait for the bandwidth limit when the owner stops or quits the engine.
    std::mutex m_wakeLock;
    std::condition_variable m_wake;

    VornEngineAuth m_auth;
    VornEngineMode m_mode = ENGINE_MODE_NORMAL;
    std::vector<VornAddress> m_serverAddresses;
    std::vector<VornAddress> m_proxyAddresses;
    int32_t m_socksVersion;
    int32_t m_acceptRanges = 0;
    VornResumability m_resumability = RESUMABILITY_UNKOWN;
    bool m_piecesNameNoSize = false;
    bool m_chunked = false;
    VornDownloadRecord m_record;
    int64_t m_fileSize = UNKNOWN_FILE_SIZE;
    std::atomic<int64_t> m_progressInterval{88};
    int64_t m_lastWatchdogTime = 0;
    std::atomic<VornEngineState> m_state{VornEngineState{}};
    VornEngineProxy m_proxy;
    std::unique_ptr<VornSegmentManager> m_segmentManager;
    bool m_primary = true;
    std::atomic<bool> m_pairMode{false};
    // Joined at construction, left at destruction: the process's readers share its allowance.
    std::shared_ptr<VornSharedLimit> m_sharedLimit;
    std::wstring m_errorText;
    int32_t m_errorCode = ENGINE_ERROR_NONE;
    std::atomic<VornFailureKind> m_failureKind{FAILURE_KIND_NONE};
    std::string m_failureReason;
    std::string m_resolveReason;
    std::shared_ptr<VornTlsContext> m_tlsContexts[2];
    // The options' fixed name, in force once the constructor has set the record's.
    std::wstring m_fixedFileName;
    std::atomic<uint8_t> m_receivingConnections{0};
    int64_t m_lastPace = 0;
    bool m_resumeRequested;
    std::unique_ptr<VornKQueue> m_eventQueue;
    std::unique_ptr<VornSpeedMeter> m_speedMeter;
    std::vector<std::unique_ptr<VornEngineSocket>> m_connections;
    // TS mode: the URL of the first piece, whose server every connection goes to.
    VornUrl m_pieceServer;
    int32_t m_retriesLeft = ENGINE_START_RETRIES;
    std::atomic<bool> m_connectionsChanged{false};
    std::atomic<uint8_t> m_requestedMaximum{0};
};
