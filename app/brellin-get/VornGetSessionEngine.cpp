// The engines of a download: starting them as a download window would, the pair's two streams, and
// what their end means.
#include "app/brellin-get/VornGetSession.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetOutput.h"
#include "app/brellin-get/VornGetProxy.h"
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"

#include <array>
#include <filesystem>

namespace {

// The window shows a credentials dialog for the authentication failures and sends a renewal back to the
// browser; a terminal user gets the realm and what to do instead.
std::wstring ErrorForTerminal(int32_t errorCode, const std::wstring& text) {
    if (errorCode == ENGINE_ERROR_RENEW) {
        return text + L" Run again with --restart to fetch it from the start.";
    }
    if (errorCode != ENGINE_ERROR_SERVER_AUTH && errorCode != ENGINE_ERROR_PROXY_AUTH) {
        return text;
    }
    const size_t at = text.find(L'@');
    std::wstring message = text.substr(0, at);
    if (at != std::wstring::npos && at + 1 < text.size()) {
        message += L" (realm: " + text.substr(at + 1) + L")";
    }
    return message + (errorCode == ENGINE_ERROR_SERVER_AUTH
                          ? L" Give the user name and password with --user USER:PASSWORD."
                          : L" Check the proxy's user name and password.");
}

} // namespace

bool VornGetSession::StartEngines() {
    const bool verbose = m_options.verbose;
    std::array<VornGetProxyChoice, 2> proxies;
    std::string error;
    if (!m_context.proxy->For(m_record.url.Kind(), m_record.url.Host(), proxies[kVideo], error) ||
        (IsPair() && !m_context.proxy->For(m_record.secondUrl.Kind(), m_record.secondUrl.Host(),
                                           proxies[kAudio], error))) {
        return Refuse(VornGetExitStatus::kUsage, error);
    }
    try {
        if (!IsPair()) {
            if (verbose) {
                m_logs.emplace_back(vornWideToUtf8(m_workFolder) + "LogFile.txt");
            }
            // -O names the file; a resumed download keeps the name it was shown under (which a name the
            // user gave the first time may differ from the one the reply suggests).
            VornEngineOptions options;
            if (!m_options.outputName.empty()) {
                options.fixedFileName = vornUtf8ToWide(m_options.outputName);
            } else if (m_resume && !m_record.fileName.empty()) {
                options.fixedFileName = m_record.fileName;
            }
            m_engines[kVideo] = MakeEngine(m_record, m_workFolder, m_destination, m_resume, proxies[kVideo],
                                           std::move(options));
        } else {
            // Each stream has a work folder of its own; both are merged into the download's work folder,
            // where the engine that finishes last muxes them.
            VornDownloadRecord audio = m_record;
            audio.url = m_record.secondUrl;
            const std::wstring videoFolder = m_workFolder + L"V/";
            const std::wstring audioFolder = m_workFolder + L"A/";
            if (verbose) {
                m_logs.emplace_back(vornWideToUtf8(videoFolder) + "LogFile.txt");
                m_logs.emplace_back(vornWideToUtf8(audioFolder) + "LogFile.txt");
            }
            // Whichever order the two ends arrive in here, the engine that finishes second muxes.
            VornEngineOptions options;
            options.pairLink = std::make_shared<VornPairLink>();
            options.fixedFileName = m_record.fileName;
            if (m_customFolder) {
                options.pairTargetFolder = m_destination;
            }
            m_engines[kVideo] =
                MakeEngine(m_record, videoFolder, m_workFolder, m_resume, proxies[kVideo], options);
            m_engines[kAudio] =
                MakeEngine(audio, audioFolder, m_workFolder, m_resume, proxies[kAudio], options);
        }
    } catch (const std::exception& failure) {
        m_engines = {};
        return Refuse(VornGetExitStatus::kFile,
                      std::string("creating the download engine failed: ") + failure.what());
    }
    for (auto& engine : m_engines) {
        if (engine && !engine->Start()) {
            Stop();
            for (auto& started : m_engines) {
                started.reset();
            }
            return Refuse(VornGetExitStatus::kFailed, "the download engine failed to start");
        }
    }
    return true;
}

