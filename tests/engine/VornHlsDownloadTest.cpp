// HLS downloads through the whole engine: ffmpeg-made streams on nginx, joined in playlist order byte for
// byte at one and at several connections, master playlists, stop and resume; and a scripted server for
// the replies a real server does not make (odd framings, refusals, a piece that breaks off).
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineReports.h"
#include "engine/VornEngineTypes.h"
#include "engine/hls/VornSocketHlsMaster.h"

#include "tests/engine/support/EngineRun.h"
#include "tests/support/HlsFixtures.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

namespace {

// An empty list gives an empty string, so a test comparing the last event fails with a readable
// mismatch instead of reading past the end.
std::string lastOf(const std::vector<std::string>& values) {
    return values.empty() ? std::string() : values.back();
}

// A request counts only when its line is exactly GET, the target and HTTP/1.1, so another method
// or a target with a query is not counted.
size_t countRequests(const NginxServer& server, const std::string& target) {
    size_t count = 0;
    for (const auto& entry : server.StatusesAndRequests()) {
        count += entry.second == "GET " + target + " HTTP/1.1" ? 1 : 0;
    }
    return count;
}

// One stream made by ffmpeg for the whole suite, served by one nginx (paced below /paced/).
class HlsDownload : public ::testing::Test {
protected:
    // A missing tool or a failed step returns with s_ready still false; SetUp then skips when
    // nginx or ffmpeg is absent and otherwise fails each test with the saved s_error.
    static void SetUpTestSuite() {
        if (!NginxServer::Available() || !webmfix::haveTool("ffmpeg") || !webmfix::haveTool("ffprobe")) {
            return;
        }
        NginxServer::Options options;
        // Pieces are far below the 2 MiB nginx sends at once under limit_rate with sendfile: without it
        // they are paced from their first byte.
        options.extraServerConfig =
            "    location /paced/ { limit_rate 262144; sendfile off; output_buffers 1 16k; }\n";
        // The server lives for the whole suite and is deleted in TearDownTestSuite.
        s_server = new NginxServer(options);
        if (!s_server->Start()) {
            s_error = s_server->Error();
            return;
        }
        // Default stream options; the tests below expect this stream in four pieces lasting 4
        // seconds in all.
        hlsfix::StreamOptions four;
        if (!hlsfix::makeStream(s_server->Root() / "hls", four, s_stream, s_error)) {
            return;
        }
        // A master playlist as ffmpeg writes it, and one of two variants whose better one is the stream.
        hlsfix::StreamOptions withMaster;
        // A 2-second stream for which ffmpeg also writes a master playlist.
        withMaster.seconds = 2;
        withMaster.muxerOptions = "-master_pl_name master.m3u8";
        if (!hlsfix::makeStream(s_server->Root() / "ffmaster", withMaster, s_masterStream, s_error)) {
            return;
        }
        // low.m3u8 lists only the first two pieces of the same stream, so following it would show
        // up as a request for low.m3u8 itself.
        writeWholeFile(s_server->Root() / "hls" / "low.m3u8",
                       "#EXTM3U\n#EXTINF:1.0,\nseg000.ts\n#EXTINF:1.0,\nseg001.ts\n#EXT-X-ENDLIST\n");
        // The lower variant comes first, so taking the first one listed would pick low.m3u8; the
        // tests expect the 700000 variant, hls/index.m3u8.
        writeWholeFile(s_server->Root() / "two-variants.m3u8",
                       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=200000\nhls/low.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=700000,RESOLUTION=160x120\nhls/index.m3u8\n");
        // An encrypted stream, used to check that it is refused before any piece is fetched.
        if (!hlsfix::makeEncryptedStream(s_server->Root() / "locked", s_lockedStream, s_error)) {
            return;
        }
        // Six seconds at 1500 kbit/s under /paced/, where nginx sends 262144 bytes (256 KiB) a
        // second, so a stop part-way through is reached well before the end.
        hlsfix::StreamOptions big;
        big.seconds = 6;
        big.kilobitsPerSecond = 1500;
        if (!hlsfix::makeStream(s_server->Root() / "paced" / "big", big, s_bigStream, s_error)) {
            return;
        }
        s_ready = true;
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!NginxServer::Available() || !webmfix::haveTool("ffmpeg")) {
            GTEST_SKIP() << "nginx or ffmpeg is not installed";
        }
        ASSERT_TRUE(s_ready) << s_error;
    }

