/*
 * Tests VornMKVMuxer end to end. Each test builds a video and an audio WebM input with the webmfix
 * fixtures, muxes them into out.mkv in a temporary folder, then parses the output again with walk.
 * The checks cover the element layout, seek and cue positions, block order and timing, reporter
 * logs and events, error texts and thrown codes. The fixture's Mux stores the muxer's error text,
 * cue count and output bytes; Segment and AllBlocks parse those bytes afresh on each call. The
 * failure tests also check that no output name is left behind and that the inputs stay unchanged.
 */
#include "mkv/VornMKVMuxer.h"

#include "base/VornException.h"
#include "tests/mkv/RecordingReporter.h"
#include "tests/support/FullDisk.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <optional>

using namespace webmfix;

namespace {

constexpr uint32_t SEGMENT = 0x18538067;
constexpr uint32_t CLUSTER = 0x1F43B675;

class MKVMuxerTest : public ::testing::Test {
protected:
    // Mux reads these two fixed names, so a test can overwrite one of them afterwards to break
    // only that input.
    void WriteInputs(const Webm& video, const Webm& audio) {
        writeWholeFile(m_dir / "Video.webm", buildWebm(video));
        writeWholeFile(m_dir / "Audio.webm", buildWebm(audio));
    }

    // If Run throws, the fields below are not updated and the exception reaches the test, which
    // some tests rely on.
    bool Mux() {
        VornMKVMuxer muxer(&m_reporter, (m_dir / "Video.webm").wstring(), (m_dir / "Audio.webm").wstring(),
                           (m_dir / "out.mkv").wstring());
        const bool ok = muxer.Run();
        m_errorText = muxer.ErrorText();
        m_cues = muxer.CuePoints().size();
        m_output = readWholeFile(m_dir / "out.mkv");
        return ok;
    }

    // The Segment of the output and its clusters.
    const Node& Segment() {
        // The tree is stored in m_top, so the returned reference lives until the next Segment
        // call. at(1) fails the test by throwing when there is no second top-level element.
        m_top = walk(m_output, 0, m_output.size());
        EXPECT_EQ(m_top.size(), 2u);
        EXPECT_EQ(m_top.at(1).id, SEGMENT);
        return m_top.at(1);
    }

    std::vector<OutputBlock> AllBlocks() {
        std::vector<OutputBlock> blocks;
        // Blocks from every cluster, in file order.
        for (const Node* cluster : Segment().All(CLUSTER)) {
            for (const OutputBlock& block : blocksOf(m_output, *cluster))
                blocks.push_back(block);
        }
        return blocks;
    }

