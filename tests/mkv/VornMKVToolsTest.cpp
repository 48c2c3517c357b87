// The muxer's output as independent tools see it: mkvmerge identifies both tracks, mkvinfo reads it,
// ffprobe decodes every packet of both streams, ffmpeg reads the file without a complaint; and it plays
// and seeks as its inputs do.
#include "mkv/VornMKVMuxer.h"

#include "tests/mkv/RecordingReporter.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace webmfix;

namespace {

// Fields stay at -1 unless a complete ffprobe line is parsed, so a default-constructed entry never
// matches a real count.
struct StreamCount {
    std::string codec;
    long packets = -1;
    long frames = -1;
};

// Decodes every frame of every stream; one line per stream.
std::vector<StreamCount> probe(const std::filesystem::path& path) {
    // The command's output is parsed as CSV lines without a header (csv=p=0), one line per stream,
    // in stream order.
    CommandResult result = run("ffprobe -v error -count_packets -count_frames -show_entries "
                               "stream=codec_name,nb_read_packets,nb_read_frames -of csv=p=0 '" +
                               serverPath(path) + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<StreamCount> streams;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        StreamCount stream;
        std::string packets;
        std::string frames;
        // Fields are taken in the order codec, frame count, packet count; the frame and packet
        // strings go through std::stol below.
        std::getline(fields, stream.codec, ',');
        std::getline(fields, frames, ',');
        std::getline(fields, packets, ',');
        // A short line records a failure but parsing goes on, so that stream is left out of the
        // result and callers' size checks fail as well.
        if (frames.empty() || packets.empty()) {
            ADD_FAILURE() << "unexpected ffprobe line: " << line;
            continue;
        }
        stream.frames = std::stol(frames);
        stream.packets = std::stol(packets);
        streams.push_back(stream);
    }
    return streams;
}

// mkvmerge finds no error and no warning, mkvinfo reads the whole file, ffmpeg decodes every frame of
// it in silence.
void expectToolsAccept(const std::filesystem::path& out) {
    // The -J report is searched as plain text for empty error and warning arrays, so the match
    // depends on mkvmerge's exact spacing.
    CommandResult identified = run("mkvmerge -J '" + serverPath(out) + "'");
    EXPECT_EQ(identified.status, 0) << identified.output;
    EXPECT_NE(identified.output.find("\"errors\": []"), std::string::npos) << identified.output;
    EXPECT_NE(identified.output.find("\"warnings\": []"), std::string::npos) << identified.output;
    CommandResult info = run("mkvinfo -v '" + serverPath(out) + "'");
    EXPECT_EQ(info.status, 0) << info.output.substr(0, 2000);
    EXPECT_EQ(info.output.find("Error"), std::string::npos);
    // Decoding to the null muxer touches every frame; with -v error any message at all fails the
    // empty-output check below.
    CommandResult decoded = run("ffmpeg -nostdin -v error -i '" + serverPath(out) + "' -f null -");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, "");
}

// Every packet of both inputs is in the output, and every one decodes.
void expectSameFrames(const std::filesystem::path& video, const std::filesystem::path& audio,
                      const std::filesystem::path& out) {
    // Video input streams go first, then audio, matching the output where the video track is
    // stream 0 and the audio track is stream 1.
    std::vector<StreamCount> inputs = probe(video);
    std::vector<StreamCount> audioInput = probe(audio);
    inputs.insert(inputs.end(), audioInput.begin(), audioInput.end());
    std::vector<StreamCount> output = probe(out);
    // ASSERT in a void helper only returns from this helper; the calling test keeps running.
    ASSERT_EQ(output.size(), 2u);
    ASSERT_EQ(inputs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GT(output[i].packets, 0);
        EXPECT_EQ(output[i].codec, inputs[i].codec);
        EXPECT_EQ(output[i].packets, inputs[i].packets) << output[i].codec;
        EXPECT_EQ(output[i].frames, inputs[i].frames) << output[i].codec;
    }
}

// Parses one double per line, skipping blank lines; std::stod throws on a line that is not a
// number.
std::vector<double> numbersOf(const std::string& text) {
    std::vector<double> numbers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            numbers.push_back(std::stod(line));
    }
    return numbers;
}

