/*
 * Runs one brellin-get command over its URLs or one stored download. Prepare checks the URLs and
 * options, reads the post body and password, opens the database and fills the context every
 * session reads through raw pointers to objects this batch owns. Run puts one queue ticket per URL
 * index and loops: each pass stops the sessions once a stop is requested, hands the mailbox's
 * letters to the session of the same tag, polls the sessions and reaps the ended ones. Starting
 * has two steps: StartDownload claims a session inside a database batch and parks it in m_claimed,
 * and LaunchClaimed starts or abandons those only once the batch's commit result is known. Ended
 * sessions go from m_running to m_ending until settled, and their outcomes gather in m_ended for
 * the summary and the combined exit status.
 */
#include "app/brellin-get/VornGetBatch.h"

#include "app/brellin-get/VornGetDescriptors.h"
#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetOutput.h"
#include "app/brellin-get/VornGetPassword.h"
#include "app/brellin-get/VornGetProxy.h"
#include "app/brellin-get/VornGetUrlList.h"
#include "base/VornKnownFolders.h"
#include "engine/VornSharedLimit.h"
#include "session/VornQueueSettings.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

// Only the signal or console handler writes it and the loop reads it; sig_atomic_t keeps each
// store one indivisible write.
volatile std::sig_atomic_t VornGetBatch::s_stopRequested = 0;

namespace {

constexpr size_t LARGEST_POST_BODY = 16 * 1024 * 1024;
// How long one pass waits for letters when no session has ended yet, which bounds how late a stop
// request or a progress refresh is seen.
constexpr std::chrono::milliseconds LOOP_WAIT{100};

// Reads the whole file in binary mode and refuses it if it cannot be opened, on a stream error,
// above LARGEST_POST_BODY or when it holds any NUL byte; the size is checked only after the file
// has been read.
bool readPostFile(const std::string& path, std::string& body, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // errno still holds the failed open's cause here, so the message gives the system's
        // reason.
        error = "cannot read " + path + ": " + std::system_category().message(errno);
        return false;
    }
    body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) {
        error = "cannot read " + path;
        return false;
    }
    if (body.size() > LARGEST_POST_BODY) {
        // The limit is shown in MiB: 16 * 1024 * 1024 / (1024 * 1024) gives 16.
        error = "--post-file takes at most " + std::to_string(LARGEST_POST_BODY / (1024 * 1024)) + " MiB";
        return false;
    }
    // The body is stored with the download as text.
    if (body.find('\0') != std::string::npos) {
        error = "--post-file sends text: " + path + " holds a NUL byte";
        return false;
    }
    return true;
}

} // namespace

// Only a reference is kept, so the options must outlive the batch.
VornGetBatch::VornGetBatch(const VornGetOptions& options) : m_options(options) {}

VornGetBatch::~VornGetBatch() = default;