    TempDir m_dir;
    RecordingReporter m_reporter;
    std::wstring m_errorText;
    size_t m_cues = 0;
    std::string m_output;
    std::vector<Node> m_top;
};

TEST_F(MKVMuxerTest, WritesTheFixedHeaderAndSegmentLayout) {
    WriteInputs(videoWebm(regularClusters(3, 5, 40, 30, true)),
                audioWebm(regularClusters(6, 5, 20, 12, true)));
    ASSERT_TRUE(Mux());

    // EBML header: the ID, size 35 with its marker, then the seven children in order.
    const std::string header =
        element(0x1A45DFA3, uintElement(0x4286, 1) + uintElement(0x42F7, 1) + uintElement(0x42F2, 4) +
                                uintElement(0x42F3, 8) + stringElement(0x4282, "matroska") +
                                uintElement(0x4287, 4) + uintElement(0x4285, 2));
    // The header's 35 payload bytes are 0x23; with the one-byte marker 0x80 added, the size byte
    // is 0xA3.
    ASSERT_EQ(m_output.substr(0, 5), std::string("\x1A\x45\xDF\xA3\xA3", 5));
    EXPECT_EQ(m_output.substr(0, header.size()), header);

    // The Segment's 8-byte size field holds the distance from its data start to the end of the file.
    const Node& seg = Segment();
    EXPECT_EQ(seg.start, header.size());
    EXPECT_EQ(seg.sizeLength, 8);
    // The byte after the four-byte Segment ID is the first of its size field. 0x01 is the marker
    // of an eight-byte length.
    EXPECT_EQ(static_cast<uint8_t>(m_output[seg.start + 4]), 0x01);
    // The size runs to the end of the file, so nothing follows the Segment.
    EXPECT_EQ(seg.dataStart + seg.size, m_output.size());

    // SeekHead and its Void fill exactly 300 bytes; Info follows.
    ASSERT_GE(seg.children.size(), 5u);
    EXPECT_EQ(seg.children[0].id, 0x114D9B74u);
    EXPECT_EQ(seg.children[1].id, 0xECu);
    EXPECT_EQ(seg.children[2].id, 0x1549A966u);
    // Info always starts 300 bytes into the segment data. That fixed reserve lets the SeekHead be
    // written last, after the Cues, as the stage logs in the progress test show.
    EXPECT_EQ(seg.children[2].start, seg.dataStart + 300);
    EXPECT_EQ(seg.children[3].id, 0x1654AE6Bu);
    EXPECT_EQ(seg.children.back().id, 0x1C53BB6Bu);
    EXPECT_EQ(seg.All(CLUSTER).size(), 3u);

    // Four Seek entries, in order Info, Tracks, first Cluster, Cues, each pointing at its element.
    const uint32_t targets[] = {0x1549A966, 0x1654AE6B, CLUSTER, 0x1C53BB6B};
    std::vector<const Node*> seeks = seg.children[0].All(0x4DBB);
    ASSERT_EQ(seeks.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // Each Seek holds its target's ID as four big-endian bytes and a position counted from the
        // segment's data start.
        EXPECT_EQ(bytesOf(m_output, *seeks[i]->Child(0x53AB)), bigEndian(targets[i], 4));
        const uint64_t position = seg.dataStart + uintOf(m_output, *seeks[i]->Child(0x53AC));
        const Node* target = nullptr;
        // Starts are unique, so at most one child matches; the search keeps the last match.
        for (const Node& child : seg.children)
            target = child.start == position ? &child : target;
        ASSERT_NE(target, nullptr) << "Seek " << i << " points between elements";
        EXPECT_EQ(target->id, targets[i]);
    }
    EXPECT_EQ(uintOf(m_output, *seeks[0]->Child(0x53AC)), 300u);
}

TEST_F(MKVMuxerTest, WritesInfoAndBothTrackEntries) {
    Webm video = videoWebm(regularClusters(2, 3, 40, 10, true));
    // 6543.25 is exact in a float, so the equality below holds after the value is stored in four
    // bytes.
    video.duration = 6543.25;
    Webm audio = audioWebm(regularClusters(2, 3, 40, 10, true));
    WriteInputs(video, audio);
    ASSERT_TRUE(Mux());
    const Node& seg = Segment();

    const Node* info = seg.Child(0x1549A966);
    ASSERT_NE(info, nullptr);
    const Node* duration = info->Child(0x4489);
    ASSERT_NE(duration, nullptr);
    ASSERT_EQ(duration->size, 4u);
    EXPECT_EQ(std::bit_cast<float>(static_cast<uint32_t>(uintOf(m_output, *duration))), 6543.25f);
    EXPECT_EQ(uintOf(m_output, *info->Child(0x2AD7B1)), 1000000u);
    EXPECT_EQ(bytesOf(m_output, *info->Child(0x4D80)), "VornMkvLib V 1.0");
    EXPECT_EQ(bytesOf(m_output, *info->Child(0x5741)).rfind("Brellin V 1.0", 0), 0u);

    // The inputs store track number 7 and a large UID; the output numbers video 1 and audio 2.
    std::vector<const Node*> entries = seg.Child(0x1654AE6B)->All(0xAE);
    ASSERT_EQ(entries.size(), 2u);
    // The children are checked by index, so the number, UID and type must come first and in this
    // order.
    for (uint64_t n = 1; n <= 2; ++n) {
        const Node& entry = *entries[n - 1];
        EXPECT_EQ(entry.children.at(0).id, 0xD7u);
        EXPECT_EQ(uintOf(m_output, entry.children.at(0)), n);
        EXPECT_EQ(entry.children.at(1).id, 0x73C5u);
        EXPECT_EQ(uintOf(m_output, entry.children.at(1)), n);
        EXPECT_EQ(entry.children.at(2).id, 0x83u);
        EXPECT_EQ(uintOf(m_output, entry.children.at(2)), n);
    }
    EXPECT_EQ(bytesOf(m_output, *entries[0]->Child(0x86)), "V_VP9");
    EXPECT_EQ(uintOf(m_output, *entries[0]->Child(0x23E383)), 40000000u);
    EXPECT_EQ(bytesOf(m_output, *entries[0]->Child(0xE0)), video.track.settings);
    // Only the audio entry carries the private codec data.
    EXPECT_EQ(entries[0]->Child(0x63A2), nullptr);
    EXPECT_EQ(bytesOf(m_output, *entries[1]->Child(0x86)), "A_OPUS");
    EXPECT_EQ(bytesOf(m_output, *entries[1]->Child(0x63A2)), "OpusHead-private");
    EXPECT_EQ(uintOf(m_output, *entries[1]->Child(0x56AA)), 6500000u);
    EXPECT_EQ(uintOf(m_output, *entries[1]->Child(0x56BB)), 80000000u);
    EXPECT_EQ(bytesOf(m_output, *entries[1]->Child(0xE1)), audio.track.settings);
    EXPECT_EQ(entries[1]->Child(0x23E383), nullptr) << "zero values are left out";
    EXPECT_EQ(entries[1]->Child(0x9C), nullptr);
}

// Video clusters at 0 and 5000, video every 40 ticks and audio every 20: each video block is followed
// by the audio up to its time, and audio in the second cluster is timed against 5000.
TEST_F(MKVMuxerTest, InterleavesAudioByTime) {
    // Video blocks sit at 0, 40 and 80 in each cluster, and only the one at 0 is flagged 0x80.
    // Each audio payload names its absolute time: "a1020" is at relative 20 in the cluster at
    // 1000.
    std::vector<Cluster> videoClusters = {{0, {}}, {5000, {}}};
    for (Cluster& cluster : videoClusters) {
        for (int16_t t : {0, 40, 80})
            cluster.blocks.push_back(
                Block{t, static_cast<uint8_t>(t == 0 ? 0x80 : 0), "v" + std::to_string(t)});
    }
    std::vector<Cluster> audioClusters;
    for (int c = 0; c < 6; ++c) {
        Cluster cluster{static_cast<uint64_t>(c) * 1000, {}};
        for (int t = 0; t < 1000; t += 20)
            cluster.blocks.push_back(
                Block{static_cast<int16_t>(t), 0x80, "a" + std::to_string(c * 1000 + t)});
        audioClusters.push_back(cluster);
    }
    WriteInputs(videoWebm(videoClusters), audioWebm(audioClusters));
    ASSERT_TRUE(Mux());
    std::vector<const Node*> clusters = Segment().All(CLUSTER);
    ASSERT_EQ(clusters.size(), 2u);

    std::vector<std::string> first;
    for (const OutputBlock& block : blocksOf(m_output, *clusters[0])) {
        first.push_back(block.data);
        // The first cluster's timecode is 0, so each block's relative time equals the number in
        // its payload.
        EXPECT_EQ(block.track, block.data[0] == 'v' ? 1u : 2u);
        EXPECT_EQ(block.relative, std::stoi(block.data.substr(1))) << block.data;
    }
    // The cluster stops at a80 although a100 lies below 5000. Audio after a cluster's last video
    // block goes into the next cluster instead.
    EXPECT_EQ(first, (std::vector<std::string>{"a0", "v0", "a20", "v40", "a40", "v80", "a60", "a80"}));

    std::vector<OutputBlock> second = blocksOf(m_output, *clusters[1]);
    EXPECT_EQ(uintOf(m_output, *clusters[1]->Child(0xE7)), 5000u);
    ASSERT_GT(second.size(), 3u);
    EXPECT_EQ(second[0].data, "v0");
    EXPECT_EQ(second[1].data, "a100");
    // a100 is timed against the second cluster's 5000, giving 100 − 5000 = -4900, which still fits
    // a block's 16-bit timecode.
    EXPECT_EQ(second[1].relative, 100 - 5000);
    size_t audio = 0;
    int expected = 100;
    for (const OutputBlock& block : second) {
        if (block.track == 2) {
            EXPECT_EQ(block.data, "a" + std::to_string(expected));
            EXPECT_EQ(block.relative, expected - 5000);
            expected += 20;
            ++audio;
        }
    }
    // The second cluster is the last: every remaining audio block lands in it, up to 5980.
    EXPECT_EQ(expected, 6000);
    EXPECT_EQ(audio, (6000u - 100u) / 20u);
}

// Every video key frame is a cue: its own time, its cluster, and where its block starts inside it.
TEST_F(MKVMuxerTest, CuesNameEveryVideoKeyFrame) {
    // Clusters of three blocks 40 apart start at 0, 120, 240 and 360. The changes unflag 240, flag
    // 200, and turn 400 and 440 into groups, with 440 referring back 40 ticks.
    std::vector<Cluster> video = regularClusters(4, 3, 40, 10, true);
    video[2].blocks[0].flags = 0x00;
    video[1].blocks[2].flags = 0x80;
    video[3].blocks[1].group = true;
    video[3].blocks[2].group = true;
    video[3].blocks[2].referenced = true;
    video[3].blocks[2].reference = -40;
    WriteInputs(videoWebm(video), audioWebm(regularClusters(4, 6, 20, 5, true)));
    ASSERT_TRUE(Mux());
    const Node& seg = Segment();
    std::vector<const Node*> points = seg.Child(0x1C53BB6B)->All(0xBB);
    // Cluster starts at 0, 120 and 360 (not 240: no key frame), 200 inside the second cluster, and the
    // group at 400 that refers to nothing; the group at 440 refers to an earlier frame.
    const uint64_t times[] = {0, 120, 200, 360, 400};
    // One cue per video key frame, in time order.
    ASSERT_EQ(points.size(), std::size(times));
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(uintOf(m_output, *points[i]->Child(0xB3)), times[i]);
        const Node* positions = points[i]->Child(0xB7);
        ASSERT_NE(positions, nullptr);
        EXPECT_EQ(uintOf(m_output, *positions->Child(0xF7)), 1u);
        const uint64_t at = seg.dataStart + uintOf(m_output, *positions->Child(0xF1));
        const Node* cluster = nullptr;
        for (const Node* candidate : seg.All(CLUSTER))
            cluster = candidate->start == at ? candidate : cluster;
        ASSERT_NE(cluster, nullptr) << times[i];
        ASSERT_NE(positions->Child(0xF0), nullptr);
        // The relative position is counted from the cluster's data start and must fall on one of
        // its children.
        const uint64_t blockAt = cluster->dataStart + uintOf(m_output, *positions->Child(0xF0));
        const Node* block = nullptr;
        for (const Node& child : cluster->children)
            block = child.start == blockAt ? &child : block;
        ASSERT_NE(block, nullptr) << times[i] << ": the relative position names a block";
        // For a group, the frame is the block inside it. The frame's first byte 0x81 is track
        // number 1 as a one-byte EBML number (0x80 | 1), and the next two bytes are its signed
        // big-endian timecode relative to the cluster.
        const Node* frame = block->id == 0xA0 ? block->Child(0xA1) : block;
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(static_cast<uint8_t>(m_output[frame->dataStart]), 0x81) << times[i] << ": a video block";
        const int16_t relative =
            static_cast<int16_t>((static_cast<uint8_t>(m_output[frame->dataStart + 1]) << 8) |
                                 static_cast<uint8_t>(m_output[frame->dataStart + 2]));
        EXPECT_EQ(uintOf(m_output, *cluster->Child(0xE7)) + relative, times[i]);
    }
}

