/*
 * Checks how the segment manager resumes from a work folder: a table of range records
 * (segments.bin, with segments.bak as its backup) and a work file whose location is kept in
 * workfile.path. Hand-written tables fix which stored progress survives loading, which claims are
 * reset, and which tables are rejected along with the files around them. A seeded simulation then
 * downloads random bytes through fake connections that write the real work file, crashes and
 * resumes many times, and requires the merged target to equal the source byte for byte.
 */
#include "engine/VornSegmentManager.h"

#include "tests/engine/support/FakeSegmentHost.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "engine/VornFd.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Lays the records end to end, each encoded into its own RECORD_SIZE slot, giving the bytes of a
// table file as the manager reads it; no records give an empty string.
std::string encoded(const std::vector<VornSegmentRecord>& records) {
    std::string bytes(records.size() * VornSegmentTable::RECORD_SIZE, '\0');
    for (size_t i = 0; i < records.size(); ++i)
        VornSegmentTable::Encode(records[i], reinterpret_cast<unsigned char*>(bytes.data()) +
                                                 i * VornSegmentTable::RECORD_SIZE);
    return bytes;
}

// A work folder with a table and a work file written by hand, loaded by a fresh manager.
class ResumeFixture {
public:
    ResumeFixture() {
        // The work folder is the temporary folder and the destination its out subfolder; the host
        // is given the manager so its callbacks can reach it.
        manager = std::make_unique<VornSegmentManager>(&host, Work() + L"/", Work() + L"/out/", false);
        host.manager = manager.get();
    }
    std::wstring Work() const { return m_dir.Path().wstring(); }
    std::filesystem::path File(const std::string& name) const { return m_dir / name; }
    // The work file of an earlier run holding the given number of bytes, recorded in the work folder.
    void WorkFile(size_t bytes) {
        // Records the work file's location in workfile.path, creates it, then fills it with the
        // given count of bytes, whose length bounds which stored claims can be kept.
        VornWorkFile work(File("workfile.path").string());
        ASSERT_TRUE(work.Create(File(".download.part").string(), -1));
        writeWholeFile(File(".download.part"), std::string(bytes, 's'));
    }

    TempDir m_dir;
    FakeSegmentHost host;
    std::unique_ptr<VornSegmentManager> manager;
};

} // namespace

TEST(SegmentResumeTest, RecordsStoredOutOfOrderLoadWithTheirStoredProgress) {
    ResumeFixture f;
    // Fields are index, file number, next index (-1 ends the chain), start, end and received
    // count; the chain 0, 2, 1 covers 0 to 999 in file order though the records are stored in
    // another order.
    writeWholeFile(f.File("segments.bin"),
                   encoded({{1, 3, -1, 600, 999, 0}, {2, 2, 1, 300, 599, 120}, {0, 0, 2, 0, 299, 300}}));
    f.WorkFile(1000);
    ASSERT_TRUE(f.manager->LoadSegments());
    ASSERT_EQ(f.manager->SegmentCount(), 3u);
    // The size is the last range's end plus one, 999 + 1 = 1000; the total is 300 + 120 + 0 = 420,
    // and only range 0, holding all 300 of its bytes, counts as completed.
    EXPECT_EQ(f.manager->FileSize(), 1000);
    EXPECT_EQ(f.host.EventPayloads(ENGINE_EVENT_FILE_SIZE), std::vector<std::string>{"1000"});
    EXPECT_EQ(f.manager->DownloadedTotal(), 420);
    EXPECT_EQ(f.manager->Segment(0)->Status(), SEGMENT_COMPLETED);
    EXPECT_EQ(f.manager->Segment(1)->FileNumber(), 3);
    EXPECT_EQ(f.manager->Segment(1)->Received(), 0);
    EXPECT_EQ(f.manager->Segment(2)->Received(), 120);
    EXPECT_EQ(f.manager->Segment(2)->Status(), SEGMENT_PENDING);
    EXPECT_EQ(f.manager->CompletedCount(), 1);
    EXPECT_TRUE(f.host.HasLog("3 Segments were loaded from segments.bin file."));
    // The counter went past the largest number in use: a split gets a fresh file.
    FakeSegmentConnection a(0), b(1), c(2);
    VornSegment* got = nullptr;
    // Range 1 has nothing received, so it is handed out first; the second call must also succeed
    // while range 1 is held by a connection.
    ASSERT_EQ(f.manager->AssignSegment(got), 0);
    EXPECT_EQ(got, f.manager->Segment(1)); // first pending in vector order
    a.Take(got);
    ASSERT_EQ(f.manager->AssignSegment(got), 0);
    b.Take(got);
    f.manager.reset();
}

