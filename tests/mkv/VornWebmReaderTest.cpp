/*
 * Checks how VornWebmReader reads WebM files assembled byte by byte with the fixture helpers, or
 * made by ffmpeg when it is installed. Parse walks the EBML header, an optional Void and the
 * Segment, takes the Info and Tracks values, and records where each cluster lies without reading
 * its blocks; ParseCluster later fills one cluster's block list; NextBlock walks all blocks in
 * order, parsing clusters as it reaches them; ReleaseConsumedClusters drops lists the walk has
 * finished. The reader is built with a track type, 1 for video and 2 for audio here, and Parse
 * fails when the file's track differs. Reported positions are byte offsets into the input, so
 * tests check them with substr on the bytes they wrote.
 */
#include "mkv/VornWebmReader.h"

#include "base/VornException.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace webmfix;

namespace {

class WebmReaderTest : public ::testing::Test {
protected:
    // Every call reuses in.webm and replaces m_reader, so a reference returned by an earlier call
    // no longer refers to a live reader.
    VornWebmReader& ReaderFor(const std::string& bytes, uint32_t type = 1) {
        // The reader before is closed first: Windows keeps an open file from being rewritten.
        m_reader.reset();
        writeWholeFile(m_dir / "in.webm", bytes);
        m_reader = std::make_unique<VornWebmReader>((m_dir / "in.webm").wstring(), type);
        return *m_reader;
    }