bool VornGetBatch::Prepare(int& status) {
    std::string error;
    // Every refusal below reports a usage error unless a step sets another status first, as the
    // database step sets EXIT_FILE.
    status = VornGetExitStatus::EXIT_USAGE;
    // Prints the error held at that moment to standard error through Printable and returns false,
    // so each check can end in one return.
    auto refuse = [&error]() {
        std::cerr << "brellin-get: " << VornGetOutput::Printable(error) << std::endl;
        return false;
    };
    if (m_options.command == VornGetOptions::Command::RESUME) {
        // A resume works on one stored download, so one empty URL gives the queue exactly one
        // ticket, index 0, and skips every URL check.
        m_urls = {std::string()};
    } else {
        m_urls = m_options.urls;
        if (!m_options.inputFile.empty() && !VornGetUrlList::ReadFile(m_options.inputFile, m_urls, error)) {
            return refuse();
        }
        if (m_urls.empty()) {
            error = "no URL given";
            return refuse();
        }
        for (const std::string& url : m_urls) {
            if (!VornGetUrlList::Check(url, error)) {
                return refuse();
            }
            // Playlists are fetched over HTTP(S) only.
            if (m_options.hls && !VornGetUrlList::IsPlaylist(url, true)) {
                error = "--hls needs http:// or https:// URLs (got \"" + url + "\")";
                return refuse();
            }
        }
        if (!m_options.audioUrl.empty() && !VornGetUrlList::Check(m_options.audioUrl, error)) {
            return refuse();
        }
        // A single -O name cannot serve two files, so it is refused as soon as the list holds more
        // than one URL.
        if (!m_options.outputName.empty() && m_urls.size() > 1) {
            error = "-O names one file; it cannot be used with several URLs";
            return refuse();
        }
    }
    // Checked before the post file, the password prompt and the database, so a missing home folder
    // is reported before any of them is touched.
    if (VornKnownFolders::DataHome().empty() || VornKnownFolders::ConfigHome().empty()) {
        error = "no home folder is known (HOME is unset and the user has no entry in the password "
                "database): set HOME, or XDG_DATA_HOME and XDG_CONFIG_HOME, to where downloads and "
                "settings are kept";
        return refuse();
    }
    // --post-data wins when both it and --post-file are given.
    if (m_options.postData) {
        m_context.postBody = *m_options.postData;
    } else if (m_options.postFile) {
        std::string body;
        if (!readPostFile(*m_options.postFile, body, error)) {
            return refuse();
        }
        m_context.postBody = body;
    }
    // The text splits at the first colon, so the password may hold colons: "u:p:q" gives the name
    // "u" and the password "p:q". Without any colon the password is asked for.
    if (m_options.user) {
        const size_t colon = m_options.user->find(':');
        const std::string name = m_options.user->substr(0, colon);
        std::string password;
        if (colon != std::string::npos) {
            password = m_options.user->substr(colon + 1);
        } else if (!VornGetPassword::Ask("Password for " + name + ": ", password, error)) {
            // A stop request during the prompt turns the failed ask into an interruption (130)
            // rather than a usage error, and nothing is printed.
            if (s_stopRequested) {
                status = VornGetExitStatus::EXIT_INTERRUPTED;
                return false;
            }
            return refuse();
        }
        m_context.user = std::make_pair(name, password);
    }
    m_database = std::make_unique<VornDatabase>();
    if (!m_database->Open(VornKnownFolders::DataFolder())) {
        error = "cannot open the download database in " + VornKnownFolders::DataFolder().string();
        status = VornGetExitStatus::EXIT_FILE;
        return refuse();
    }
    // The output, proxy and database are owned here while the context holds bare pointers to them,
    // so no session may outlive this batch.
    m_output = VornGetOutput::Make(m_options);
    m_proxy = std::make_unique<VornGetProxy>(m_options.proxy, m_options.noProxy);
    m_context.options = &m_options;
    m_context.database = m_database.get();
    m_context.proxy = m_proxy.get();
    m_context.output = m_output.get();
    m_context.mailbox = &m_mailbox;
    m_context.threads = &m_threads;
    // Read once for the run: a run of many downloads does not read the settings store for each.
    m_context.maxConnections = VornSettings::MaxConnections();
    m_context.bandwidthLimit = VornSettings::BandWidthLimit();
    m_context.connectionsAtOnce = VornSettings::ConnectionsAtOnce();
    m_context.categoryFolders = VornSettings::CategoryFolders();
    // A stored value that is refused is told as a note, and the run goes on without it.
    const auto note = [this](const std::string& line) { m_output->Note(line); };
    // A --limit given on the command line wins over the stored queue setting; a value of zero or
    // less leaves sharedLimit empty, so no shared limit applies.
    const int64_t globalLimit = m_options.globalLimitKbps ? *m_options.globalLimitKbps
                                                          : VornQueueSettings::Read(note).globalSpeedLimit;
    if (globalLimit > 0) {
        m_context.sharedLimit = std::make_shared<VornSharedLimit>(globalLimit);
    }
    return true;
}

