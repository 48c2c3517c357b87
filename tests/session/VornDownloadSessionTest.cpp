// A download session driven by a scripted engine message stream: engines that run no transfer, and the
// texts a real engine posts for each event, fed to the session as its front end would. What the session
// tells its observer and what it stores in the database, event kind by event kind; a pair's two streams;
// how a run starts, fails to start and ends; and the claim of a download, also by two at once.
#include "session/VornDownloadSession.h"
#include "base/VornKnownFolders.h"
#include "base/VornNativePath.h"
#include "base/VornText.h"
#include "engine/VornEngineReports.h"
#include "session/VornEngineMessages.h"
#include "session/VornSessionObserver.h"
#include "storage/VornDatabase.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace {

// An engine whose thread does nothing: the test speaks for it.
class ScriptedEngine final : public VornDownloadEngine {
public:
    using VornDownloadEngine::VornDownloadEngine;
    ~ScriptedEngine() override = default;

protected:
    void Run() override {}
};

// Keeps every update the session passes to its observer, oldest first, so a test can ask for the
// newest update of one kind or count how many of a kind arrived.
class Recorder final : public VornSessionObserver {
public:
    void OnSessionUpdate(VornDownloadSession&, const VornDownloadUpdate& update) override {
        updates.push_back(update);
    }
    // Walks from the newest update back and returns a pointer into updates, or nullptr when no
    // update holds T. A later push_back can reallocate the vector, so the pointer is only good
    // until the next update is recorded.
    template <typename T> const T* Last() const {
        for (auto it = updates.rbegin(); it != updates.rend(); ++it) {
            if (const T* found = std::get_if<T>(&*it)) {
                return found;
            }
        }
        return nullptr;
    }
    // Counts over the whole list, so counts add up across a test unless the test clears updates
    // first, as the looping tests do.
    template <typename T> size_t Count() const {
        return static_cast<size_t>(
            std::count_if(updates.begin(), updates.end(),
                          [](const VornDownloadUpdate& u) { return std::holds_alternative<T>(u); }));
    }
    std::vector<VornDownloadUpdate> updates;
};

// Owns what a session is wired to: a database opened in the data folder, a message queue, the
// recorder and the session itself. Each test builds its session through Environment or Begin.
class Session : public ::testing::Test {
protected:
    // An ASSERT here ends the test before any session is built when the database cannot be opened.
    void SetUp() override { ASSERT_TRUE(m_database.Open(VornKnownFolders::DataFolder())); }

    // Builds a new environment on each call, so a test can change one member (database, proxyFor,
    // retire or makeEngine) before handing it to a session without touching the fixture.
    VornSessionEnvironment Environment() {
        VornSessionEnvironment environment;
        environment.database = &m_database;
        environment.target = &m_queue;
        // Throws when m_refuseEngines is set; the refused-start test expects that exception's text
        // in the stored error. Otherwise it records each engine in creation order, so for a pair
        // m_engines[0] is the video stream and m_engines[1] the audio.
        environment.makeEngine = [this](VornMessageTarget* target, const VornDownloadRecord& record,
                                        const std::wstring& work, const std::wstring& destination,
                                        bool resume, VornEngineOptions options) {
            if (m_refuseEngines) {
                throw std::runtime_error("no room for it");
            }
            auto engine = std::make_unique<ScriptedEngine>(target, record, work, destination, resume,
                                                           std::move(options));
            // Only a raw pointer is kept here; the session owns the engine. The pointer stays
            // valid after the session lets the engine go, because retire moves the engine into
            // m_kept instead of destroying it.
            m_engines.push_back(engine.get());
            return engine;
        };
        // Engines the session let go stay for the test to look at.
        environment.retire = [this](std::unique_ptr<VornDownloadEngine> engine) {
            m_kept.push_back(std::move(engine));
        };
        return environment;
    }

    // A new download of the URL (and audio URL for a pair), claimed and started.
    VornDownloadSession& Begin(const std::string& url, const std::string& audio = "",
                               const std::string& type = "normal") {
        // Replaces any earlier session, which is destroyed here along with the engines it still
        // owns.
        m_session = std::make_unique<VornDownloadSession>(Environment(), &m_recorder);
        VornSessionClaim claim;
        // A non-empty audio URL makes the record type "media" whatever type was passed, so hls and
        // other types apply only to single downloads.
        claim.record = VornDownloadRecord(-1, url, audio, 4, 0, audio.empty() ? type : "media");
        // The temp folder with a trailing slash; the mux-folder test builds its expected paths by
        // appending to this same form.
        claim.destination = vornUtf8ToWide(m_out.Path().string() + "/");
        // EXPECT rather than ASSERT, because an ASSERT cannot stop a helper that returns a
        // reference; a failed claim is reported and the test goes on.
        EXPECT_EQ(m_session->Claim(claim), VornClaimResult::CREATED);
        EXPECT_TRUE(m_session->Start());
        return *m_session;
    }

    // One text as the engine would post it; audio for the audio stream of a pair.
    void Event(int32_t code, const std::string& payload, bool audio = false) {
        // Calls Handle directly on the test thread with the event or audio-event message kind. The
        // update is therefore recorded before Event returns, which lets each check read the
        // recorder right after it.
        m_session->Handle(
            {audio ? WM_ENGINE_EVENT_AUDIO : WM_ENGINE_EVENT, VornEngineReports::EventText(code, payload)});
    }
    void Progress(const std::string& report, bool audio = false) {
        // The report is passed as given, in the downloaded@speed@timeLeft@entries form that
        // DecodeProgress reads.
        m_session->Handle({audio ? WM_ENGINE_PROGRESS_AUDIO : WM_ENGINE_PROGRESS, report});
    }
    std::string Column(const std::string& column) {
        // Reads a column of this session's row and converts it to UTF-8, so expected values are
        // written as narrow strings.
        return vornWideToUtf8(m_database.ColumnText(m_session->Id(), column));
    }

    TempHome m_home;
    TempDir m_out;
    VornDatabase m_database;
    VornMessageQueue m_queue;
    Recorder m_recorder;
    // Engines in the order makeEngine built them; looping tests clear the list per case so index 0
    // is that case's first engine.
    std::vector<ScriptedEngine*> m_engines;
    // Engines the session has let go, kept alive so pointers in m_engines can still be used.
    std::vector<std::unique_ptr<VornDownloadEngine>> m_kept;
    bool m_refuseEngines = false;
    // Declared last, so it is destroyed first, while the database, queue, recorder and kept
    // engines it may still use are alive.
    std::unique_ptr<VornDownloadSession> m_session;
};