    // The output equals the pieces joined, decodes cleanly and lasts as long as the stream.
    void ExpectJoined(const EngineRunResult& result, const hlsfix::Stream& stream) {
        // The reference file is the pieces joined in playlist order by the fixture; equal digests
        // mean no byte was lost, doubled or reordered.
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        const std::filesystem::path expected = hlsfix::joinPieces(stream, m_dir / "expected.ts");
        EXPECT_EQ(fileSha256(result.SavedFile()), fileSha256(expected));
        // An empty text from decodeMessages means decoding the output raised no message; the
        // duration may differ from the stream's by at most 0.25 s.
        EXPECT_EQ(hlsfix::decodeMessages(result.SavedFile()), "");
        EXPECT_NEAR(hlsfix::probeDuration(result.SavedFile()), stream.seconds, 0.25);
    }

    std::filesystem::path Work() const { return m_dir / "work"; }
    std::filesystem::path Destination() const { return m_dir / "out"; }

    // Static inline members hold the suite's server and streams, so each test reuses them instead
    // of building them again.
    static inline NginxServer* s_server = nullptr;
    static inline hlsfix::Stream s_stream;
    static inline hlsfix::Stream s_masterStream;
    static inline hlsfix::Stream s_lockedStream;
    static inline hlsfix::Stream s_bigStream;
    static inline bool s_ready = false;
    static inline std::string s_error;

    TempHome m_home;
    TempDir m_dir;
};

TEST_F(HlsDownload, PiecesAreJoinedInPlaylistOrderAtOneAndAtEightConnections) {
    // Each connection count gets a fresh folder, so the eight-connection run cannot resume from
    // the one-connection run's files.
    for (uint8_t connections : {1, 8}) {
        SCOPED_TRACE("connections " + std::to_string(connections));
        TempDir dir;
        EngineRunOptions options;
        options.connections = connections;
        options.linkType = "hls";
        EngineRunResult result =
            runEngine(s_server->Url("/hls/index.m3u8"), dir / "work", dir / "out", options);
        ExpectJoined(result, s_stream);
        EXPECT_EQ(result.fileName, L"index.ts");
        // The payload pairs the piece count with the playlist's total duration: four pieces, 4 s.
        EXPECT_EQ(result.Events(ENGINE_EVENT_TS_START), std::vector<std::string>{"4@4 s"});
        EXPECT_EQ(lastOf(result.Events(ENGINE_EVENT_SEGMENTS)), "4@Segments : 4     Completed : 4");
        EXPECT_EQ(lastOf(result.Events(ENGINE_EVENT_MERGE_PROGRESS)), "4");
        // Only the log stays behind: the pieces' files and the table went with the completed download.
        EXPECT_EQ(folderEntries(dir / "work"), std::vector<std::string>{"LogFile.txt"});
        const std::string log = readWholeFile(dir / "work" / "LogFile.txt");
        if (connections > 1) {
            EXPECT_NE(log.find("TS-Mode Sockets Created"), std::string::npos);
        }
        // Each piece must have been requested at least once; a retry may request it again.
        for (const std::string& piece : s_stream.pieces) {
            EXPECT_GE(countRequests(*s_server, "/hls/" + piece), 1u) << piece;
        }
    }
}

TEST_F(HlsDownload, AMasterPlaylistIsFollowedToTheVariantWithTheHighestBandwidth) {
    struct Case {
        std::string path;
        const hlsfix::Stream* stream;
    };
    // Both a hand-written master and one written by ffmpeg must lead to the variant with the
    // highest bandwidth and its stream.
    const Case cases[] = {{"/two-variants.m3u8", &s_stream}, {"/ffmaster/master.m3u8", &s_masterStream}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        EngineRunOptions options;
        options.linkType = "hls";
        EngineRunResult result = runEngine(s_server->Url(c.path), dir / "work", dir / "out", options);
        ExpectJoined(result, *c.stream);
        EXPECT_NE(readWholeFile(dir / "work" / "LogFile.txt")
                      .find("HLS Master Playlist: following the Variant with the highest BANDWIDTH"),
                  std::string::npos);
    }
    // After both cases the lower variant's playlist must never have been requested.
    EXPECT_EQ(countRequests(*s_server, "/hls/low.m3u8"), 0u);
}

// Over TLS: a playlist and its pieces on an HTTPS server, and a plain playlist whose pieces are on an
// HTTPS server (every connection speaks TLS from its first byte, though none was made for a piece yet).
TEST_F(HlsDownload, PiecesOverHttpsAreJoinedAsWell) {
    // SSL_CERT_FILE points the TLS library at the test CA while env lives, so the engine accepts
    // the test server's certificate.
    TestCertificates certificates;
    ASSERT_TRUE(certificates.Ok());
    ScopedEnv env;
    env.Set("SSL_CERT_FILE", certificates.CaFile().string());
    NginxServer::Options options;
    options.certificateFile = certificates.ServerCert();
    options.keyFile = certificates.ServerKey();
    NginxServer secure(options);
    ASSERT_TRUE(secure.Start()) << secure.Error();
    // The secure server gets its own copy of the stream folder, playlist included.
    std::filesystem::copy(s_stream.folder, secure.Root() / "hls");
    // A playlist on the plain server whose pieces are absolute https URLs on the secure server.
    std::string absolute = "#EXTM3U\n";
    for (const std::string& piece : s_stream.pieces) {
        absolute += "#EXTINF:1.0,\n" + secure.Url("/hls/" + piece) + "\n";
    }
    writeWholeFile(s_server->Root() / "to-https.m3u8", absolute + "#EXT-X-ENDLIST\n");
    // The first URL is HTTPS throughout; the second mixes a plain playlist with secure pieces.
    // Both must give the same joined file.
    for (const std::string& url : {secure.Url("/hls/index.m3u8"), s_server->Url("/to-https.m3u8")}) {
        SCOPED_TRACE(url);
        TempDir dir;
        EngineRunOptions run;
        run.connections = 4;
        run.linkType = "hls";
        ExpectJoined(runEngine(url, dir / "work", dir / "out", run), s_stream);
    }
}

TEST_F(HlsDownload, AnEncryptedStreamIsRefusedBeforeAnyPieceIsFetched) {
    EngineRunOptions options;
    options.linkType = "hls";
    // The refusal comes with error code 0 and a text; no piece is requested and the destination
    // folder is never created.
    EngineRunResult result = runEngine(s_server->Url("/locked/index.m3u8"), Work(), Destination(), options);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.errorCode, 0);
    EXPECT_EQ(result.errorText, L"Encrypted Media.");
    for (const std::string& piece : s_lockedStream.pieces) {
        EXPECT_EQ(countRequests(*s_server, "/locked/" + piece), 0u) << piece;
    }
    EXPECT_FALSE(std::filesystem::exists(Destination()));
}