int VornGetBatch::Run() {
    int status = VornGetExitStatus::EXIT_USAGE;
    // Prepare's failure ends the run with the status it set; the loop never starts.
    if (!Prepare(status)) {
        return status;
    }
    if (m_options.insecure) {
        m_output->Note("warning: certificate checks are off for this run (--insecure); the servers' identity "
                       "is not verified");
    }
    // The queue starts a ticket through StartDownload; the second action is left empty.
    m_queue = std::make_unique<VornDownloadQueue>(VornDownloadQueue::Actions{
        [this](VornDownloadQueue::Ticket index) { return StartDownload(index); }, {}});
    // Computed once, before the tickets go in, from the raised descriptor limit.
    m_queue->SetMaxRunning(JobsThatFit());
    for (size_t index = 0; index < m_urls.size(); ++index) {
        // Each ticket is the URL's index, which StartDownload uses to pick its URL from m_urls.
        m_queue->Add(static_cast<VornDownloadQueue::Ticket>(index));
    }
    // Claims made while the queue ticks are written in this one batch, and LaunchClaimed starts
    // them only with the commit's result; a stop requested already starts nothing.
    if (!s_stopRequested) {
        VornDatabase::Batch batch(*m_database);
        m_queue->Tick();
        LaunchClaimed(batch.Commit());
    }
    for (;;) {
        // The stop is sent once: m_stopping keeps later passes from stopping again and keeps Reap
        // from starting waiting downloads.
        if (s_stopRequested && !m_stopping) {
            m_stopping = true;
            for (auto& session : m_running) {
                session->Stop();
            }
        }
        // The only way out of the loop: when no claim succeeded at all (each failure already
        // reported), it ends on the first pass.
        if (m_running.empty()) {
            break;
        }
        // A download that could not start has ended already: its room in the queue is not kept waiting.
        const bool endedAlready = std::any_of(m_running.begin(), m_running.end(),
                                              [](const auto& session) { return session->Ended(); });
        const std::vector<VornGetMailbox::Letter> letters =
            m_mailbox.Take(endedAlready ? std::chrono::milliseconds(0) : LOOP_WAIT);
        {
            // The ends a pass stores are one commit.
            VornDatabase::Batch batch(*m_database);
            Dispatch(letters);
            batch.Commit();
        }
        // Polled after the letters are handled, so each session sees this pass's messages first.
        for (auto& session : m_running) {
            session->Poll();
        }
        Reap();
        m_output->Progress(RunningViews());
    }
    // Sessions still unsettled when the loop ends are released here all the same, before the final
    // output.
    for (auto& session : m_ending) {
        session->Release();
    }
    m_output->Finish();
    Summarise();
    std::vector<int> statuses;
    // The statuses keep the order the downloads ended in; a stopped run adds 130, which Combined
    // puts above every other status.
    for (const auto& [view, outcome] : m_ended) {
        statuses.push_back(outcome.status);
    }
    if (m_stopping) {
        statuses.push_back(VornGetExitStatus::EXIT_INTERRUPTED);
    }
    return VornGetExitStatus::Combined(statuses);
}

// Example: a limit of 1024 with 8 connections and no --audio gives 6 + 4 * 8 = 38 descriptors
// each, room 1000, 26 that fit, so -j 4 stays 4; with --audio the 16 connections cost 70 each and
// 14 fit.
int VornGetBatch::JobsThatFit() const {
    const uint64_t limit = VornGetDescriptors::RaiseLimit();
    const int connections =
        m_options.connections > 0 ? m_options.connections : VornSettings::MaxConnections();
    // A pair runs two engines.
    const int engines = m_options.audioUrl.empty() ? 1 : 2;
    const int jobs = VornGetDescriptors::DownloadsThatFit(m_options.jobs, connections * engines, limit);
    // The note is shown only when the cut keeps some URL waiting; a cut below -j with fewer URLs
    // than the jobs left changes nothing visible.
    if (jobs < m_options.jobs && m_urls.size() > static_cast<size_t>(jobs)) {
        m_output->Note("the descriptor limit (" + std::to_string(limit) + ") lets " + std::to_string(jobs) +
                       (jobs == 1 ? " download" : " downloads") + " run at once with " +
                       std::to_string(connections) +
                       " connections each; the others wait for their turn "
                       "(ulimit -n raises the limit)");
    }
    return jobs;
}

// A session whose claim fails is reported at once and dropped here, and false tells the queue it
// did not start.
bool VornGetBatch::StartDownload(int index) {
    auto session = std::make_unique<VornGetSession>(m_context, index, m_urls[static_cast<size_t>(index)],
                                                    m_options.audioUrl, m_options.storedId);
    if (!session->Claim()) {
        Report(*session);
        return false;
    }
    // Kept until the open batch commits; LaunchClaimed empties the list each time.
    m_claimed.push_back(std::move(session));
    return true;
}

