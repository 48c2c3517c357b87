// A session's engines: starting them (a pair's two with their link), stopping them, and letting them go.
#include "session/VornDownloadSession.h"

#include "base/VornMime.h"
#include "base/VornText.h"
#include "session/VornEngineMessages.h"
#include "session/VornSessionObserver.h"
#include "storage/VornDatabase.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"

namespace {

constexpr size_t MAIN = 0;
constexpr size_t AUDIO = 1;

VornEngineProxy engineProxy(const VornProxyRecord& record) {
    VornEngineProxy proxy;
    proxy.type = record.proxyType;
    proxy.enabled = record.enabled != 0;
    proxy.host = record.address;
    proxy.port = record.port;
    proxy.user = record.userName;
    proxy.password = record.password;
    return proxy;
}

} // namespace

VornDownloadSession::VornDownloadSession(const VornSessionEnvironment& environment,
                                         VornSessionObserver* observer)
    : m_environment(environment), m_database(*environment.database), m_observer(observer),
      m_store(*environment.database) {}

VornDownloadSession::~VornDownloadSession() {
    for (size_t stream : {MAIN, AUDIO}) {
        QuitEngine(stream);
    }
    if (m_holdRetired) {
        // A last try at storing the end its engines are held for.
        m_store.Retry();
    }
    // Waits for the threads of engines that posted their last message; they end moments after it.
    m_retired.clear();
}

void VornDownloadSession::SetDelivery(VornMessageTarget* target,
                                      std::function<void(std::unique_ptr<VornDownloadEngine>)> retire) {
    m_environment.target = target;
    m_environment.retire = std::move(retire);
}

void VornDownloadSession::SetServerCredentials(const std::string& user, const std::string& password,
                                               bool remember) {
    m_serverUser = user;
    m_serverPassword = password;
    if (remember) {
        m_database.SaveCredentials(m_record, user, password);
    }
}

void VornDownloadSession::SetProxyCredentials(const std::string& user, const std::string& password) {
    m_proxyCredentials = std::make_pair(user, password);
}

bool VornDownloadSession::IsRunning() const {
    return m_streams[MAIN].engine != nullptr || m_streams[AUDIO].engine != nullptr || m_muxing;
}

bool VornDownloadSession::ProxyFor(const VornUrl& url, VornSessionProxy& proxy, std::string& error) const {
    if (m_environment.proxyFor) {
        if (!m_environment.proxyFor(url.Kind(), url.Host(), proxy, error)) {
            return false;
        }
    } else {
        proxy.proxy = engineProxy(VornProxyRecord::Read(url.Kind()));
        proxy.socksSelector = VornSettings::SocksVersion() == 4 ? 1 : 2;
    }
    if (m_proxyCredentials) {
        proxy.proxy.user = m_proxyCredentials->first;
        proxy.proxy.password = m_proxyCredentials->second;
    }
    return true;
}

// Given ones first, then the stored site credentials, then those the URL carries; an FTP server without an
// account of the user's is logged into anonymously.
void VornDownloadSession::ServerCredentials(const VornDownloadRecord& record, std::string& user,
                                            std::string& password) {
    user = m_serverUser;
    password = m_serverPassword;
    if (user.empty() && (!m_database.FindCredentials(record, user, password) || user.empty())) {
        user = vornPercentDecodeBytes(record.url.User());
        password = vornPercentDecodeBytes(record.url.Password());
    }
    if (user.empty() && record.url.Kind() == URL_KIND_FTP) {
        user = "anonymous";
        password = "@XoUkep";
    }
}

