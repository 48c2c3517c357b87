#pragma once

#include "app/brellin-get/VornGetLogTail.h"
#include "app/brellin-get/VornGetMailbox.h"
#include "app/brellin-get/VornGetView.h"
#include "base/VornFolderLock.h"
#include "storage/VornDownloadRecord.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VornDatabase;
class VornDownloadEngine;
struct VornEngineOptions;
class VornGetOutput;
class VornGetProxy;
struct VornGetOptions;
struct VornGetProxyChoice;

// What every download of a run shares: the options, the database, the proxy rules, the output, the
// mailbox the engines post to, and what was settled once for the whole run.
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
};

// One download of a run (or the two streams of an audio and video pair): finds it in the database or
// stores it, as the desktop program would list it, drives its engines as a download window would, stores
// what they report, and ends with an outcome and an exit status.
class VornGetSession {
public:
    // url (and audioUrl for a pair) for a new or stored download of that URL; storedId for --resume.
    VornGetSession(VornGetContext& context, int tag, std::string url, std::string audioUrl, int32_t storedId);
    ~VornGetSession();
    VornGetSession(const VornGetSession&) = delete;
    VornGetSession& operator=(const VornGetSession&) = delete;

    // Finds or stores the download, takes its work folder and starts its engines. False when it could not
    // start; Outcome() then says why (status 0 for a stored download that is complete already).
    bool Start();
    void Handle(const VornMessage& message);
    // Between messages: the log lines of -v.
    void Poll();
    // Stops the engines; their tables stay for a later resume.
    void Stop();
    // The engines reported their end (completed, failed or stopped).
    bool Ended() const;
    // Waits for the engine threads, checks the checksum and stores the status; the outcome.
    const VornGetOutcome& Finish();

    const VornGetView& View() const { return m_view; }
    const VornGetOutcome& Outcome() const { return m_outcome; }
    int Tag() const { return m_tag; }

private:
    enum class End { None, Completed, Failed, Canceled };
    enum class Mux { None, Done, Failed };
    static constexpr size_t kVideo = 0;
    static constexpr size_t kAudio = 1;

    // --- preparing (VornGetSessionPrepare.cpp) ---
    bool Prepare();
    bool ChooseDestination();
    bool UseStoredDestination(const std::wstring& stored);
    bool FindStored();
    bool CreateStored();
    bool SameDestination(const std::wstring& stored) const;
    // "media" for a pair, "hls" for a playlist, else "normal": as the record stores it.
    std::string LinkType() const;
    bool LockWorkFolder();
    void ApplyRequestOptions(bool stored);
    void StoreCredentials();
    bool Refuse(int status, const std::string& message);

    // --- engines (VornGetSessionEngine.cpp) ---
    bool StartEngines();
    // options: what the caller settled (a fixed name, a pair's link); the rest is filled in here.
    std::unique_ptr<VornDownloadEngine> MakeEngine(const VornDownloadRecord& record,
                                                   const std::wstring& workFolder,
                                                   const std::wstring& destination, bool resume,
                                                   const VornGetProxyChoice& proxy,
                                                   VornEngineOptions options);
    void ServerCredentials(const VornDownloadRecord& record, std::string& user, std::string& password);
    void EndPair(size_t stream);
    void DecideOutcome();
    void VerifyChecksum();
    void DropPairStreams();
    void StoreOutcome();

    // --- messages (VornGetSessionEvents.cpp) ---
    void HandleEvent(size_t stream, int code, const std::string& payload);
    void OnError(size_t stream, const std::string& payload);
    void OnRetry(const std::string& payload);
    void UpdateView();
    void StoreStatus(const std::string& word);
    bool IsPair() const { return m_record.HasSecondUrl(); }

    VornGetContext& m_context;
    const VornGetOptions& m_options;
    VornDatabase& m_database;
    int m_tag;
    std::string m_url;
    std::string m_audioUrl;
    int32_t m_storedId;

    VornDownloadRecord m_record;
    // Where the user wants the file (the Downloads folder, -o DIR, the current folder for -O).
    std::wstring m_destination;
    std::wstring m_workFolder;
    bool m_customFolder = false;
    bool m_categories = true;
    bool m_resume = false;
    bool m_restart = false;
    // Credentials given in the URL, for this run (they are stored scrambled, the URL without them).
    std::string m_urlUser;
    std::string m_urlPassword;
    VornFolderLock m_workLock;

    // The slot outlives the engines that post to it.
    std::unique_ptr<VornGetMailbox::Slot> m_slot;
    std::array<std::unique_ptr<VornDownloadEngine>, 2> m_engines;
    std::array<End, 2> m_ends = {End::None, End::None};
    std::array<VornGetProgress, 2> m_streams;
    Mux m_mux = Mux::None;
    std::vector<VornGetLogTail> m_logs;

    VornGetView m_view;
    VornGetOutcome m_outcome;
    bool m_started = false;
    bool m_finished = false;
    std::wstring m_targetFolder;
    int32_t m_errorCode = 0;
    std::wstring m_errorText;
    std::optional<size_t> m_failedStream;
};