void VornGetBatch::LaunchClaimed(bool committed) {
    for (auto& session : m_claimed) {
        // One that does not start (or whose claim was taken back) has ended: the next pass reports it and
        // makes its room in the queue.
        if (!committed) {
            session->Abandon();
        } else {
            session->Launch();
        }
        // Started or abandoned, every session joins m_running, so Reap finds an abandoned one
        // Ended and reports it.
        m_running.push_back(std::move(session));
    }
    m_claimed.clear();
}

// Finds the receiving session by a linear search on the tag; the loop stops at the first match.
void VornGetBatch::Dispatch(const std::vector<VornGetMailbox::Letter>& letters) {
    for (const VornGetMailbox::Letter& letter : letters) {
        // Letters of a download that has ended are late reports of its engines: nothing to do with them.
        for (auto& session : m_running) {
            if (session->Tag() == letter.tag) {
                session->Handle(letter.message);
                break;
            }
        }
    }
}

// Ended sessions are finished, reported and moved to m_ending; the erase returns the next
// iterator, so no session is skipped.
void VornGetBatch::Reap() {
    std::vector<int> ended;
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (!(*it)->Ended()) {
            ++it;
            continue;
        }
        (*it)->Finish();
        Report(**it);
        // The tag is what is handed back to the queue below as the ended ticket.
        ended.push_back((*it)->Tag());
        m_ending.push_back(std::move(*it));
        it = m_running.erase(it);
    }
    // Each end makes room for the next waiting download; once stopping, none starts. Their claims are one
    // commit, and they start once it is made. (The ends' checks above, a checksum over a large file
    // among them, run before it: the database's write lock is never held for them.)
    if (!m_stopping && !s_stopRequested && !ended.empty()) {
        VornDatabase::Batch batch(*m_database);
        for (int tag : ended) {
            m_queue->Ended(tag, false);
        }
        LaunchClaimed(batch.Commit());
    }
    // Only settled sessions are released and dropped; the others stay for a later pass.
    std::erase_if(m_ending, [](const std::unique_ptr<VornGetSession>& session) {
        if (!session->Settled()) {
            return false;
        }
        session->Release();
        return true;
    });
}

// A nothingToDo outcome prints only its message, but it is still recorded in m_ended, so its
// status counts in the exit status.
void VornGetBatch::Report(VornGetSession& session) {
    const VornGetOutcome& outcome = session.Finish();
    const VornGetView& view = session.View();
    if (outcome.nothingToDo) {
        m_output->Note(outcome.message);
    } else if (outcome.status == VornGetExitStatus::EXIT_COMPLETE) {
        m_output->Completed(view, outcome);
    } else {
        m_output->Failed(view, outcome);
    }
    m_ended.emplace_back(view, outcome);
}

// Silent for a single URL. Example: with three URLs and one network failure it prints "1 of 3
// downloads failed: URL (network)"; complete and interrupted outcomes are not counted as failures.
void VornGetBatch::Summarise() const {
    if (m_urls.size() < 2) {
        return;
    }
    std::string failures;
    size_t failed = 0;
    for (const auto& [view, outcome] : m_ended) {
        if (outcome.status == VornGetExitStatus::EXIT_COMPLETE ||
            outcome.status == VornGetExitStatus::EXIT_INTERRUPTED) {
            continue;
        }
        ++failed;
        failures +=
            (failures.empty() ? "" : ", ") + view.url + " (" + VornGetExitStatus::Name(outcome.status) + ")";
    }
    // Tickets that never got a slot; the null check covers a queue that was never made.
    const size_t notStarted = m_queue ? m_queue->WaitingCount() : 0;
    if (failed > 0) {
        m_output->Note(std::to_string(failed) + " of " + std::to_string(m_urls.size()) +
                       " downloads failed: " + failures);
    }
    if (m_stopping && notStarted > 0) {
        m_output->Note("stopped; " + std::to_string(notStarted) + " of " + std::to_string(m_urls.size()) +
                       " downloads were not started");
    }
}

// The pointers point into sessions in m_running and hold only until Reap moves those sessions
// away.
std::vector<const VornGetView*> VornGetBatch::RunningViews() const {
    std::vector<const VornGetView*> views;
    for (const auto& session : m_running) {
        views.push_back(&session->View());
    }
    return views;
}
