#include "engine/VornDownloadEngine.h"

#include "base/VornClock.h"
#include "base/VornException.h"
#include "base/VornFileName.h"
#include "base/VornMime.h"
#include "base/VornNativePath.h"
#include "base/VornText.h"
#include "base/VornTlsContext.h"
#include "engine/VornEngineReports.h"
#include "engine/VornEngineSocket.h"
#include "engine/VornKQueue.h"
#include "engine/VornSegmentManager.h"
#include "engine/VornSharedLimit.h"
#include "engine/VornSpeedMeter.h"
#include "protocols/VornAuth.h"
#include "storage/VornSettings.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

std::filesystem::path nativePath(const std::wstring& path) {
    return std::filesystem::path(vornNativePath(path).value_or(std::string()));
}

bool folderExists(const std::wstring& folder) {
    std::error_code error;
    std::filesystem::path native = nativePath(folder);
    return !native.empty() && std::filesystem::is_directory(native, error);
}

std::wstring withMkvExtension(const std::wstring& name) {
    size_t dot = name.rfind(L'.');
    return (dot == std::wstring::npos ? name : name.substr(0, dot)) + L".mkv";
}

VornEngineOptions bounded(VornEngineOptions options) {
    options.protocolRetries = std::max(options.protocolRetries, 0);
    options.idleTimeout = std::max<int64_t>(options.idleTimeout, 1);
    return options;
}

} // namespace

int64_t VornDownloadEngine::NowMillis() {
    return static_cast<int64_t>(vornNowMs());
}

VornDownloadEngine::VornDownloadEngine(VornMessageTarget* window, const VornDownloadRecord& record,
                                       const std::wstring& temporaryFolder,
                                       const std::wstring& destinationFolder, bool resume,
                                       VornEngineOptions options)
    : m_options(bounded(std::move(options))),
      m_reporter(window, record.url.GivenText() != record.secondUrl.GivenText(), [this] { return Quit(); }),
      m_temporaryFolder(temporaryFolder), m_destinationFolder(destinationFolder),
      m_auth(m_options.user, m_options.password, m_options.credentialsReader),
      m_socksVersion(m_options.socksVersionSelector), m_record(record), m_proxy(m_options.proxy),
      m_resumeRequested(resume) {
    m_lastWatchdogTime = NowMillis();
    m_eventQueue = std::make_unique<VornKQueue>(1);
    if (!folderExists(m_temporaryFolder)) {
        std::error_code error;
        std::filesystem::create_directories(nativePath(m_temporaryFolder), error);
        if (!folderExists(m_temporaryFolder)) {
            VORN_THROW(4, error.value(), "TempFilesPath");
        }
    }
    m_reporter.OpenLog(nativePath(m_temporaryFolder + L"LogFile.txt"));
    // What the construction logs waits for the next line written, on the engine's thread when it runs:
    // the thread that makes one engine after another neither opens the log nor writes to it.
    m_reporter.SetLogBuffered(true);
    if (m_record.HasSecondUrl()) {
        m_pairMode = true;
        m_progressInterval = 176;
        m_record.bandwidthLimit /= 2;
    }
    if (m_record.linkType == "hls") {
        m_mode = ENGINE_MODE_HLS_PLAYLIST;
    }
    m_primary = m_record.url.GivenText() != m_record.secondUrl.GivenText();
    m_segmentManager =
        std::make_unique<VornSegmentManager>(this, m_temporaryFolder, m_destinationFolder, m_pairMode.load());
    if (m_pairMode) {
        m_segmentManager->SetFileName(m_primary ? L"Video.webm" : L"Audio.webm");
    } else if (m_record.url.Kind() == 3) {
        SetFileName(m_record.DerivedFileName());
    }
    m_speedMeter = std::make_unique<VornSpeedMeter>(static_cast<double>(m_record.bandwidthLimit),
                                                    m_segmentManager.get());
    SetState(ENGINE_STATE_STARTING);
    // The name the owner fixed replaces the one the URL suggests, without an event: the owner knows it.
    if (!m_options.fixedFileName.empty()) {
        m_fixedFileName = m_options.fixedFileName;
        m_record.fileName = m_fixedFileName;
        if (!m_record.HasSecondUrl()) {
            m_segmentManager->SetFileName(m_fixedFileName);
        }
    }
    // Last: nothing above may throw once the engine counts among the limit's readers.
    m_sharedLimit = m_options.sharedLimit;
    if (m_sharedLimit) {
        m_sharedLimit->Join();
    }
    m_reporter.SetLogBuffered(false, false);
}