std::unique_ptr<VornDownloadEngine> VornDownloadSession::MakeEngine(size_t stream,
                                                                    const VornSessionProxy& proxy,
                                                                    const std::shared_ptr<VornPairLink>& link,
                                                                    bool alone) {
    VornDownloadRecord record = m_record;
    std::wstring workFolder = m_workFolder;
    std::wstring destination = m_destination;
    if (IsPair()) {
        // Each stream has a work folder of its own; both merge into the download's work folder, where the
        // engine that finishes last muxes them.
        if (stream == AUDIO) {
            record.url = m_record.secondUrl;
        }
        workFolder += stream == AUDIO ? L"A/" : L"V/";
        destination = m_workFolder;
    }
    // Everything the engine needs is settled before it is made, and given at construction.
    VornEngineOptions options;
    options.proxy = proxy.proxy;
    options.socksVersionSelector = proxy.socksSelector;
    options.socksFallback = proxy.socksFallback;
    // A redirect to another kind of URL asks again, by the same rules.
    options.proxyReloader = [this, host = record.url.Host()](int32_t kind) {
        VornSessionProxy reloaded;
        std::string ignored;
        if (m_environment.proxyFor) {
            m_environment.proxyFor(kind, host, reloaded, ignored);
        } else {
            reloaded.proxy = engineProxy(VornProxyRecord::Read(kind));
        }
        return reloaded.proxy;
    };
    ServerCredentials(record, options.user, options.password);
    // A redirect to another host takes that host's stored credentials, never these; read on the engine's
    // thread through a connection of its own.
    options.credentialsReader = [folder = m_database.Path().parent_path()](
                                    const VornUrl& url, std::string& user, std::string& password) {
        return VornDatabase::FindStoredCredentials(folder, url, user, password);
    };
    options.connectionsAtOnce =
        m_options.connectionsAtOnce ? *m_options.connectionsAtOnce : VornSettings::ConnectionsAtOnce();
    if (m_options.protocolRetries) {
        options.protocolRetries = *m_options.protocolRetries;
    }
    if (m_options.categoryFolders) {
        options.categoryFoldersReader = [categories = *m_options.categoryFolders] {
            return categories ? 1 : 2;
        };
    } else {
        options.categoryFoldersReader = [] { return VornSettings::CategoryFolders() ? 1 : 2; };
    }
    options.insecure = m_options.insecure;
    if (m_options.idleTimeoutMillis) {
        options.idleTimeout = *m_options.idleTimeoutMillis;
    }
    if (IsPair()) {
        options.pairLink = link;
        options.fixedFileName = m_record.fileName;
        options.pairTargetFolder = m_options.pairTargetFolder;
        if (options.pairTargetFolder.empty() && !m_destination.empty()) {
            // The Matroska file goes where the download's other files go (the folder the user chose), into
            // its video folder when files are sorted by category.
            const bool categories =
                m_options.categoryFolders ? *m_options.categoryFolders : VornSettings::CategoryFolders();
            std::wstring folder = m_destination;
            if (folder.back() != L'/' && folder.back() != L'\\') {
                folder += L'/';
            }
            options.pairTargetFolder = categories ? folder + vornUtf8ToWide(CATEGORY_VIDEO) + L"/" : folder;
        }
    } else if (!m_options.fixedName.empty()) {
        options.fixedFileName = m_options.fixedName;
    } else if (m_resume && !m_record.fileName.empty()) {
        // A resumed download keeps the name it was shown under (which the reply may suggest otherwise).
        options.fixedFileName = m_record.fileName;
    }
    if (m_environment.configure) {
        m_environment.configure(options);
    }
    auto engine = m_environment.makeEngine
                      ? m_environment.makeEngine(m_environment.target, record, workFolder, destination,
                                                 m_resume, std::move(options))
                      : std::make_unique<VornDownloadEngine>(m_environment.target, record, workFolder,
                                                             destination, m_resume, std::move(options));
    if (IsPair() && alone) {
        // The other stream is complete: this one has the whole speed limit and muxes when it is done.
        engine->LeavePairMode();
    }
    return engine;
}