TEST_F(MKVMuxerTest, ReportsStagesAndProgress) {
    WriteInputs(videoWebm(regularClusters(3, 2, 40, 4, true)), audioWebm(regularClusters(2, 4, 20, 4, true)));
    ASSERT_TRUE(Mux());
    EXPECT_EQ(m_reporter.LogTexts(),
              (std::vector<std::string>{
                  "Video Webm-File Parsed Copmletely. We have 3 Video Clusters.",
                  "Audio Webm-File Parsed Copmletely. We have 2 Audio Clusters.",
                  "MKV Header has been Writen Successfully.",
                  "MKV Segment-Info has been Writen Successfully.",
                  "MKV Tracks have been Writen Successfully.",
                  "All MKV Video-Audio Clusters and Blocks have been Writen Successfully.",
                  "MKV Cues have been Writen Successfully.",
                  "MKV Seek-Heads have been Writen Successfully.",
                  "MKV Muxing Completed  Successfully.",
              }));
    for (const auto& [level, text] : m_reporter.logs) {
        EXPECT_EQ(level, VornMuxReporter::LOG_DEBUG) << text;
    }
    using Event = std::pair<int, std::string>;
    // The first event carries 0 and the number of video clusters after '@'. Then follow 1, 2 and
    // 3, as many as there are video clusters here.
    EXPECT_EQ(m_reporter.events, (std::vector<Event>{{16, "0@3"}, {16, "1"}, {16, "2"}, {16, "3"}}));
}