VornDownloadEngine::~VornDownloadEngine() {
    const std::string state = CurrentStateLabel();
    // The body uses every member below: it must have returned before any of them goes. An engine that
    // never ran has its done event signalled already.
    WaitUntilDone();
    // The last lines go out with the closing in one write.
    m_reporter.SetLogBuffered(true);
    Log(LOG_LEVEL_DEBUG, "DownloadEngine Is Terminating. EngineState = " + state + ".");
    m_auth.ForgetProxy();
    m_auth.ForgetServer();
    m_connections.clear();
    m_speedMeter.reset();
    if (m_sharedLimit) {
        m_sharedLimit->Leave();
        m_sharedLimit.reset();
    }
    m_segmentManager.reset();
    m_eventQueue.reset();
    m_reporter.CloseLog();
}

bool VornDownloadEngine::Start() {
    return VornThread::Start(m_options.threads);
}

void VornDownloadEngine::OnException(const std::string&) {
    m_errorText = L"DownloadEngine Internal Error : Sorry, Something went wrong. ";
    m_failureKind = FAILURE_KIND_GENERIC;
    SetState(ENGINE_STATE_ERROR);
    PostError();
}

bool VornDownloadEngine::WaitFinished(int64_t timeoutMillis) {
    return DoneEvent().Wait(std::chrono::milliseconds(timeoutMillis));
}

void VornDownloadEngine::Stop() {
    // Only a download still on its way is stopped; whether it is, is decided where the state is stored, so
    // a stop that crosses the end step's completion or a failure never undoes them.
    m_stopRequested = true;
    SetState(ENGINE_STATE_STOPPED);
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_wake.notify_all();
}

void VornDownloadEngine::SetQuit() {
    VornThread::SetQuit(true);
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_wake.notify_all();
}

int64_t VornDownloadEngine::ReadAllowance() {
    const int readers = std::max<int>(m_receivingConnections.load(), 1);
    const int64_t own = m_speedMeter->ReadAllowance(static_cast<double>(SpeedLimit()), readers);
    if (own <= 0 || !m_sharedLimit || m_sharedLimit->Limit() <= 0) {
        return own;
    }
    return std::min(own, m_sharedLimit->Allowance(readers));
}

void VornDownloadEngine::ReadDone(int64_t bytes) {
    m_speedMeter->ReadDone(bytes);
    if (m_sharedLimit) {
        m_sharedLimit->Consume(bytes);
    }
}

double VornDownloadEngine::LimitWaitMillis() {
    const double own = m_speedMeter->LimitWaitMillis(static_cast<double>(SpeedLimit()));
    if (!m_sharedLimit || m_sharedLimit->Limit() <= 0) {
        return own;
    }
    return std::max(own, m_sharedLimit->WaitMillis());
}

void VornDownloadEngine::SetMaxConnections(uint8_t maximum) {
    std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
    m_requestedMaximum = maximum;
    m_connectionsChanged = true;
}

void VornDownloadEngine::LeavePairMode() {
    m_pairMode = false;
    m_progressInterval = 88;
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_record.bandwidthLimit *= 2;
}

VornDownloadRecord VornDownloadEngine::GetRecord() const {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_record;
}

