// The playlist connection on its own: the test plays the engine loop and the server over a socket pair,
// so every framing of the reply and every split of it across reads can be served exactly.
#include "engine/hls/VornSocketHlsMaster.h"

#include "base/VornSocketSystem.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// HlsHarness has no data listener. The test is the whole server, answering the connection's
// playlist request over one socket pair. Connect can be called again on the same harness, because
// a master playlist sends the connection to a new URL.
class HlsHarness {
public:
    explicit HlsHarness(const std::string& url) {
        VornDownloadRecord record(1, url, "", 8, 0, "hls");
        m_engine =
            std::make_unique<VornDownloadEngine>(&m_window, record, Folder("work"), Folder("done"), false);
        m_connection = std::make_unique<VornSocketHlsMaster>(m_engine.get(), VornUrl(url));
    }
    // The connection is freed before the engine it points into, and the server end is closed last.
    ~HlsHarness() {
        m_connection.reset();
        m_engine->Stop();
        m_engine.reset();
        ClosePeer();
    }

    // The socket "connects": the request goes out at once.
    void Connect() {
        // Any earlier server end is closed first, so that a second Connect for a variant starts on
        // a new pair. The address is left zeroed.
        ClosePeer();
        const LoopbackPair pair = makeStreamPair();
        m_connection->Attach(pair.client, sockaddr_in{});
        m_connection->VornSocket::SetState(2);
        m_peer = pair.server;
        m_connection->SetState(SOCKET_STATE_CONNECTED);
    }