TEST_F(HlsDownload, AStoppedDownloadResumesWithoutFetchingItsCompletePiecesAgain) {
    const std::string url = s_server->Url("/paced/big/index.m3u8");
    const int64_t first = static_cast<int64_t>(std::filesystem::file_size(s_bigStream.folder / "seg000.ts"));
    const int64_t second = static_cast<int64_t>(std::filesystem::file_size(s_bigStream.folder / "seg001.ts"));
    EngineRunOptions options;
    options.connections = 1;
    options.linkType = "hls";
    // The first piece's size plus half of the second: with one connection taking pieces in order,
    // the stop falls inside the second piece.
    options.stopAfterBytes = first + second / 2;
    EngineRunResult stopped = runEngine(url, Work(), Destination(), options);
    ASSERT_TRUE(stopped.canceled) << vornWideToUtf8(stopped.errorText);
    // One connection takes the pieces in order: those before the broken-off one are complete.
    const std::string counts = lastOf(stopped.Events(ENGINE_EVENT_SEGMENTS));
    // atoi reads the number before the first at sign of the last segments event, taken here as the
    // count of complete pieces.
    const size_t complete = static_cast<size_t>(std::atoi(counts.c_str()));
    ASSERT_GE(complete, 1u) << counts;
    ASSERT_LT(complete, s_bigStream.pieces.size()) << counts;
    // The piece that follows the complete ones lives in the work folder as seg.x followed by its
    // index; begun is true only when some of its bytes were stored.
    const std::filesystem::path partial = Work() / ("seg.x" + std::to_string(complete));
    const bool begun = std::filesystem::exists(partial) && std::filesystem::file_size(partial) > 0;

    // No stop this time, and resume makes the second run continue from the same work folder.
    options.stopAfterBytes = 0;
    options.resume = true;
    EngineRunResult resumed = runEngine(url, Work(), Destination(), options);
    ExpectJoined(resumed, s_bigStream);
    // The playlist is read again; the complete pieces are not, the broken-off one goes on where it stood.
    EXPECT_EQ(countRequests(*s_server, "/paced/big/index.m3u8"), 2u);
    for (size_t i = 0; i < complete; ++i) {
        EXPECT_EQ(countRequests(*s_server, "/paced/big/" + s_bigStream.pieces[i]), 1u) << i;
    }
    // Only a piece with stored bytes is asked for by range; a 206 reply for it shows the resumed
    // run continued the piece instead of starting it again.
    if (begun) {
        bool ranged = false;
        for (const auto& [status, request] : s_server->StatusesAndRequests()) {
            ranged = ranged || (status == "206" &&
                                request == "GET /paced/big/" + s_bigStream.pieces[complete] + " HTTP/1.1");
        }
        EXPECT_TRUE(ranged);
    }
}