// Decodes one text per event code and checks the fields each update carries. The payload follows
// the first '@', and the number before it chooses the update kind.
TEST(EngineMessages, EachEventTextDecodesIntoItsUpdate) {
    using namespace VornUpdate;
    const auto decode = [](const std::string& text) { return VornEngineMessages::DecodeEvent(text); };
    // The name is percent-decoded as UTF-8 bytes: %C3%A9 becomes the single wide character é.
    EXPECT_EQ(std::get<FileName>(*decode("1@a%20b%C3%A9.bin")).name, L"a b\u00e9.bin");
    // Only the first '@' splits the code from the payload, so an '@' inside the URL stays in the
    // text.
    EXPECT_EQ(std::get<Url>(*decode("2@http://h/x?y=1@2")).text, "http://h/x?y=1@2");
    EXPECT_EQ(std::get<FileSize>(*decode("3@12345")).size, 12345);
    // The engine's unknown-size value decodes to -1, the value the size checks in later tests
    // expect for "not known".
    EXPECT_EQ(std::get<FileSize>(*decode("3@" + std::to_string(UNKNOWN_FILE_SIZE))).size, -1);
    EXPECT_EQ(std::get<MimeType>(*decode("4@text/plain")).type, "text/plain");
    EXPECT_EQ(std::get<Resumability>(*decode("5@2")).value, RESUMABILITY_NOT_OK);
    EXPECT_EQ(std::get<State>(*decode("6@Starting ( 2 )")).label, "Starting ( 2 )");
    // The payload is the piece count, then '@', then the duration text, kept as given.
    const Pieces pieces = std::get<Pieces>(*decode("7@12@01:02:03"));
    EXPECT_EQ(pieces.count, 12);
    EXPECT_EQ(pieces.duration, "01:02:03");
    EXPECT_TRUE(std::holds_alternative<Canceled>(*decode("8@")));
    EXPECT_TRUE(std::holds_alternative<Completed>(*decode("9@")));
    // The text after the error code is percent-decoded into a wide string and keeps its own '@'.
    const Error error = std::get<Error>(*decode("10@3@Download%20Must%20be%20Renewed.@x"));
    EXPECT_EQ(error.code, ENGINE_ERROR_RENEW);
    EXPECT_EQ(error.text, L"Download Must be Renewed.@x");
    // Only the connection number is split off; the status text keeps its later '@'.
    const ConnectionStatus status = std::get<ConnectionStatus>(*decode("11@3@Receiving @ 10 KB/s"));
    EXPECT_EQ(status.connection, 3);
    EXPECT_EQ(status.status, "Receiving @ 10 KB/s");
    // An empty payload still decodes, with completed set to -1; the session test sends this same
    // empty form.
    EXPECT_EQ(std::get<Segments>(*decode("12@")).completed, -1);
    const Segments segments = std::get<Segments>(*decode("12@2@Segments : 4     Completed : 2"));
    EXPECT_EQ(segments.completed, 2);
    EXPECT_EQ(segments.label, "Segments : 4     Completed : 2");
    EXPECT_TRUE(std::holds_alternative<SegmentRestarted>(*decode("13@")));
    EXPECT_TRUE(std::holds_alternative<ConnectionsApplied>(*decode("14@")));
    EXPECT_EQ(std::get<MergeProgress>(*decode("15@65536")).position, 65536);
    // A payload with two numbers sets the total, as in 0@200; a single number sets only done.
    EXPECT_EQ(std::get<MuxProgress>(*decode("16@0@200")).total, 200);
    EXPECT_EQ(std::get<MuxProgress>(*decode("16@50")).done, 50);
    EXPECT_TRUE(std::holds_alternative<MuxDone>(*decode("17@")));
    EXPECT_EQ(std::get<TargetFolder>(*decode("18@%2Ftmp%2FVideo%2F")).folder, L"/tmp/Video/");
    // Four fields in order: connection, attempt, limit, then the percent-decoded text.
    const Retry retry = std::get<Retry>(*decode("19@2@1@3@Connection%20refused"));
    EXPECT_EQ(retry.connection, 2);
    EXPECT_EQ(retry.attempt, 1);
    EXPECT_EQ(retry.limit, 3);
    EXPECT_EQ(retry.text, "Connection refused");
    // What is not an event of ours changes nothing.
    for (const char* text : {"", "7", "x@1", "99@", "11@no separator", "19@1@2"}) {
        EXPECT_FALSE(decode(text).has_value()) << text;
    }
}

// Progress reports are decoded from their text, and whole messages are decoded by message kind,
// which sets the stream.
TEST(EngineMessages, ProgressReportsAndTheirStreams) {
    // This report is decoded with full set; only full and entries are checked for it.
    const auto full = VornEngineMessages::DecodeProgress("600000@0@Unkown@0*600000");
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->full);
    EXPECT_EQ(full->entries, "0*600000");
    // Fields are read in order: downloaded, speed, time left. Everything after the third '@' is
    // kept whole as entries, including further '@'.
    const auto measured =
        VornEngineMessages::DecodeProgress("500000@250000@3 min  20 s@0*250000@1000*250000");
    ASSERT_TRUE(measured);
    EXPECT_FALSE(measured->full);
    EXPECT_EQ(measured->downloaded, 500000);
    EXPECT_EQ(measured->speed, 250000);
    EXPECT_EQ(measured->timeLeft, "3 min  20 s");
    EXPECT_EQ(measured->entries, "0*250000@1000*250000");
    // A speed that is not a number makes the whole report fail to decode.
    EXPECT_FALSE(VornEngineMessages::DecodeProgress("12@x@ "));
    // The audio message kind marks both the decoded message and the ConnectionStatus inside it as
    // the audio stream.
    const auto audio = VornEngineMessages::Decode({WM_ENGINE_EVENT_AUDIO, "11@1@Connecting"});
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->stream, VornUpdate::Stream::AUDIO);
    EXPECT_EQ(std::get<VornUpdate::ConnectionStatus>(audio->update).stream, VornUpdate::Stream::AUDIO);
    // A message kind that is not an engine event or progress decodes to nothing, even with a
    // valid-looking payload.
    EXPECT_FALSE(VornEngineMessages::Decode({WM_BROWSER_MESSAGE, "1@x"}));
}