std::unique_ptr<VornDownloadEngine> VornGetSession::MakeEngine(const VornDownloadRecord& record,
                                                               const std::wstring& workFolder,
                                                               const std::wstring& destination, bool resume,
                                                               const VornGetProxyChoice& proxy,
                                                               VornEngineOptions options) {
    const std::string host = record.url.Host();
    options.proxy = proxy.proxy;
    options.socksVersionSelector = proxy.socksSelector;
    options.socksFallback = proxy.socksFallback;
    // A redirect to another kind of URL asks again, with the same rules.
    const VornGetProxy* rules = m_context.proxy;
    options.proxyReloader = [rules, host](int32_t kind) {
        VornGetProxyChoice choice;
        std::string ignored;
        rules->For(kind, host, choice, ignored);
        return choice.proxy;
    };
    ServerCredentials(record, options.user, options.password);
    // A redirect to another host reads that host's stored credentials, on the engine's thread.
    options.credentialsReader = [](const VornUrl& url, std::string& user, std::string& password) {
        return VornDatabase::FindStoredCredentials(VornKnownFolders::DataFolder(), url, user, password);
    };
    options.connectionsAtOnce = VornSettings::ConnectionsAtOnce();
    if (m_options.retries) {
        options.protocolRetries = *m_options.retries;
    }
    const bool categories = m_categories;
    options.categoryFoldersReader = [categories] { return categories ? 1 : 2; };
    options.insecure = m_options.insecure;
    if (m_options.timeoutSeconds) {
        options.idleTimeout = *m_options.timeoutSeconds * 1000;
    }
    return std::make_unique<VornDownloadEngine>(m_slot.get(), record, workFolder, destination, resume,
                                                std::move(options));
}

void VornGetSession::ServerCredentials(const VornDownloadRecord& record, std::string& user,
                                       std::string& password) {
    if (m_context.user) {
        user = m_context.user->first;
        password = m_context.user->second;
    } else if (!m_urlPassword.empty()) {
        user = m_urlUser;
        password = m_urlPassword;
    } else if (!m_database.FindCredentials(record, user, password) || user.empty()) {
        user = vornPercentDecodeBytes(record.url.User());
        password = vornPercentDecodeBytes(record.url.Password());
    }
    if (user.empty() && record.url.Kind() == URL_KIND_FTP) {
        // An FTP server without an account of the user's is logged into anonymously.
        user = "anonymous";
        password = "@XoUkep";
    }
}

// The first stream to finish leaves the other in single mode, which then has the whole speed limit; the
// pair link decides which engine muxes.
void VornGetSession::EndPair(size_t stream) {
    const size_t other = stream == kVideo ? kAudio : kVideo;
    if (m_ends[other] == End::None && m_engines[other]) {
        m_engines[other]->LeavePairMode();
    }
}

void VornGetSession::DecideOutcome() {
    if (m_failedStream) {
        const VornDownloadEngine* engine = m_engines[*m_failedStream].get();
        m_outcome.status = VornGetExitStatus::ForFailure(engine->FailureKind());
        m_outcome.message = vornWideToUtf8(ErrorForTerminal(m_errorCode, m_errorText));
        m_outcome.reason = engine->FailureReason();
        return;
    }
    const bool complete = IsPair() ? m_mux == Mux::Done : m_ends[kVideo] == End::Completed;
    if (!complete) {
        m_outcome.status = VornGetExitStatus::kInterrupted;
        m_outcome.message =
            "stopped; run the same command again to resume (download " + std::to_string(m_record.id) + ")";
        return;
    }
    const std::wstring folder = m_targetFolder.empty() ? m_destination : m_targetFolder;
    m_outcome.status = VornGetExitStatus::kComplete;
    m_outcome.path = vornWideToUtf8(folder + m_record.fileName);
    std::error_code ignored;
    const uintmax_t size = std::filesystem::file_size(m_outcome.path, ignored);
    m_outcome.size = ignored ? 0 : static_cast<int64_t>(size);
}

void VornGetSession::VerifyChecksum() {
    if (!m_options.checksum) {
        return;
    }
    std::string digest;
    std::string error;
    if (!m_options.checksum->Compute(m_outcome.path, digest, error)) {
        m_outcome.status = VornGetExitStatus::kFile;
        m_outcome.message = error;
        return;
    }
    if (digest != m_options.checksum->expected) {
        m_outcome.status = VornGetExitStatus::kChecksum;
        m_outcome.message = "checksum mismatch: the " + m_options.checksum->name + " of " + m_outcome.path +
                            " is " + digest + ", not " + m_options.checksum->expected +
                            "; the file is kept, but it is unverified";
    }
}

void VornGetSession::StoreOutcome() {
    const int status = m_outcome.status;
    if (status == VornGetExitStatus::kComplete || status == VornGetExitStatus::kChecksum ||
        (status == VornGetExitStatus::kFile && !m_outcome.path.empty())) {
        m_database.SetColumn(m_record.id, "status",
                             L"'" + vornUtf8ToWide(VornDatabase::kStatusComplete) + L"'");
    } else if (status == VornGetExitStatus::kInterrupted) {
        StoreStatus(VornDatabase::kStatusPaused);
    } else {
        StoreStatus(VornDatabase::kStatusError);
        m_database.SetColumn(m_record.id, "errortext", L"'" + m_errorText + L"'");
    }
}