// --- the scripted server ---

// Pieces of arbitrary bytes, a playlist reply chosen by the test, and every request kept.
class ScriptedHls {
public:
    // Piece i is 20000 + 1000·i copies of one letter followed by its index, e.g. piece 0 is 20000
    // 'a's and "0", so each piece differs and a wrong order or a missing piece changes the join.
    explicit ScriptedHls(std::function<ScriptedReply(const ScriptedRequest&)> playlist, size_t pieces = 3)
        : m_playlist(std::move(playlist)),
          m_server([this](const ScriptedRequest& request, size_t) { return Reply(request); }) {
        for (size_t i = 0; i < pieces; ++i) {
            m_pieces.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)) + std::to_string(i));
        }
        m_server.Start();
    }
    std::string Url(const std::string& path) const { return m_server.Url(path); }
    std::string Joined() const {
        std::string joined;
        for (const std::string& piece : m_pieces) {
            joined += piece;
        }
        return joined;
    }
    const std::string& Piece(size_t index) const { return m_pieces.at(index); }
    // Lines end with end, "\n" or "\r\n"; each piece lasts 2 s and is named p followed by its
    // index and .ts, relative to the playlist, with no end tag.
    std::string MediaPlaylist(const std::string& end = "\n") const {
        std::string text = "#EXTM3U" + end;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            text += "#EXTINF:2," + end + "p" + std::to_string(i) + ".ts" + end;
        }
        return text;
    }
    std::vector<ScriptedRequest> Requests() const { return m_server.Requests(); }
    bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
        return m_server.WaitForRequests(n, timeout);
    }
    // Any target starting with /p counts, which is how every piece path here is named.
    size_t PieceRequests() const {
        size_t count = 0;
        for (const ScriptedRequest& request : m_server.Requests()) {
            count += request.target.rfind("/p", 0) == 0 ? 1 : 0;
        }
        return count;
    }
    // The reply to a piece's request; by default the piece served as a range-capable server does.
    std::function<ScriptedReply(const ScriptedRequest&, const std::string&, size_t)> pieceReply =
        [](const ScriptedRequest& request, const std::string& content, size_t) {
            return ScriptedReply::File(request, content);
        };

private:
    // A target starting with /p is a piece: stoul reads the digits after it and stops at ".ts".
    // The index's attempt counter is read and raised under m_lock, so a piece's first request gets
    // attempt 0 and each later one the next number.
    ScriptedReply Reply(const ScriptedRequest& request) {
        if (request.target.rfind("/p", 0) == 0) {
            const size_t index = std::stoul(request.target.substr(2));
            size_t attempt = 0;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                attempt = m_attempts[index]++;
            }
            return pieceReply(request, m_pieces.at(index), attempt);
        }
        return m_playlist(request);
    }

    std::function<ScriptedReply(const ScriptedRequest&)> m_playlist;
    std::vector<std::string> m_pieces;
    std::mutex m_lock;
    std::map<size_t, size_t> m_attempts;
    ScriptedHttpServer m_server;
};