bool VornDownloadSession::Start() {
    if (IsRunning()) {
        return true;
    }
    m_handOvers.RunStarted();
    m_startFailure = VornStartFailure::NONE;
    std::array<VornSessionProxy, 2> proxies;
    std::string error;
    if (!ProxyFor(m_record.url, proxies[MAIN], error) ||
        (IsPair() && !ProxyFor(m_record.secondUrl, proxies[AUDIO], error))) {
        return FailStart(VornStartFailure::PROXY, vornUtf8ToWide(error));
    }
    if (!m_startStored) {
        m_store.MarkStarted();
        m_store.Write();
    }
    m_startStored = false;
    m_lastEnd.reset();
    const bool both = IsPair() && !m_streams[MAIN].done && !m_streams[AUDIO].done;
    const std::shared_ptr<VornPairLink> link = both ? std::make_shared<VornPairLink>() : nullptr;
    try {
        for (size_t stream : {MAIN, AUDIO}) {
            if ((stream == MAIN || IsPair()) && !m_streams[stream].done) {
                m_streams[stream].engine = MakeEngine(stream, proxies[stream], link, IsPair() && !both);
            }
        }
    } catch (const std::exception& failure) {
        for (size_t stream : {MAIN, AUDIO}) {
            m_streams[stream].engine.reset();
        }
        return FailStart(
            VornStartFailure::ENGINE,
            vornUtf8ToWide(std::string("Creating the download engine failed: ") + failure.what()));
    }
    m_ended = false;
    for (size_t stream : {MAIN, AUDIO}) {
        if (m_streams[stream].engine && !m_streams[stream].engine->Start()) {
            for (size_t started : {MAIN, AUDIO}) {
                QuitEngine(started);
            }
            m_ended = true;
            return FailStart(VornStartFailure::THREAD, L"The download engine failed to start.");
        }
    }
    return true;
}

bool VornDownloadSession::FailStart(VornStartFailure failure, const std::wstring& text) {
    m_startFailure = failure;
    VornUpdate::Ended ended;
    ended.kind = VornUpdate::EndKind::FAILED;
    ended.text = text;
    ended.failure = failure == VornStartFailure::ENGINE ? FAILURE_KIND_FILE : FAILURE_KIND_GENERIC;
    End(ended);
    return false;
}

bool VornDownloadSession::Stop() {
    if (m_muxing) {
        // The mux runs to its end; its result ends the run.
        return true;
    }
    bool stopped = false;
    for (Stream& stream : m_streams) {
        if (stream.engine) {
            stream.engine->Stop();
            stopped = true;
        }
    }
    return stopped;
}

void VornDownloadSession::Retire(size_t stream, bool sweep) {
    std::unique_ptr<VornDownloadEngine> engine = std::move(m_streams[stream].engine);
    if (!engine) {
        return;
    }
    if (m_environment.retire) {
        m_environment.retire(std::move(engine));
        return;
    }
    // Destroyed once its thread has returned, never waited for here: an engine that reported its stream
    // complete may still be muxing the pair.
    m_retired.push_back(std::move(engine));
    if (sweep) {
        SweepRetired();
    } else {
        m_holdRetired = true;
    }
}

bool VornDownloadSession::Settled() {
    SweepRetired();
    return !IsRunning() && m_retired.empty();
}

void VornDownloadSession::SweepRetired() {
    if (m_holdRetired) {
        // A write a rolled-back batch took back is written again.
        m_store.Retry();
        if (m_store.Pending()) {
            return;
        }
        m_holdRetired = false;
    }
    std::erase_if(m_retired,
                  [](const std::unique_ptr<VornDownloadEngine>& engine) { return engine->WaitFinished(0); });
}

// Ends an engine without another post from it; a thread that never started has nothing to end.
void VornDownloadSession::QuitEngine(size_t stream) {
    if (m_streams[stream].engine) {
        m_streams[stream].engine->SetQuit();
        m_streams[stream].engine->Stop();
        Retire(stream);
    }
}

void VornDownloadSession::Handle(const VornMessage& message) {
    // Late messages of engines that were let go (a pair's other stream after a failure) change nothing.
    if (m_ended && !m_muxing) {
        return;
    }
    std::optional<VornEngineMessages::Decoded> decoded = VornEngineMessages::Decode(message);
    if (!decoded) {
        return;
    }
    Apply(static_cast<size_t>(decoded->stream), std::move(decoded->update));
    m_store.WriteIfDue();
    SweepRetired();
}