TEST(SegmentResumeTest, AFullTableMergesAtOnce) {
    ResumeFixture f;
    // Both ranges hold their full 100 bytes and the work file holds 200, so loading alone reaches
    // the merge step, which the host counts.
    writeWholeFile(f.File("segments.bin"), encoded({{0, 0, 1, 0, 99, 100}, {1, 1, -1, 100, 199, 100}}));
    f.WorkFile(200);
    ASSERT_TRUE(f.manager->LoadSegments());
    EXPECT_EQ(f.manager->DownloadedTotal(), 200);
    EXPECT_EQ(f.manager->CompletedCount(), 2);
    EXPECT_EQ(f.host.mergingEntered, 1);
}

// One row of the parameter table: the claims written for ranges [0, 99] and [100, 199] and the
// counts the load must keep for them.
struct DoubtfulClaim {
    const char* name;
    int64_t workFileBytes; // -1: no work file
    int64_t firstClaim, secondClaim;
    int64_t firstReceived, secondReceived;
};

class DoubtfulClaimTest : public ::testing::TestWithParam<DoubtfulClaim> {};

// The table is trusted as far as the work file can hold it: a claim beyond its range or beyond the end of
// the work file starts that range again instead of handing out bytes that are not there.
TEST_P(DoubtfulClaimTest, StartsTheRangesThatCannotBeTrustedAgain) {
    const DoubtfulClaim& c = GetParam();
    ResumeFixture f;
    writeWholeFile(f.File("segments.bin"),
                   encoded({{0, 0, 1, 0, 99, c.firstClaim}, {1, 1, -1, 100, 199, c.secondClaim}}));
    if (c.workFileBytes >= 0)
        f.WorkFile(static_cast<size_t>(c.workFileBytes));
    bool resumed = f.manager->LoadSegments();
    // Loading succeeds only when some claim survives; in WorkFileMissing both are reset, nothing
    // remains to resume, and the test ends there.
    EXPECT_EQ(resumed, c.firstReceived + c.secondReceived > 0);
    if (!resumed)
        return;
    EXPECT_EQ(f.manager->Segment(0)->Received(), c.firstReceived);
    EXPECT_EQ(f.manager->Segment(1)->Received(), c.secondReceived);
    EXPECT_EQ(f.manager->DownloadedTotal(), c.firstReceived + c.secondReceived);
    EXPECT_EQ(f.host.mergingEntered, 0);
}