struct BadInputCase {
    const char* name;
    bool videoBad;
    std::wstring expectedText;
};

TEST_F(MKVMuxerTest, InputsThatDoNotParseFailWithTheirStage) {
    const BadInputCase cases[] = {
        {"video", true, L"Error on parsing Video File"},
        {"audio", false, L"Error on parsing Audio File"},
    };
    for (const BadInputCase& c : cases) {
        // The reporter is reset for each case, so after the loop it holds only the audio case's
        // logs.
        m_reporter = RecordingReporter();
        WriteInputs(videoWebm(regularClusters(2, 2, 40, 4, true)),
                    audioWebm(regularClusters(2, 2, 40, 4, true)));
        // Only one input is replaced; the other stays a valid WebM.
        writeWholeFile(m_dir / (c.videoBad ? "Video.webm" : "Audio.webm"), "not a webm file at all");
        EXPECT_FALSE(Mux()) << c.name;
        EXPECT_EQ(m_errorText, c.expectedText) << c.name;
        EXPECT_TRUE(m_reporter.events.empty()) << c.name << ": no progress before both inputs parsed";
    }
    // In the audio case the video is parsed and logged before the audio fails, so exactly one line
    // remains.
    EXPECT_EQ(m_reporter.LogTexts(),
              std::vector<std::string>{"Video Webm-File Parsed Copmletely. We have 2 Video Clusters."});
}

TEST_F(MKVMuxerTest, MissingInputFailsItsStage) {
    // Audio.webm is never written in this fixture's fresh folder, so the audio stage fails.
    writeWholeFile(m_dir / "Video.webm", buildWebm(videoWebm(regularClusters(1, 1, 40, 4, true))));
    EXPECT_FALSE(Mux());
    EXPECT_EQ(m_errorText, L"Error on parsing Audio File");
}

// The video download broke after ten clusters: whatever way it broke, those ten are muxed.
TEST_F(MKVMuxerTest, VideoBrokenAfterTenClustersIsMuxedFromThem) {
    // Eleven video clusters of four blocks each. Dropping the last 60 bytes of the whole file cuts
    // into the eleventh cluster.
    const std::vector<Cluster> clusters = regularClusters(11, 4, 40, 50, true);
    Webm video = videoWebm(clusters);
    const std::string whole = buildWebm(video);
    video.clusters.resize(10);
    const std::string tenAndJunk = ebmlHeader() + ebmlId(SEGMENT) + ebmlSize(1, 8);
    std::string payload = infoElement(1000000, 10000) + tracksElement(video.track);
    for (const Cluster& cluster : video.clusters)
        payload += clusterElement(cluster);
    // After the ten clusters, an element declares 900 bytes but holds four, so it runs past the
    // end of the segment.
    payload += ebmlId(0x1254C367) + ebmlSize(900) + "tags";
    const std::string junk = ebmlHeader() + element(SEGMENT, payload, 8);
    const std::pair<const char*, std::string> inputs[] = {
        {"cut in the eleventh cluster", whole.substr(0, whole.size() - 60)},
        {"followed by an element running past the segment", junk},
    };
    for (const auto& [name, bytes] : inputs) {
        m_reporter = RecordingReporter();
        writeWholeFile(m_dir / "Video.webm", bytes);
        // Thirty audio clusters outlast the video.
        writeWholeFile(m_dir / "Audio.webm", buildWebm(audioWebm(regularClusters(30, 4, 40, 5, true))));
        ASSERT_TRUE(Mux()) << name;
        EXPECT_EQ(Segment().All(CLUSTER).size(), 10u) << name;
        EXPECT_EQ(m_reporter.LogTexts().at(0),
                  "Video Webm-File could not be parsed copmletely. Some Cluster have not been parsed.")
            << name;
        // The cluster count in the first event counts only the ten clusters that parsed.
        EXPECT_EQ(m_reporter.events.front().second, "0@10") << name;
        std::vector<OutputBlock> blocks = AllBlocks();
        // 10 clusters × 4 blocks = 40 video blocks.
        EXPECT_EQ(
            std::count_if(blocks.begin(), blocks.end(), [](const OutputBlock& b) { return b.track == 1; }),
            40)
            << name;
    }
}