// Splits body into chunks of at most size bytes, each headed by its length in hex: a 25-byte body
// at 10 gives chunks headed a, a and 5, then the closing 0 chunk.
std::string chunked(const std::string& body, size_t size) {
    std::string out;
    for (size_t at = 0; at < body.size(); at += size) {
        const std::string part = body.substr(at, size);
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", part.size());
        out += head + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Sends bytes exactly as given, status line and headers included; a nonzero trickle also sets a 2
// ms pause.
ScriptedReply raw(const std::string& bytes, size_t trickle = 0) {
    ScriptedReply reply;
    reply.bytes = bytes;
    reply.trickle = trickle;
    reply.pause = std::chrono::milliseconds(trickle > 0 ? 2 : 0);
    return reply;
}

class HlsScripted : public ::testing::Test {
protected:
    // Each run uses the fixture's folders; connections default to four.
    EngineRunResult Run(const std::string& url, uint8_t connections = 4) {
        EngineRunOptions options;
        options.connections = connections;
        options.linkType = "hls";
        return runEngine(url, m_dir / "work", m_dir / "out", options);
    }
    std::string Saved(const EngineRunResult& result) const { return readWholeFile(result.SavedFile()); }

    TempHome m_home;
    TempDir m_dir;
};

// Six framings of one playlist: each must give the pieces joined, three pieces of 2 s each
// reported as 3@6 s, and a file named after the playlist.
TEST_F(HlsScripted, EveryFramingOfThePlaylistGivesTheSameDownload) {
    struct Case {
        const char* name;
        std::function<ScriptedReply(const ScriptedHls&)> reply;
    };
    const Case cases[] = {
        {"length", [](const ScriptedHls& s) { return ScriptedReply::Status(200, "OK", s.MediaPlaylist()); }},
        {"close without a length",
         [](const ScriptedHls& s) {
             return raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + s.MediaPlaylist());
         }},
        {"chunked",
         [](const ScriptedHls& s) {
             return raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunked(s.MediaPlaylist(), 10));
         }},
        {"CRLF lines",
         [](const ScriptedHls& s) { return ScriptedReply::Status(200, "OK", s.MediaPlaylist("\r\n")); }},
        {"lines split across writes",
         [](const ScriptedHls& s) {
             // The bytes of an ordinary reply, sent with a trickle of 3 so lines arrive in parts.
             return raw(ScriptedReply::Status(200, "OK", s.MediaPlaylist()).bytes, 3);
         }},
        {"an unterminated last line",
         [](const ScriptedHls& s) {
             std::string text = s.MediaPlaylist();
             // Removes the final newline so the last line has no terminator; with no length given,
             // only the connection's close ends it.
             text.pop_back();
             return raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The reply needs the server object, which does not exist yet when the handler is built;
        // self is filled right after and read only when a request arrives.
        ScriptedHls* self = nullptr;
        ScriptedHls server([&](const ScriptedRequest&) { return c.reply(*self); });
        self = &server;
        EngineRunOptions options;
        options.linkType = "hls";
        EngineRunResult result = runEngine(server.Url("/list.m3u8"), dir / "work", dir / "out", options);
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        EXPECT_EQ(readWholeFile(result.SavedFile()), server.Joined());
        EXPECT_EQ(result.Events(ENGINE_EVENT_TS_START), std::vector<std::string>{"3@6 s"});
        EXPECT_EQ(result.fileName, L"list.ts");
    }
}

TEST_F(HlsScripted, RefusedPlaylistsEndWithTheirTextsAndFetchNoPiece) {
    std::string many = "#EXTM3U\n";
    // 25001 segment lines, from 0 to 25000 inclusive, with no EXTINF.
    for (int i = 0; i <= 25000; ++i) {
        many += "p0.ts\n";
    }
    // Comment lines without end, in a reply without a length.
    std::string endless = "#EXTM3U\n#EXTINF:2,\np0.ts\n";
    const std::string comment = "# " + std::string(1000, 'c') + "\n";
    // 1002-byte comment lines are added until the text just passes MAX_PLAYLIST_BYTES; sent
    // without a length, only its size can stop the reading.
    while (endless.size() <= static_cast<size_t>(VornSocketHlsMaster::MAX_PLAYLIST_BYTES)) {
        endless += comment;
    }
    struct Case {
        std::string body;
        std::wstring error;
        bool withoutLength = false;
    };
    const Case cases[] = {
        {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n#EXTINF:2,\np0.ts\n", L"Encrypted Media."},
        {"#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.bin\"\n#EXTINF:2,\np0.ts\n",
         L"Encrypted Media. Key Method SAMPLE-AES is not supported."},
        {"#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\np0.ts\n",
         L"HLS Media with an Initialization Section (EXT-X-MAP) is not supported."},
        {"#EXTM3U\n#EXT-X-BYTERANGE:100@0\n#EXTINF:2,\np0.ts\n",
         L"HLS Segments given as Byte-Ranges (EXT-X-BYTERANGE) are not supported."},
        {many, L"Too many HLS Segments."},
        {"#EXTM3U\n#EXTINF:2,\n" + std::string(40000, 'x') + "\n", L"Buffer Exploit Detected."},
        {"#EXTM3U\n#EXT-X-ENDLIST\n", L"Error in Downloading HLS file."},
        {"<html>moved</html>\n", L"The Server's Reply is not an HLS Playlist."},
        {endless, L"The HLS Playlist is too large.", true},
    };
    // Each refusal must come before any piece is asked for, and the log must carry the common
    // error prefix besides the specific text.
    for (const Case& c : cases) {
        SCOPED_TRACE(vornWideToUtf8(c.error));
        TempDir dir;
        ScriptedHls server([&](const ScriptedRequest&) {
            return c.withoutLength ? raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + c.body)
                                   : ScriptedReply::Status(200, "OK", c.body);
        });
        EngineRunOptions options;
        options.linkType = "hls";
        EngineRunResult result = runEngine(server.Url("/list.m3u8"), dir / "work", dir / "out", options);
        ASSERT_TRUE(result.failed);
        EXPECT_EQ(result.errorText, c.error);
        EXPECT_EQ(server.PieceRequests(), 0u);
        EXPECT_NE(readWholeFile(dir / "work" / "LogFile.txt").find("Error in Downloading HLS File. "),
                  std::string::npos);
    }
}

// Drives the engine directly instead of through runEngine so it can be stopped as soon as the
// server sees the playlist request.
TEST_F(HlsScripted, StoppingWhileThePlaylistArrivesIsACancellation) {
    ScriptedHls server([](const ScriptedRequest&) {
        // A playlist that takes far longer to arrive than the test waits.
        ScriptedReply reply = ScriptedReply::Status(200, "OK", "#EXTM3U\n" + std::string(400, '#'));
        reply.trickle = 8;
        reply.pause = std::chrono::milliseconds(100);
        return reply;
    });
    VornMessageQueue window;
    VornDownloadRecord record(1, server.Url("/list.m3u8"), "", 4, 0, "hls");
    // The work and destination folders are passed as wide strings ending in a slash.
    auto engine =
        std::make_unique<VornDownloadEngine>(&window, record, vornUtf8ToWide((m_dir / "work").string() + "/"),
                                             vornUtf8ToWide((m_dir / "out").string() + "/"), false);
    ASSERT_TRUE(engine->Start());
    // Stop comes only once the request has reached the server, so the engine is inside the
    // playlist's download when it is stopped.
    ASSERT_TRUE(server.WaitForRequests(1, std::chrono::seconds(30)));
    engine->Stop();
    ASSERT_TRUE(engine->WaitFinished(30000));
    engine.reset();
    std::vector<std::string> events;
    // Drains every queued message, keeping texts that start with 8@, the cancel event, or 10@, an
    // error event; exactly one cancel and no error may appear.
    while (std::optional<VornMessage> message = window.TryTake()) {
        if (message->id == WM_ENGINE_EVENT &&
            (message->text.rfind("8@", 0) == 0 || message->text.rfind("10@", 0) == 0)) {
            events.push_back(message->text);
        }
    }
    EXPECT_EQ(events, std::vector<std::string>{"8@"});
    EXPECT_NE(readWholeFile(m_dir / "work" / "LogFile.txt").find("HLS-File  Download Canceled By User."),
              std::string::npos);
}

// Runs on one connection; only p1's first request breaks off.
TEST_F(HlsScripted, APieceThatBreaksOffIsFetchedOnFromWhereItStopped) {
    ScriptedHls* self = nullptr;
    ScriptedHls server(
        [&](const ScriptedRequest&) { return ScriptedReply::Status(200, "OK", self->MediaPlaylist()); });
    self = &server;
    // The replacement goes in after the server has started but before the engine runs, so no piece
    // request sees the default.
    server.pieceReply = [](const ScriptedRequest& request, const std::string& content, size_t attempt) {
        ScriptedReply reply = ScriptedReply::File(request, content);
        if (request.target == "/p1.ts" && attempt == 0) {
            // Cut after the headers' blank line plus 7000 body bytes, so 7000 bytes of p1 arrive
            // before the close.
            reply.cutAfter = reply.bytes.find("\r\n\r\n") + 4 + 7000;
        }
        return reply;
    };
    EngineRunResult result = Run(server.Url("/list.m3u8"), 1);
    ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
    EXPECT_EQ(Saved(result), server.Joined());
    std::vector<std::string> ranges;
    for (const ScriptedRequest& request : server.Requests()) {
        if (request.target == "/p1.ts") {
            ranges.push_back(request.Header("Range").value_or("none"));
        }
    }
    // The first request carries no Range; the retry starts at the byte where the first one
    // stopped.
    EXPECT_EQ(ranges, (std::vector<std::string>{"none", "bytes=7000-"}));
}

// Before its first bytes the playlist is tried three more times, and the pieces get three tries of
// their own: the count starts again at the hand-over.
TEST_F(HlsScripted, ThePlaylistAndThePiecesEachHaveThreeRetries) {
    struct Case {
        size_t playlistDrops;
        size_t pieceDrops;
        bool completes;
    };
    // Three drops of each still complete; a fourth drop of either the playlist or the first piece
    // fails.
    for (const Case& c : {Case{3, 3, true}, Case{4, 0, false}, Case{0, 4, false}}) {
        SCOPED_TRACE(std::to_string(c.playlistDrops) + " playlist drops, " + std::to_string(c.pieceDrops) +
                     " piece drops");
        TempDir dir;
        std::mutex lock;
        size_t playlistRequests = 0;
        ScriptedHls* self = nullptr;
        ScriptedHls server([&](const ScriptedRequest&) {
            ScriptedReply reply = ScriptedReply::Status(200, "OK", self->MediaPlaylist());
            std::lock_guard<std::mutex> guard(lock);
            // Under the lock, the first playlistDrops requests are cut at 0 bytes, closing before
            // anything is sent.
            if (playlistRequests++ < c.playlistDrops) {
                reply.cutAfter = 0;
            }
            return reply;
        });
        self = &server;
        const size_t pieceDrops = c.pieceDrops;
        server.pieceReply = [pieceDrops](const ScriptedRequest& request, const std::string& content,
                                         size_t attempt) {
            ScriptedReply reply = ScriptedReply::File(request, content);
            // Only p0 drops, and only on its first pieceDrops attempts.
            if (request.target == "/p0.ts" && attempt < pieceDrops) {
                reply.cutAfter = 0;
            }
            return reply;
        };
        EngineRunOptions options;
        options.connections = 1;
        options.linkType = "hls";
        EngineRunResult result = runEngine(server.Url("/list.m3u8"), dir / "work", dir / "out", options);
        EXPECT_EQ(result.completed, c.completes) << vornWideToUtf8(result.errorText);
        if (c.completes) {
            EXPECT_EQ(readWholeFile(result.SavedFile()), server.Joined());
        } else {
            EXPECT_EQ(result.errorText, L"Server Closed Connection Suddenly.");
        }
        const std::vector<std::string> states = result.Events(ENGINE_EVENT_STATE);
        // Every case reaches the fourth attempt's label, which StateLabel gives once three retries
        // are used.
        EXPECT_NE(std::find(states.begin(), states.end(), "Starting ( 4 )"), states.end());
    }
}

// A piece whose every reply claims far more than it sends, and closes: each retry gains nothing, so the
// download ends after the retries instead of asking for ever.
TEST_F(HlsScripted, APieceThatGainsNothingEndsAfterItsRetries) {
    ScriptedHls* self = nullptr;
    ScriptedHls server(
        [&](const ScriptedRequest&) { return ScriptedReply::Status(200, "OK", self->MediaPlaylist()); });
    self = &server;
    server.pieceReply = [](const ScriptedRequest& request, const std::string& content, size_t) {
        if (request.target != "/p0.ts") {
            return ScriptedReply::File(request, content);
        }
        // p0 promises 50,000,000 bytes, sends ten and closes.
        return raw("HTTP/1.1 200 OK\r\nContent-Length: 50000000\r\nConnection: close\r\n\r\n0123456789");
    };
    EngineRunOptions options;
    options.connections = 1;
    options.linkType = "hls";
    // With one retry the piece is asked for twice before the download fails.
    options.protocolRetries = 1;
    EngineRunResult result = runEngine(server.Url("/list.m3u8"), m_dir / "work", m_dir / "out", options);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.errorText, L"Server Closed Connection Suddenly.");
    EXPECT_EQ(server.PieceRequests(), 2u);
    // Exactly one retry event, its text ending in the encoded error.
    EXPECT_EQ(result.Events(ENGINE_EVENT_RETRY),
              std::vector<std::string>{"1@1@1@" +
                                       VornEngineReports::EncodeText(L"Server Closed Connection Suddenly.")});
}

TEST_F(HlsScripted, AnEmptyPieceAddsNothingToTheJoinedFile) {
    // The empty piece is tried first, in the middle and last.
    for (size_t empty : {0, 1, 2}) {
        SCOPED_TRACE("empty piece " + std::to_string(empty));
        TempDir dir;
        ScriptedHls* self = nullptr;
        ScriptedHls server(
            [&](const ScriptedRequest&) { return ScriptedReply::Status(200, "OK", self->MediaPlaylist()); });
        self = &server;
        server.pieceReply = [empty](const ScriptedRequest& request, const std::string& content, size_t) {
            // An empty 200 reply for that piece; every other piece is served normally.
            return request.target == "/p" + std::to_string(empty) + ".ts"
                       ? ScriptedReply::Status(200, "OK", "")
                       : ScriptedReply::File(request, content);
        };
        EngineRunOptions options;
        options.connections = 1;
        options.linkType = "hls";
        EngineRunResult result = runEngine(server.Url("/list.m3u8"), dir / "work", dir / "out", options);
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        std::string expected;
        // The expected join leaves out the empty piece.
        for (size_t i = 0; i < 3; ++i) {
            expected += i == empty ? std::string() : server.Piece(i);
        }
        EXPECT_EQ(readWholeFile(result.SavedFile()), expected);
        // Finished with its headers, not by the watchdog long after.
        EXPECT_EQ(readWholeFile(dir / "work" / "LogFile.txt").find("Connection Timed Out."),
                  std::string::npos);
    }
}

TEST_F(HlsScripted, ARedirectedPieceEndsTheDownloadWithAClearText) {
    ScriptedHls* self = nullptr;
    ScriptedHls server(
        [&](const ScriptedRequest&) { return ScriptedReply::Status(200, "OK", self->MediaPlaylist()); });
    self = &server;
    server.pieceReply = [&](const ScriptedRequest& request, const std::string& content, size_t) {
        if (request.target == "/p1.ts") {
            // p1 answers with a redirect to another path on the same server.
            return ScriptedReply::Status(302, "Found", "", {"Location: " + server.Url("/elsewhere/p1.ts")});
        }
        return ScriptedReply::File(request, content);
    };
    EngineRunResult result = Run(server.Url("/list.m3u8"), 1);
    ASSERT_TRUE(result.failed);
    EXPECT_EQ(result.errorText, L"HLS Segment was Redirected. Redirected Segments are not supported.");
    // The download's URL is still the playlist's.
    EXPECT_TRUE(result.Events(ENGINE_EVENT_URL).empty());
}

// Credentials and cookies given for the playlist's server never reach a server of pieces elsewhere; on
// the playlist's own server the pieces get what the playlist got, but for its first cookie line.
TEST_F(HlsScripted, CredentialsStayWithThePlaylistsServer) {
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "pieces elsewhere" : "pieces on the playlist's server");
        TempDir dir;
        // The second server answers 404 to anything but pieces; it serves them only when the
        // playlist names it with absolute URLs.
        ScriptedHls other([](const ScriptedRequest&) { return ScriptedReply::Status(404, "Not Found", ""); },
                          2);
        // An empty base keeps piece names relative, so they resolve on the playlist's server.
        const std::string base = elsewhere ? other.Url("/") : std::string();
        // The playlist's server asks for Basic credentials before it answers.
        ScriptedHls home(
            [&](const ScriptedRequest& request) {
                // Header returns an optional: a request without Authorization gets a 401
                // challenge, so the run completes only if the engine then sends its credentials.
                if (!request.Header("Authorization")) {
                    return ScriptedReply::Status(401, "Unauthorized", "",
                                                 {"WWW-Authenticate: Basic realm=\"tv\""});
                }
                return ScriptedReply::Status(
                    200, "OK", "#EXTM3U\n#EXTINF:1,\n" + base + "p0.ts\n#EXTINF:1,\n" + base + "p1.ts\n");
            },
            2);
        EngineRunOptions options;
        options.linkType = "hls";
        // Two Cookie header lines and Basic credentials, all given for the playlist.
        options.requestHeaders = {"Cookie: session=1", "Cookie: second=2"};
        options.user = "user";
        options.password = "secret";
        EngineRunResult result = runEngine(home.Url("/list.m3u8"), dir / "work", dir / "out", options);
        ASSERT_TRUE(result.completed) << vornWideToUtf8(result.errorText);
        const ScriptedHls& servedBy = elsewhere ? other : home;
        EXPECT_EQ(readWholeFile(result.SavedFile()), servedBy.Joined());
        size_t pieceRequests = 0;
        for (const ScriptedRequest& request : servedBy.Requests()) {
            if (request.target.rfind("/p", 0) != 0) {
                continue;
            }
            ++pieceRequests;
            const std::string cookies = request.Header("Cookie").value_or("");
            // On the other server a piece request carries neither Authorization nor any Cookie.
            if (elsewhere) {
                EXPECT_FALSE(request.Header("Authorization")) << request.raw;
                EXPECT_FALSE(request.Header("Cookie")) << request.raw;
            } else {
                // On the playlist's server a piece gets the same Authorization and only the second
                // cookie line, without session=1.
                EXPECT_EQ(request.Header("Authorization").value_or(""), "Basic dXNlcjpzZWNyZXQ=");
                EXPECT_EQ(request.raw.find("session=1"), std::string::npos) << request.raw;
                EXPECT_EQ(cookies, "second=2");
            }
        }
        // Both pieces are counted on the server that served them.
        EXPECT_EQ(pieceRequests, 2u);
    }
}

} // namespace