// Each event kind of a plain download: what the observer is told and what ends up stored.
TEST_F(Session, EachEventKindIsToldAndStored) {
    // Begin claims a new row and starts exactly one engine for a download with no audio URL.
    VornDownloadSession& session = Begin("http://127.0.0.1:9/files/report.pdf");
    ASSERT_EQ(m_engines.size(), 1u);
    EXPECT_TRUE(session.IsRunning());
    // A freshly claimed row stores a single space as its status until the run ends.
    EXPECT_EQ(Column("status"), " ");

    Event(ENGINE_EVENT_STATE, "Starting");
    EXPECT_EQ(m_recorder.Last<VornUpdate::State>()->label, "Starting");
    Event(ENGINE_EVENT_URL, "http://127.0.0.1:9/moved/report.pdf");
    // A URL event replaces the record's URL, which is how a move reported by the engine reaches
    // the record.
    EXPECT_EQ(session.Record().url.GivenText(), "http://127.0.0.1:9/moved/report.pdf");
    Event(ENGINE_EVENT_FILE_NAME, "annual%20report.pdf");
    EXPECT_EQ(m_recorder.Last<VornUpdate::FileName>()->name, L"annual report.pdf");
    Event(ENGINE_EVENT_FILE_SIZE, "40000");
    EXPECT_EQ(m_recorder.Last<VornUpdate::FileSize>()->size, 40000);
    // The server text has no update checked here; it shows up in the mimetype column stored at the
    // end.
    Event(ENGINE_EVENT_SERVER_TEXT, "application/pdf");
    Event(ENGINE_EVENT_RESUMABILITY, "1");
    EXPECT_EQ(m_recorder.Last<VornUpdate::Resumability>()->value, RESUMABILITY_OK);
    Event(ENGINE_EVENT_CONNECTION_STATUS, "1@Receiving");
    EXPECT_EQ(m_recorder.Last<VornUpdate::ConnectionStatus>()->status, "Receiving");
    Event(ENGINE_EVENT_SEGMENT_RESTARTED, "");
    EXPECT_EQ(m_recorder.Count<VornUpdate::SegmentRestarted>(), 1u);
    Event(ENGINE_EVENT_CONNECTIONS_APPLIED, "");
    EXPECT_EQ(m_recorder.Count<VornUpdate::ConnectionsApplied>(), 1u);
    Event(ENGINE_EVENT_RETRY, "1@2@5@Bad%20Reply");
    EXPECT_EQ(m_recorder.Last<VornUpdate::Retry>()->text, "Bad Reply");
    // 10000 downloaded of the 40000 size gives 25 percent.
    Progress("10000@5000@6 s@0*10000");
    EXPECT_EQ(m_recorder.Last<VornUpdate::Progress>()->downloaded, 10000);
    EXPECT_DOUBLE_EQ(session.Percentage(), 25.0);
    // The merging label switches the percentage to the merge measure, which starts again from 0.
    Event(ENGINE_EVENT_STATE, VornEngineReports::MergingLabel());
    EXPECT_DOUBLE_EQ(session.Percentage(), 0.0);
    // A merge position of 20000 of the 40000 size gives 50 percent.
    Event(ENGINE_EVENT_MERGE_PROGRESS, "20000");
    EXPECT_DOUBLE_EQ(session.Percentage(), 50.0);
    // An empty segments payload is passed on with completed -1, as in the decoder test.
    Event(ENGINE_EVENT_SEGMENTS, "");
    EXPECT_EQ(m_recorder.Last<VornUpdate::Segments>()->completed, -1);
    Event(ENGINE_EVENT_TARGET_FOLDER, "%2Fsaved%2FDocument%2F");
    EXPECT_EQ(session.TargetFolder(), L"/saved/Document/");
    // Completion ends the run and sets the percentage to 100, whatever the last merge position
    // was.
    Event(ENGINE_EVENT_COMPLETED, "");

    const VornUpdate::Ended* ended = m_recorder.Last<VornUpdate::Ended>();
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->kind, VornUpdate::EndKind::COMPLETED);
    EXPECT_FALSE(session.IsRunning());
    EXPECT_DOUBLE_EQ(session.Percentage(), 100.0);
    // Stored by the end of the run, all of it.
    EXPECT_EQ(Column("status"), "Complete");
    EXPECT_EQ(Column("filename"), "annual report.pdf");
    EXPECT_EQ(Column("category"), "Document");
    EXPECT_EQ(Column("filesize"), "40000");
    EXPECT_EQ(Column("mimetype"), "application/pdf");
    EXPECT_EQ(Column("resumable"), "1");
    EXPECT_EQ(Column("folderpath"), "/saved/Document/");
    // Late messages of an engine that ended change nothing.
    const size_t told = m_recorder.updates.size();
    // After the end, events from this engine's message kinds are dropped, so the recorder's size
    // is unchanged.
    Event(ENGINE_EVENT_FILE_NAME, "late.pdf");
    EXPECT_EQ(m_recorder.updates.size(), told);
}

TEST_F(Session, AnUnknownSizeIsToldButNotStoredAndMeasuresNothing) {
    // With an unknown size, progress is still told, but nothing can be measured against a size.
    VornDownloadSession& session = Begin("http://127.0.0.1:9/stream");
    Event(ENGINE_EVENT_FILE_SIZE, std::to_string(UNKNOWN_FILE_SIZE));
    EXPECT_EQ(m_recorder.Last<VornUpdate::FileSize>()->size, -1);
    // 5000 bytes with no known size leave the percentage at 0, and the stored status then says 0%.
    Progress("5000@1000@ @0*5000");
    EXPECT_DOUBLE_EQ(session.Percentage(), 0.0);
    Event(ENGINE_EVENT_CANCELED, "");
    // The -1 told to the observer is stored as 0.
    EXPECT_EQ(Column("filesize"), "0");
    EXPECT_EQ(Column("status"), "Paused (0% )");
}