// The second cluster's first SimpleBlock is made shorter than a block header.
std::string withCorruptSecondCluster(const Webm& webm) {
    // The offset skips the cluster's four-byte ID, its one-byte size, and a three-byte timecode
    // element; the EXPECT confirms that a block ID lies there. 0x82 then gives the block a size of
    // 2.
    std::string bytes = buildWebm(webm);
    const size_t at = bytes.find(clusterElement(webm.clusters[1]));
    const size_t blockAt = at + 4 + 1 + 3;
    EXPECT_EQ(static_cast<uint8_t>(bytes.at(blockAt)), 0xA3);
    bytes[blockAt + 1] = static_cast<char>(0x82);
    return bytes;
}

TEST_F(MKVMuxerTest, CorruptBlockOnEitherSideThrowsParseError) {
    vornLoadErrorStrings();
    for (bool videoSide : {true, false}) {
        const Webm video = videoWebm(regularClusters(3, 2, 40, 4, true));
        const Webm audio = audioWebm(regularClusters(3, 4, 20, 4, true));
        WriteInputs(video, audio);
        writeWholeFile(m_dir / (videoSide ? "Video.webm" : "Audio.webm"),
                       withCorruptSecondCluster(videoSide ? video : audio));
        VornMKVMuxer muxer(&m_reporter, (m_dir / "Video.webm").wstring(), (m_dir / "Audio.webm").wstring(),
                           (m_dir / "out.mkv").wstring());
        // A corrupt block makes Run throw rather than return false, and ErrorText is still set
        // afterwards.
        try {
            muxer.Run();
            ADD_FAILURE() << "a corrupt block must throw (video side: " << videoSide << ")";
        } catch (const VornException& error) {
            EXPECT_EQ(error.Code(), 801);
            EXPECT_NE(std::string(error.what()).find("Failed to parse Webm file"), std::string::npos);
        }
        EXPECT_EQ(muxer.ErrorText(), L"Error on Muxing MKV File");
    }
}

// An audio cluster that does not parse ends the audio there; the video goes on without it.
TEST_F(MKVMuxerTest, AudioClusterThatDoesNotParseEndsTheAudio) {
    // The second audio cluster has a timecode and then two zero bytes that do not parse. Audio
    // stops after the first cluster's two blocks, and the cluster at 60 is never used.
    Webm audio = audioWebm({});
    std::string payload = infoElement(1000000, 1000) + tracksElement(audio.track) +
                          clusterElement({0, {Block{0}, Block{20}}}) +
                          element(CLUSTER, uintElement(0xE7, 40) + std::string(2, '\0')) +
                          clusterElement({60, {Block{0}, Block{20}}});
    writeWholeFile(m_dir / "Video.webm", buildWebm(videoWebm(regularClusters(3, 2, 40, 4, true))));
    writeWholeFile(m_dir / "Audio.webm", ebmlHeader() + element(SEGMENT, payload, 8));
    ASSERT_TRUE(Mux());
    std::vector<OutputBlock> blocks = AllBlocks();
    // Two audio blocks from the first cluster; the video's 3 clusters × 2 blocks = 6 are all kept.
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](const OutputBlock& b) { return b.track == 2; }),
              2);
    EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](const OutputBlock& b) { return b.track == 1; }),
              6);
}

TEST_F(MKVMuxerTest, AudioShorterThanVideoLeavesLaterClustersSilent) {
    // Audio is 2 × 5 blocks 20 apart, ending at 180. Video clusters are 5 × 40 = 200 long, so
    // audio at 180, after the last video block at 160, moves into the second cluster.
    WriteInputs(videoWebm(regularClusters(5, 5, 40, 8, true)), audioWebm(regularClusters(2, 5, 20, 4, true)));
    ASSERT_TRUE(Mux());
    std::vector<const Node*> clusters = Segment().All(CLUSTER);
    ASSERT_EQ(clusters.size(), 5u);
    size_t audio = 0;
    for (size_t i = 0; i < clusters.size(); ++i) {
        for (const OutputBlock& block : blocksOf(m_output, *clusters[i])) {
            if (block.track == 2) {
                ++audio;
                EXPECT_LE(i, 1u) << "audio ends at 200 ticks, inside the second cluster";
            }
        }
    }
    EXPECT_EQ(audio, 10u);
}

