#pragma once

#include "app/brellin-get/VornGetMailbox.h"
#include "app/brellin-get/VornGetSession.h"
#include "base/VornIdleThreads.h"
#include "session/VornDownloadQueue.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

class VornGetOutput;
class VornGetProxy;
struct VornGetOptions;

// One run of brellin-get over its URLs (or one stored download): the URLs wait in a download queue of
// which up to -j run at once, each with its own engine, all drawing from one shared speed limit when
// there is one; a summary naming the failures, and the run's exit status.
class VornGetBatch {
public:
    explicit VornGetBatch(const VornGetOptions& options);
    ~VornGetBatch();
    VornGetBatch(const VornGetBatch&) = delete;
    VornGetBatch& operator=(const VornGetBatch&) = delete;

    int Run();

    // Set from a signal handler: running downloads stop (their tables stay), waiting ones never start.
    static volatile std::sig_atomic_t s_stopRequested;

private:
    // The URLs, the password, the post body and the database; false with the exit status set.
    bool Prepare(int& status);
    // How many downloads run at once: -j, or fewer when the descriptor limit holds no more (with a note).
    int JobsThatFit() const;
    // The queue's start of the download of the URL at index: its claim; false when it could not be claimed
    // (reported).
    bool StartDownload(int index);
    // Starts the downloads claimed in the batch that ended now; committed false fails them unstarted.
    void LaunchClaimed(bool committed);
    void Dispatch(const std::vector<VornGetMailbox::Letter>& letters);
    void Reap();
    void Report(VornGetSession& session);
    void Summarise() const;
    std::vector<const VornGetView*> RunningViews() const;

    const VornGetOptions& m_options;
    std::unique_ptr<VornGetOutput> m_output;
    std::unique_ptr<VornGetProxy> m_proxy;
    std::unique_ptr<VornDatabase> m_database;
    VornGetMailbox m_mailbox;
    // The engines' threads wait here for the next download; they go after every session below.
    VornIdleThreads m_threads{VornIdleThreads::MOST_IDLE, VornIdleThreads::IDLE_TIME};
    VornGetContext m_context;
    std::vector<std::string> m_urls;
    std::unique_ptr<VornDownloadQueue> m_queue;
    // Claimed in the open batch, to start once it has committed.
    std::vector<std::unique_ptr<VornGetSession>> m_claimed;
    std::vector<std::unique_ptr<VornGetSession>> m_running;
    // Ended downloads whose engines' threads are still on their way out: let go once they have ended,
    // so that the loop never waits for a thread (and its work folder's lock goes with it).
    std::vector<std::unique_ptr<VornGetSession>> m_ending;
    // Every ended download's view and outcome, in the order they ended.
    std::vector<std::pair<VornGetView, VornGetOutcome>> m_ended;
    bool m_stopping = false;
};
