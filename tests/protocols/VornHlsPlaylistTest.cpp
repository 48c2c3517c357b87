// Reading playlists line by line: pieces, durations, master playlists and what is refused.
#include "protocols/VornHlsPlaylist.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Feeds a playlist text line by line (split at '\n') and finishes it.
VornHlsPlaylist readAll(const std::string& text) {
    // The loop stops at the first line ReadLine refuses, but Finish is still called, so the
    // end-of-text checks run either way. With empty text no line ever reaches ReadLine, so the
    // verdict on it comes from Finish alone.
    VornHlsPlaylist playlist;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && playlist.ReadLine(line)) {
    }
    playlist.Finish();
    return playlist;
}

// One media playlist text, with the piece URLs in order and the total duration it must yield.
struct MediaCase {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
    // Sum of the EXTINF durations that count. In the non-number case only "7s" adds 7, while abc,
    // -5, nan and inf add nothing, giving 7.0.
    double duration;
};

class HlsMediaPlaylist : public ::testing::TestWithParam<MediaCase> {};

TEST_P(HlsMediaPlaylist, GivesItsPiecesAndDuration) {
    const MediaCase& c = GetParam();
    VornHlsPlaylist playlist = readAll(c.text);
    // RefusalText is wide, so its characters are copied into a narrow string only to print the
    // reason if a valid playlist is refused.
    EXPECT_FALSE(playlist.Refused()) << std::string(playlist.RefusalText().begin(),
                                                    playlist.RefusalText().end());
    EXPECT_FALSE(playlist.IsMaster());
    // Vector equality, so the order of the pieces matters as much as their names.
    EXPECT_EQ(playlist.PieceUrls(), c.pieces);
    EXPECT_DOUBLE_EQ(playlist.Duration(), c.duration);
}

// Worked sums: 2.5 + 1 = 3.5 in the second case, where the title after the first comma is ignored,
// and 4.25 + 0.75 = 5.0 in the third. The third also shows that '=' works as a separator. The last
// lambda turns each case name into the test name, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlsMediaPlaylist,
    ::testing::Values(
        MediaCase{
            "ThreePieces",
            "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\na.ts\n#EXTINF:10.0,\nb.ts\n#EXTINF:10.0,\n"
            "c.ts\n#EXT-X-ENDLIST\n",
            {"a.ts", "b.ts", "c.ts"},
            30.0},
        MediaCase{"CommentsBlankLinesAndOtherTagsAreSkipped",
                  "#EXTM3U\n# a comment\n#EXT-X-VERSION:3\n\n#EXT-X-PROGRAM-DATE-TIME:2024-01-01T00:00:00Z\n"
                  "#EXTINF:2.5,title, with comma\n\nafter-blank.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:1,\nx.ts\n",
                  {"after-blank.ts", "x.ts"},
                  3.5},
        MediaCase{"TagNamesInAnyCaseAndBlanksAroundTheColon",
                  "#extm3u\n#extinf :4.25,\none.ts\n#ExtInf= 0.75\ntwo.ts\n",
                  {"one.ts", "two.ts"},
                  5.0},
        MediaCase{"DurationsThatAreNoNumberAddNothing",
                  "#EXTM3U\n#EXTINF:abc,\na.ts\n#EXTINF:-5,\nb.ts\n#EXTINF:nan,\nc.ts\n#EXTINF:inf,\nd.ts\n"
                  "#EXTINF:7s,\ne.ts\n",
                  {"a.ts", "b.ts", "c.ts", "d.ts", "e.ts"},
                  7.0},
        MediaCase{"ByteOrderMarkAndBlanksAroundLines",
                  "\xEF\xBB\xBF#EXTM3U\n  #EXTINF:1,\n\t http://cdn.example/a.ts?t=1 \n",
                  {"http://cdn.example/a.ts?t=1"},
                  1.0},
        MediaCase{
            "KeyMethodNoneIsAccepted", "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\na.ts\n", {"a.ts"}, 1.0},
        // A master's session key only announces the keys its media playlists carry.
        MediaCase{"SessionKeyIsNoKeyTag",
                  "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n",
                  {"a.ts"},
                  1.0}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string text;
    // The exact wide text expected, compared in full, not as a prefix.
    std::wstring refusal;
};

class HlsRefusedPlaylist : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HlsRefusedPlaylist, EndsWithItsText) {
    const RefusalCase& c = GetParam();
    VornHlsPlaylist playlist = readAll(c.text);
    // Refused alone is not enough; the text must tell which rule was hit.
    EXPECT_TRUE(playlist.Refused());
    EXPECT_EQ(playlist.RefusalText(), c.refusal);
}