TEST_F(MKVMuxerTest, AudioLongerThanVideoGoesAtTheEnd) {
    // Video ends in its second cluster, which starts at 200. The audio runs 4 × 10 × 20 ticks, to
    // 780.
    WriteInputs(videoWebm(regularClusters(2, 5, 40, 8, true)),
                audioWebm(regularClusters(4, 10, 20, 4, true)));
    ASSERT_TRUE(Mux());
    std::vector<const Node*> clusters = Segment().All(CLUSTER);
    ASSERT_EQ(clusters.size(), 2u);
    std::vector<OutputBlock> last = blocksOf(m_output, *clusters[1]);
    int64_t expected = -1;
    for (const OutputBlock& block : last) {
        if (block.track != 2)
            continue;
        // The last cluster's timecode is 200, after five video blocks of 40.
        const int64_t time = 200 + block.relative;
        EXPECT_GT(time, expected);
        expected = time;
    }
    EXPECT_EQ(expected, 780) << "the last audio block, 780 ticks, is in the last cluster";
    // 2 × 5 video plus 4 × 10 audio blocks.
    EXPECT_EQ(AllBlocks().size(), 10u + 40u);
}

// Audio running on for minutes after the video cannot all be timed against the last video cluster: a
// block timecode holds only 16 bits. It goes into clusters of its own, at its true times.
TEST_F(MKVMuxerTest, AudioFarPastTheVideoKeepsItsTimes) {
    // Audio runs to 100000 ticks with payloads naming absolute times, far beyond the ±32767 a
    // relative timecode can reach from the video's last cluster.
    std::vector<Cluster> audio;
    for (int c = 0; c < 10; ++c) {
        Cluster cluster{static_cast<uint64_t>(c) * 10000, {}};
        for (int t = 0; t < 10000; t += 500)
            cluster.blocks.push_back(Block{static_cast<int16_t>(t), 0x80, std::to_string(c * 10000 + t)});
        audio.push_back(cluster);
    }
    WriteInputs(videoWebm(regularClusters(2, 5, 40, 8, true)), audioWebm(audio));
    ASSERT_TRUE(Mux());
    std::vector<const Node*> clusters = Segment().All(CLUSTER);
    EXPECT_GT(clusters.size(), 3u);
    int64_t expected = 0;
    for (const Node* cluster : clusters) {
        for (const OutputBlock& block : blocksOf(m_output, *cluster)) {
            if (block.track != 2)
                continue;
            // Each block's absolute time is its cluster timecode plus its relative time, so
            // retimed clusters must keep this sum.
            EXPECT_EQ(static_cast<int64_t>(block.clusterTimecode) + block.relative, expected) << block.data;
            EXPECT_EQ(block.data, std::to_string(expected));
            expected += 500;
        }
    }
    EXPECT_EQ(expected, 100000);
}

TEST_F(MKVMuxerTest, AudioWithAnotherTimecodeScaleIsRetimed) {
    // The audio scale 500000 is half the video's, so ticks 0, 40, …, 760 must come out as 0, 20,
    // …, 380, and the last block's duration of 40 as 20.
    Webm audio = audioWebm({{0, {}}});
    audio.timecodeScale = 500000;
    for (int16_t t = 0; t < 800; t += 40)
        audio.clusters[0].blocks.push_back(Block{t, 0x80, "a"});
    audio.clusters[0].blocks.back().group = true;
    audio.clusters[0].blocks.back().duration = 40;
    WriteInputs(videoWebm(regularClusters(2, 5, 40, 8, true)), audio);
    ASSERT_TRUE(Mux());
    std::vector<int64_t> times;
    uint64_t duration = 0;
    for (const OutputBlock& block : AllBlocks()) {
        if (block.track == 2) {
            times.push_back(static_cast<int64_t>(block.clusterTimecode) + block.relative);
            duration = block.group ? block.duration : duration;
        }
    }
    ASSERT_EQ(times.size(), 20u);
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ(times[i], static_cast<int64_t>(i) * 20) << "half-millisecond ticks become milliseconds";
    }
    EXPECT_EQ(duration, 20u);
}

// The first audio block is timed against the first video cluster like every other block.
TEST_F(MKVMuxerTest, FirstAudioBlockKeepsItsTime) {
    // The audio cluster at 100 makes its first block absolute 100. That block is written first, at
    // relative 100 against the first video cluster at 0.
    WriteInputs(videoWebm(regularClusters(2, 5, 40, 8, true)), audioWebm({{100, {Block{0}, Block{20}}}}));
    ASSERT_TRUE(Mux());
    std::vector<OutputBlock> blocks = AllBlocks();
    ASSERT_EQ(blocks[0].track, 2u);
    EXPECT_EQ(blocks[0].relative, 100);
}

TEST_F(MKVMuxerTest, BlockGroupsKeepDurationAndDiscardPadding) {
    // Only the second audio block is a group, so it is the only group in the first cluster.
    Webm audio = audioWebm({{0, {Block{0}, Block{20}}}});
    audio.clusters[0].blocks[1].group = true;
    audio.clusters[0].blocks[1].duration = 13;
    audio.clusters[0].blocks[1].discardPadding = 128;
    WriteInputs(videoWebm(regularClusters(1, 2, 40, 8, true)), audio);
    ASSERT_TRUE(Mux());
    const Node* group = nullptr;
    for (const Node& child : Segment().All(CLUSTER)[0]->children)
        group = child.id == 0xA0 ? &child : group;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(uintOf(m_output, *group->Child(0x9B)), 13u);
    // 128 needs two bytes as a signed value; one byte would read as -128.
    EXPECT_EQ(bytesOf(m_output, *group->Child(0x75A2)), std::string("\x00\x80", 2));
}