// The times of the video key frames.
std::vector<double> keyFrameTimes(const std::filesystem::path& path) {
    // Lines whose flags contain K are kept by grep, and cut keeps the first CSV field, the
    // pts_time.
    CommandResult result = run("ffprobe -v error -select_streams v -show_entries packet=pts_time,flags -of "
                               "csv=p=0 '" +
                               serverPath(path) + "' | grep K | cut -d, -f1");
    EXPECT_EQ(result.status, 0) << result.output;
    return numbersOf(result.output);
}

// The time of the first video packet read after a seek to the given second: where a player lands.
double seekLanding(const std::filesystem::path& path, int second) {
    // For second 30 the interval is "30%+#1": seek to 30 s, then read one packet.
    CommandResult result =
        run("ffprobe -v error -select_streams v -read_intervals " + std::to_string(second) +
            "%+#1 -show_entries packet=pts_time -of csv=p=0 '" + serverPath(path) + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<double> times = numbersOf(result.output);
    // -1 marks a seek that read no packet, and callers check for it with ASSERT_GE(input, 0).
    return times.empty() ? -1 : times.front();
}

double containerDuration(const std::filesystem::path& path) {
    // The exit status is not checked here; a failed or empty probe gives -1, which fails any
    // duration range check.
    CommandResult result =
        run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + serverPath(path) + "'");
    std::vector<double> numbers = numbersOf(result.output);
    return numbers.empty() ? -1 : numbers.front();
}

class ToolsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP inside SetUp ends SetUp and skips the test body, so no test runs when any of
        // the four tools is missing.
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvmerge", "mkvinfo"}) {
            if (!haveTool(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
    }

    // The cue count is stored even when Run fails, so tests can compare it with the key frame
    // count after asserting success.
    bool Mux() {
        VornMKVMuxer muxer(&m_reporter, m_video.wstring(), m_audio.wstring(), m_out.wstring());
        const bool ok = muxer.Run();
        m_cues = muxer.CuePoints().size();
        return ok;
    }

    // m_dir is declared before the paths because members are initialized in declaration order, and
    // each path is built from it.
    TempDir m_dir;
    std::filesystem::path m_video = m_dir / "Video.webm";
    std::filesystem::path m_audio = m_dir / "Audio.webm";
    std::filesystem::path m_out = m_dir / "out.mkv";
    RecordingReporter m_reporter;
    size_t m_cues = 0;
};

// mkvmerge and ffprobe name the same codec differently, "VP8" versus "vp8", so each case carries
// both spellings.
struct ToolCase {
    const char* videoCodec;
    const char* audioCodec;
    double videoSeconds;
    double audioSeconds;
    const char* mkvmergeVideo;
    const char* mkvmergeAudio;
    const char* probeVideo;
    const char* probeAudio;
};

class MKVToolsTest : public ToolsFixture, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(MKVToolsTest, ToolsAcceptTheOutput) {
    const ToolCase& c = GetParam();
    ASSERT_TRUE(makeVideo(m_video, c.videoCodec, c.videoSeconds, 10, 900));
    ASSERT_TRUE(makeAudio(m_audio, c.audioCodec, c.audioSeconds));
    ASSERT_TRUE(Mux());
    // Expects exactly one cue per video key frame, counted in the input, and at least two cues, so
    // seeking has more than one target.
    EXPECT_EQ(m_cues, keyFrameTimes(m_video).size()) << "a cue for every key frame";
    EXPECT_GE(m_cues, 2u);

    CommandResult identified = run("mkvmerge -J '" + serverPath(m_out) + "'");
    const std::string& json = identified.output;
    // The whole JSON report is searched, so each codec only has to appear somewhere among the
    // tracks.
    EXPECT_NE(json.find("\"codec\": \"" + std::string(c.mkvmergeVideo) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"codec\": \"" + std::string(c.mkvmergeAudio) + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"type\": \"video\""), std::string::npos);
    EXPECT_NE(json.find("\"type\": \"audio\""), std::string::npos);
    std::vector<StreamCount> output = probe(m_out);
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0].codec, c.probeVideo);
    EXPECT_EQ(output[1].codec, c.probeAudio);
    expectSameFrames(m_video, m_audio, m_out);
    expectToolsAccept(m_out);
}