// The key method is found wherever it stands among the attributes, in any case, and a comma inside
// a quoted URI does not split attributes. A later AES-128 key still refuses after METHOD=NONE. The
// control byte of an unknown method shows as '?' in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlsRefusedPlaylist,
    ::testing::Values(
        RefusalCase{"Aes128", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n",
                    L"Encrypted Media."},
        RefusalCase{"Aes128WithTheMethodSecond",
                    "#EXTM3U\n#EXT-X-KEY:URI=\"k,1\",IV=0x1,METHOD=AES-128\na.ts\n", L"Encrypted Media."},
        RefusalCase{
            "Aes128AfterAnUnencryptedStart",
            "#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:1,\na.ts\n#EXT-X-KEY:method=aes-128,URI=k\nb.ts\n",
            L"Encrypted Media."},
        RefusalCase{"SampleAes", "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\na.ts\n",
                    L"Encrypted Media. Key Method SAMPLE-AES is not supported."},
        RefusalCase{"UnknownMethodIsQuotedSafely", "#EXTM3U\n#EXT-X-KEY:METHOD=\"W\x01X\"\na.ts\n",
                    L"Encrypted Media. Key Method W?X is not supported."},
        RefusalCase{"KeyWithoutMethod", "#EXTM3U\n#EXT-X-KEY:URI=\"k\"\na.ts\n",
                    L"Encrypted Media. The Key Tag names no Method."},
        RefusalCase{"InitializationSection", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n",
                    L"HLS Media with an Initialization Section (EXT-X-MAP) is not supported."},
        RefusalCase{"ByteRanges", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n",
                    L"HLS Segments given as Byte-Ranges (EXT-X-BYTERANGE) are not supported."},
        RefusalCase{"AnErrorPage", "<html><body>Not found</body></html>\n",
                    L"The Server's Reply is not an HLS Playlist."},
        RefusalCase{"NoLineAtAll", "", L"The Server's Reply is not an HLS Playlist."}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills the playlist to exactly MAX_PIECES pieces; the check below pins that limit at 25000.
TEST(HlsPlaylistLimits, The25001stPieceIsRefused) {
    VornHlsPlaylist playlist;
    ASSERT_TRUE(playlist.ReadLine("#EXTM3U"));
    for (size_t i = 0; i < VornHlsPlaylist::MAX_PIECES; ++i) {
        // Every piece up to the limit must still be accepted; ASSERT stops the loop at the first
        // wrong refusal.
        ASSERT_TRUE(playlist.ReadLine("p" + std::to_string(i) + ".ts"));
    }
    EXPECT_EQ(playlist.PieceUrls().size(), 25000u);
    // The first piece past the limit makes ReadLine return false and sets the refusal text.
    EXPECT_FALSE(playlist.ReadLine("one-more.ts"));
    EXPECT_EQ(playlist.RefusalText(), L"Too many HLS Segments.");
    // Once refused, nothing more is read.
    EXPECT_FALSE(playlist.ReadLine("#EXTINF:1,"));
    // Finish also reports the earlier refusal as false.
    EXPECT_FALSE(playlist.Finish());
}

TEST(HlsPlaylistLimits, PieceUrlsTooLargeTogetherAreRefused) {
    VornHlsPlaylist playlist;
    ASSERT_TRUE(playlist.ReadLine("#EXTM3U"));
    // Each URL is 9 + 30000 = 30009 bytes, so the byte limit is reached long before the count
    // limit.
    const std::string longUrl = "http://h/" + std::string(30000, 'a');
    bool refused = false;
    // The MAX_PIECES bound ends the loop even if no refusal ever comes; the EXPECT below then
    // fails.
    for (size_t i = 0; i < VornHlsPlaylist::MAX_PIECES && !refused; ++i) {
        refused = !playlist.ReadLine(longUrl);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(playlist.RefusalText(), L"HLS Playlist is too large.");
    // The kept URLs may exceed MAX_URL_BYTES by at most one URL's length, so the check allows one
    // URL of overshoot.
    EXPECT_LE(playlist.PieceUrls().size() * longUrl.size(), VornHlsPlaylist::MAX_URL_BYTES + longUrl.size());
}

struct MasterCase {
    const char* name;
    std::string text;
    std::string uri;
    // The BANDWIDTH value of the chosen variant, not AVERAGE-BANDWIDTH.
    uint64_t bandwidth;
};

class HlsMasterPlaylist : public ::testing::TestWithParam<MasterCase> {};

TEST_P(HlsMasterPlaylist, FollowsTheHighestBandwidthThatCarriesItsAudio) {
    const MasterCase& c = GetParam();
    VornHlsPlaylist playlist = readAll(c.text);
    ASSERT_TRUE(playlist.IsMaster());
    // A master lists variants, never pieces.
    EXPECT_TRUE(playlist.PieceUrls().empty());
    std::string uri;
    uint64_t bandwidth = 0;
    // ChooseVariant writes the chosen URI and bandwidth into its two out arguments and returns
    // false when none can be used.
    ASSERT_TRUE(playlist.ChooseVariant(uri, bandwidth));
    EXPECT_EQ(uri, c.uri);
    EXPECT_EQ(bandwidth, c.bandwidth);
}

// The chosen variant has the highest BANDWIDTH, with ties going to the first. A variant whose
// AUDIO group names a media URI is passed over, while a group without a URI counts as carrying its
// audio. I-frame stream tags never become variants.
INSTANTIATE_TEST_SUITE_P(
    Cases, HlsMasterPlaylist,
    ::testing::Values(
        MasterCase{
            "Highest",
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nmid.m3u8\n"
            "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=9999999,BANDWIDTH=2000000,CODECS=\"avc1.4d401f,mp4a.40.2\"\n"
            "high.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=200000\nlow.m3u8\n",
            "high.m3u8", 2000000},
        MasterCase{"TiesGoToTheFirst",
                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5\nfirst.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH="
                   "5\nsecond.m3u8\n",
                   "first.m3u8", 5},
        MasterCase{"SeparateAudioIsPassedOver",
                   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
                   "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"muxed\",NAME=\"en\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=3000000,AUDIO=\"aud\"\nvideo-only.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1000000,AUDIO=\"muxed\"\nwith-audio.m3u8\n",
                   "with-audio.m3u8", 1000000},
        MasterCase{"IFrameStreamsAreNoVariants",
                   "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,URI=\"iframes.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=100\nonly.m3u8\n",
                   "only.m3u8", 100}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HlsMasterPlaylistRefusals, NoUsableVariantIsRefusedWithItsReason) {
    struct Case {
        std::string text;
        std::wstring refusal;
    };
    // An audio group with a URI behind every variant gives its own reason. A master with only
    // I-frame streams, or a STREAM-INF with no URI line after it, lists no variant.
    const Case cases[] = {
        {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n",
         L"HLS Master Playlist: every Variant has its Audio as a separate Stream, which is not supported."},
        {"#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n",
         L"HLS Master Playlist lists no Variant."},
        {"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n", L"HLS Master Playlist lists no Variant."},
    };
    for (const Case& c : cases) {
        VornHlsPlaylist playlist = readAll(c.text);
        // The text is printed on failure, since these cases have no names.
        ASSERT_TRUE(playlist.IsMaster()) << c.text;
        std::string uri;
        uint64_t bandwidth = 0;
        // The refusal of a master comes from ChooseVariant, not from reading, so it is checked
        // after that call.
        EXPECT_FALSE(playlist.ChooseVariant(uri, bandwidth)) << c.text;
        EXPECT_EQ(playlist.RefusalText(), c.refusal) << c.text;
    }
}

TEST(HlsPlaylistIdentity, FollowsTheSequenceAndThePiecesButNotTheirTokens) {
    // Two pieces after media sequence 7; the first carries a query token.
    const std::string base = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:1,\na.ts?token=1\n#EXTINF:1,\nb.ts\n";
    const std::string identity = readAll(base).Identity();
    // Identity is a 16-character string whatever the playlist size.
    EXPECT_EQ(identity.size(), 16u);
    // Only the query token differs, and the identity stays the same.
    EXPECT_EQ(
        readAll("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:1,\na.ts?token=2\n#EXTINF:1,\nb.ts\n").Identity(),
        identity);
    // A different sequence number, swapped piece order, or a different piece name each change the
    // identity.
    for (const std::string& other :
         {std::string("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:8\n#EXTINF:1,\na.ts?token=1\n#EXTINF:1,\nb.ts\n"),
          std::string("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:1,\nb.ts\n#EXTINF:1,\na.ts\n"),
          std::string("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:1,\na.ts\n#EXTINF:1,\nc.ts\n")}) {
        EXPECT_NE(readAll(other).Identity(), identity) << other;
    }
}

TEST(HlsDurationText, SecondsAloneOrMinutesAndSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are truncated, not rounded: 59.99 gives "59 s", and 125.7 gives 125 = 2 × 60 + 5, so
    // "2 min 5 s". A whole number of minutes keeps a trailing space and no seconds. Negative input
    // gives "0 s", and 1e300 is capped at a fixed number of minutes.
    const Case cases[] = {
        {0, "0 s"},           {30.0, "30 s"},  {59.99, "59 s"},
        {60, "1 min "},       {120, "2 min "}, {125.7, "2 min 5 s"},
        {3725, "62 min 5 s"}, {-3, "0 s"},     {1e300, "52560000 min "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VornHlsPlaylist::DurationText(c.seconds), c.text) << c.seconds;
    }
}

} // namespace