// WorkFileCut worked through: range 1 starts at 100 and claims 50, needing bytes up to 149, but
// the work file ends at 139, so range 1 restarts at 0 while range 0's 100 bytes, all below 140,
// stay.
INSTANTIATE_TEST_SUITE_P(Cases, DoubtfulClaimTest,
                         ::testing::Values(DoubtfulClaim{"AllHeld", 200, 100, 50, 100, 50},
                                           DoubtfulClaim{"BeyondItsRange", 200, 150, 50, 0, 50},
                                           DoubtfulClaim{"Negative", 200, -5, 50, 0, 50},
                                           DoubtfulClaim{"WorkFileCut", 140, 100, 50, 100, 0},
                                           DoubtfulClaim{"WorkFileMissing", -1, 100, 50, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Work folders of older versions kept each range in a segment file and no progress in the table.
TEST(SegmentResumeTest, AnOlderWorkFolderStartsAfreshWithALogLine) {
    // Both kinds of old folder: a table built from two 24-byte copies of the start of a record,
    // and a current table next to a segment file seg.x0. Either way the load fails and the table,
    // the segment file and the work file are removed.
    for (bool oldTable : {true, false}) {
        ResumeFixture f;
        std::string table = encoded({{0, 0, -1, 0, 99, 10}});
        writeWholeFile(f.File("segments.bin"), oldTable ? table.substr(0, 24) + table.substr(0, 24) : table);
        f.WorkFile(100);
        if (!oldTable)
            writeWholeFile(f.File("seg.x0"), std::string(10, 's'));
        EXPECT_FALSE(f.manager->LoadSegments());
        EXPECT_TRUE(f.host.HasLog("Work folder of an older version found. The download starts afresh."));
        EXPECT_FALSE(std::filesystem::exists(f.File("seg.x0")));
        EXPECT_FALSE(std::filesystem::exists(f.File("segments.bin")));
        EXPECT_FALSE(std::filesystem::exists(f.File(".download.part")));
    }
}

TEST(SegmentResumeTest, TheBackupIsLoadedInsteadOfTheNewerTable) {
    ResumeFixture f;
    // The newer table splits [0, 99] in two while the backup holds the single range; the backup
    // wins and is deleted once loaded.
    writeWholeFile(f.File("segments.bin"), encoded({{0, 0, 1, 0, 49, 10}, {1, 1, -1, 50, 99, 0}}));
    writeWholeFile(f.File("segments.bak"), encoded({{0, 0, -1, 0, 99, 10}}));
    f.WorkFile(100);
    ASSERT_TRUE(f.manager->LoadSegments());
    EXPECT_EQ(f.manager->SegmentCount(), 1u);
    EXPECT_EQ(f.manager->Segment(0)->End(), 99);
    EXPECT_FALSE(std::filesystem::exists(f.File("segments.bak")));
}

TEST(SegmentResumeTest, ATableOfUnknownSizeSetsTheUnknownSizeAndRestarts) {
    ResumeFixture f;
    // The size event still reports this end plus one, yet the load fails, keeps no segment and
    // removes both the work file and the table.
    writeWholeFile(f.File("segments.bin"), encoded({{0, 0, -1, 0, 0x9FFFFFFFFFFLL, 5000}}));
    f.WorkFile(5000);
    EXPECT_FALSE(f.manager->LoadSegments());
    EXPECT_EQ(f.host.EventPayloads(ENGINE_EVENT_FILE_SIZE), std::vector<std::string>{"10995116277760"});
    EXPECT_EQ(f.manager->SegmentCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(f.File(".download.part")));
    EXPECT_FALSE(std::filesystem::exists(f.File("segments.bin")));
}

struct BadTable {
    const char* name;
    std::string bytes;
};

class BadTableTest : public ::testing::TestWithParam<BadTable> {};

// Whatever is wrong with the table, resuming fails cleanly and leaves nothing behind to confuse a fresh
// start.
TEST_P(BadTableTest, FailsAndClearsTheWorkFolder) {
    ResumeFixture f;
    writeWholeFile(f.File("segments.bin"), GetParam().bytes);
    f.WorkFile(100);
    // Each failure must also undo the size and total and remove the table, the work file and its
    // location record, so a fresh start finds an empty folder.
    EXPECT_FALSE(f.manager->LoadSegments());
    EXPECT_EQ(f.manager->SegmentCount(), 0u);
    EXPECT_EQ(f.manager->DownloadedTotal(), 0);
    EXPECT_EQ(f.manager->FileSize(), UNKNOWN_FILE_SIZE);
    EXPECT_FALSE(std::filesystem::exists(f.File("segments.bin")));
    EXPECT_FALSE(std::filesystem::exists(f.File(".download.part")));
    EXPECT_FALSE(std::filesystem::exists(f.File("workfile.path")));
}

// For instance, Bytes33 is one record plus a stray byte, Overlap has [0, 59] and [50, 99], Gap
// leaves 40 to 49 uncovered, Cycle links 0 to 1 and back, NotReachable ends the chain after range
// 0, NoFirstRange starts at 10, and NothingDownloaded omits the received count.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTableTest,
    ::testing::Values(BadTable{"Empty", ""}, BadTable{"Bytes31", std::string(31, '\0')},
                      BadTable{"Bytes33", encoded({{0, 0, -1, 0, 99, 10}}) + "x"},
                      BadTable{"NothingDownloaded", encoded({{0, 5, -1, 0, 99}})},
                      BadTable{"Overlap", encoded({{0, 0, 1, 0, 59, 10}, {1, 1, -1, 50, 99, 10}})},
                      BadTable{"Gap", encoded({{0, 0, 1, 0, 39, 10}, {1, 1, -1, 50, 99, 10}})},
                      BadTable{"NextOutOfRange", encoded({{0, 0, 5, 0, 49, 10}, {1, 1, -1, 50, 99, 10}})},
                      BadTable{"Cycle", encoded({{0, 0, 1, 0, 49, 10}, {1, 1, 0, 50, 99, 10}})},
                      BadTable{"NotReachable", encoded({{0, 0, -1, 0, 49, 10}, {1, 1, -1, 50, 99, 10}})},
                      BadTable{"DuplicateIndex", encoded({{0, 0, 1, 0, 49, 10}, {0, 1, -1, 50, 99, 10}})},
                      BadTable{"IndexBeyondCount", encoded({{0, 0, 2, 0, 49, 10}, {2, 1, -1, 50, 99, 10}})},
                      BadTable{"NoFirstRange", encoded({{0, 0, 1, 10, 49, 10}, {1, 1, -1, 50, 99, 10}})},
                      BadTable{"EndBeforeStart", encoded({{0, 0, 1, 0, 49, 10}, {1, 1, -1, 50, 20, 10}})},
                      BadTable{"UnknownEndAmongMany",
                               encoded({{0, 0, 1, 0, 49, 10}, {1, 1, -1, 50, 0x9FFFFFFFFFFLL, 10}})}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Downloads a generated file through the manager with fake connections that write into the real work
// file, flushes now and then, crashes (destroys everything without the completed state) at random points,
// sometimes in the middle of a table change and losing what was not flushed, resumes from disk each time,
// and ends with the rename.
class DownloadSimulation {
public:
    // One byte from each draw fills the source, so every seed gives its own content; then a fresh
    // download starts.
    DownloadSimulation(uint32_t seed, size_t size) : m_random(seed), m_source(size, '\0') {
        for (auto& byte : m_source)
            byte = static_cast<char>(m_random());
        Restart(false);
    }

    std::wstring Work() const { return m_dir.Path().wstring() + L"/"; }
    std::filesystem::path Target() const { return m_dir / "out" / "Misc" / "download.bin"; }

    void Restart(bool resume) {
        // The manager goes first, before the host it was given is replaced; the connections are
        // rebuilt, dropping any segments of the old manager.
        m_manager.reset();
        m_connections.clear();
        m_host = std::make_unique<FakeSegmentHost>();
        m_manager = std::make_unique<VornSegmentManager>(m_host.get(), Work(), Work() + L"out/", false);
        m_host->manager = m_manager.get();
        for (int i = 0; i < 6; ++i)
            m_connections.emplace_back(i);
        // A fresh run, or a resume whose load fails, gives the host the source size as a new
        // download would learn it; a successful load continues from the table.
        if (!resume || !m_manager->LoadSegments())
            m_host->SetFileSize(static_cast<int64_t>(m_source.size()));
        // Construction counts as one restart, so Restarts() is one more than the number of
        // crashes.
        ++m_restarts;
    }

    // Runs until the merge; true when the merged file equals the source.
    bool Run() {
        // Each step moves one random connection: an idle one asks for a range, a busy one receives
        // bytes. Crashes come 20 to 59 steps apart from step 30 and stop once 12 restarts are
        // counted, since the schedule is no longer advanced.
        for (int step = 0; step < 200000; ++step) {
            if (m_host->mergingEntered > 0)
                return Merge();
            FakeSegmentConnection& connection = m_connections[m_random() % m_connections.size()];
            if (!connection.segment)
                Assign(connection);
            else
                Work(connection);
            if (step == m_nextCrash && m_restarts < 12) {
                m_nextCrash += 20 + static_cast<int>(m_random() % 40);
                Crash();
            }
        }
        ADD_FAILURE() << "the download did not finish";
        return false;
    }

    int Restarts() const { return m_restarts; }

    // A crash leaves the table as the last write made it: with the work file closed, the manager's end
    // flushes nothing on the way out.
    void CrashRestart() {
        if (m_manager)
            m_manager->WorkFile().Close();
        Restart(true);
    }

private:
    void Assign(FakeSegmentConnection& connection) {
        // The table before this assignment, kept so a simulated crash can bring it back as the
        // backup.
        std::string before = readWholeFile(m_dir / "segments.bin");
        VornSegment* segment = nullptr;
        int result = m_manager->AssignSegment(segment);
        ASSERT_NE(result, VornSegmentManager::ASSIGN_ERROR);
        // A result other than OK or ERROR means no range can be handed out now; the connection
        // stays idle and asks again on a later step.
        if (result != VornSegmentManager::ASSIGN_OK)
            return;
        connection.Take(segment);
        // A crash before the backup of this change was deleted: the old table comes back.
        if (m_random() % 40 == 0 && !before.empty()) {
            writeWholeFile(m_dir / "segments.bak", before);
            if (m_random() % 2)
                writeWholeFile(m_dir / "segments.bin", readWholeFile(m_dir / "segments.bin").substr(0, 13));
            CrashRestart();
        }
    }

    void Work(FakeSegmentConnection& connection) {
        VornSegment* segment = connection.segment;
        // One step in 25 drops the connection, leaving its range partly received for a later
        // assignment.
        if (m_random() % 25 == 0) {
            connection.Close(); // a dropped connection
            return;
        }
        // One step in 10 flushes first; the crash below keeps only what is counted as stored, so
        // flushes decide how much a resume keeps.
        if (m_random() % 10 == 0) {
            ASSERT_TRUE(m_manager->Flush(true));
        }
        // At most 30000 bytes and never past the range: a range starting at 1000 with 200 received
        // and 50 remaining gets 50 bytes written at offset 1200.
        int64_t n = std::min<int64_t>(1 + m_random() % 30000, segment->RemainingBytes());
        ASSERT_TRUE(m_manager->OpenWorkFile());
        int64_t at = segment->Start() + segment->Received();
        ASSERT_EQ(::pwrite(m_manager->WorkFileHandle(), m_source.data() + at, static_cast<size_t>(n), at), n);
        // When AddProgress reports the range finished, the manager checks for the end of the
        // download, which the next loop sees through the merge count.
        if (segment->AddProgress(n)) {
            m_manager->CheckFinished();
            connection.Close();
        }
    }

    void Crash() {
        // What was not flushed may be lost: the stretch of each range past its stored count turns to junk.
        std::string path = m_manager->WorkFile().Path();
        // Without a known work file path there is nothing to corrupt, so the loop does not run.
        for (size_t i = 0; i < m_manager->SegmentCount() && !path.empty(); ++i) {
            const VornSegment& segment = *m_manager->Segment(i);
            // Two times in three the unflushed stretch turns to '#': with start 0, stored 100 and
            // received 250, offsets 100 to 249 become junk, and the final comparison fails unless
            // the resume fetches them again.
            if (segment.Received() > segment.Stored() && m_random() % 3 != 0) {
                std::string junk(static_cast<size_t>(segment.Received() - segment.Stored()), '#');
                VornFd fd(::open(path.c_str(), O_WRONLY));
                ASSERT_TRUE(
                    vornWriteFully(fd.Get(), junk.data(), junk.size(), segment.Start() + segment.Stored()));
            }
        }
        for (auto& connection : m_connections)
            connection.segment = nullptr;
        CrashRestart();
    }

    bool Merge() {
        EXPECT_TRUE(m_manager->MergeSegments());
        // The target is read before the manager is destroyed with the completed state.
        bool same = readWholeFile(Target()) == m_source;
        m_host->completed = true;
        m_manager.reset();
        // After a completed end only the out folder may remain: table, backup, work file and its
        // location record must all be gone.
        for (auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
            EXPECT_TRUE(entry.path().filename() == "out") << entry.path();
        }
        return same;
    }

    TempDir m_dir;
    std::mt19937 m_random;
    std::string m_source;
    std::unique_ptr<FakeSegmentHost> m_host;
    std::unique_ptr<VornSegmentManager> m_manager;
    std::deque<FakeSegmentConnection> m_connections;
    int m_restarts = 0;
    int m_nextCrash = 30;
};

} // namespace

TEST(SegmentResumeTest, DownloadsSurviveCrashesAtAnyPointByteForByte) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Twelve seeds, each with a size of 3 MiB plus a multiple of 4099 bytes so every seed has
        // a different length; more than four restarts means at least four crashes were resumed.
        DownloadSimulation simulation(seed, 3 * 1024 * 1024 + seed * 4099);
        EXPECT_TRUE(simulation.Run());
        EXPECT_GT(simulation.Restarts(), 4);
    }
}