void VornDownloadEngine::SetSpeedLimit(int64_t limit) {
    std::lock_guard<std::mutex> guard(m_recordLock);
    m_record.bandwidthLimit = m_pairMode ? limit / 2 : limit;
}

int64_t VornDownloadEngine::SpeedLimit() const {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_record.bandwidthLimit;
}

std::wstring VornDownloadEngine::ErrorText() const {
    return m_errorText;
}

std::string VornDownloadEngine::FailureReason() const {
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_failureReason;
}

bool VornDownloadEngine::VerifiesCertificates() const {
    // The 1/2 flag "VerifyCertificates" lets the user trust servers without checking their certificates;
    // read afresh for every connection.
    return !m_options.insecure && VornSettings::ReadFlag12("VerifyCertificates");
}

std::shared_ptr<VornTlsContext> VornDownloadEngine::TlsContext(bool verifyPeer) {
    std::shared_ptr<VornTlsContext>& context = m_tlsContexts[verifyPeer ? 1 : 0];
    if (!context) {
        context = std::make_shared<VornTlsContext>(verifyPeer);
    }
    return context;
}

// --- reports ---

void VornDownloadEngine::Log(int level, const std::string& text) {
    m_reporter.Log(level, text);
}

void VornDownloadEngine::PostProgress(const std::string& text) {
    m_reporter.PostProgress(text);
}

void VornDownloadEngine::PostEvent(int code, const std::string& payload) {
    m_reporter.PostEvent(code, payload);
}

void VornDownloadEngine::PostError() {
    m_reporter.PostError(m_errorCode, m_errorText);
}

std::string VornDownloadEngine::CurrentStateLabel() const {
    return VornEngineReports::StateLabel(State(), m_retriesLeft, m_mode);
}

bool VornDownloadEngine::StoreState(VornEngineState state) {
    // The owner's Stop and the engine thread's own changes can cross. A stopped download must never be
    // moved back to Starting or Downloading by the engine thread, or the stop would be lost; and a stop
    // applies only to a download still running or in its end step: a completed download stays completed
    // (its work files are deleted on that condition), a failed one stays failed.
    VornEngineState current = m_state.load();
    if (m_options.stateChangeSeam) {
        m_options.stateChangeSeam(current, state);
    }
    do {
        if (state < ENGINE_STATE_STOPPED && current == ENGINE_STATE_STOPPED && m_stopRequested) {
            return false;
        }
        if (state == ENGINE_STATE_STOPPED && current > ENGINE_STATE_STOPPED &&
            current != ENGINE_STATE_MERGING) {
            return false;
        }
    } while (!m_state.compare_exchange_weak(current, state));
    return true;
}

void VornDownloadEngine::SetState(VornEngineState state) {
    std::string oldLabel = CurrentStateLabel();
    if (!StoreState(state)) {
        return;
    }
    std::string newLabel = CurrentStateLabel();
    if (oldLabel != newLabel) {
        Log(LOG_LEVEL_INFO, "DownloadEngine State Changed : " + oldLabel + " -> " + newLabel);
    }
    if (state == ENGINE_STATE_STARTING) {
        m_receivingConnections = 0;
        m_fileSize = UNKNOWN_FILE_SIZE;
        m_resumability = RESUMABILITY_UNKOWN;
        m_chunked = false;
    }
    if (state == ENGINE_STATE_MERGING && !Quit()) {
        PostEvent(ENGINE_EVENT_FILE_SIZE, std::to_string(m_fileSize));
        PostProgress(m_segmentManager->ProgressReport(true, 0, "Unkown"));
        if (m_mode == ENGINE_MODE_NORMAL) {
            PostEvent(ENGINE_EVENT_SEGMENTS, "");
        }
        PostProgress(m_segmentManager->ProgressReport(true, 0, "Unkown"));
    }
    if (!Quit() && !(m_mode == ENGINE_MODE_HLS_PLAYLIST && state == ENGINE_STATE_DOWNLOADING)) {
        PostEvent(ENGINE_EVENT_STATE, newLabel);
    }
}