// How a run ends: the observer's end and the status (and text) stored, for every way an engine ends.
TEST_F(Session, EachEndIsToldAndStoredAsTheMainWindowWould) {
    // One case per way a run ends: the event text or error code that ends it, the end kind told,
    // and the status and error text stored.
    struct Case {
        std::string name;
        int32_t code;
        std::string event;
        VornUpdate::EndKind kind;
        std::string status;
        std::string errorText;
    };
    // Each case reaches 500 of 1000 bytes first, so a stored Paused or Error status shows 50%. The
    // credential and fresh-URL ends store a single space and no error text.
    const Case cases[] = {
        {"stopped", 0, "8@", VornUpdate::EndKind::STOPPED, "Paused (50% )", ""},
        {"failed", ENGINE_ERROR_NONE, "", VornUpdate::EndKind::FAILED, "Error (50% )",
         "Can't Connect to Host."},
        {"server credentials", ENGINE_ERROR_SERVER_AUTH, "", VornUpdate::EndKind::SERVER_CREDENTIALS, " ",
         ""},
        {"proxy credentials", ENGINE_ERROR_PROXY_AUTH, "", VornUpdate::EndKind::PROXY_CREDENTIALS, " ", ""},
        {"fresh URL", ENGINE_ERROR_RENEW, "", VornUpdate::EndKind::FRESH_URL, " ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that m_engines[0] is this case's engine and Last finds this case's Ended
        // rather than an earlier one.
        m_engines.clear();
        m_recorder.updates.clear();
        // The case's index in the array gives each case its own URL, so every Begin claims a new
        // row.
        VornDownloadSession& session = Begin("http://127.0.0.1:9/" + std::to_string(&c - cases) + ".bin");
        Event(ENGINE_EVENT_FILE_SIZE, "1000");
        Progress("500@10@ 50 s@0*500");
        if (c.event.empty()) {
            // The engine fails, then posts its error event: the kind and reason are read from it.
            m_engines[0]->SetErrorCode(c.code);
            m_engines[0]->FailDownload(L"Can't Connect to Host.", FAILURE_KIND_NETWORK, "Connection refused");
            Event(ENGINE_EVENT_ERROR, std::to_string(c.code) + "@Can't%20Connect%20to%20Host.");
        } else {
            // The stopped case posts the raw canceled text; no error code is involved.
            m_session->Handle({WM_ENGINE_EVENT, c.event});
        }
        const VornUpdate::Ended* ended = m_recorder.Last<VornUpdate::Ended>();
        ASSERT_NE(ended, nullptr);
        EXPECT_EQ(ended->kind, c.kind);
        EXPECT_FALSE(session.IsRunning());
        EXPECT_EQ(Column("status"), c.status);
        EXPECT_EQ(Column("errortext"), c.errorText);
        // Only a FAILED end carries the engine's failure kind, reason and text.
        if (c.kind == VornUpdate::EndKind::FAILED) {
            EXPECT_EQ(ended->failure, FAILURE_KIND_NETWORK);
            EXPECT_EQ(ended->reason, "Connection refused");
            EXPECT_EQ(ended->text, L"Can't Connect to Host.");
        }
    }
}

// The end of a completed download's engine removes the record of the finished file, which a run killed
// before the row says "Complete" resumes from: by the time the engine goes, "Complete" is stored.
// An engine that tells when it goes, and a session that lets its engines go itself, as brellin-get's do.
class WatchedEngine final : public VornDownloadEngine {
public:
    // Forwards everything to the base engine and keeps a callback to run when it is destroyed.
    WatchedEngine(VornMessageTarget* target, const VornDownloadRecord& record, const std::wstring& work,
                  const std::wstring& destination, bool resume, VornEngineOptions options,
                  std::function<void()> onEnd)
        : VornDownloadEngine(target, record, work, destination, resume, std::move(options)),
          m_onEnd(std::move(onEnd)) {}
    // Waits for the engine's thread, then runs the callback, so statusAtEnd shows what the row
    // held at the moment this engine went.
    ~WatchedEngine() override {
        WaitUntilDone();
        m_onEnd();
    }

protected:
    void Run() override {}

private:
    std::function<void()> m_onEnd;
};

// Builds its session with a WatchedEngine and without retire, so the session destroys its engines
// itself and the test can see when that happens.
class WatchedSession : public Session {
protected:
    // A download whose engine's thread has returned, as it has by the time a real engine's completion is
    // handled; statusAtEnd is the stored status when the engine went.
    void BeginWatched() {
        VornSessionEnvironment environment = Environment();
        // With retire cleared, engines are not moved into m_kept; their destruction is what the
        // callback records.
        environment.retire = nullptr;
        environment.makeEngine = [this](VornMessageTarget* target, const VornDownloadRecord& record,
                                        const std::wstring& work, const std::wstring& destination,
                                        bool resume, VornEngineOptions options) {
            auto made =
                std::make_unique<WatchedEngine>(target, record, work, destination, resume, std::move(options),
                                                [this] { statusAtEnd = Column("status"); });
            engine = made.get();
            return made;
        };
        m_session = std::make_unique<VornDownloadSession>(environment, &m_recorder);
        VornSessionClaim claim;
        claim.record = VornDownloadRecord(-1, "http://127.0.0.1:9/done.bin", "", 1, 0, "normal");
        claim.destination = vornUtf8ToWide(m_out.Path().string() + "/");
        ASSERT_EQ(m_session->Claim(claim), VornClaimResult::CREATED);
        ASSERT_TRUE(m_session->Start());
        ASSERT_NE(engine, nullptr);
        // Setup fails if the engine's thread has not returned within the wait, so completion is
        // handled for an engine whose Run is over.
        ASSERT_TRUE(engine->WaitFinished(10000));
    }

    // Keeps this text until a WatchedEngine is destroyed, so it shows whether the engine went at
    // all.
    std::string statusAtEnd = "(engine not gone)";
    VornDownloadEngine* engine = nullptr;
};

TEST_F(WatchedSession, ACompletedDownloadIsStoredCompleteBeforeItsEngineGoes) {
    BeginWatched();
    Event(ENGINE_EVENT_FILE_SIZE, "1000");
    Event(ENGINE_EVENT_COMPLETED, "");
    // Outside a batch the completion is stored and the engine let go before this check, and the
    // engine saw Complete in the row.
    EXPECT_TRUE(m_session->Settled());
    EXPECT_EQ(statusAtEnd, VornDatabase::STATUS_COMPLETE);
}

// Inside a front end's batch the engine stays until the batch has committed "Complete"; a batch that is
// taken back loses nothing: the next one stores it again, and only then does the engine go.
TEST_F(WatchedSession, ACompletionInABatchThatIsTakenBackIsStoredByTheNext) {
    BeginWatched();
    // The status stored before completion; the taken-back batch must leave it as it was.
    const std::string before = Column("status");
    {
        // The batch is destroyed without Commit, which takes back what was written inside it.
        VornDatabase::Batch batch(m_database);
        Event(ENGINE_EVENT_FILE_SIZE, "1000");
        Event(ENGINE_EVENT_COMPLETED, "");
        // Inside an uncommitted batch the session is not settled: Complete is not yet committed,
        // so the engine is kept.
        EXPECT_FALSE(m_session->Settled());
    }
    EXPECT_EQ(Column("status"), before);
    // The engine has not gone, so a run killed now still has its engine's record to resume from.
    EXPECT_EQ(statusAtEnd, "(engine not gone)");
    {
        VornDatabase::Batch batch(m_database);
        // A new batch alone does not settle the session; the session writes Complete again and
        // only treats it as settled once that write has been committed.
        EXPECT_FALSE(m_session->Settled());
        EXPECT_TRUE(batch.Commit());
    }
    // After the commit the row holds Complete and the size from the taken-back batch, and the
    // engine went having seen Complete.
    EXPECT_EQ(Column("status"), VornDatabase::STATUS_COMPLETE);
    EXPECT_EQ(Column("filesize"), "1000");
    EXPECT_TRUE(m_session->Settled());
    EXPECT_EQ(statusAtEnd, VornDatabase::STATUS_COMPLETE);
}

TEST_F(Session, AnHlsDownloadIsMeasuredInPieces) {
    VornDownloadSession& session = Begin("http://127.0.0.1:9/live/index.m3u8", "", "hls");
    // The payload is the piece count and duration; it marks the session as HLS and is told as
    // Pieces.
    Event(ENGINE_EVENT_TS_START, "4@00:00:40");
    EXPECT_TRUE(session.HlsDownload());
    EXPECT_EQ(m_recorder.Last<VornUpdate::Pieces>()->count, 4);
    // A piece's size is not the download's.
    Event(ENGINE_EVENT_FILE_SIZE, "188000");
    EXPECT_EQ(m_recorder.Count<VornUpdate::FileSize>(), 0u);
    // 3 of 4 pieces done gives 75 percent.
    Event(ENGINE_EVENT_SEGMENTS, "3@Segments : 4     Completed : 3");
    EXPECT_DOUBLE_EQ(session.Percentage(), 75.0);
    Event(ENGINE_EVENT_CANCELED, "");
    // With 4 pieces known, the stored size is -4.
    EXPECT_EQ(Column("filesize"), "-4");
    EXPECT_EQ(Column("status"), "Paused (75% )");
}

TEST_F(Session, WhatTheUserChangesReachesTheEnginesAndIsStoredWhenRemembered) {
    VornDownloadSession& session = Begin("http://127.0.0.1:9/big.iso");
    // The second argument decides whether the value is remembered in the row. Here connections
    // change in the record but are not stored.
    session.SetConnections(2, false);
    EXPECT_EQ(session.Record().connections, 2);
    // A remembered limit is passed to the running engine and later stored.
    session.SetSpeedLimit(64, true);
    EXPECT_EQ(m_engines[0]->SpeedLimit(), 64);
    Event(ENGINE_EVENT_CANCELED, "");
    // At the canceled end, connections stay 0 because they were not remembered, and the limit 64
    // is stored because it was.
    EXPECT_EQ(Column("connections"), "0");
    EXPECT_EQ(Column("bandwidthlimit"), "64");
    // Remembering can be switched after the run: StoreStopped then stores connections 2 and a
    // limit of 0.
    session.RememberConnections(true);
    session.RememberSpeedLimit(false);
    session.StoreStopped();
    EXPECT_EQ(Column("connections"), "2");
    EXPECT_EQ(Column("bandwidthlimit"), "0");
    // StoreFailure stores an Error status with the session's percentage, 0 here, and the given
    // text as errortext.
    session.StoreFailure(L"PROXY authentication failed for proxy.example");
    EXPECT_EQ(Column("status"), "Error (0% )");
    EXPECT_EQ(Column("errortext"), "PROXY authentication failed for proxy.example");
}

TEST_F(Session, ARunThatCannotStartIsStoredAsFailed) {
    m_refuseEngines = true;
    // The claim still succeeds, since it only writes the row; the refusal comes when Start asks
    // for an engine.
    m_session = std::make_unique<VornDownloadSession>(Environment(), &m_recorder);
    VornSessionClaim claim;
    claim.record = VornDownloadRecord(-1, "http://127.0.0.1:9/x.bin", "", 4, 0, "normal");
    ASSERT_EQ(m_session->Claim(claim), VornClaimResult::CREATED);
    EXPECT_FALSE(m_session->Start());
    EXPECT_EQ(m_session->StartFailure(), VornStartFailure::ENGINE);
    ASSERT_NE(m_recorder.Last<VornUpdate::Ended>(), nullptr);
    EXPECT_EQ(m_recorder.Last<VornUpdate::Ended>()->kind, VornUpdate::EndKind::FAILED);
    EXPECT_EQ(Column("status"), "Error (0% )");
    // The stored text is the exception's message with a prefix naming engine creation.
    EXPECT_EQ(Column("errortext"), "Creating the download engine failed: no room for it");

    VornSessionEnvironment environment = Environment();
    // A proxy lookup that fails with an error text makes Start fail with PROXY, before any engine
    // is made.
    environment.proxyFor = [](int32_t, const std::string&, VornSessionProxy&, std::string& error) {
        error = "the https_proxy variable holds a proxy that cannot be used";
        return false;
    };
    auto refused = std::make_unique<VornDownloadSession>(environment, &m_recorder);
    // A different URL, so this claim creates its own row instead of meeting the first session's
    // row.
    claim.record = VornDownloadRecord(-1, "https://127.0.0.1:9/y.bin", "", 4, 0, "normal");
    ASSERT_EQ(refused->Claim(claim), VornClaimResult::CREATED);
    EXPECT_FALSE(refused->Start());
    EXPECT_EQ(refused->StartFailure(), VornStartFailure::PROXY);
}

// A pair's Matroska file goes where the download's files go: the chosen folder, into its video folder
// when files are sorted by category; a folder given for the pair wins.
TEST_F(Session, APairMuxesIntoTheDownloadsFolder) {
    // In each case the pair's target folder is given to both engines: the video subfolder when
    // categories are on, the download folder when off, and a folder given for the pair as is.
    const std::wstring out = vornUtf8ToWide(m_out.Path().string() + "/");
    const struct {
        std::optional<bool> categories;
        std::wstring given;
        std::wstring expected;
    } cases[] = {
        {true, L"", out + L"Video/"},
        {false, L"", out},
        {true, L"/chosen/", L"/chosen/"},
    };
    int index = 0;
    for (const auto& c : cases) {
        m_engines.clear();
        // A fresh session per case, with its options set before Claim and Start.
        m_session = std::make_unique<VornDownloadSession>(Environment(), &m_recorder);
        VornSessionOptions options;
        options.categoryFolders = c.categories;
        options.pairTargetFolder = c.given;
        m_session->SetOptions(options);
        VornSessionClaim claim;
        // The counter gives each case its own video URL, so each claim creates a new row.
        claim.record = VornDownloadRecord(-1, "http://127.0.0.1:9/v" + std::to_string(++index) + "?itag=1",
                                          "http://127.0.0.1:9/audio?itag=2", 4, 0, "media");
        claim.destination = out;
        ASSERT_EQ(m_session->Claim(claim), VornClaimResult::CREATED);
        ASSERT_TRUE(m_session->Start());
        ASSERT_EQ(m_engines.size(), 2u);
        EXPECT_EQ(m_engines[0]->Options().pairTargetFolder, c.expected);
        EXPECT_EQ(m_engines[1]->Options().pairTargetFolder, c.expected);
        // Stopped and destroyed before the next case, so the next engines are the only ones in the
        // cleared list.
        m_session->Stop();
        m_session.reset();
    }
}

// A pair's two streams are one download: sizes and bytes added, the audio's ranges after the video's, the
// first stream in leaves the other alone, the last one muxes, and the streams go once it is muxed.
TEST_F(Session, APairIsOneDownloadAndIsMuxedOnce) {
    VornDownloadSession& session =
        Begin("http://127.0.0.1:9/videoplayback?itag=1", "http://127.0.0.1:9/audio?itag=2");
    // A pair runs two engines, both in pair mode. The file name is the video URL's last part with
    // .mkv.
    ASSERT_EQ(m_engines.size(), 2u);
    EXPECT_TRUE(session.IsPair());
    EXPECT_EQ(session.Record().fileName, L"videoplayback.mkv");
    EXPECT_TRUE(m_engines[0]->PairMode());
    EXPECT_TRUE(m_engines[1]->PairMode());

    Event(ENGINE_EVENT_FILE_SIZE, "3000");
    // With only the video size known, the pair's size is told as -1; once the audio size comes,
    // the sum is told: 3000 + 1000 = 4000.
    EXPECT_EQ(m_recorder.Last<VornUpdate::FileSize>()->size, -1);
    Event(ENGINE_EVENT_FILE_SIZE, "1000", true);
    EXPECT_EQ(m_recorder.Last<VornUpdate::FileSize>()->size, 4000);
    Progress("1500@100@ 15 s@0*1500");
    Progress("500@100@ 5 s@0*500", true);
    // Bytes and speed are summed over the streams: 1500 + 500 = 2000 and 100 + 100 = 200. The
    // audio's 0*500 entry is moved past the video's 3000 bytes as 3000*500, and 2000 of 4000 is 50
    // percent.
    const VornUpdate::Progress* both = m_recorder.Last<VornUpdate::Progress>();
    EXPECT_EQ(both->downloaded, 2000);
    EXPECT_EQ(both->speed, 200);
    EXPECT_EQ(both->entries, "3000*500");
    EXPECT_DOUBLE_EQ(session.Percentage(), 50.0);
    Event(ENGINE_EVENT_CONNECTION_STATUS, "1@Receiving", true);
    EXPECT_EQ(m_recorder.Last<VornUpdate::ConnectionStatus>()->stream, VornUpdate::Stream::AUDIO);
    // The audio stream's name is its own until both are in.
    Event(ENGINE_EVENT_FILE_NAME, "audio.mkv", true);
    EXPECT_EQ(session.Record().fileName, L"videoplayback.mkv");

    // The audio is in first: the video has the whole limit and muxes.
    Event(ENGINE_EVENT_STATE, "Downloading");
    Event(ENGINE_EVENT_COMPLETED, "", true);
    // StreamDone(true) asks about the audio stream; the video engine leaves pair mode and the run
    // goes on.
    EXPECT_TRUE(session.StreamDone(true));
    EXPECT_FALSE(m_engines[0]->PairMode());
    EXPECT_EQ(m_recorder.Last<VornUpdate::State>()->label, "Downloading");
    EXPECT_TRUE(session.IsRunning());
    Event(ENGINE_EVENT_COMPLETED, "");
    // The second completion starts the mux, told as a State with the muxing label.
    EXPECT_TRUE(session.Muxing());
    EXPECT_EQ(m_recorder.Last<VornUpdate::State>()->label, VornDownloadSession::MUXING_LABEL);
    // A stop while muxing leaves the mux to its end.
    EXPECT_TRUE(session.Stop());
    Event(ENGINE_EVENT_TARGET_FOLDER, "%2Fdl%2FVideo%2F");
    // The first mux report sets the total to 200; the second sets done to 50, which is 25 percent.
    Event(ENGINE_EVENT_MUX_PROGRESS, "0@200");
    Event(ENGINE_EVENT_MUX_PROGRESS, "50");
    EXPECT_DOUBLE_EQ(session.Percentage(), 25.0);
    const std::filesystem::path work = vornWideToUtf8(session.WorkFolder());
    // Files put in the work folder so the test can check they are removed once the mux is done.
    writeWholeFile(work / "Video.webm", "v");
    writeWholeFile(work / "V" / "segments.bin", "t");
    Event(ENGINE_EVENT_MUX_DONE, "");

    EXPECT_EQ(m_recorder.Last<VornUpdate::Ended>()->kind, VornUpdate::EndKind::COMPLETED);
    EXPECT_FALSE(session.IsRunning());
    EXPECT_EQ(Column("status"), "Complete");
    EXPECT_EQ(Column("mimetype"), VornDownloadSession::MATROSKA_TYPE);
    EXPECT_EQ(Column("filesize"), "4000");
    EXPECT_EQ(Column("folderpath"), "/dl/Video/");
    EXPECT_FALSE(std::filesystem::exists(work / "Video.webm"));
    EXPECT_FALSE(std::filesystem::exists(work / "V" / "segments.bin"));
}

TEST_F(Session, AFailingStreamEndsThePairAndStopsTheOther) {
    VornDownloadSession& session = Begin("http://127.0.0.1:9/v?itag=1", "http://127.0.0.1:9/a?itag=2");
    ScriptedEngine* video = m_engines[0];
    // The audio engine fails with a server failure, then its error event arrives on the audio
    // message kind.
    m_engines[1]->FailDownload(L"File is Empty. (FileSize=0)", FAILURE_KIND_SERVER);
    Event(ENGINE_EVENT_ERROR, "0@File%20is%20Empty.%20(FileSize=0)", true);
    // The other stream's engine is asked to quit, and the whole pair ends as FAILED with the
    // audio's failure kind and text.
    EXPECT_TRUE(video->QuitRequested());
    const VornUpdate::Ended* ended = m_recorder.Last<VornUpdate::Ended>();
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->kind, VornUpdate::EndKind::FAILED);
    EXPECT_EQ(ended->failure, FAILURE_KIND_SERVER);
    EXPECT_FALSE(session.IsRunning());
    EXPECT_EQ(Column("errortext"), "File is Empty. (FileSize=0)");
}

