#pragma once

#include "app/brellin-get/VornGetLogTail.h"
#include "app/brellin-get/VornGetMailbox.h"
#include "app/brellin-get/VornGetView.h"
#include "session/VornSessionObserver.h"
#include "storage/VornDownloadRecord.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class VornDatabase;
class VornDownloadSession;
class VornGetOutput;
class VornGetProxy;
struct VornGetOptions;

// What every download of a run shares: the options, the database, the proxy rules, the output, the
// mailbox the engines post to, and what was settled once for the whole run.
class VornSharedLimit;
class VornIdleThreads;

struct VornGetContext {
    const VornGetOptions* options = nullptr;
    VornDatabase* database = nullptr;
    const VornGetProxy* proxy = nullptr;
    VornGetOutput* output = nullptr;
    VornGetMailbox* mailbox = nullptr;
    // --user with its password (asked for once).
    std::optional<std::pair<std::string, std::string>> user;
    // The body of --post-data or --post-file.
    std::optional<std::string> postBody;
    // The settings a run reads once: the connection count and limit of a new download, whether connections
    // start together, and the category folders below the Downloads folder.
    int32_t maxConnections = 8;
    int64_t bandwidthLimit = 0;
    bool connectionsAtOnce = true;
    bool categoryFolders = true;
    // The limit all downloads of the run share (--global-limit, else the GlobalSpeedLimit setting); null
    // for none.
    std::shared_ptr<VornSharedLimit> sharedLimit;
    // The threads the run's engines wait in for their next download.
    VornIdleThreads* threads = nullptr;
    // Folders found writable already (a run of many downloads into one folder tries it once), and the
    // folder -o names, as found once.
    std::set<std::wstring> writableFolders;
    std::wstring outputFolder;
};

// One download of a run (or the two streams of an audio and video pair) as brellin-get shows it: it
// picks the folder and the request from the options, has a download session find or store the download
// and drive its engines, and turns what the session tells into the outputs and, at the end, an outcome
// with an exit status.
class VornGetSession : public VornSessionObserver {
public:
    // url (and audioUrl for a pair) for a new or stored download of that URL; storedId for --resume.
    VornGetSession(VornGetContext& context, int tag, std::string url, std::string audioUrl, int32_t storedId);
    ~VornGetSession() override;
    VornGetSession(const VornGetSession&) = delete;
    VornGetSession& operator=(const VornGetSession&) = delete;

    // Finds or stores the download and takes its work folder (inside the run's batch, when one is open).
    // False when it could not; Outcome() then says why (status 0 for a stored download that is complete
    // already).
    bool Claim();
    // Starts the claimed download's engines, once its claim is committed. False when they could not start
    // (Outcome() says why).
    bool Launch();
    // The claim was not committed (its batch was rolled back): the download fails without starting, and
    // its work folder is let go at once.
    void Abandon();
    void Handle(const VornMessage& message);
    // Between messages: the log lines of -v.
    void Poll();
    // Stops the engines; their tables stay for a later resume.
    void Stop();
    // The download's run has ended (completed, failed or stopped).
    bool Ended() const;
    // Checks the checksum; the outcome.
    const VornGetOutcome& Finish();
    // The download's engines have ended their threads: letting it go waits for nothing.
    bool Settled();
    // Lets the download go (its engines, its work folder's lock) and shows the last log lines of -v.
    void Release();

    const VornGetView& View() const { return m_view; }
    const VornGetOutcome& Outcome() const { return m_outcome; }
    int Tag() const { return m_tag; }

    void OnSessionUpdate(VornDownloadSession& session, const VornDownloadUpdate& update) override;

private:
    // --- preparing (VornGetSessionPrepare.cpp) ---
    bool Prepare();
    bool PrepareStored();
    bool ChooseDestination();
    bool UseStoredDestination(const std::wstring& stored);
    bool CanWriteInto(const std::wstring& folder, std::string& reason);
    bool SameDestination(const std::wstring& stored) const;
    // "media" for a pair, "hls" for a playlist, else "normal": as the record stores it.
    std::string LinkType() const;
    void ApplyRequestOptions(VornDownloadRecord& record) const;
    void ApplyLimits(VornDownloadRecord& record, bool stored) const;
    void StoreCredentials();
    bool Refuse(int status, const std::string& message);

    // --- the run (VornGetSession.cpp) ---
    bool StartSession();
    void DecideOutcome();
    void VerifyChecksum();
    bool IsPair() const { return !m_audioUrl.empty(); }

    VornGetContext& m_context;
    const VornGetOptions& m_options;
    VornDatabase& m_database;
    int m_tag;
    std::string m_url;
    std::string m_audioUrl;
    int32_t m_storedId;

    // Where the user wants the file (the Downloads folder, -o DIR, the current folder for -O).
    std::wstring m_destination;
    bool m_customFolder = false;
    bool m_categories = true;
    // Credentials given in the URL, for this run (they are stored scrambled, the URL without them).
    std::string m_urlUser;
    std::string m_urlPassword;

    // The slot outlives the engines that post to it: declared before the session that owns them.
    std::unique_ptr<VornGetMailbox::Slot> m_slot;
    std::unique_ptr<VornDownloadSession> m_session;
    std::vector<VornGetLogTail> m_logs;

    VornGetView m_view;
    VornGetOutcome m_outcome;
    bool m_started = false;
    bool m_finished = false;
};
