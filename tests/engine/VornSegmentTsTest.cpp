/*
 * Tests of the segment manager in TS mode, where each playlist entry becomes one piece fetched
 * whole. They cover creating and storing the pieces, handing them to fake connections, progress
 * reports and events, resuming from a stored table, and resolving piece names against the playlist
 * URL. TsFixture wires a manager to a FakeSegmentHost over a temporary work directory. Resume
 * tests destroy the manager and build a new one on the same directory. They then call
 * CreateTsSegments with resuming set, followed by LoadSegments, which either restores stored
 * lengths and bytes or restarts every piece.
 */
#include "engine/VornSegmentManager.h"

#include "tests/engine/support/FakeSegmentHost.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace {

// A manager in TS mode with one pending piece per playlist entry.
class TsFixture {
public:
    TsFixture() {
        manager = std::make_unique<VornSegmentManager>(&host, Work(), Work() + L"out/", false);
        // The manager and the host point at each other, so the host learns its manager only after
        // construction.
        host.manager = manager.get();
    }
    ~TsFixture() { manager.reset(); }
    std::wstring Work() const { return m_dir.Path().wstring() + L"/"; }
    // Reads segments.bin straight from disk through a separate table object; a missing or
    // unloadable table reads as empty.
    std::vector<VornSegmentRecord> Stored() const {
        return VornSegmentTable(Work() + L"segments.bin", Work() + L"segments.bak")
            .Load()
            .value_or(std::vector<VornSegmentRecord>{});
    }
    void Create(size_t count, bool resuming) {
        std::vector<std::string> pieces;
        for (size_t i = 0; i < count; ++i)
            pieces.push_back("piece" + std::to_string(i) + ".ts");
        manager->CreateTsSegments(pieces, VornUrl("https://cdn.example.com:8443/live/list.m3u8"), "60.0",
                                  resuming);
    }

    TempDir m_dir;
    FakeSegmentHost host;
    std::unique_ptr<VornSegmentManager> manager;
};

} // namespace

TEST(SegmentTsTest, PiecesAreCreatedAndStoredFresh) {
    TsFixture f;
    f.Create(3, false);
    ASSERT_EQ(f.manager->SegmentCount(), 3u);
    EXPECT_TRUE(f.manager->IsTsMode());
    // Fresh pieces are chained by next index, each starting at 0 with end 0x9FFFFFFFFFF until a
    // length is set.
    EXPECT_EQ(f.Stored(), (std::vector<VornSegmentRecord>{{0, 0, 1, 0, 0x9FFFFFFFFFFLL},
                                                          {1, 1, 2, 0, 0x9FFFFFFFFFFLL},
                                                          {2, 2, -1, 0, 0x9FFFFFFFFFFLL}}));
    EXPECT_TRUE(f.host.HasLog("SegmentManager has Created 3 TS-Segments."));
    // With no piece completed there is no size to estimate from, so the remaining byte count is
    // -1.
    EXPECT_EQ(f.manager->RemainingBytes(), -1);
}

TEST(SegmentTsTest, PiecesAreHandedOutInOrderAndNeverSplit) {
    TsFixture f;
    f.Create(2, false);
    FakeSegmentConnection a(0), b(1);
    VornSegment* got = nullptr;
    ASSERT_EQ(f.manager->AssignSegment(got), VornSegmentManager::ASSIGN_OK);
    EXPECT_EQ(got->Index(), 0);
    a.Take(got);
    ASSERT_EQ(f.manager->AssignSegment(got), VornSegmentManager::ASSIGN_OK);
    EXPECT_EQ(got->Index(), 1);
    b.Take(got);
    // Each piece goes to one connection whole, so once both are taken no work is left.
    EXPECT_EQ(f.manager->AssignSegment(got), VornSegmentManager::ASSIGN_NO_WORK);
    // A piece whose length became known is rewritten in place; completing it posts the counts.
    f.manager->Segment(1)->SetEnd(999, true);
    // Setting the end rewrites only that piece's record: the end is now 999 and the chain link
    // stays -1.
    EXPECT_EQ(f.Stored()[1], (VornSegmentRecord{1, 1, -1, 0, 999}));
    writeWholeFile(std::filesystem::path(f.manager->Segment(1)->SegmentFilePath()), std::string(1000, 'p'));
    EXPECT_TRUE(f.manager->Segment(1)->AddProgress(1000));
    EXPECT_EQ(f.host.EventPayloads(ENGINE_EVENT_SEGMENTS),
              std::vector<std::string>{"1@Segments : 2     Completed : 1"});
    // The average completed size is 1000, giving 2 × 1000 for two pieces, minus the 1000 received,
    // which leaves 1000.
    EXPECT_EQ(f.manager->RemainingBytes(),
              1000); // two pieces of the average completed size, minus what is in
    // A dropped piece with bytes waits for another connection.
    writeWholeFile(std::filesystem::path(f.manager->Segment(0)->SegmentFilePath()), "abc");
    f.manager->Segment(0)->AddProgress(3);
    a.Close();
    // Closing the connection returns the piece, with its 3 bytes, to pending.
    EXPECT_EQ(f.manager->Segment(0)->Status(), SEGMENT_PENDING);
    // Total received is 3 + 1000 = 1003, and each piece reports index, received and length. Piece
    // 0's length of 10995116277760 is its unset end 0x9FFFFFFFFFF plus one.
    EXPECT_EQ(f.manager->ProgressReport(true, 0, "Unkown"), "1003@0@Unkown@0*3*10995116277760@1*1000*1000");
    f.manager.reset();
}

