#pragma once

#include "base/VornFolderLock.h"
#include "browserlink/VornHandOver.h"
#include "session/VornDownloadUpdate.h"
#include "session/VornSessionEnvironment.h"
#include "session/VornSessionStore.h"
#include "storage/VornDownloadRecord.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VornSessionObserver;

// Which download a session drives: a new one, a stored one by id, or (brellin-get) the stored unfinished
// download of the same URLs into the same folder when there is one, else a new one.
struct VornSessionClaim {
    // The new download's record; an id that is unset (-1) or taken is replaced by a fresh one.
    VornDownloadRecord record;
    // Where the file goes (ends with a separator): the engines' destination, category folders below it.
    std::wstring destination;
    // Stored as the new download's folder at once (brellin-get finds it again by it); empty leaves the
    // folder to be stored when the engine names it.
    std::wstring storedFolder;
    // A stored download by id instead of a new one.
    int32_t storedId = 0;
    // Look for an unfinished stored download of the record's URLs and link type first; sameFolder tells
    // whether its stored folder is where this one goes.
    bool findStored = false;
    std::function<bool(const std::wstring& storedFolder)> sameFolder;
    // Applied to the record, found or new, before it is stored (the front end's options: request lines,
    // connections, limit). stored is true for a download that was stored before.
    std::function<void(VornDownloadRecord& record, bool stored)> prepare;
    // A stored download starts again from zero: its work files go.
    bool restart = false;
    // A stored download that is complete is downloaded again from the start instead of refused.
    bool restartComplete = false;
    // The record's connection count and speed limit are stored with the claim (brellin-get's -c and
    // --limit); otherwise only the user's "remember" stores them.
    bool storeLimits = false;
};

enum class VornClaimResult {
    CREATED,
    FOUND,
    // Another process drives the download (its work folder is locked).
    BUSY,
    // No stored download has the id.
    MISSING,
    // The stored download is complete (and restartComplete was not set).
    COMPLETE,
    // The download could not be stored.
    REFUSED,
};

// Why Start did not start.
enum class VornStartFailure { NONE, PROXY, ENGINE, THREAD };

// One download below the front ends: it finds or stores the download and takes its work folder's lock in
// one step, owns its engine (or a pair's two), reads what they post once into typed updates, stores in the
// database what a download's events change (its status words, name, size, type, resumability,
// connections, limit and folder; a run's start, its end), batched so that a download costs one
// transaction to create and one to end, and tells its observer. A pair's link, its mux and "Muxing MKV..."
// live here. Used on one thread, the one that hands it its engines' messages; a front end drives any
// number of them (brellin-get up to -j at once, the desktop program one per download window).
class VornDownloadSession {
public:
    static constexpr const char* MUXING_LABEL = "Muxing MKV...";
    static constexpr const char* MATROSKA_TYPE = "video/matroska";

    VornDownloadSession(const VornSessionEnvironment& environment, VornSessionObserver* observer = nullptr);
    // Engines still running end without another post (the front end goes away).
    ~VornDownloadSession();
    VornDownloadSession(const VornDownloadSession&) = delete;
    VornDownloadSession& operator=(const VornDownloadSession&) = delete;

    void SetObserver(VornSessionObserver* observer) { m_observer = observer; }
    // Where its engines post and who takes them once they ended, when the front end's view is made after
    // the session (a window that is the target its engines post to); before Start.
    void SetDelivery(VornMessageTarget* target,
                     std::function<void(std::unique_ptr<VornDownloadEngine>)> retire);

    // --- the stored download (VornDownloadSessionClaim.cpp) ---
    // Finds or stores the download and locks its work folder in one immediate transaction: a second
    // process started at the same moment on the same download waits for this one's commit, then finds
    // it locked. A claimed download's start is stored with it (status blank, last try now).
    VornClaimResult Claim(const VornSessionClaim& claim);
    int32_t Id() const { return m_record.id; }
    const VornDownloadRecord& Record() const { return m_record; }
    // The download's work folder in the data folder, ending with a separator.
    const std::wstring& WorkFolder() const { return m_workFolder; }
    const std::wstring& Destination() const { return m_destination; }
    // The next start picks up the work folder's segment table.
    bool Resumes() const { return m_resume; }
    bool IsPair() const { return m_record.HasSecondUrl(); }

    // --- runs (VornDownloadSessionEngines.cpp) ---
    void SetOptions(const VornSessionOptions& options) { m_options = options; }
    // Used before the stored site credentials and those of the URL; with remember kept in the stored
    // site credentials as well.
    void SetServerCredentials(const std::string& user, const std::string& password, bool remember = false);
    // Put in place of the proxy record's for this download.
    void SetProxyCredentials(const std::string& user, const std::string& password);
    // Starts the engines. False when they could not start: the failure is stored and reported as an end.
    bool Start();
    VornStartFailure StartFailure() const { return m_startFailure; }
    // Stops the engines; their ends arrive as messages. False when nothing ran (a mux runs to its end).
    bool Stop();
    // One message of this session's engines.
    void Handle(const VornMessage& message);
    // Engines exist (or a pair's streams are being muxed).
    bool IsRunning() const;
    // Nothing runs and every engine it let go has ended its thread: destroying the session waits for
    // nothing.
    bool Settled();
    bool Muxing() const { return m_muxing; }
    bool StreamDone(bool audio) const { return m_streams[audio ? 1 : 0].done; }
    // 0 to 100: bytes, pieces, merged or muxed units, as the run stands.
    double Percentage() const;
    // How the last run ended; nothing while none has.
    const std::optional<VornUpdate::Ended>& LastEnd() const { return m_lastEnd; }
    // The folder the file went (or goes) to: the engine's word, else the destination.
    std::wstring TargetFolder() const;
    // An HLS download: its size is its number of pieces.
    bool HlsDownload() const { return m_hls; }