    TempDir m_dir;
    std::unique_ptr<VornWebmReader> m_reader;
};

// Wraps a payload in the EBML header and a Segment element, the same shape BuildsBlockEntries
// assembles by hand.
std::string segmentOf(const std::string& payload) {
    return ebmlHeader() + element(0x18538067, payload, 8);
}

std::string trackWithType(uint64_t type) {
    Track track;
    track.type = type;
    return tracksElement(track);
}

struct RejectCase {
    const char* name;
    std::string bytes;
};

TEST_F(WebmReaderTest, RejectsInputsThatDoNotParse) {
    // Shared pieces: infoElement takes the TimecodeScale and the Duration, and the single cluster
    // at timecode 0 holds one default block. Each case changes one thing from a file that would
    // otherwise parse.
    const std::string info = infoElement(1000000, 5000);
    const std::string clusters = clusterElement({0, {Block{}}});
    const RejectCase cases[] = {
        {"empty file", ""},
        {"first element is not the EBML header", element(0xEC, "..") + element(0x18538067, info)},
        {"second element is neither Void nor Segment", ebmlHeader() + element(0x1549A966, "")},
        {"after a Void, not a Segment", ebmlHeader() + element(0xEC, "") + element(0xEC, "")},
        // The only frame starts at 0 and has no duration: nothing gives the file a length.
        {"no Duration and no length in the blocks",
         segmentOf(infoElement(1000000, -1) + trackWithType(1) + clusters)},
        {"Duration of 0 and no length in the blocks",
         segmentOf(infoElement(1000000, 0) + trackWithType(1) + clusters)},
        {"Duration of a length other than 4 or 8",
         segmentOf(element(0x1549A966, element(0x4489, "abc")) + trackWithType(1) + clusters)},
        {"video input whose track is audio", segmentOf(info + trackWithType(2) + clusters)},
        {"Tracks beginning with something other than a TrackEntry",
         segmentOf(info + element(0x1654AE6B, uintElement(0xD7, 1)) + clusters)},
        {"TrackEntry without TrackType",
         segmentOf(info + element(0x1654AE6B, element(0xAE, stringElement(0x86, "V_VP8"))) + clusters)},
        {"TrackEntry child running past the entry",
         segmentOf(info +
                   element(0x1654AE6B, element(0xAE, uintElement(0x83, 1) + ebmlId(0x86) + ebmlSize(40))) +
                   clusters)},
        {"empty CodecID",
         segmentOf(info + element(0x1654AE6B, element(0xAE, uintElement(0x83, 1) + element(0x86, ""))) +
                   clusters)},
        {"no Tracks at all", segmentOf(info + clusters)},
        {"no Info at all", segmentOf(trackWithType(1) + clusters)},
    };
    // ReaderFor rewrites the input and builds a new reader for each case, so no case sees
    // another's state.
    for (const RejectCase& c : cases) {
        EXPECT_FALSE(ReaderFor(c.bytes).Parse()) << c.name;
    }
}

TEST_F(WebmReaderTest, MissingInputDoesNotParse) {
    // An input that cannot be opened makes Parse return false rather than throw, and leaves no
    // clusters.
    VornWebmReader reader((m_dir / "none.webm").wstring(), 1);
    EXPECT_FALSE(reader.Parse());
    EXPECT_EQ(reader.ClusterCount(), 0u);
}

TEST_F(WebmReaderTest, TakesTheTrackDescriptionAndTheClusterList) {
    // Three clusters of four blocks 20 ticks apart; a Void after the header and a Duration of
    // 240.5 check that the walk skips the first and takes the second as written.
    Webm webm = audioWebm(regularClusters(3, 4, 20, 10, true));
    webm.voidAfterHeader = true;
    webm.duration = 240.5;
    const std::string bytes = buildWebm(webm);
    VornWebmReader& reader = ReaderFor(bytes, 2);
    ASSERT_TRUE(reader.Parse());
    EXPECT_EQ(reader.ClusterCount(), 3u);
    EXPECT_EQ(reader.CodecId(), "A_OPUS");
    EXPECT_EQ(reader.Duration(), 240.5);
    EXPECT_EQ(reader.TimecodeScale(), 1000000u);
    EXPECT_EQ(reader.CodecDelay(), 6500000u);
    EXPECT_EQ(reader.SeekPreRoll(), 80000000u);
    EXPECT_EQ(reader.DefaultDuration(), 0u);
    // CodecPrivate and the audio settings come back as a position and size in the input rather
    // than as copies; the absent video settings have size 0.
    EXPECT_EQ(bytes.substr(reader.CodecPrivate().position, reader.CodecPrivate().size), "OpusHead-private");
    EXPECT_EQ(bytes.substr(reader.AudioSettings().position, reader.AudioSettings().size),
              webm.track.settings);
    EXPECT_EQ(reader.VideoSettings().size, 0u);
    // The Segment runs to the end of the file, and SegmentSize is its payload, from
    // SegmentDataStart to SegmentEnd.
    EXPECT_EQ(reader.SegmentEnd(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(reader.SegmentEnd() - reader.SegmentDataStart(), static_cast<int64_t>(reader.SegmentSize()));
    const std::string firstCluster = clusterElement(webm.clusters[0]);
    const VornClusterEntry& cluster = reader.Cluster(0);
    EXPECT_EQ(bytes.substr(cluster.elementStart, firstCluster.size()), firstCluster);
    EXPECT_FALSE(cluster.parsed) << "clusters are read only when asked for";
}

TEST_F(WebmReaderTest, TimecodeScaleDefaultsToOneMillisecond) {
    Webm webm = videoWebm(regularClusters(1, 1, 1, 1, true));
    webm.timecodeScale = 0;
    const std::string absent = buildWebm(webm);
    // An explicit TimecodeScale of 0 counts as absent; a 4-byte Duration reads as well as an 8-byte one.
    const std::string zero =
        segmentOf(element(0x1549A966, uintElement(0x2AD7B1, 0) + floatElement(0x4489, 10, 4)) +
                  tracksElement(webm.track) + clusterElement(webm.clusters[0]));
    for (const std::string& bytes : {absent, zero}) {
        VornWebmReader& reader = ReaderFor(bytes);
        ASSERT_TRUE(reader.Parse());
        EXPECT_EQ(reader.TimecodeScale(), 1000000u);
    }
    // m_reader still holds the reader of the last pass, the zero case, so this reads the 4-byte
    // float Duration of 10.
    EXPECT_EQ(m_reader->Duration(), 10.0);
}

// Matroska writers open master elements with a CRC-32; a Void may stand there too.
TEST_F(WebmReaderTest, AVoidOrACrcMayLeadTheTracks) {
    Webm webm = videoWebm(regularClusters(1, 1, 1, 1, true));
    // Leads: a two-byte Void, a four-byte CRC, and a CRC followed by an empty Void; the TrackEntry
    // after each must still be found and its CodecID read.
    for (const std::string& lead : {element(0xEC, "  "), element(0xBF, "\x01\x02\x03\x04"),
                                    element(0xBF, "abcd") + element(0xEC, "")}) {
        const std::string bytes = segmentOf(
            infoElement(1000000, 10) +
            element(0x1654AE6B, lead + element(0xAE, uintElement(0x83, 1) + stringElement(0x86, "V_AV1"))) +
            clusterElement(webm.clusters[0]));
        VornWebmReader& reader = ReaderFor(bytes);
        ASSERT_TRUE(reader.Parse());
        EXPECT_EQ(reader.CodecId(), "V_AV1");
    }
}

// A Segment child that runs past the Segment's end stops the walk; what came before stays.
TEST_F(WebmReaderTest, ChildRunningPastTheSegmentKeepsTheEarlierClusters) {
    Webm webm = videoWebm(regularClusters(2, 2, 40, 8, true));
    // The last child declares 5000 bytes but only three follow, so it overruns the Segment's end.
    std::string payload = infoElement(1000000, 160) + tracksElement(webm.track) +
                          clusterElement(webm.clusters[0]) + clusterElement(webm.clusters[1]) +
                          ebmlId(0x1254C367) + ebmlSize(5000) + "tag";
    VornWebmReader& reader = ReaderFor(segmentOf(payload));
    // Parse reports failure, yet the two clusters and the track entry read before the bad child
    // remain usable.
    EXPECT_FALSE(reader.Parse());
    EXPECT_EQ(reader.ClusterCount(), 2u);
    EXPECT_TRUE(reader.TrackEntryRead());
}

// A download cut short in its third cluster: the walk stops there, the two whole clusters stay.
TEST_F(WebmReaderTest, TruncatedFileKeepsItsWholeClusters) {
    // Cutting 150 bytes off the end lands inside the third cluster, so only the first two are
    // complete.
    const std::string whole = buildWebm(videoWebm(regularClusters(3, 5, 40, 100, true)));
    VornWebmReader& reader = ReaderFor(whole.substr(0, whole.size() - 150));
    EXPECT_FALSE(reader.Parse());
    ASSERT_EQ(reader.ClusterCount(), 2u);
    // The second cluster lies wholly before the cut, so it still parses to all five blocks.
    EXPECT_TRUE(reader.ParseCluster(reader.Cluster(1)));
    EXPECT_EQ(reader.Cluster(1).blocks.size(), 5u);
}

TEST_F(WebmReaderTest, BuildsBlockEntries) {
    Block simple;
    simple.relative = -2;
    simple.flags = 0x86;
    simple.data = "simple-data";
    Block group;
    group.group = true;
    group.relative = 40;
    group.flags = 0x00;
    group.duration = 33;
    group.discardPadding = -1500;
    group.referenced = true;
    group.reference = -40;
    group.additions = "alpha";
    group.data = "grouped";
    Block wideTrack;
    wideTrack.storedTrack = 200;
    wideTrack.trackLength = 2;
    wideTrack.data = "wide";
    // One cluster at timecode 1000 holding a SimpleBlock, a BlockGroup, and a block whose stored
    // track number takes two bytes.
    const std::string cluster = clusterElement({1000, {simple, group, wideTrack}});
    Webm webm = videoWebm({});
    const std::string head = ebmlHeader() + ebmlId(0x18538067);
    const std::string payload = infoElement(1000000, 10) + tracksElement(webm.track) + cluster;
    const std::string bytes = head + ebmlSize(payload.size(), 8) + payload;
    VornWebmReader& reader = ReaderFor(bytes);
    ASSERT_TRUE(reader.Parse());
    VornClusterEntry& entry = reader.Cluster(0);
    ASSERT_TRUE(reader.ParseCluster(entry));
    EXPECT_TRUE(entry.parsed);
    EXPECT_EQ(entry.timecode, 1000u);
    ASSERT_EQ(entry.blocks.size(), 3u);

    const VornBlockEntry& first = entry.blocks[0];
    EXPECT_EQ(first.elementId, 0xA3u);
    EXPECT_EQ(first.relativeTimecode, -2);
    // Absolute time is the cluster timecode plus the block's relative one: 1000 + (-2) = 998.
    EXPECT_EQ(first.absoluteTimecode, 998);
    EXPECT_EQ(first.flags, 0x86);
    // 0x86 has the top bit set, so this SimpleBlock is a key frame; the other flag bits are kept
    // as read.
    EXPECT_TRUE(first.keyframe);
    EXPECT_EQ(first.blockDuration, 0u);
    EXPECT_EQ(bytes.substr(first.dataPosition, first.dataSize), "simple-data");

    const VornBlockEntry& second = entry.blocks[1];
    EXPECT_EQ(second.elementId, 0xA0u);
    // 1000 + 40 = 1040; the group's ReferenceBlock makes it a non-key frame.
    EXPECT_EQ(second.absoluteTimecode, 1040);
    EXPECT_FALSE(second.keyframe);
    EXPECT_EQ(second.blockDuration, 33u);
    EXPECT_EQ(second.discardPadding, -1500);
    EXPECT_EQ(bytes.substr(second.dataPosition, second.dataSize), "grouped");
    EXPECT_TRUE(second.referenced);
    // The ReferenceBlock and BlockAdditions, with their headers, go to the output as they stand.
    const uint64_t copied =
        element(0xFB, bigEndian(0xFFD8, 2)).size() +
        element(0x75A1, element(0xA6, uintElement(0xEE, 1) + element(0xA5, "alpha"))).size();
    // 0xFFD8 is the reference of -40 as two big-endian bytes.
    EXPECT_EQ(second.copiedSize, copied);
    // groupPosition and groupSize cover the group's payload: the built element without its
    // one-byte ID and one-byte size.
    EXPECT_EQ(bytes.substr(second.groupPosition, second.groupSize), blockElement(group).substr(2));

    // Two bytes of stored track number: the frame starts three bytes after them and is five shorter.
    const VornBlockEntry& third = entry.blocks[2];
    const std::string element = blockElement(wideTrack);
    // Block data opens with two track-number bytes, two timecode bytes and one flags byte, so the
    // frame begins five bytes in; with the 4-byte frame the element is 2 + 5 + 4 = 11 bytes, and
    // dataSize is 11 - 2 - 5 = 4.
    const int64_t blockData = third.dataPosition - 5;
    EXPECT_EQ(bytes.substr(blockData - 2, 2), element.substr(0, 2)) << "ID and size precede the block data";
    EXPECT_EQ(third.dataSize, element.size() - 2 - 5);
    EXPECT_EQ(third.trackNumber, 1) << "the reader's own track type, not the stored 200";
    EXPECT_EQ(bytes.substr(third.dataPosition, third.dataSize), "wide");
}

// One block per case: SimpleBlock or BlockGroup, its flags byte, whether it carries a
// ReferenceBlock, and the expected keyframe answer.
struct KeyframeCase {
    const char* name;
    bool group;
    uint8_t flags;
    bool referenced;
    bool keyframe;
};

// In a SimpleBlock the top flag bit marks a key frame; inside a BlockGroup that bit is reserved and
// only the lack of a ReferenceBlock does.
TEST_F(WebmReaderTest, KeyFramesOfSimpleBlocksAndGroups) {
    const KeyframeCase cases[] = {
        {"SimpleBlock with the key flag", false, 0x80, false, true},
        {"SimpleBlock without it", false, 0x00, false, false},
        {"group without a reference, flags 0", true, 0x00, false, true},
        {"group with a reference", true, 0x00, true, false},
        {"group with a reference and the top bit set", true, 0x80, true, false},
    };
    Webm webm = videoWebm({});
    for (const KeyframeCase& c : cases) {
        Block block;
        block.group = c.group;
        block.flags = c.flags;
        block.referenced = c.referenced;
        block.reference = -1;
        // Each pass replaces the clusters with a single cluster at 0 holding only this block.
        webm.clusters = {{0, {block}}};
        VornWebmReader& reader = ReaderFor(buildWebm(webm));
        ASSERT_TRUE(reader.Parse()) << c.name;
        ASSERT_TRUE(reader.ParseCluster(reader.Cluster(0))) << c.name;
        EXPECT_EQ(reader.Cluster(0).blocks.at(0).keyframe, c.keyframe) << c.name;
        EXPECT_EQ(reader.Cluster(0).blocks.at(0).flags, c.flags) << c.name << ": flags are kept as read";
    }
}

// A live stream's clusters have the all-ones size: each one runs to the next element that cannot be
// its child, or to the end of the file; so does a Segment of unknown size.
TEST_F(WebmReaderTest, UnknownSizeClustersEndWhereTheNextSegmentChildBegins) {
    // Four clusters of three blocks 40 ticks apart, so cluster i starts at i * 120; only the third
    // keeps a known size.
    Webm webm = videoWebm(regularClusters(4, 3, 40, 20, true));
    webm.clusters[0].unknownSize = true;
    webm.clusters[1].unknownSize = true;
    webm.clusters[3].unknownSize = true;
    webm.unknownSegmentSize = true;
    webm.duration = 480;
    std::string bytes = buildWebm(webm);
    // Cues between the third and the fourth cluster end nothing here (the third has its size); a Tags
    // element after the last, unknown-size cluster ends it.
    const std::string tags = element(0x1254C367, element(0x7373, ""));
    bytes += tags;
    VornWebmReader& reader = ReaderFor(bytes);
    ASSERT_TRUE(reader.Parse());
    ASSERT_EQ(reader.ClusterCount(), 4u);
    // With an unknown size the Segment ends at the end of the file, after the appended Tags.
    EXPECT_EQ(reader.SegmentEnd(), static_cast<int64_t>(bytes.size()));
    const std::string clusterPayload = clusterElement({0, webm.clusters[0].blocks}).substr(4 + 1);
    for (size_t i = 0; i < 4; ++i) {
        VornClusterEntry& cluster = reader.Cluster(i);
        ASSERT_TRUE(reader.ParseCluster(cluster)) << i;
        EXPECT_EQ(cluster.timecode, i * 120) << i;
        ASSERT_EQ(cluster.blocks.size(), 3u) << i;
        EXPECT_EQ(bytes.substr(cluster.blocks[2].dataPosition, cluster.blocks[2].dataSize),
                  webm.clusters[i].blocks[2].data);
        // Each cluster's data ends where the next cluster's element starts, and the last one's
        // where the appended Tags start.
        EXPECT_EQ(cluster.dataStart + static_cast<int64_t>(cluster.dataSize),
                  i + 1 < 4 ? reader.Cluster(i + 1).elementStart
                            : static_cast<int64_t>(bytes.size() - tags.size()))
            << i;
    }
}

// A live stream cut off inside a frame: the last cluster keeps its whole frames, the walk stops at the
// torn one, and the length comes from the last whole frame.
TEST_F(WebmReaderTest, UnknownSizeClusterCutShortKeepsItsWholeFrames) {
    // Two unknown-size clusters of four frames 40 ticks apart and no Duration, so the length can
    // only come from the frames.
    Webm webm = videoWebm(regularClusters(2, 4, 40, 50, true));
    webm.clusters[0].unknownSize = true;
    webm.clusters[1].unknownSize = true;
    webm.unknownSegmentSize = true;
    webm.duration = -1;
    const std::string whole = buildWebm(webm);
    // Cutting 20 bytes tears the last frame of the second cluster, leaving it three whole ones.
    VornWebmReader& reader = ReaderFor(whole.substr(0, whole.size() - 20));
    EXPECT_FALSE(reader.Parse()) << "the walk ends at the torn frame";
    ASSERT_EQ(reader.ClusterCount(), 2u);
    ASSERT_TRUE(reader.ParseCluster(reader.Cluster(1)));
    EXPECT_EQ(reader.Cluster(1).blocks.size(), 3u);
    // Frames at 160, 200, 240 survive; the last ends one default duration (40 ticks) later.
    EXPECT_EQ(reader.Duration(), 280.0);
}

// A headerDuration of -1 writes no Duration; lastIsGroup makes the final frame a BlockGroup with
// its own duration; corruptLastCluster swaps the second cluster for one whose block cannot be
// read.
struct DurationCase {
    const char* name;
    double headerDuration;
    bool lastIsGroup;
    bool corruptLastCluster;
    double expected;
};

TEST_F(WebmReaderTest, DurationComesFromTheLastFrameWhenTheHeaderHasNone) {
    // Two clusters of four frames 40 ticks apart put the last frame at 7 * 40 = 280, with a
    // default duration of 40. With the second cluster broken, the last readable frame is at 120,
    // and 120 + 40 = 160.
    const DurationCase cases[] = {
        {"header Duration wins", 5000, false, false, 5000},
        {"no Duration: last frame plus the default duration", -1, false, false, 280 + 40},
        {"Duration 0 counts as none", 0, false, false, 280 + 40},
        {"a BlockDuration is the last frame's own length", -1, true, false, 280 + 13},
        {"a corrupt last cluster: the one before it", -1, false, true, 160},
    };
    for (const DurationCase& c : cases) {
        Webm webm = videoWebm(regularClusters(2, 4, 40, 10, true));
        webm.duration = c.headerDuration;
        if (c.lastIsGroup) {
            webm.clusters[1].blocks[3].group = true;
            webm.clusters[1].blocks[3].duration = 13;
        }
        std::string bytes = buildWebm(webm);
        // The replacement keeps the second cluster's timecode of 160 but holds only a broken
        // SimpleBlock.
        if (c.corruptLastCluster) {
            // A SimpleBlock too short for its own header throws inside the second cluster.
            const std::string cluster =
                element(0x1F43B675, uintElement(0xE7, 160) + element(0xA3, std::string("\x81\x00", 2)));
            const std::string head = ebmlHeader() + ebmlId(0x18538067);
            std::string payload = infoElement(1000000, c.headerDuration) + tracksElement(webm.track) +
                                  clusterElement(webm.clusters[0]) + cluster;
            bytes = head + ebmlSize(payload.size(), 8) + payload;
        }
        VornWebmReader& reader = ReaderFor(bytes);
        // Parse succeeds even with a broken last cluster; the length then comes from the cluster
        // before it.
        ASSERT_TRUE(reader.Parse()) << c.name;
        EXPECT_EQ(reader.Duration(), c.expected) << c.name;
        // Clusters read to find the last frame are released again, so Parse leaves every cluster
        // unparsed.
        for (size_t i = 0; i < reader.ClusterCount(); ++i) {
            EXPECT_FALSE(reader.Cluster(i).parsed) << c.name << ": nothing stays parsed";
        }
    }
}

struct CorruptCase {
    const char* name;
    std::string child;
};

TEST_F(WebmReaderTest, CorruptBlocksThrowParseError) {
    // Each case puts one broken child after a cluster timecode of 0; Parse does not read blocks
    // and succeeds, so the error comes from ParseCluster.
    const CorruptCase cases[] = {
        {"SimpleBlock shorter than its header", element(0xA3, std::string("\x81\x00", 2))},
        {"SimpleBlock track number with a zero first byte",
         element(0xA3, std::string("\x00\x00\x00\x80", 4))},
        {"BlockGroup child header unreadable", element(0xA0, std::string("\x00\x00\x00", 3))},
        {"BlockGroup child running past the group", element(0xA0, ebmlId(0xA1) + ebmlSize(30) + "abc")},
        {"BlockGroup without a Block", element(0xA0, uintElement(0x9B, 5))},
    };
    Webm webm = videoWebm({});
    for (const CorruptCase& c : cases) {
        const std::string cluster = element(0x1F43B675, uintElement(0xE7, 0) + c.child);
        VornWebmReader& reader =
            ReaderFor(segmentOf(infoElement(1000000, 10) + tracksElement(webm.track) + cluster));
        ASSERT_TRUE(reader.Parse()) << c.name;
        try {
            reader.ParseCluster(reader.Cluster(0));
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const VornException& error) {
            EXPECT_EQ(error.Code(), 801) << c.name;
            EXPECT_NE(std::string(error.SourceFile()).find("VornClusters"), std::string::npos);
            EXPECT_TRUE(error.Context().empty());
        }
    }
}

TEST_F(WebmReaderTest, UnreadableClusterChildFailsTheClusterWithoutThrowing) {
    Webm webm = videoWebm({});
    // Three zero bytes after a good block cannot be read as an element header.
    const std::string cluster =
        element(0x1F43B675, uintElement(0xE7, 0) + blockElement(Block{}) + std::string(3, '\0'));
    VornWebmReader& reader =
        ReaderFor(segmentOf(infoElement(1000000, 10) + tracksElement(webm.track) + cluster));
    ASSERT_TRUE(reader.Parse());
    // Unlike a broken block, an unreadable child directly in the cluster makes ParseCluster return
    // false without throwing, and the block already read is dropped.
    EXPECT_FALSE(reader.ParseCluster(reader.Cluster(0)));
    EXPECT_FALSE(reader.Cluster(0).parsed);
    EXPECT_TRUE(reader.Cluster(0).blocks.empty()) << "a failed parse leaves no half list behind";
}

TEST_F(WebmReaderTest, NextBlockWalksEveryBlockOnceThenStops) {
    // Three clusters of four blocks 20 ticks apart give twelve blocks at 0, 20, ..., 220.
    VornWebmReader& reader = ReaderFor(buildWebm(audioWebm(regularClusters(3, 4, 20, 6, true))), 2);
    ASSERT_TRUE(reader.Parse());
    std::vector<int64_t> times;
    while (std::optional<VornBlockEntry> block = reader.NextBlock())
        times.push_back(block->absoluteTimecode);
    ASSERT_EQ(times.size(), 12u);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(times[i], static_cast<int64_t>(i) * 20);
    }
    // Once the walk has ended, further calls keep returning no block.
    EXPECT_FALSE(reader.NextBlock());
    EXPECT_FALSE(reader.NextBlock());

    // The walk parsed each cluster as it reached it and left all of them parsed until the release.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(reader.Cluster(i).parsed);
    }
    reader.ReleaseConsumedClusters();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(reader.Cluster(i).parsed);
        EXPECT_TRUE(reader.Cluster(i).blocks.empty());
    }
}