TEST(SegmentTsTest, AResumedTableRestoresPieceLengthsAndProgress) {
    TsFixture f;
    f.Create(2, false);
    f.manager->Segment(0)->SetEnd(499, true);
    writeWholeFile(std::filesystem::path(f.manager->Segment(0)->SegmentFilePath()), std::string(500, 'q'));
    writeWholeFile(std::filesystem::path(f.manager->Segment(1)->SegmentFilePath()), std::string(20, 'q'));
    f.manager.reset();
    f.manager = std::make_unique<VornSegmentManager>(&f.host, f.Work(), f.Work() + L"out/", false);
    f.host.manager = f.manager.get();
    // Same piece count as before, so LoadSegments can take the stored table.
    f.Create(2, true);
    ASSERT_TRUE(f.manager->LoadSegments());
    // Stored end 499 gives length 500, and the 500-byte file on disk marks the piece completed.
    EXPECT_EQ(f.manager->Segment(0)->Length(), 500);
    EXPECT_TRUE(f.manager->Segment(0)->IsCompleted());
    EXPECT_EQ(f.manager->Segment(1)->Received(), 20);
    // Both pieces' file sizes count as downloaded: 500 + 20.
    EXPECT_EQ(f.manager->DownloadedTotal(), 520);
    EXPECT_TRUE(f.host.HasLog("2 TS Segments were loaded from segments.bin file."));
}

TEST(SegmentTsTest, AMismatchedTableRestartsEveryPiece) {
    TsFixture f;
    f.Create(3, false);
    writeWholeFile(std::filesystem::path(f.manager->Segment(2)->SegmentFilePath()), "zz");
    f.manager.reset();
    f.manager = std::make_unique<VornSegmentManager>(&f.host, f.Work(), f.Work() + L"out/", false);
    f.host.manager = f.manager.get();
    // Four pieces no longer match the three stored, so the table is rewritten for four and nothing
    // already downloaded is kept.
    f.Create(4, true); // the playlist changed
    EXPECT_FALSE(f.manager->LoadSegments());
    EXPECT_EQ(f.Stored().size(), 4u);
    EXPECT_EQ(f.manager->DownloadedTotal(), 0);
    // The old piece file seg.x2 is deleted, so its bytes cannot be joined to a new piece.
    EXPECT_FALSE(std::filesystem::exists(f.m_dir / "seg.x2"));
}

// A playlist fetched again for a resume may list other pieces under the same count (a live playlist
// moves on): its pieces must start afresh rather than be joined with the old ones' bytes.
TEST(SegmentTsTest, OnlyTheSamePlaylistResumesItsPieces) {
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same playlist" : "another playlist");
        TsFixture f;
        // Both managers are given an identity; a resume keeps its pieces only when the two are
        // equal.
        f.manager->SetPlaylistIdentity("0000000000000001");
        f.Create(2, false);
        f.manager->Segment(0)->SetEnd(99, true);
        writeWholeFile(std::filesystem::path(f.manager->Segment(0)->SegmentFilePath()),
                       std::string(100, 'q'));
        f.manager.reset();
        f.manager = std::make_unique<VornSegmentManager>(&f.host, f.Work(), f.Work() + L"out/", false);
        f.host.manager = f.manager.get();
        f.manager->SetPlaylistIdentity(same ? "0000000000000001" : "0000000000000002");
        f.Create(2, true);
        EXPECT_EQ(f.manager->LoadSegments(), same);
        EXPECT_EQ(f.manager->DownloadedTotal(), same ? 100 : 0);
        EXPECT_EQ(std::filesystem::exists(f.m_dir / "seg.x0"), same);
        // playlist.id always ends up holding the identity of the latest run.
        EXPECT_EQ(readWholeFile(f.m_dir / "playlist.id"), same ? "0000000000000001" : "0000000000000002");
        EXPECT_EQ(f.host.HasLog("The playlist has changed since the download was stopped."), !same);
    }
}

// Each case's name becomes the name of the test instance; piece is the playlist entry and expected
// the URL it must resolve to.
struct PieceCase {
    const char* name;
    const char* piece;
    const char* expected;
};

class PieceUrlTest : public ::testing::TestWithParam<PieceCase> {};

// The playlist URL has a query and a port. The host is compared separately, as the absolute and
// scheme-relative cases move to another host.
TEST_P(PieceUrlTest, ResolvesAgainstThePlaylist) {
    TsFixture f;
    f.manager->CreateTsSegments({GetParam().piece},
                                VornUrl("https://cdn.example.com:8443/live/list.m3u8?t=1"), "", true);
    VornUrl url;
    f.manager->PieceUrl(0, url);
    EXPECT_EQ(url.FullUrl(), VornUrl(GetParam().expected).FullUrl());
    EXPECT_EQ(url.Host(), VornUrl(GetParam().expected).Host());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceUrlTest,
    ::testing::Values(
        PieceCase{"BareName", "seg1.ts", "https://cdn.example.com:8443/live/seg1.ts"},
        PieceCase{"Rooted", "/other/seg1.ts", "https://cdn.example.com:8443/other/seg1.ts"},
        PieceCase{"AbsoluteAnyCase", "hTTpS://media.example.org/a.ts", "https://media.example.org/a.ts"},
        PieceCase{"PlainHttp", "http://media.example.org/b.ts", "http://media.example.org/b.ts"},
        PieceCase{"SchemeRelative", "//media.example.org/c.ts", "https://media.example.org/c.ts"}),
    [](const auto& info) { return std::string(info.param.name); });