TEST_F(Session, AStoppedPairWithOneStreamInResumesTheOtherAlone) {
    VornDownloadSession& session = Begin("http://127.0.0.1:9/v?itag=1", "http://127.0.0.1:9/a?itag=2");
    // The video completes, then a stop and the audio's cancel end the pair as STOPPED.
    Event(ENGINE_EVENT_COMPLETED, "");
    EXPECT_TRUE(session.Stop());
    Event(ENGINE_EVENT_CANCELED, "", true);
    EXPECT_EQ(m_recorder.Last<VornUpdate::Ended>()->kind, VornUpdate::EndKind::STOPPED);
    // StreamDone(false) asks about the video stream, which stays done after the stop.
    EXPECT_TRUE(session.StreamDone(false));
    m_engines.clear();
    // The list is cleared so the restart's engines are the only ones in it.
    ASSERT_TRUE(session.Start());
    // Only the audio stream runs again, out of pair mode: it has the whole limit and muxes.
    ASSERT_EQ(m_engines.size(), 1u);
    // A single engine that is not the primary one and not in pair mode.
    EXPECT_FALSE(m_engines[0]->IsPrimary());
    EXPECT_FALSE(m_engines[0]->PairMode());
}

// A browser download handed over to a session hears "good" once the run's first reply was good (a pair:
// both streams), "failed" when the run ends without one, and nothing while credentials are asked for.
TEST_F(Session, AHandedOverBrowserDownloadHearsHowTheFirstReplyWent) {
    // Each case lists its steps in a small text form, read by the loop below, and what the browser
    // should have heard by the end.
    struct Case {
        std::string name;
        bool pair;
        // The events after the start; "video:"/"audio:" name a pair's stream, "stop" the front end's stop.
        std::vector<std::string> steps;
        // What the browser heard: "" nothing yet, "good" or "failed".
        std::string heard;
    };
    const Case cases[] = {
        {"downloading", false, {"state:Downloading"}, "good"},
        {"still starting", false, {"state:Starting ( 1 )"}, ""},
        {"completed at once", false, {"completed"}, "good"},
        {"stopped before a reply", false, {"stop", "canceled"}, "failed"},
        {"failed", false, {"error:0"}, "failed"},
        {"fresh URL", false, {"error:" + std::to_string(ENGINE_ERROR_RENEW)}, "failed"},
        {"credentials asked", false, {"error:" + std::to_string(ENGINE_ERROR_SERVER_AUTH)}, ""},
        {"stopped after a good reply", false, {"state:Downloading", "stop", "canceled"}, "good"},
        {"pair, one stream replied", true, {"video:Downloading"}, ""},
        {"pair, both replied", true, {"video:Downloading", "audio:Downloading"}, "good"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case index makes each case's URLs its own, so each Begin creates a new row.
        const std::string name = std::to_string(&c - cases);
        VornDownloadSession& session = c.pair ? Begin("http://127.0.0.1:9/v" + name + "?itag=1",
                                                      "http://127.0.0.1:9/a" + name + "?itag=2")
                                              : Begin("http://127.0.0.1:9/" + name + ".bin");
        // Filled by the reporter with each ticket and whether it was good.
        std::vector<std::pair<uint64_t, bool>> heard;
        // The reporter writes into heard by reference; m_session is reset below, before heard goes
        // out of scope, so any copy of the reporter the session holds is gone by then.
        auto reporter = std::make_shared<const VornHandOverReporter>(
            [&heard](uint64_t ticket, bool good) { heard.emplace_back(ticket, good); });
        session.WatchHandOver(VornHandOver(7, reporter));
        for (const std::string& step : c.steps) {
            // The kind is the text before ':', and the value the text after it, or empty when
            // there is no colon.
            const size_t colon = step.find(':');
            const std::string kind = step.substr(0, colon);
            const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
            if (kind == "state") {
                Event(ENGINE_EVENT_STATE, value);
            } else if (kind == "video" || kind == "audio") {
                Event(ENGINE_EVENT_STATE, value, kind == "audio");
            } else if (kind == "completed") {
                Event(ENGINE_EVENT_COMPLETED, "");
            } else if (kind == "stop") {
                session.Stop();
            } else if (kind == "canceled") {
                Event(ENGINE_EVENT_CANCELED, "");
            } else if (kind == "error") {
                // The last engine made is the failing one; error steps appear only in
                // single-stream cases, where that is the only engine.
                m_engines.back()->SetErrorCode(std::stoi(value));
                m_engines.back()->FailDownload(L"Can't Connect to Host.", FAILURE_KIND_NETWORK);
                Event(ENGINE_EVENT_ERROR, value + "@Can't%20Connect%20to%20Host.");
            }
        }
        // When nothing was heard, the hand-over is still waiting; once it has been answered, none
        // is waiting.
        if (c.heard.empty()) {
            EXPECT_TRUE(heard.empty());
            EXPECT_EQ(session.HandOversWaiting(), 1u);
        } else {
            ASSERT_EQ(heard.size(), 1u);
            EXPECT_EQ(heard[0].first, 7u);
            EXPECT_EQ(heard[0].second, c.heard == "good");
            EXPECT_EQ(session.HandOversWaiting(), 0u);
        }
        // A hand-over that comes after a good reply hears it at once.
        if (c.heard == "good") {
            // A second ticket watched after a good reply is answered at once, with good.
            session.WatchHandOver(VornHandOver(8, reporter));
            ASSERT_EQ(heard.size(), 2u);
            EXPECT_TRUE(heard[1].second);
        }
        m_session.reset();
        m_engines.clear();
    }
}

// The claim: a new download is stored and locked; the same URL and folder is found again; another
// process's download is refused untouched; a complete one is refused unless asked to start again.
TEST_F(Session, AClaimFindsStoresOrRefuses) {
    const std::wstring folder = vornUtf8ToWide(m_out.Path().string() + "/");
    VornSessionClaim claim;
    claim.record = VornDownloadRecord(-1, "http://127.0.0.1:9/same.zip", "", 4, 0, "normal");
    claim.destination = folder;
    claim.storedFolder = folder;
    claim.findStored = true;
    // Called with a stored row's folder to decide whether it is this claim's folder.
    claim.sameFolder = [&folder](const std::wstring& stored) { return stored == folder; };

    // Sessions built without an observer; only claims and rows are checked here.
    VornDownloadSession first(Environment());
    ASSERT_EQ(first.Claim(claim), VornClaimResult::CREATED);
    EXPECT_EQ(vornWideToUtf8(m_database.FolderPath(first.Id())), m_out.Path().string() + "/");
    // A newly created download is not a resume.
    EXPECT_FALSE(first.Resumes());
    VornDownloadSession second(Environment());
    // The same URL and folder is found, but the first session holds it, so the claim is BUSY and
    // no second row is made.
    EXPECT_EQ(second.Claim(claim), VornClaimResult::BUSY);
    EXPECT_EQ(m_database.LargestDownloadId(), first.Id());

    // Another folder is another download.
    VornSessionClaim elsewhere = claim;
    // The same URL with another folder gives a new row with another id.
    elsewhere.destination = elsewhere.storedFolder = L"/elsewhere/";
    elsewhere.sameFolder = [](const std::wstring& stored) { return stored == L"/elsewhere/"; };
    VornDownloadSession third(Environment());
    EXPECT_EQ(third.Claim(elsewhere), VornClaimResult::CREATED);
    EXPECT_NE(third.Id(), first.Id());

    VornDownloadSession missing(Environment());
    VornSessionClaim byId;
    // Claiming by an id that has no row gives MISSING; only a few rows exist in this test's
    // database.
    byId.storedId = 999;
    EXPECT_EQ(missing.Claim(byId), VornClaimResult::MISSING);

    // A complete download is refused, or downloaded again from the start when that is asked for.
    const int32_t completeId = third.Id();
    // The value is written as an SQL text literal, hence the quotes inside the string.
    m_database.SetColumn(completeId, "status", L"'Complete'");
    byId.storedId = completeId;
    VornDownloadSession again(Environment());
    // A complete download claimed without restartComplete is refused, and its status is left as
    // Complete.
    EXPECT_EQ(again.Claim(byId), VornClaimResult::COMPLETE);
    EXPECT_EQ(vornWideToUtf8(m_database.ColumnText(completeId, "status")), "Complete");
    byId.restartComplete = true;
    // While the first session holds it, it is another process's as far as this one knows.
    EXPECT_EQ(again.Claim(byId), VornClaimResult::BUSY);
    EXPECT_EQ(vornWideToUtf8(m_database.ColumnText(completeId, "status")), "Complete");
}

TEST_F(Session, AStoredCompleteDownloadCanStartAgain) {
    VornSessionClaim claim;
    claim.record = VornDownloadRecord(-1, "http://127.0.0.1:9/done.zip", "", 4, 0, "normal");
    int32_t id = 0;
    {
        // This session is destroyed at the end of the block, so the row is no longer held when it
        // is claimed again.
        VornDownloadSession first(Environment());
        ASSERT_EQ(first.Claim(claim), VornClaimResult::CREATED);
        id = first.Id();
    }
    m_database.SetColumn(id, "status", L"'Complete'");
    VornSessionClaim byId;
    byId.storedId = id;
    byId.restartComplete = true;
    VornDownloadSession again(Environment());
    // With restartComplete set, the complete row is found, marked for a fresh restart, and its
    // status set back to a single space.
    ASSERT_EQ(again.Claim(byId), VornClaimResult::FOUND);
    EXPECT_EQ(again.Record().freshRestart, 1);
    EXPECT_EQ(vornWideToUtf8(m_database.ColumnText(id, "status")), " ");
}

TEST_F(Session, AClaimTheDatabaseRefusesStoresNothing) {
    sqlite3* db = nullptr;
    // A second connection of its own adds a trigger that aborts every insert into downloads.
    ASSERT_EQ(sqlite3_open(vornPathText(m_database.Path()).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(
                  db, "create trigger refuse before insert on downloads begin select raise(abort, 'no'); end",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    VornDownloadSession session(Environment());
    VornSessionClaim claim;
    claim.record = VornDownloadRecord(-1, "http://127.0.0.1:9/x.bin", "", 4, 0, "normal");
    // The claim cannot insert, so it reports REFUSED, and the largest id of 0 shows no row was
    // stored.
    EXPECT_EQ(session.Claim(claim), VornClaimResult::REFUSED);
    EXPECT_EQ(m_database.LargestDownloadId(), 0);
}

// Two front ends that claim the same URL into the same folder at the same moment (each with its own
// connection, as two processes have): one stores and locks it, the other finds it locked. Every time.
TEST_F(Session, TwoClaimsAtOnceGiveOneDownload) {
    // Forty rounds, each with its own URL, so each round races on a row that does not exist yet.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string url = "http://127.0.0.1:9/race" + std::to_string(round) + ".bin";
        std::atomic<int> ready{0};
        std::vector<VornClaimResult> results(2);
        // Each session gets its own opened database, so the two claims use separate connections.
        std::vector<std::unique_ptr<VornDatabase>> databases;
        std::vector<std::unique_ptr<VornDownloadSession>> sessions;
        for (int i = 0; i < 2; ++i) {
            databases.push_back(std::make_unique<VornDatabase>());
            ASSERT_TRUE(databases.back()->Open(VornKnownFolders::DataFolder()));
            VornSessionEnvironment environment = Environment();
            environment.database = databases.back().get();
            sessions.push_back(std::make_unique<VornDownloadSession>(environment));
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                VornSessionClaim claim;
                claim.record = VornDownloadRecord(-1, url, "", 4, 0, "normal");
                claim.destination = claim.storedFolder = L"/same/";
                claim.findStored = true;
                claim.sameFolder = [](const std::wstring& stored) { return stored == L"/same/"; };
                // Each thread counts itself ready and spins until both are, so the two claims
                // start as close together as the threads allow.
                ++ready;
                while (ready < 2) {
                }
                // Each thread writes only its own slot; the slots are read after both threads are
                // joined.
                results[static_cast<size_t>(i)] = sessions[static_cast<size_t>(i)]->Claim(claim);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        const int created =
            static_cast<int>(std::count(results.begin(), results.end(), VornClaimResult::CREATED));
        const int busy = static_cast<int>(std::count(results.begin(), results.end(), VornClaimResult::BUSY));
        EXPECT_EQ(created, 1);
        EXPECT_EQ(busy, 1);
        // Read through the fixture's own connection: exactly one unfinished row exists for the
        // round's URL.
        EXPECT_EQ(m_database.FindUnfinished(url, "", "normal").size(), 1u);
    }
}

} // namespace