TEST_F(WebmReaderTest, ReleaseFreesOnlyTheClustersTheWalkFinished) {
    // Two blocks per cluster: three NextBlock calls finish cluster 0 and take the first block of
    // cluster 1.
    VornWebmReader& reader = ReaderFor(buildWebm(audioWebm(regularClusters(3, 2, 20, 6, true))), 2);
    ASSERT_TRUE(reader.Parse());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader.NextBlock());
    }
    reader.ReleaseConsumedClusters();
    EXPECT_FALSE(reader.Cluster(0).parsed);
    EXPECT_TRUE(reader.Cluster(1).parsed) << "still being walked";
    std::optional<VornBlockEntry> fourth = reader.NextBlock();
    ASSERT_TRUE(fourth);
    // The fourth block is cluster 1's second, at 3 * 20 = 60, so releasing cluster 0 did not move
    // the walk's place.
    EXPECT_EQ(fourth->absoluteTimecode, 60);
}

TEST_F(WebmReaderTest, WalkEndsAtAClusterThatDoesNotParse) {
    Webm webm = audioWebm({});
    const std::string good = clusterElement({0, {Block{}}});
    // A cluster timecode followed by two zero bytes, which cannot be read as a child.
    const std::string bad = element(0x1F43B675, uintElement(0xE7, 20) + std::string(2, '\0'));
    const std::string later = clusterElement({40, {Block{}}});
    VornWebmReader& reader =
        ReaderFor(segmentOf(infoElement(1000000, 10) + tracksElement(webm.track) + good + bad + later), 2);
    ASSERT_TRUE(reader.Parse());
    // The first cluster's block comes back; the next call reaches the broken cluster and ends the
    // walk.
    EXPECT_TRUE(reader.NextBlock());
    EXPECT_FALSE(reader.NextBlock());
    EXPECT_FALSE(reader.NextBlock()) << "the cluster after the broken one is not reached";
}

TEST_F(WebmReaderTest, ReadsFfmpegFiles) {
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(makeVideo(m_dir / "v.webm", "libvpx", 6, 10, 2000));
    ASSERT_TRUE(makeAudio(m_dir / "a.webm", "libopus", 3));
    VornWebmReader video((m_dir / "v.webm").wstring(), 1);
    ASSERT_TRUE(video.Parse());
    EXPECT_EQ(video.CodecId(), "V_VP8");
    EXPECT_GE(video.ClusterCount(), 3u);
    EXPECT_NEAR(video.Duration(), 6000, 1);
    VornWebmReader audio((m_dir / "a.webm").wstring(), 2);
    ASSERT_TRUE(audio.Parse());
    EXPECT_EQ(audio.CodecId(), "A_OPUS");
    EXPECT_EQ(audio.CodecPrivate().size, 19u);
    size_t blocks = 0;
    while (audio.NextBlock())
        ++blocks;
    EXPECT_GT(blocks, 100u) << "20 ms packets over 3 seconds";
    // The video file opened with the audio track type fails Parse because its track is video.
    VornWebmReader videoAsAudio((m_dir / "v.webm").wstring(), 2);
    EXPECT_FALSE(videoAsAudio.Parse());
}

} // namespace