// --- what connections and the segment manager change ---

void VornDownloadEngine::FailDownload(const std::wstring& text, VornFailureKind kind,
                                      const std::string& reason) {
    Log(LOG_LEVEL_ERROR, vornWideToAscii(text));
    m_errorText = text;
    {
        std::lock_guard<std::mutex> guard(m_recordLock);
        m_failureReason = reason;
    }
    m_failureKind = kind;
    if (m_proxy.enabled && m_errorCode != ENGINE_ERROR_SERVER_AUTH &&
        m_errorCode != ENGINE_ERROR_PROXY_AUTH) {
        m_errorText += L" (Via Proxy)";
    }
    m_retriesLeft = 0;
    SetState(ENGINE_STATE_ERROR);
}

void VornDownloadEngine::RenewRequired(const std::string& serverReply) {
    m_errorCode = ENGINE_ERROR_RENEW;
    FailDownload(L"Download Must be Renewed. Server Reply is :" + vornUtf8ToWide(serverReply),
                 FAILURE_KIND_SERVER);
}

void VornDownloadEngine::FileChanged(int32_t statusCode) {
    m_segmentManager->DiscardOnEnd();
    FailDownload(L"File Has been Changed on Server.Yo must Redownload it from beggining.(Reply-Code=" +
                     std::to_wstring(statusCode) + L")",
                 FAILURE_KIND_SERVER);
}

void VornDownloadEngine::ReportAuthFailure(VornEngineSocket* connection, VornAuthKind kind,
                                           const std::string& detail) {
    std::string word = kind == AUTH_KIND_SERVER ? "Server" : "Proxy ";
    if (State() == ENGINE_STATE_DOWNLOADING) {
        HandleConnectionError(connection, false,
                              vornUtf8ToWide("Although other Connections have passed " + word + " Auth , " +
                                             word + " Auth Failed For this Connection."),
                              FAILURE_KIND_AUTH);
        return;
    }
    std::string trimmed = vornTrim(detail);
    if (trimmed.empty()) {
        trimmed = " - ";
    }
    m_errorCode = kind == AUTH_KIND_SERVER ? ENGINE_ERROR_SERVER_AUTH : ENGINE_ERROR_PROXY_AUTH;
    std::string before = trimmed.substr(0, trimmed.find('@'));
    FailDownload(vornUtf8ToWide(word + " Authenticate Failed for first Connection.@") +
                     vornUtf8ToWide(before),
                 FAILURE_KIND_AUTH);
}

void VornDownloadEngine::SetResumability(VornResumability resumability) {
    if (resumability == m_resumability) {
        return;
    }
    Log(LOG_LEVEL_INFO, std::string("Resumability Changed : ") +
                            VornEngineReports::ResumabilityName(m_resumability) + " -> " +
                            VornEngineReports::ResumabilityName(resumability));
    m_resumability = resumability;
    if (resumability == RESUMABILITY_NOT_OK && m_mode != ENGINE_MODE_HLS_PLAYLIST) {
        std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
        m_record.connections = 1;
    }
    if (resumability == RESUMABILITY_OK && m_mode == ENGINE_MODE_NORMAL && m_options.connectionsAtOnce &&
        State() == ENGINE_STATE_DOWNLOADING) {
        // The connections that start together share what is left evenly: cut now, before any of them
        // asks for a range that the cut would shorten (what it had on its way past the end would be lost).
        const int64_t count = std::min<int64_t>(MaximumConnections(), UsefulConnections());
        if (count > 1) {
            m_segmentManager->CutEvenly(static_cast<int>(count));
        }
        // and they start now: waiting until both first connections receive at once can wait long (each
        // asks again after its first piece), and meanwhile the shares' first halves are fetched one by one.
        std::lock_guard<std::recursive_mutex> guard(m_connectionsLock);
        if (static_cast<int64_t>(m_connections.size()) < count) {
            CreateConnections();
        }
    }
    PostEvent(ENGINE_EVENT_RESUMABILITY, std::to_string(static_cast<int32_t>(resumability)));
}