// The references that make a frame a delta frame, and the additions (VP9 alpha), go to the output as
// they stand, on both sides.
TEST_F(MKVMuxerTest, BlockGroupsKeepTheirReferencesAndAdditions) {
    // No video block carries the key flag. The first block of each cluster has no reference and
    // the rest refer back 40 ticks; -40 is stored as 0xFFD8 in 16-bit two's complement.
    std::vector<Cluster> clusters = regularClusters(2, 3, 40, 8, true);
    for (Cluster& cluster : clusters) {
        for (size_t b = 0; b < cluster.blocks.size(); ++b) {
            Block& block = cluster.blocks[b];
            block.group = true;
            block.flags = 0x00;
            block.referenced = b > 0;
            block.reference = -40;
            block.additions = "alpha-" + std::to_string(b);
        }
    }
    Webm audio = audioWebm(regularClusters(2, 6, 20, 5, true));
    audio.clusters[1].blocks[0].group = true;
    audio.clusters[1].blocks[0].additions = "audio-extra";
    WriteInputs(videoWebm(clusters), audio);
    ASSERT_TRUE(Mux());
    size_t videoGroups = 0;
    size_t audioGroups = 0;
    for (const Node* cluster : Segment().All(CLUSTER)) {
        for (const Node& child : cluster->children) {
            if (child.id != 0xA0)
                continue;
            const Node* block = child.Child(0xA1);
            ASSERT_NE(block, nullptr);
            // The block's first byte is the track number with its 0x80 marker bit dropped.
            const uint8_t track = static_cast<uint8_t>(m_output[block->dataStart]) & 0x7F;
            const Node* additions = child.Child(0x75A1);
            ASSERT_NE(additions, nullptr);
            const std::string payload = bytesOf(m_output, *additions);
            if (track == 2) {
                ++audioGroups;
                EXPECT_NE(payload.find("audio-extra"), std::string::npos);
                continue;
            }
            // Video groups arrive three per cluster in order, so the count modulo 3 is the frame's
            // index in its cluster.
            const int frame = static_cast<int>(videoGroups++ % 3);
            EXPECT_NE(payload.find("alpha-" + std::to_string(frame)), std::string::npos);
            const Node* reference = child.Child(0xFB);
            ASSERT_EQ(reference != nullptr, frame > 0);
            if (reference) {
                EXPECT_EQ(bytesOf(m_output, *reference), std::string("\xFF\xD8", 2));
            }
        }
    }
    EXPECT_EQ(videoGroups, 6u);
    EXPECT_EQ(audioGroups, 1u);
    EXPECT_EQ(m_cues, 2u) << "the groups without a reference are the key frames";
}

TEST_F(MKVMuxerTest, VideoWithoutABlockToWriteIsAFailure) {
    // The video's only cluster holds a timecode and two zero bytes but no block. Parsing succeeds,
    // and the failure comes at the muxing stage.
    Webm video = videoWebm({});
    const std::string cluster = element(CLUSTER, uintElement(0xE7, 0) + std::string(2, '\0'));
    writeWholeFile(m_dir / "Video.webm",
                   ebmlHeader() +
                       element(SEGMENT, infoElement(1000000, 10) + tracksElement(video.track) + cluster, 8));
    writeWholeFile(m_dir / "Audio.webm", buildWebm(audioWebm(regularClusters(1, 2, 20, 4, true))));
    EXPECT_FALSE(Mux());
    EXPECT_EQ(m_errorText, L"Error on Muxing MKV File");
}

TEST_F(MKVMuxerTest, OutputThatCannotBeCreatedFailsTheMuxingStage) {
    WriteInputs(videoWebm(regularClusters(1, 2, 40, 8, true)), audioWebm(regularClusters(1, 2, 20, 4, true)));
    // The output path lies in a folder that does not exist, so Run returns false instead of
    // throwing.
    VornMKVMuxer muxer(&m_reporter, (m_dir / "Video.webm").wstring(), (m_dir / "Audio.webm").wstring(),
                       (m_dir / "no-such-folder" / "out.mkv").wstring());
    EXPECT_FALSE(muxer.Run());
    EXPECT_EQ(muxer.ErrorText(), L"Error on Muxing MKV File");
}

// The file-size limit makes the disk "full" part of the way through the clusters.
TEST_F(MKVMuxerTest, OutputWriteFailureThrowsWriteError) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit to play a full disk with";
#endif
    // 400 video blocks are meant to exceed the 100000-byte limit well before the last cluster.
    WriteInputs(videoWebm(regularClusters(40, 10, 40, 2000, true)),
                audioWebm(regularClusters(10, 10, 20, 40, true)));
    FullDisk disk(100000);
    ASSERT_TRUE(disk.Active());
    int code = 0;
    int systemCode = 0;
    try {
        Mux();
    } catch (const VornException& error) {
        code = error.Code();
        systemCode = error.SystemCode();
    }
    // The limit is lifted before the expectations, so the rest of the test and later tests write
    // normally.
    disk.Lift();
    EXPECT_EQ(code, 802);
    EXPECT_EQ(systemCode, EFBIG);
}