// The last two cases give the tracks unequal lengths: audio shorter than video in one, longer in
// the other.
INSTANTIATE_TEST_SUITE_P(
    Codecs, MKVToolsTest,
    ::testing::Values(ToolCase{"libvpx", "libopus", 6, 6, "VP8", "Opus", "vp8", "opus"},
                      ToolCase{"libvpx-vp9", "libvorbis", 6, 6, "VP9", "Vorbis", "vp9", "vorbis"},
                      ToolCase{"libvpx", "libopus", 6, 2.5, "VP8", "Opus", "vp8", "opus"},
                      ToolCase{"libvpx-vp9", "libopus", 3, 8, "VP9", "Opus", "vp9", "opus"}),
    [](const ::testing::TestParamInfo<ToolCase>& info) {
        // The index prefix keeps names unique, since cases 0 and 2 share codecs; case 0 becomes
        // "0_VP8_Opus".
        return std::to_string(info.index) + "_" + info.param.mkvmergeVideo + "_" + info.param.mkvmergeAudio;
    });

using MKVPlaybackTest = ToolsFixture;

// ffmpeg stores VP9 with alpha as BlockGroups: the alpha plane rides in BlockAdditions and delta frames
// carry a ReferenceBlock. Both must survive, or the alpha is lost and seeking lands on delta frames.
TEST_F(MKVPlaybackTest, Vp9AlphaInBlockGroupsSurvives) {
    ASSERT_TRUE(makeVideoWith(m_video, 10, 5, "-c:v libvpx-vp9 -pix_fmt yuva420p -g 10 -b:v 40k -f webm"));
    ASSERT_TRUE(makeAudio(m_audio, "libopus", 10));
    ASSERT_NE(readWholeFile(m_video).find("\x75\xA1"), std::string::npos) << "the input has BlockAdditions";
    ASSERT_TRUE(Mux());
    EXPECT_EQ(m_cues, keyFrameTimes(m_video).size());
    // Compares key frame times exactly, so the muxer must keep both the timestamps and the key
    // flags of the video.
    EXPECT_EQ(keyFrameTimes(m_out), keyFrameTimes(m_video));
    expectSameFrames(m_video, m_audio, m_out);
    expectToolsAccept(m_out);

    // The alpha plane, decoded by libvpx, is the input's frame for frame.
    const std::string alpha = "ffmpeg -nostdin -v error -c:v libvpx-vp9 -i '";
    // alphaextract turns the alpha plane into a gray picture, and the md5 muxer prints one hash
    // over all of them, so equal output means equal alpha in every frame.
    const std::string md5 = "' -map 0:v -vf alphaextract -f md5 -";
    CommandResult inputAlpha = run(alpha + serverPath(m_video) + md5);
    CommandResult outputAlpha = run(alpha + serverPath(m_out) + md5);
    ASSERT_EQ(inputAlpha.status, 0) << inputAlpha.output;
    EXPECT_EQ(outputAlpha.output, inputAlpha.output);

    // Starting decode at 7 s must produce no error output, which the check below uses as proof
    // that decoding begins on a key frame.
    CommandResult seeked = run("ffmpeg -nostdin -v error -ss 7 -i '" + serverPath(m_out) + "' -f null -");
    EXPECT_EQ(seeked.status, 0);
    EXPECT_EQ(seeked.output, "") << "decoding from a seek starts at a key frame";
}

// Clusters that hold several key frames (a key frame every second, clusters of about four): a seek
// lands on the key frame before the target, as in the input, not on the start of its cluster.
TEST_F(MKVPlaybackTest, SeekLandsWhereItLandsInTheInput) {
    ASSERT_TRUE(
        makeVideoWith(m_video, 60, 5, "-c:v libvpx-vp9 -g 5 -b:v 8k -cluster_time_limit 30000 -f webm"));
    ASSERT_TRUE(makeAudio(m_audio, "libopus", 60));
    const std::vector<double> keyFrames = keyFrameTimes(m_video);
    VornWebmReader reader(m_video.wstring(), VornWebmReader::TRACK_TYPE_VIDEO);
    ASSERT_TRUE(reader.Parse());
    // Fewer than half as many clusters as key frames means clusters hold more than two key frames
    // on average, so a cue per cluster would not be enough.
    ASSERT_LT(reader.ClusterCount() * 2, keyFrames.size())
        << "the fixture's clusters hold several key frames";
    ASSERT_TRUE(Mux());
    EXPECT_EQ(m_cues, keyFrames.size());
    // One second between key frames, as asked for in the fixture, is the tolerance allowed between
    // where the two files land.
    const double keyInterval = 1.0;
    for (int second : {30, 31, 32, 33, 47}) {
        const double input = seekLanding(m_video, second);
        const double output = seekLanding(m_out, second);
        ASSERT_GE(input, 0) << second;
        // Landing within one key interval of the input's landing, and never after the target,
        // means the seek uses a key frame before the target inside the cluster.
        EXPECT_LE(std::fabs(output - input), keyInterval) << "seek to " << second;
        EXPECT_LE(output, second) << "seek to " << second;
    }
    CommandResult seeked = run("ffmpeg -nostdin -v error -ss 30 -i '" + serverPath(m_out) + "' -f null -");
    EXPECT_EQ(seeked.status, 0);
    EXPECT_EQ(seeked.output, "");
    expectSameFrames(m_video, m_audio, m_out);
    expectToolsAccept(m_out);
}