bool VornDownloadEngine::SetFileSize(int64_t size) {
    if (size == 0) {
        FailDownload(L"File is Empty. (FileSize=0)", FAILURE_KIND_SERVER);
        return false;
    }
    m_fileSize = size;
    if (m_mode == ENGINE_MODE_NORMAL) {
        m_segmentManager->SetFileSize(size);
        m_record.fileSize = size;
        PostEvent(ENGINE_EVENT_FILE_SIZE, std::to_string(size));
    }
    return true;
}

void VornDownloadEngine::SetFileName(const std::wstring& name) {
    // A fixed name replaces the one the reply suggests; the merge may still pick a unique name beside a
    // file of that name that appeared meanwhile. A stream of a pair merges into "Video.webm" or
    // "Audio.webm" also after its partner finished first and it left pair mode: the muxer looks for
    // exactly those.
    if (!m_fixedFileName.empty() && State() != ENGINE_STATE_MERGING) {
        m_record.fileName = m_fixedFileName;
        if (!m_record.HasSecondUrl()) {
            m_segmentManager->SetFileName(m_fixedFileName);
        }
    } else if (m_record.HasSecondUrl()) {
        m_record.fileName = withMkvExtension(name);
    } else {
        m_record.fileName = name;
        m_segmentManager->SetFileName(name);
    }
    PostEvent(ENGINE_EVENT_FILE_NAME, VornEngineReports::EncodeText(m_record.fileName));
}

void VornDownloadEngine::UpdateUrl(const VornUrl& url) {
    int32_t oldKind = m_record.url.Kind();
    m_record.url = url;
    PostEvent(ENGINE_EVENT_URL, url.FullUrl());
    if (url.Kind() != oldKind && m_options.proxyReloader) {
        m_proxy = m_options.proxyReloader(url.Kind());
        if (m_proxy.enabled) {
            ResolveProxy();
        }
    }
}

void VornDownloadEngine::LeaveOrigin(const VornUrl& url) {
    Log(LOG_LEVEL_INFO, "Redirected away from " + m_record.url.HostWithPort(true, false) +
                            ": its credentials are not sent to " + url.HostWithPort(true, false) + ".");
    m_auth.LeaveOrigin(url);
    std::lock_guard<std::mutex> guard(m_recordLock);
    std::vector<std::string>& lines = m_record.requestHeaders;
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   return vornStartsWith(vornToLower(line), "authorization:");
                               }),
                lines.end());
}

// --- the segment manager's view of the engine ---

std::wstring VornDownloadEngine::DerivedFileName() const {
    return m_record.DerivedFileName();
}

void VornDownloadEngine::EnterMerging() {
    SetState(ENGINE_STATE_MERGING);
}

bool VornDownloadEngine::MergeCancelled() const {
    return State() == ENGINE_STATE_STOPPED || Quit();
}

bool VornDownloadEngine::DownloadCompleted() const {
    return State() == ENGINE_STATE_COMPLETED;
}

bool VornDownloadEngine::IsFtpDownload() const {
    return m_record.url.Kind() == 3;
}

int VornDownloadEngine::CategoryFoldersSetting() const {
    return m_options.categoryFoldersReader ? m_options.categoryFoldersReader()
                                           : (VornSettings::CategoryFolders() ? 1 : 2);
}

std::wstring VornDownloadEngine::CategoryOf(const std::wstring& fileName) const {
    return vornCategory(fileName);
}

std::wstring VornDownloadEngine::UniqueFileName(const std::wstring& name, const std::wstring& folder) const {
    return vornUniqueFileName(name, folder);
}