// Names in the output folder apart from the inputs.
std::vector<std::string> outputNames(const std::filesystem::path& folder) {
    // Lists names non-recursively and sorted, leaving out the two inputs.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "Video.webm" && name != "Audio.webm")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Until the mux succeeds the output has a temporary name beside the final one; a failure of any kind
// leaves neither name behind, and the inputs stay for another try.
TEST_F(MKVMuxerTest, FailedMuxLeavesNoOutputAndKeepsTheInputs) {
    vornLoadErrorStrings();
    // Large enough for the "full" disk to stop it in the clusters.
    const Webm video = videoWebm(regularClusters(40, 10, 40, 2000, true));
    const Webm audio = audioWebm(regularClusters(10, 10, 20, 40, true));
    // The corrupt-block case uses the small video, which has enough clusters for
    // withCorruptSecondCluster.
    const Webm smallVideo = videoWebm(regularClusters(3, 2, 40, 4, true));
    enum Failure { NONE, AUDIO_UNPARSABLE, CORRUPT_BLOCK, DISK_FULL };
    const std::pair<const char*, Failure> cases[] = {
        {"audio that does not parse", AUDIO_UNPARSABLE},
        {"a corrupt video block", CORRUPT_BLOCK},
        {"a full disk", DISK_FULL},
        {"success", NONE},
    };
    for (const auto& [name, failure] : cases) {
#ifdef _WIN32
        if (failure == DISK_FULL) {
            continue; // no file-size limit to play a full disk with
        }
#endif
        WriteInputs(video, audio);
        if (failure == AUDIO_UNPARSABLE)
            writeWholeFile(m_dir / "Audio.webm", "not a webm file");
        if (failure == CORRUPT_BLOCK)
            writeWholeFile(m_dir / "Video.webm", withCorruptSecondCluster(smallVideo));
        // The inputs' bytes are kept to show that the muxer left them unchanged after any outcome.
        const std::string videoBytes = readWholeFile(m_dir / "Video.webm");
        const std::string audioBytes = readWholeFile(m_dir / "Audio.webm");
        bool muxed = false;
        bool threw = false;
        {
            VornMKVMuxer muxer(&m_reporter, (m_dir / "Video.webm").wstring(),
                               (m_dir / "Audio.webm").wstring(), (m_dir / "out.mkv").wstring());
            // The temporary name already exists once the muxer is constructed, before Run.
            EXPECT_EQ(outputNames(m_dir.Path()), std::vector<std::string>{"out.mkv.muxing"}) << name;
            // The limit is active only around Run and is lifted before anything else is written or
            // read.
            std::optional<FullDisk> disk;
            if (failure == DISK_FULL)
                disk.emplace(100000);
            try {
                muxed = muxer.Run();
            } catch (const VornException&) {
                threw = true;
            }
            disk.reset();
            // Gone already when run answers, not only when the muxer is destroyed.
            if (failure != NONE) {
                EXPECT_EQ(outputNames(m_dir.Path()), std::vector<std::string>{}) << name;
            }
        }
        EXPECT_EQ(muxed, failure == NONE) << name;
        EXPECT_EQ(threw, failure == CORRUPT_BLOCK || failure == DISK_FULL) << name;
        EXPECT_EQ(outputNames(m_dir.Path()),
                  failure == NONE ? std::vector<std::string>{"out.mkv"} : std::vector<std::string>{})
            << name;
        EXPECT_EQ(readWholeFile(m_dir / "Video.webm"), videoBytes) << name;
        EXPECT_EQ(readWholeFile(m_dir / "Audio.webm"), audioBytes) << name;
    }
    // A later mux into the same folder still succeeds after all the failures.
    ASSERT_TRUE(Mux());
    // Segment parses again on each call; the size reaching the end of the file shows nothing is
    // cut off.
    EXPECT_EQ(Segment().dataStart + Segment().size, m_output.size()) << "the published file is whole";
}

// A file already at the output name stays as it was when the mux fails.
TEST_F(MKVMuxerTest, FailedMuxLeavesAnExistingFileAlone) {
    writeWholeFile(m_dir / "out.mkv", "earlier file");
    WriteInputs(videoWebm(regularClusters(2, 2, 40, 8, true)), audioWebm(regularClusters(2, 2, 20, 4, true)));
    writeWholeFile(m_dir / "Video.webm", "broken");
    EXPECT_FALSE(Mux());
    EXPECT_EQ(readWholeFile(m_dir / "out.mkv"), "earlier file");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "out.mkv.muxing"));

    // Nor is a folder that stands at the temporary name removed: the muxer never opened it.
    WriteInputs(videoWebm(regularClusters(2, 2, 40, 8, true)), audioWebm(regularClusters(2, 2, 20, 4, true)));
    std::filesystem::create_directory(m_dir / "out.mkv.muxing");
    EXPECT_FALSE(Mux());
    EXPECT_EQ(m_errorText, L"Error on Muxing MKV File");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "out.mkv.muxing"));
    EXPECT_EQ(readWholeFile(m_dir / "out.mkv"), "earlier file");
}

TEST_F(MKVMuxerTest, ReplacesAnExistingLongerOutput) {
    // The existing file is 1 MiB, longer than the new output. If the output were written into it
    // in place, leftover bytes would make the file end after the Segment.
    writeWholeFile(m_dir / "out.mkv", std::string(1 << 20, 'x'));
    WriteInputs(videoWebm(regularClusters(2, 2, 40, 8, true)), audioWebm(regularClusters(2, 2, 20, 4, true)));
    ASSERT_TRUE(Mux());
    EXPECT_EQ(Segment().dataStart + Segment().size, m_output.size());
}

} // namespace