    // --- what the user changes while it runs (VornDownloadSessionUpdates.cpp) ---
    // A new connection count for the engines; stored when remember is set.
    void SetConnections(uint8_t count, bool remember);
    // Stores the count (or 0, the setting's, when forgotten).
    void RememberConnections(bool remember);
    // A new speed limit in KB/s (0: none); stored when remember is set.
    void SetSpeedLimit(int64_t limit, bool remember);
    void RememberSpeedLimit(bool remember);
    // The fresh URL of a download that waited for one (its request stored by the capture): taken over,
    // and the next start resumes.
    void Renew(const VornDownloadRecord& fresh);
    // A run that the front end ended itself: stopped (the status "Paused (n% )"), or failed with a text
    // (the status "Error (n% )" and the text).
    void StoreStopped();
    void StoreFailure(const std::wstring& text);

    // --- browser downloads handed over to this one ---
    // A browser download kept paused until this download's first good reply (reaching Downloading, or
    // completing); a run that ends without one (stopped, failed, waiting for a fresh URL) lets the
    // browser resume its own. While credentials are asked for the browser waits on: the answer starts
    // the next run.
    void WatchHandOver(VornHandOver handOver) { m_handOvers.Add(std::move(handOver)); }
    size_t HandOversWaiting() const { return m_handOvers.WaitingCount(); }

private:
    struct Stream {
        std::unique_ptr<VornDownloadEngine> engine;
        // -1 while unknown.
        int64_t size = -1;
        int64_t downloaded = 0;
        int64_t speed = 0;
        std::string timeLeft;
        std::string state;
        bool done = false;
    };

    // --- claim ---
    bool FindStored(const VornSessionClaim& claim);
    bool CreateStored(const VornSessionClaim& claim);
    bool LockWorkFolder(const std::filesystem::path& folder);
    void StoreClaimed(const VornDownloadRecord& before, bool storeLimits);

    // --- engines ---
    std::unique_ptr<VornDownloadEngine> MakeEngine(size_t stream, const VornSessionProxy& proxy,
                                                   const std::shared_ptr<VornPairLink>& link, bool alone);
    void ServerCredentials(const VornDownloadRecord& record, std::string& user, std::string& password);
    bool ProxyFor(const VornUrl& url, VornSessionProxy& proxy, std::string& error) const;
    bool FailStart(VornStartFailure failure, const std::wstring& text);
    // Lets the stream's engine go; sweep false keeps it until the next sweep (Handle's), so that a completed
    // download's "Complete" is stored before the engine's end removes what a crash would resume from.
    void Retire(size_t stream, bool sweep = true);
    void SweepRetired();
    void QuitEngine(size_t stream);

    // --- updates (VornDownloadSessionUpdates.cpp) ---
    void Apply(size_t stream, VornEngineUpdate update);
    void OnFileName(size_t stream, const std::wstring& name);
    void OnFileSize(size_t stream, int64_t size);
    void OnState(size_t stream, const std::string& label);
    void OnProgress(size_t stream, VornUpdate::Progress progress);
    void OnCompleted(size_t stream);
    void OnCanceled(size_t stream);
    void OnError(size_t stream, const VornUpdate::Error& error);
    void OnMuxDone();
    void End(VornUpdate::Ended ended);
    void Tell(const VornDownloadUpdate& update);
    // Where the progress stands against its total.
    void SetPosition(int64_t position);

    // --- storing ---
    void StoreStatus(const char* word);

    VornSessionEnvironment m_environment;
    VornDatabase& m_database;
    VornSessionObserver* m_observer;
    VornSessionOptions m_options;
    VornSessionStore m_store;
    VornDownloadRecord m_record;
    std::wstring m_destination;
    std::wstring m_workFolder;
    VornFolderLock m_lock;
    bool m_resume = false;
    // The claim stored the first run's start already.
    bool m_startStored = false;
    std::string m_serverUser;
    std::string m_serverPassword;
    std::optional<std::pair<std::string, std::string>> m_proxyCredentials;
    std::array<Stream, 2> m_streams;
    // Engines that posted their last message, until their threads have returned.
    std::vector<std::unique_ptr<VornDownloadEngine>> m_retired;
    // A completed run's engines stay until its "Complete" is committed (inside a front end's batch, once
    // the batch has).
    bool m_holdRetired = false;
    bool m_muxing = false;
    bool m_hls = false;
    // The engines ended (or quit) and have not been replaced: their ends are late.
    bool m_ended = true;
    VornStartFailure m_startFailure = VornStartFailure::NONE;
    std::optional<VornUpdate::Ended> m_lastEnd;
    std::wstring m_targetFolder;
    // What the progress is measured against: bytes, pieces or muxed units; 0 while unknown.
    int64_t m_total = 0;
    double m_percentage = 0;
    VornHandOverWatch m_handOvers;
};