// A live stream: no Duration, a Segment of unknown size and clusters of unknown size. The output has
// the stream's length and every frame.
TEST_F(MKVPlaybackTest, LiveStreamsMuxWithTheirLength) {
    ASSERT_TRUE(makeVideoWith(m_video, 6, 10, "-c:v libvpx-vp9 -g 10 -b:v 40k -f webm", true));
    ASSERT_TRUE(makeAudio(m_audio, "libopus", 6, true));
    // Counts clusters by counting "Cluster timestamp" in mkvinfo's verbose listing.
    const auto clusterTimes = [](const std::filesystem::path& path) {
        const std::string info = run("mkvinfo -v '" + serverPath(path) + "'").output;
        size_t count = 0;
        for (size_t at = info.find("Cluster timestamp"); at != std::string::npos;
             at = info.find("Cluster timestamp", at + 1))
            ++count;
        return count;
    };
    // Each input is rewritten with unknown cluster sizes; the bytes must change while mkvinfo
    // still sees the same number of clusters, more than one.
    for (const auto& path : {m_video, m_audio}) {
        const std::string sized = readWholeFile(path);
        const size_t clusters = clusterTimes(path);
        writeWholeFile(path, withUnknownClusterSizes(sized));
        ASSERT_NE(readWholeFile(path), sized);
        ASSERT_EQ(clusterTimes(path), clusters) << "mkvinfo reads the unknown-size clusters";
        ASSERT_GT(clusters, 1u);
    }
    CommandResult info = run("mkvinfo -v '" + serverPath(m_video) + "'");
    ASSERT_NE(info.output.find("Segment: size unknown"), std::string::npos) << info.output.substr(0, 3000);
    // The video input carries no Duration, so the length checked below has to come from the frames
    // themselves.
    ASSERT_EQ(info.output.find("+ Duration"), std::string::npos);

    ASSERT_TRUE(Mux());
    // rfind at position 0 checks the first logged text as a prefix: the video file was parsed
    // through to its end.
    EXPECT_EQ(m_reporter.LogTexts().at(0).rfind("Video Webm-File Parsed Copmletely.", 0), 0u);
    // Six seconds of input must give a length within 0.15 s of 6, found without any Duration
    // element in the inputs.
    EXPECT_NEAR(containerDuration(m_out), 6.0, 0.15);
    EXPECT_EQ(m_cues, keyFrameTimes(m_video).size());
    expectSameFrames(m_video, m_audio, m_out);
    expectToolsAccept(m_out);
}

// The same stream cut off part of the way: what arrived is muxed, with the length of what arrived.
TEST_F(MKVPlaybackTest, LiveStreamCutShortMuxesWhatArrived) {
    ASSERT_TRUE(makeVideoWith(m_video, 6, 10, "-c:v libvpx-vp9 -g 10 -b:v 40k -f webm", true));
    ASSERT_TRUE(makeAudio(m_audio, "libopus", 6, true));
    const std::string whole = withUnknownClusterSizes(readWholeFile(m_video));
    // Keeps the first 60 percent of the bytes, so 100000 bytes would become 60000, cutting the
    // video partway through; the audio stays whole.
    writeWholeFile(m_video, whole.substr(0, whole.size() * 6 / 10));
    writeWholeFile(m_audio, withUnknownClusterSizes(readWholeFile(m_audio)));
    ASSERT_TRUE(Mux());
    // The first log text must match exactly the message for an input whose clusters could not all
    // be parsed.
    EXPECT_EQ(m_reporter.LogTexts().at(0),
              "Video Webm-File could not be parsed copmletely. Some Cluster have not been parsed.");
    const double duration = containerDuration(m_out);
    // The length must fall strictly between 2 and 5 s: less than the full 6 s, but more than
    // nothing.
    EXPECT_GT(duration, 2.0);
    EXPECT_LT(duration, 5.0);
    expectToolsAccept(m_out);
}

} // namespace