    // Drains without blocking what the connection has sent so far. Each call consumes it.
    std::string Sent() {
        std::string bytes;
        char chunk[4096];
        pollfd p{static_cast<decltype(pollfd::fd)>(m_peer), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::recv(m_peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    // The server's bytes in pieces of the given size (0: at once), each read before the next is sent.
    void Serve(const std::string& bytes, size_t piece = 0) {
        // For example, a 20-byte reply with split 7 goes out as 7, 7 and 6 bytes, and each part is
        // read before the next. The loop stops once the connection has dropped its socket.
        const size_t step = piece == 0 ? bytes.size() : piece;
        for (size_t at = 0; at < bytes.size() && m_connection->HasSocket(); at += step) {
            const std::string part = bytes.substr(at, step);
            ASSERT_EQ(::send(m_peer, part.data(), part.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(part.size()));
            ReadAll();
        }
    }
    void CloseServer() {
        ::shutdown(m_peer, SHUT_WR);
        ReadAll();
    }

    std::string Log() const { return readWholeFile(m_work.Path() / "work" / "LogFile.txt"); }
    VornDownloadEngine& Engine() { return *m_engine; }
    VornSocketHlsMaster& Connection() { return *m_connection; }
    std::string ErrorText() const { return vornWideToUtf8(m_engine->ErrorText()); }

private:
    // Once the playlist is complete the connection keeps its socket for the engine to take away, and a
    // closed peer leaves it readable for ever: reading stops there.
    void ReadAll() {
        // The cap of 100000 rounds bounds the loop even if completion never comes.
        for (int round = 0;
             round < 100000 && m_connection->HasSocket() && m_engine->State() != ENGINE_STATE_COMPLETED;
             ++round) {
            pollfd p{static_cast<decltype(pollfd::fd)>(m_connection->Handle()), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) {
                break;
            }
            m_connection->OnReadable();
        }
    }
    // Resetting to -1 keeps the destructor and a later Connect from closing the same number twice.
    void ClosePeer() {
        if (m_peer >= 0) {
            vornSocketClose(m_peer);
            m_peer = -1;
        }
    }
    std::wstring Folder(const std::string& name) const {
        return vornUtf8ToWide((m_work.Path() / name).string() + "/");
    }

    TempHome m_home;
    TempDir m_work;
    VornMessageQueue m_window;
    std::unique_ptr<VornDownloadEngine> m_engine;
    std::unique_ptr<VornSocketHlsMaster> m_connection;
    int m_peer = -1;
};

// Relative piece URLs and variant paths resolve against this host, port and /live/ folder.
const char* const PLAYLIST_URL = "http://127.0.0.1:8080/live/list.m3u8";

// Each piece gets its length in hex, a CRLF, the bytes and a CRLF, and the body ends with a zero
// chunk and an empty trailer. A 16-byte body with size 7 becomes 7, 7 and 2 byte chunks, then
// "0\r\n\r\n".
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

// Content-Length is the body's exact size, so the body ends exactly where the reply does.
std::string withLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The request line carries only the path, and no Range header asks for part of the file.
TEST(VornSocketHlsMaster, ThePlaylistIsAskedForWholeWithoutARange) {
    HlsHarness h(PLAYLIST_URL);
    h.Connect();
    const std::string request = h.Sent();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /live/list.m3u8 HTTP/1.1");
    EXPECT_FALSE(contains(request, "Range:"));
}

// Every framing of the reply, with either line end, split at every size: the same three pieces and the
// same duration, and the phase ends exactly when the body does.
TEST(VornSocketHlsMaster, EveryFramingAndSplitGivesTheSamePlaylist) {
    // Chunked coding wins over a Content-Length sent beside it.
    enum Framing { LENGTH, CLOSE, CHUNKED, CHUNKED_BESIDE_A_LENGTH };
    // 4 framings times 2 line ends times terminated or not times 5 splits makes 80 runs. Each run
    // gets a fresh harness.
    for (Framing framing : {LENGTH, CLOSE, CHUNKED, CHUNKED_BESIDE_A_LENGTH}) {
        for (const char* end : {"\n", "\r\n"}) {
            for (bool terminated : {true, false}) {
                for (size_t split : {0, 1, 2, 5, 13}) {
                    std::string e = end;
                    // The piece lines are a bare name, a rooted path and a full URL with a query.
                    // They are expected back exactly as written, not resolved.
                    std::string body = "#EXTM3U" + e + "#EXT-X-TARGETDURATION:10" + e + "#EXTINF:10.0," + e +
                                       "a.ts" + e + "#EXTINF:10.0," + e + "/live/sub/b.ts" + e +
                                       "#EXTINF:10.0," + e + "http://127.0.0.1:8080/c.ts?t=1";
                    if (terminated) {
                        body += e;
                    }
                    SCOPED_TRACE("framing " + std::to_string(framing) + (e == "\n" ? " LF" : " CRLF") +
                                 (terminated ? " terminated" : " unterminated") + " split " +
                                 std::to_string(split));
                    HlsHarness h(PLAYLIST_URL);
                    h.Connect();
                    if (framing == LENGTH) {
                        h.Serve(withLength(body), split);
                    } else if (framing == CLOSE) {
                        h.Serve("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, split);
                        // Without a length or chunks, the body cannot be known to be complete
                        // until the server closes, so the download is still running here.
                        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_DOWNLOADING);
                        h.CloseServer();
                    } else {
                        // The Content-Length of 10 is far shorter than the body, so completing
                        // with all three pieces shows it was ignored.
                        const std::string length = framing == CHUNKED ? "" : "Content-Length: 10\r\n";
                        h.Serve("HTTP/1.1 200 OK\r\n" + length + "Transfer-Encoding: chunked\r\n\r\n" +
                                    chunked(body, 7),
                                split);
                    }
                    ASSERT_EQ(h.Engine().State(), ENGINE_STATE_COMPLETED) << h.ErrorText();
                    EXPECT_EQ(h.Connection().PieceUrls(),
                              (std::vector<std::string>{"a.ts", "/live/sub/b.ts",
                                                        "http://127.0.0.1:8080/c.ts?t=1"}));
                    // The three durations are 10.0 s each, so 30 s in total. A playlist download
                    // is never resumable.
                    EXPECT_EQ(h.Connection().DurationText(), "30 s");
                    EXPECT_EQ(h.Engine().Resumability(), RESUMABILITY_NOT_OK);
                }
            }
        }
    }
}

TEST(VornSocketHlsMaster, CompletionByLengthIsLogged) {
    HlsHarness h(PLAYLIST_URL);
    h.Connect();
    // 62.5 + 63 = 125.5 s, shown as "2 min 5 s", so the half second is dropped.
    const std::string body = "#EXTM3U\n#EXTINF:62.5,\na.ts\n#EXTINF:63,\nb.ts\n";
    h.Serve(withLength(body));
    ASSERT_EQ(h.Engine().State(), ENGINE_STATE_COMPLETED);
    EXPECT_EQ(h.Connection().DurationText(), "2 min 5 s");
    EXPECT_TRUE(contains(h.Log(), "HlsMasterSocket Completed Downloading  : " + std::to_string(body.size()) +
                                      " Bytes. Now we Have 2 Segments Url"));
}

TEST(VornSocketHlsMaster, ALineLongerThanTheBufferIsRefused) {
    HlsHarness h(PLAYLIST_URL);
    h.Connect();
    // Announced longer than it is: the connection must give up on the line, not wait for its end.
    h.Serve("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n#EXTM3U\n" + std::string(32767, 'x'), 4096);
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(h.ErrorText(), "Buffer Exploit Detected.");
}

TEST(VornSocketHlsMaster, ALongLineThatFitsIsTaken) {
    HlsHarness h(PLAYLIST_URL);
    h.Connect();
    // A line of 32704 characters (p, 32700 x's, .ts) still fits and is kept whole. Split 3000
    // spreads it across eleven reads.
    const std::string piece = "p" + std::string(32700, 'x') + ".ts";
    h.Serve(withLength("#EXTM3U\n#EXTINF:1,\n" + piece + "\n"), 3000);
    ASSERT_EQ(h.Engine().State(), ENGINE_STATE_COMPLETED) << h.ErrorText();
    EXPECT_EQ(h.Connection().PieceUrls(), std::vector<std::string>{piece});
}

// Each reply goes out in parts of 11 bytes, and then the server closes. The expected text is the
// first failure's, not one from the close that follows it.
TEST(VornSocketHlsMaster, RefusalsEndTheDownloadWithTheirTexts) {
    struct Case {
        std::string reply;
        std::string error;
    };
    const Case cases[] = {
        {withLength("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:1,\na.ts\n"),
         "Encrypted Media."},
        {withLength("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key.bin\"\n#EXTINF:1,\na.ts\n"),
         "Encrypted Media. Key Method SAMPLE-AES is not supported."},
        {withLength("#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n"),
         "HLS Media with an Initialization Section (EXT-X-MAP) is not supported."},
        {withLength("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:500@0\nall.ts\n"),
         "HLS Segments given as Byte-Ranges (EXT-X-BYTERANGE) are not supported."},
        {withLength("<!DOCTYPE html><html><body>sign in</body></html>"),
         "The Server's Reply is not an HLS Playlist."},
        {withLength("#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nhttp://127.0.0.2:8080/b.ts\n"),
         "HLS Segments on more than one Server are not supported."},
        {withLength("#EXTM3U\n#EXTINF:1,\nftp://127.0.0.1/a.ts\n"),
         "Unsupported HLS Segment URL : ftp://127.0.0.1/a.ts"},
        // Chunked, so that the refusal of the last line is the end of the body: a close after it must
        // not replace the text.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
             chunked("#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-KEY:METHOD=AES-128,URI=k", 9),
         "Encrypted Media."},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "Problem on Receiving HlsMaster file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        HlsHarness h(PLAYLIST_URL);
        h.Connect();
        h.Serve(c.reply, 11);
        h.CloseServer();
        EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(h.ErrorText(), c.error);
    }
}

// Of the two variants, the one with BANDWIDTH 900000 is chosen. Its ../hd/index.m3u8 resolves
// against /live/list.m3u8 to /hd/index.m3u8.
TEST(VornSocketHlsMaster, AMasterPlaylistIsFollowedToItsBestVariant) {
    HlsHarness h(PLAYLIST_URL);
    h.Connect();
    h.Serve(withLength("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=150000\nlow/index.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=900000\n../hd/index.m3u8\n"));
    // The variant is fetched on a new connection, as after a redirect, and its reply is a first reply.
    EXPECT_EQ(h.Connection().SocketState(), SOCKET_STATE_IDLE);
    // The engine goes back to starting with its record's URL replaced, and it waits for a new
    // connection.
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_STARTING);
    EXPECT_EQ(h.Engine().Record().url.FullUrl(), "http://127.0.0.1:8080/hd/index.m3u8");
    EXPECT_TRUE(contains(h.Log(),
                         "HLS Master Playlist: following the Variant with the highest BANDWIDTH ( 900000 ) "
                         "-> http://127.0.0.1:8080/hd/index.m3u8"));
    // The second Connect on the same harness plays that new connection: it must ask for the
    // variant's path and get an ordinary media playlist.
    h.Connect();
    const std::string request = h.Sent();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /hd/index.m3u8 HTTP/1.1");
    h.Serve(withLength("#EXTM3U\n#EXTINF:4,\nseg0.ts\n#EXTINF:4,\nseg1.ts\n"), 5);
    ASSERT_EQ(h.Engine().State(), ENGINE_STATE_COMPLETED) << h.ErrorText();
    EXPECT_EQ(h.Connection().PieceUrls(), (std::vector<std::string>{"seg0.ts", "seg1.ts"}));
    EXPECT_EQ(h.Connection().DurationText(), "8 s");
}

// The variant's reply is again a master playlist, and that is refused rather than followed a
// second time.
TEST(VornSocketHlsMaster, AVariantThatIsAMasterAgainIsRefused) {
    HlsHarness h(PLAYLIST_URL);
    h.Connect();
    const std::string master = withLength("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nnext.m3u8\n");
    h.Serve(master);
    h.Connect();
    h.Serve(master);
    EXPECT_EQ(h.Engine().State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(h.ErrorText(), "HLS Master Playlist points to another Master Playlist.");
}

} // namespace
