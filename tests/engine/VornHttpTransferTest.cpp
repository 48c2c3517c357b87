/*
 * Drives the download engine end to end over HTTP, HTTPS and HTTP proxies, checking how it copes
 * with faulty or hostile servers. Each test starts a local server (a scripted one, nginx or
 * tinyproxy) and runs one download through the Download helper. It then checks the final state,
 * the error text, the saved file or its name, the requests the server recorded and the retry
 * events the engine posted. Scripted handlers receive each request with its index (0 for the
 * first) and return a ScriptedReply whose bytes, cutAfter, trickle and pause fields shape the
 * fault. Payloads come from randomBytes with fixed seeds, so every run compares against identical
 * content.
 */
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineReports.h"
#include "storage/VornSettings.h"
#include "tests/support/FullDisk.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ScriptedTls.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TinyProxyServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace {

const TestCertificates& certificates() {
    // A function-local static is built on the first call and then shared by every test in the
    // process, so the certificate files are made only once.
    static TestCertificates certs;
    return certs;
}

std::string randomBytes(size_t size, uint32_t seed) {
    // With a fixed seed, the same size and seed always give the same bytes, so a test can rebuild
    // its expected content at any time.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        // Keeps only the low byte of each 32-bit draw, so every byte value from 0 to 255 can
        // occur, including NUL and CR/LF.
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Runs one download through a real engine thread to its end and keeps what it produced.
class Download {
public:
    // Points SSL_CERT_FILE at the test CA file, so servers using the test server certificate pass
    // verification.
    Download() { m_env.Set("SSL_CERT_FILE", certificates().CaFile().string()); }

    // Runs synchronously: it returns only after the engine has finished or an assertion has
    // failed. If it fails, State() keeps its value-initialised default and Error() stays empty.
    void Run(const std::string& url, uint8_t connections, const VornEngineProxy* proxy = nullptr,
             const std::function<void(VornDownloadRecord&)>& change = {},
             const std::function<void(VornEngineOptions&)>& configure = {}) {
        // Built before `change` runs, so a test can alter the method, body or headers before the
        // engine copies the record.
        VornDownloadRecord record(1, url, "", connections, 0, "normal");
        if (change) {
            change(record);
        }
        // The work and done folders sit inside the per-download temp dir and are passed with a
        // trailing slash. Log() and Result() read them back from the same places.
        const std::wstring work = vornUtf8ToWide((m_dir.Path() / "work").string() + "/");
        const std::wstring done = vornUtf8ToWide((m_dir.Path() / "done").string() + "/");
        VornEngineOptions options;
        if (proxy != nullptr) {
            options.proxy = *proxy;
        }
        if (configure) {
            configure(options);
        }
        // The engine posts its messages into m_window, which Events() later drains. The last
        // constructor argument receives the proxy and whatever `configure` changed.
        m_engine = std::make_unique<VornDownloadEngine>(&m_window, record, work, done, false, options);
        ASSERT_TRUE(m_engine->Start());
        // Waits at most 180000 ms (three minutes). If the wait fails, the test stops here and the
        // engine is still stopped by the destructor.
        ASSERT_TRUE(m_engine->WaitFinished(180000)) << "the download did not end";
        // State and error text are copied right after the finish, while the engine object is still
        // alive.
        m_state = m_engine->State();
        m_error = vornWideToUtf8(m_engine->ErrorText());
    }
    // The engine is stopped and destroyed in the destructor body, which runs before the message
    // queue and temp folders it writes to are torn down.
    ~Download() {
        if (m_engine) {
            m_engine->Stop();
            m_engine.reset();
        }
    }

    // The merged file, wherever its category put it.
    std::string Result() const {
        // With an error_code, a missing done folder gives an empty iteration instead of an
        // exception, so the result falls through to "<no file>".
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(m_dir.Path() / "done", ignored)) {
            if (entry.is_regular_file()) {
                // Returns the first regular file found at any depth, because the engine may place
                // the file in a category subfolder. Each test produces at most one file.
                return readWholeFile(entry.path());
            }
        }
        // This marker can never equal generated content, so a missing file makes the content
        // comparison fail.
        return "<no file>";
    }
    // The merged file's name.
    std::string ResultName() const {
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(m_dir.Path() / "done", ignored)) {
            if (entry.is_regular_file()) {
                return entry.path().filename().string();
            }
        }
        return "<no file>";
    }
    std::string Log() const { return readWholeFile(m_dir.Path() / "work" / "LogFile.txt"); }
    // The payloads of the events of one code the engine posted, in order.
    std::vector<std::string> Events(int32_t code) {
        // Moves every queued WM_ENGINE_EVENT text into m_posted before filtering. Because of that,
        // repeated calls still see events that earlier calls already drained.
        while (std::optional<VornMessage> message = m_window.TryTake()) {
            if (message->id == WM_ENGINE_EVENT) {
                m_posted.push_back(message->text);
            }
        }
        std::vector<std::string> payloads;
        // Event texts have the form "code@payload". Only texts starting with this exact code and
        // '@' match, so code 1 does not match "12@...".
        const std::string prefix = std::to_string(code) + "@";
        for (const std::string& text : m_posted) {
            if (text.starts_with(prefix)) {
                // Strips the "code@" prefix. In the retry events checked below, the rest is
                // connection@attempt@retries@encoded text.
                payloads.push_back(text.substr(prefix.size()));
            }
        }
        return payloads;
    }
    const std::filesystem::path& Folder() const { return m_dir.Path(); }
    VornEngineState State() const { return m_state; }
    const std::string& Error() const { return m_error; }

private:
    // Members are declared in dependency order, so destruction runs from the engine back to the
    // temp home.
    TempHome m_home;
    TempDir m_dir;
    ScopedEnv m_env;
    VornMessageQueue m_window;
    // Keeps every drained event, because TryTake removes messages from the queue.
    std::vector<std::string> m_posted;
    std::unique_ptr<VornDownloadEngine> m_engine;
    VornEngineState m_state{};
    std::string m_error;
};

// A body in chunked coding, in chunks of the given size; each size line carries the extension text and the
// last chunk is followed by the trailer lines.
std::string chunkedBody(const std::string& content, size_t size, const std::string& extension = "",
                        const std::string& trailer = "") {
    // Example: 700000 bytes in 65536-byte chunks give ten "10000" size lines and a last one of
    // "ae60" (44640 bytes), followed by the "0" line.
    std::string body;
    for (size_t at = 0; at < content.size(); at += size) {
        const std::string piece = content.substr(at, size);
        char line[32];
        // Sizes are written in hex as chunked coding requires. 32 bytes easily hold any size_t in
        // hex.
        std::snprintf(line, sizeof line, "%zx", piece.size());
        body += line + extension + "\r\n" + piece + "\r\n";
    }
    // The zero-size last chunk also carries the extension. Its trailer lines come before the blank
    // line that ends the body.
    return body + "0" + extension + "\r\n" + trailer + "\r\n";
}

ScriptedReply chunkedReply(const std::string& head, const std::string& body) {
    ScriptedReply reply;
    // "Connection: close" comes after the caller's head, so `head` must end with CRLF. No
    // Content-Length is added, leaving only what the caller puts in `head`.
    reply.bytes = "HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\n\r\n" + body;
    return reply;
}

// Builds an enabled proxy on the loopback address at the given port. The tests pass it to Run as
// the engine's proxy option.
VornEngineProxy httpProxy(uint16_t port) {
    VornEngineProxy proxy;
    proxy.enabled = true;
    proxy.type = 0;
    proxy.host = "127.0.0.1";
    proxy.port = port;
    return proxy;
}

TEST(VornHttpTransfer, ScriptedServerFaultsStillGiveTheExactFile) {
    // 700000 bytes split into several segments for four connections and several chunks for the
    // chunked cases.
    const std::string content = randomBytes(700000, 7);
    struct Case {
        const char* name;
        uint8_t connections;
        std::function<ScriptedReply(const ScriptedRequest&, size_t)> handler;
    };
    const Case cases[] = {
        {"several connections", 4,
         [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); }},
        {"first connection dropped in the middle of its segment", 4,
         [&](const ScriptedRequest& r, size_t index) {
             ScriptedReply reply = ScriptedReply::File(r, content);
             if (index == 0) {
                 // Only the first request is cut 100000 bytes into its body. The engine has to
                 // fetch the rest of that segment again.
                 reply.cutAfter = 100000;
             }
             return reply;
         }},
        {"server that ignores ranges", 4,
         [&](const ScriptedRequest&, size_t) { return ScriptedReply::Status(200, "OK", content); }},
        {"plain 200 to every later ranged request", 4,
         [&](const ScriptedRequest& r, size_t index) {
             // The first request is answered properly, so the file looks resumable, but every
             // later ranged request gets the whole file with 200.
             return index == 0 ? ScriptedReply::File(r, content) : ScriptedReply::Status(200, "OK", content);
         }},
        {"absolute then relative redirect", 2,
         [&](const ScriptedRequest& r, size_t) {
             if (r.target == "/data/blob.bin") {
                 // The absolute Location reuses the Host header the engine sent, which leads to
                 // /mid on the same server.
                 return ScriptedReply::Status(302, "Found", "",
                                              {"Location: http://" + r.Header("Host").value_or("") + "/mid"});
             }
             if (r.target == "/mid") {
                 // This relative Location has to be resolved against /mid to reach
                 // /final/blob.bin. Any other target also ends up in ScriptedReply::File.
                 return ScriptedReply::Status(301, "Moved", "", {"Location: /final/blob.bin"});
             }
             return ScriptedReply::File(r, content);
         }},
        {"replies trickled in odd pieces", 2,
         [&](const ScriptedRequest& r, size_t) {
             ScriptedReply reply = ScriptedReply::File(r, content);
             // The reply is sent in 4093-byte pieces, an odd size that keeps splitting headers and
             // body at arbitrary points.
             reply.trickle = 4093;
             return reply;
         }},
        // Chunked coding wins over a Content-Length sent beside it, whichever comes first.
        {"chunked after a Content-Length", 1,
         [&](const ScriptedRequest&, size_t) {
             // Content-Length 100 is far smaller than the real body. If the engine trusted it, the
             // file would be cut to 100 bytes.
             return chunkedReply("Content-Length: 100\r\nTransfer-Encoding: chunked\r\n",
                                 chunkedBody(content, 65536));
         }},
        {"chunked before a Content-Length", 4,
         [&](const ScriptedRequest&, size_t) {
             return chunkedReply("Transfer-Encoding: chunked\r\nContent-Length: 100\r\n",
                                 chunkedBody(content, 65536));
         }},
        {"chunk extensions on every size line and a trailer", 1,
         [&](const ScriptedRequest&, size_t) {
             // With 30000-byte chunks, 700000 bytes give 23 full chunks and one of 10000 ("2710").
             // Every size line carries the quoted extension, which the engine has to skip.
             return chunkedReply("Transfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n",
                                 chunkedBody(content, 30000, ";name=\"a value\";flag",
                                             "X-Checksum: 5d41402abc4b2a76\r\nX-Done: yes\r\n"));
         }},
    };
    for (const Case& c : cases) {
        // Each case gets its own server and Download, so request counts and folders never carry
        // over between cases.
        ScriptedHttpServer server(c.handler);
        server.Start();
        Download download;
        download.Run(server.Url("/data/blob.bin"), c.connections);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << c.name << ": " << download.Error();
        // EXPECT_TRUE on the comparison avoids gtest printing both 700000-byte strings when they
        // differ.
        EXPECT_TRUE(download.Result() == content) << c.name;
    }
}

TEST(VornHttpTransfer, RedirectTargetsResolveAgainstTheRequestedUrl) {
    const std::string content = randomBytes(50000, 3);
    struct Case {
        std::string location;
        std::string resolvedTarget;
    };
    const Case cases[] = {
        {"file.bin", "/dir/sub/file.bin"},  {"../up/file.bin", "/dir/up/file.bin"},
        {"./x/../y.bin", "/dir/sub/y.bin"}, {"?part=2", "/dir/sub/start?part=2"},
        {"/root.bin", "/root.bin"},         {"//127.0.0.1:PORT/other/z.bin", "/other/z.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // `location` is a copy declared before the server and captured by reference. Replacing
        // PORT after Start() therefore changes what the handler sends.
        std::string location = c.location;
        ScriptedHttpServer server([&](const ScriptedRequest& r, size_t) {
            // The start URL has a query, so each case tests resolution against a base path
            // /dir/sub/start?part=1. For example, "?part=2" keeps the path and replaces only the
            // query.
            if (r.target == "/dir/sub/start?part=1") {
                return ScriptedReply::Status(302, "Found", "", {"Location: " + location});
            }
            // Only the expected resolved path gets the file. Every other target gets 404, so a
            // wrong resolution ends in an error or missing content.
            if (r.target == c.resolvedTarget) {
                return ScriptedReply::File(r, content);
            }
            return ScriptedReply::Status(404, "Not Found", "");
        });
        server.Start();
        const size_t port = location.find("PORT");
        if (port != std::string::npos) {
            location.replace(port, 4, std::to_string(server.Port()));
        }
        Download download;
        download.Run(server.Url("/dir/sub/start?part=1"), 1);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == content);
    }
}

TEST(VornHttpTransfer, BlanksControlsAndNonAsciiInTheUrlTravelPercentEncoded) {
    const std::string content = randomBytes(20000, 4);
    ScriptedHttpServer server(
        [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
    server.Start();
    Download download;
    // The URL holds a space, the UTF-8 bytes C3 BC, a 0x01 control byte and angle brackets in the
    // query.
    download.Run(server.Url("/a b/\xC3\xBC\x01.bin?q=<x>"), 1);
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    const std::vector<ScriptedRequest> requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // Each of these bytes must be percent-encoded in the request target, while '/', '?' and '='
    // stay as they are.
    EXPECT_EQ(requests[0].target, "/a%20b/%C3%BC%01.bin?q=%3Cx%3E");
    // Checks the whole raw request, headers included, so a raw control byte cannot slip through
    // anywhere.
    EXPECT_EQ(requests[0].raw.find("\x01"), std::string::npos);
}

TEST(VornHttpTransfer, AGenericContentTypeKeepsTheNamesOwnExtension) {
    struct Case {
        std::string path;
        std::string contentType;
        std::string savedAs;
    };
    const Case cases[] = {
        {"/big.bin", "text/plain", "big.bin"},
        {"/x.tar.gz", "text/plain; charset=utf-8", "x.tar.gz"},
        {"/image.iso", "application/octet-stream", "image.iso"},
        {"/dump.raw", "Binary/Octet-Stream", "dump.raw"},
        {"/notes", "text/plain", "notes.txt"},  // no extension of its own: the type gives one
        {"/clip.bin", "video/mp4", "clip.mp4"}, // a specific type still names the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScriptedHttpServer server([&](const ScriptedRequest& r, size_t) {
            // Every case serves the same ten-byte body. Only the Content-Type differs, so the
            // saved name depends on the type and the URL path alone.
            return ScriptedReply::File(r, "some text\n", {"Content-Type: " + c.contentType});
        });
        server.Start();
        Download download;
        download.Run(server.Url(c.path), 1);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_EQ(download.ResultName(), c.savedAs);
    }
}

// A disk that fills up in the middle of a segment, made with the file-size limit: the connection stops with
// the disk text, and once there is room again the download goes on from what reached the file.
TEST(VornHttpTransfer, AFullDiskMidwayLosesNothingOnceThereIsRoom) {
#ifdef _WIN32
    // GTEST_SKIP returns from the test body, so nothing below runs on Windows.
    GTEST_SKIP() << "Windows has no file-size limit to play a full disk with";
#endif
    const std::string content = randomBytes(1000000, 11);
    ScriptedHttpServer server(
        [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
    server.Start();
    Download download;
    // Limits the file size to 300000 bytes while active. The single connection's 1000000-byte
    // segment therefore stalls partway through.
    FullDisk disk(300000);
    ASSERT_TRUE(disk.Active());
    std::atomic<bool> done{false};
    std::atomic<bool> sawDiskFull{false};
    // Polls the log every 20 ms until the disk-full text appears or the download has ended. Then
    // it lifts the limit so the engine's retry can write the rest.
    std::thread room([&] {
        while (!done && download.Log().find("Failed To Write Data On Disk. Seems Disk is full.") ==
                            std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // False when the loop ended only because the download finished, meaning the disk-full text
        // never appeared.
        sawDiskFull = !done;
        // Also lifts the limit in the `done` case, so the limit never outlives the test.
        disk.Lift();
    });
    download.Run(server.Url("/data/blob.bin"), 1);
    // Set only after Run returns. Until then the thread keeps polling, and join() waits for it to
    // lift the limit.
    done = true;
    room.join();
    EXPECT_TRUE(sawDiskFull);
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    // At least one extra request shows the engine asked again after the stall instead of finishing
    // in one reply.
    EXPECT_GE(server.Requests().size(), 2u);
    // The stall is told as a retry, with the disk's text.
    const std::vector<std::string> retries = download.Events(ENGINE_EVENT_RETRY);
    ASSERT_FALSE(retries.empty());
    // The payload reads connection 1, attempt 1, a retry limit of 5, then the encoded disk text.
    EXPECT_EQ(retries.front(),
              "1@1@5@" + VornEngineReports::EncodeText(L"Failed To Write Data On Disk. Seems Disk is full."));
}

// Announced larger than the disk can take: the download fails with the shortage before a byte is
// written, instead of writing until the disk is full and retrying for ever.
TEST(VornHttpTransfer, AFileLargerThanTheFreeSpaceFailsBeforeItsFirstByteIsWritten) {
    const int64_t huge = 9LL << 40; // 9 TiB: more than any disk a test runs on has free
    const std::string start = randomBytes(65536, 12);
    ScriptedHttpServer server([&](const ScriptedRequest&, size_t) {
        // A 206 with an empty body gives the status line and headers. The placeholder
        // Content-Length 0 is then swapped for the announced size.
        ScriptedReply reply = ScriptedReply::Status(
            206, "Partial Content", "",
            {"Content-Range: bytes 0-" + std::to_string(huge - 1) + "/" + std::to_string(huge),
             "Accept-Ranges: bytes"});
        // The headers announce the whole size; the first bytes follow, then the connection ends.
        const size_t lengthAt = reply.bytes.find("Content-Length: 0");
        // 17 is the length of "Content-Length: 0". The new header announces 9895604649984 bytes (9
        // × 2^40), while only 65536 follow.
        reply.bytes.replace(lengthAt, 17, "Content-Length: " + std::to_string(huge));
        reply.bytes += start;
        return reply;
    });
    server.Start();
    Download download;
    download.Run(server.Url("/huge.iso"), 1);
    EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
    // 9895604649984 bytes divided by 10^9 is 9895.6, the figure the error text starts with.
    EXPECT_TRUE(download.Error().starts_with("Not Enough Free Space on Disk: the File needs 9895.6"))
        << download.Error();
    // The folder as the download was given it, its category added.
    EXPECT_NE(download.Error().find(" are free in " + (download.Folder() / "done").string() + "/Compressed/"),
              std::string::npos)
        << download.Error();
    // A single request shows the shortage is detected from the first reply's headers, with no
    // retry.
    EXPECT_EQ(server.Requests().size(), 1u);
    std::error_code ignored;
    // Any entry at all left under done, even an empty folder, counts as a failure.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(download.Folder() / "done", ignored)) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
}

// A server that cuts the first reply and then answers every range with the whole file was asked again every
// few seconds for ever, without a word. A wrong reply that repeats with nothing gained is retried a bounded
// number of times, each retry posted, and then ends the download with the reply's text.
TEST(VornHttpTransfer, AWrongReplyThatKeepsComingEndsTheDownloadAfterItsRetries) {
    const std::string content = randomBytes(700000, 13);
    // Runs with limits of 1 and 2 to show the number of requests and events follows
    // protocolRetries.
    for (int32_t retries : {1, 2}) {
        SCOPED_TRACE("retries " + std::to_string(retries));
        ScriptedHttpServer server([&](const ScriptedRequest& r, size_t index) {
            // Every request after the first gets the whole file with 200, which does not match the
            // range the engine asks for to resume.
            if (index > 0) {
                return ScriptedReply::Status(200, "OK", content);
            }
            ScriptedReply reply = ScriptedReply::File(r, content);
            // The first reply stops after 100000 bytes, so resuming needs a ranged request from
            // there.
            reply.cutAfter = 100000;
            return reply;
        });
        server.Start();
        Download download;
        download.Run(server.Url("/cut.bin"), 1, nullptr, {},
                     [&](VornEngineOptions& options) { options.protocolRetries = retries; });
        EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(download.Error(),
                  "Server sent Incorrect Reply. Resumability not Supported. Redownload File.");
        // The cut reply is a lost connection: its retry is the first, and the wrong replies that follow
        // it gain nothing either, so they count on from there.
        EXPECT_EQ(server.Requests().size(), static_cast<size_t>(1 + retries));
        // The first retry event is always the lost connection. Its fields are connection 1,
        // attempt 1, then the limit and the encoded text.
        std::vector<std::string> expected{
            "1@1@" + std::to_string(retries) + "@" +
            VornEngineReports::EncodeText(L"Server Closed Connection Suddenly.")};
        // Each further attempt up to the limit reports the incorrect-reply text. With a limit of 1
        // the loop adds nothing, leaving one event.
        for (int32_t attempt = 2; attempt <= retries; ++attempt) {
            expected.push_back(
                "1@" + std::to_string(attempt) + "@" + std::to_string(retries) + "@" +
                VornEngineReports::EncodeText(
                    L"Server sent Incorrect Reply. Resumability not Supported. Redownload File."));
        }
        EXPECT_EQ(download.Events(ENGINE_EVENT_RETRY), expected);
    }
}

// Servers that never give what they promise and never stop giving something: each download ends with a
// text within a bound, and each retry that gains nothing counts and is posted.
TEST(VornHttpTransfer, ServersThatNeverFinishEndWithinTheRetries) {
    const std::string content = randomBytes(300000, 17);
    // The claimed total exceeds the 300000 real bytes by 100000.
    const int64_t claimed = 400000;
    // One header line every 300 ms, never silent for as long as the timeout, never ending its headers.
    ScriptedReply slowHeaders;
    slowHeaders.bytes = "HTTP/1.1 200 OK\r\n";
    // "X-Slow: " plus a four-digit number (1000 to 1999) plus CRLF is exactly 14 bytes. With
    // trickle 14, each piece is one header line.
    for (int i = 0; i < 1000; ++i) {
        slowHeaders.bytes += "X-Slow: " + std::to_string(1000 + i) + "\r\n";
    }
    slowHeaders.trickle = 14;
    // A 300 ms pause is well under the 2000 ms idle timeout set below, so the connection never
    // goes quiet long enough for that timeout.
    slowHeaders.pause = std::chrono::milliseconds(300);
    // Thousands of header lines a second, without end.
    ScriptedReply endlessHeaders;
    endlessHeaders.bytes = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200000; ++i) {
        // Each "X-More: " line with a six-digit number is 16 bytes. The 200000 lines make 3.2 MB
        // of headers with no blank line ever sent.
        endlessHeaders.bytes += "X-More: " + std::to_string(100000 + i) + "\r\n";
    }
    // 8192 bytes every 10 ms is 512 header lines per piece, about 800 KB a second.
    endlessHeaders.trickle = 8192;
    endlessHeaders.pause = std::chrono::milliseconds(10);
    struct Case {
        const char* name;
        std::function<ScriptedReply(const ScriptedRequest&, size_t)> handler;
        std::string error;
        size_t requests;
        // The retry events' texts (connection 1, attempts 1 of 1, 2 of 1...).
        std::vector<std::string> retries;
    };
    const Case cases[] = {
        // Every ranged reply claims 100,000 bytes more than there are and closes at the real end: once
        // past it, a retry gains nothing.
        {"a total larger than the file",
         [&](const ScriptedRequest& r, size_t) {
             int64_t first = 0;
             int64_t last = -1;
             r.Range(first, last);
             // An open-ended range ("bytes=first-") leaves last at -1, so the reply claims
             // everything up to the fake total.
             if (last < 0) {
                 last = claimed - 1;
             }
             ScriptedReply reply = ScriptedReply::Status(
                 206, "Partial Content", "",
                 {"Accept-Ranges: bytes", "Content-Range: bytes " + std::to_string(first) + "-" +
                                              std::to_string(last) + "/" + std::to_string(claimed)});
             const size_t lengthAt = reply.bytes.find("Content-Length: 0");
             // Content-Length promises the whole claimed span. For example, the first request
             // promises 400000 bytes but the body stops at 300000.
             reply.bytes.replace(lengthAt, 17, "Content-Length: " + std::to_string(last - first + 1));
             // Once a request starts at or past 300000, the reply carries headers only, so a retry
             // gains no bytes.
             if (first < static_cast<int64_t>(content.size())) {
                 reply.bytes += content.substr(static_cast<size_t>(first));
             }
             return reply;
         },
         "Server Closed Connection Suddenly.",
         2,
         {"Server Closed Connection Suddenly."}},
        {"headers without end",
         [&](const ScriptedRequest&, size_t) { return endlessHeaders; },
         "Header Block Too Large Received From Server.",
         2,
         {"Header Block Too Large Received From Server."}},
        // Before the first reply the start's own three retries apply.
        {"headers that never finish",
         [&](const ScriptedRequest&, size_t) { return slowHeaders; },
         "Connection Timed Out.",
         4,
         {"Connection Timed Out.", "Connection Timed Out.", "Connection Timed Out."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server(c.handler);
        server.Start();
        Download download;
        // One protocol retry and a 2000 ms idle timeout keep each case short. The expected request
        // counts and events depend on both values.
        download.Run(server.Url("/never.bin"), 1, nullptr, {}, [](VornEngineOptions& options) {
            options.protocolRetries = 1;
            options.idleTimeout = 2000;
        });
        EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
        EXPECT_EQ(download.Error(), c.error);
        EXPECT_EQ(server.Requests().size(), c.requests);
        std::vector<std::string> texts;
        for (const std::string& event : download.Events(ENGINE_EVENT_RETRY)) {
            size_t at = 0;
            // Skips the connection, attempt and limit fields by moving past three '@' separators
            // to the encoded text.
            for (int field = 0; field < 3; ++field) {
                at = event.find('@', at) + 1;
            }
            // Decodes the percent-encoded text back to UTF-8 so it can be compared with the plain
            // strings in the cases.
            texts.push_back(vornWideToUtf8(vornPercentDecode(event.substr(at))));
        }
        EXPECT_EQ(texts, c.retries);
    }
}

TEST(VornHttpTransfer, ChunkedBodyWithAwkwardBoundariesArrivesWhole) {
    const std::string content = randomBytes(50000, 3);
    std::string body;
    // Chunk sizes follow 1, 4, 13, 40, 121, 364, 1093, 3280, 1644 and so on, always between 1 and
    // 4099. Boundaries land at irregular offsets.
    for (size_t at = 0, size = 1; at < content.size(); at += size, size = size * 3 % 4099 + 1) {
        const std::string piece = content.substr(at, size);
        char line[16];
        // The CRLF is written into the size line itself. 16 bytes still fit any hex size_t plus
        // CRLF and NUL.
        std::snprintf(line, sizeof line, "%zx\r\n", piece.size());
        body += line + piece + "\r\n";
    }
    body += "0\r\n\r\n";
    ScriptedReply reply;
    reply.bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + body;
    // 1021-byte pieces do not line up with the chunk sizes, so size lines and CRLFs are often
    // split across reads.
    reply.trickle = 1021;
    // This server gets a fixed reply list instead of a handler, so a single request is expected.
    ScriptedHttpServer server({reply});
    server.Start();
    Download download;
    download.Run(server.Url("/chunked.bin"), 1);
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
}

class VornHttpsTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body that belongs to the fixture.
        if (!scriptedTlsAvailable()) {
            GTEST_SKIP() << "these faults are made by a scripted TLS server, which the Windows build lacks "
                            "(Schannel's checks are tested against openssl s_server there)";
        }
        ASSERT_TRUE(certificates().Ok());
    }
};

TEST_F(VornHttpsTransfer, VerifiedServerGivesTheFileAndTrickledRecordsAreReassembled) {
    const std::string content = randomBytes(300000, 11);
    ScriptedHttpServer server([&](const ScriptedRequest& r, size_t index) {
        ScriptedReply reply = ScriptedReply::File(r, content);
        // The first reply goes out a few bytes at a time, so records arrive in pieces.
        if (index == 0) {
            // The first reply is sent 7 bytes at a time, far below a TLS record, so each record
            // reaches the engine in many pieces.
            reply.trickle = 7;
            // Keeps the headers plus only 3000 body bytes. That connection then ends, and the
            // second connection or a retry has to fetch the rest.
            reply.bytes = reply.bytes.substr(0, reply.bytes.find("\r\n\r\n") + 4 + 3000);
        }
        return reply;
    });
    server.UseTls(certificates().ServerCert(), certificates().ServerKey());
    server.Start();
    Download download;
    download.Run(server.Url("/secure/file.bin"), 2);
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == content);
    // The log has to show the handshake succeeding on the first socket.
    EXPECT_NE(download.Log().find("SslHandShake OK for Socket ( 1 )"), std::string::npos);
}

TEST_F(VornHttpsTransfer, UntrustedCertificatesAreRefusedUnlessVerificationIsOff) {
    struct Case {
        const char* name;
        bool selfSigned;
        bool verify;
        const char* reason;
    };
    const Case cases[] = {
        {"self-signed refused", true, true, "self-signed certificate"},
        {"address mismatch refused", false, true, "IP address mismatch"},
        {"self-signed accepted with verification off", true, false, nullptr},
        {"address mismatch accepted with verification off", false, false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string content = randomBytes(5000, 5);
        ScriptedHttpServer server(
            [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
        const auto& certs = certificates();
        // A self-signed certificate and one issued for another host are the two ways verification
        // is expected to fail.
        server.UseTls(c.selfSigned ? certs.SelfSignedCert() : certs.OtherHostCert(),
                      c.selfSigned ? certs.SelfSignedKey() : certs.OtherHostKey());
        server.Start();
        Download download;
        // Written after the Download is constructed, so the setting is in place when Run builds
        // the engine.
        ASSERT_TRUE(VornSettings::WriteFlag12("VerifyCertificates", c.verify));
        download.Run(server.Url("/f.bin"), 1);
        if (c.reason == nullptr) {
            EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << c.name << ": " << download.Error();
            EXPECT_TRUE(download.Result() == content) << c.name;
        } else {
            EXPECT_EQ(download.State(), ENGINE_STATE_ERROR) << c.name;
            EXPECT_NE(download.Error().find(c.reason), std::string::npos)
                << c.name << ": " << download.Error();
            // Refused at once: a certificate does not get better by asking again.
            EXPECT_EQ(server.Requests().size(), 0u) << c.name;
        }
    }
}

TEST_F(VornHttpsTransfer, RequestLargerThanOneRecordIsSentWhole) {
    const std::string body(40000, 'p');
    // A fixed single reply: the "posted" body becomes the saved file.
    ScriptedHttpServer server({ScriptedReply::Status(200, "OK", "posted")});
    server.UseTls(certificates().ServerCert(), certificates().ServerKey());
    server.Start();
    Download download;
    download.Run(server.Url("/form"), 1, nullptr, [&](VornDownloadRecord& record) {
        record.method = "POST";
        record.postData = body;
        // The test adds Content-Length itself. The 40000-byte body is larger than the 16384-byte
        // plaintext limit of one TLS record.
        record.requestHeaders.push_back("Content-Length: " + std::to_string(body.size()));
    });
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_EQ(download.Result(), "posted");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The raw request has to end with the complete body, so a body cut at a record boundary fails.
    EXPECT_EQ(server.Requests()[0].raw.substr(server.Requests()[0].raw.size() - body.size()), body);
}

// nginx over HTTPS with the test certificate.
class VornHttpsNginx : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().Ok());
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.certificateFile = certificates().ServerCert();
        options.keyFile = certificates().ServerKey();
        m_nginx = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_nginx->Start()) << m_nginx->Error();
    }
    std::unique_ptr<NginxServer> m_nginx;
};

TEST_F(VornHttpsNginx, NginxOverHttpsWithOneAndEightConnections) {
    NginxServer& nginx = *m_nginx;
    // A 3 MiB file written by nginx with seed 9. The expected bytes are read back from disk rather
    // than rebuilt.
    const auto file = nginx.WriteRandomFile("big.bin", 3 * 1024 * 1024, 9);
    const std::string expected = readWholeFile(file);
    for (uint8_t connections : {uint8_t(1), uint8_t(8)}) {
        // Called before taking the session count, so `before` marks where this download's sessions
        // begin.
        nginx.SettledBytesSent();
        const size_t before = nginx.SessionsResumed().size();
        Download download;
        download.Run(nginx.Url("/big.bin"), connections);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == expected) << int(connections) << " connections";
        // Each connection after the first starts when a reply has come, and with it the server's session
        // ticket: only the first makes a full handshake (a new engine does not resume the last one's).
        nginx.SettledBytesSent();
        const std::vector<bool> resumed = nginx.SessionsResumed();
        ASSERT_GT(resumed.size(), before);
        // The first new session has to be a full handshake.
        EXPECT_FALSE(resumed[before]) << int(connections) << " connections";
#ifdef _WIN32
        // Schannel keeps its session cache itself, and wine's resumes no session.
        continue;
#endif
        // Exactly one of this download's sessions may be a full handshake. With eight connections,
        // all the others have to resume it.
        EXPECT_EQ(std::count(resumed.begin() + static_cast<std::ptrdiff_t>(before), resumed.end(), false), 1)
            << int(connections) << " connections: " << resumed.size() - before << " requests";
    }
}

// A single connection reads a large file as fast as the server sends it: raw bytes the TLS session holds
// do not make the socket readable again, so the session never takes more from the socket than it can hand
// on (it once took twice that a read, held tens of megabytes at the end and waited for the idle timeout
// with the file's last bytes inside, then asked for them again).
TEST_F(VornHttpsNginx, OneConnectionTakesALargeFileInOneRequest) {
    NginxServer& nginx = *m_nginx;
    // 48 MiB over one connection: the whole file has to arrive in the first request.
    const auto file = nginx.WriteRandomFile("large.bin", 48 * 1024 * 1024, 12);
    Download download;
    download.Run(nginx.Url("/large.bin"), 1);
    EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
    EXPECT_TRUE(download.Result() == readWholeFile(file));
    nginx.SettledBytesSent();
    // One session in total shows no second connection was opened to fetch the missing tail.
    EXPECT_EQ(nginx.SessionsResumed().size(), 1u);
}

class VornProxyTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(certificates().Ok());
        if (!TinyProxyServer::Available()) {
            GTEST_SKIP() << "tinyproxy is not installed";
        }
        // Started in SetUp, so every test in this fixture shares one running proxy.
        ASSERT_TRUE(m_proxy.Start()) << m_proxy.Error();
    }
    TinyProxyServer m_proxy;
};

TEST_F(VornProxyTransfer, PlainAndTunnelledDownloadsThroughTinyproxy) {
    const std::string content = randomBytes(400000, 13);
    for (bool secure : {false, true}) {
        ScriptedHttpServer server(
            [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
        if (secure && !scriptedTlsAvailable()) {
            // GTEST_SKIP leaves the whole test body here, after the plain case has already been
            // checked.
            GTEST_SKIP() << "the plain case passed; the tunnelled one needs a scripted TLS server, which the "
                            "Windows build lacks";
        }
        if (secure) {
            server.UseTls(certificates().ServerCert(), certificates().ServerKey());
        }
        server.Start();
        Download download;
        const VornEngineProxy proxy = httpProxy(m_proxy.Port());
        // Four connections go through the proxy, for both the plain and the CONNECT case.
        download.Run(server.Url("/p/file.bin"), 4, &proxy);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED) << download.Error();
        EXPECT_TRUE(download.Result() == content) << (secure ? "CONNECT" : "plain");
        ASSERT_FALSE(server.Requests().empty());
        // Behind the tunnel the request names only its path; through the plain proxy the server sees it too.
        EXPECT_EQ(server.Requests()[0].target, "/p/file.bin");
        if (secure) {
            // The server behind the tunnel sees this header in the raw request the engine sent.
            EXPECT_NE(server.Requests()[0].raw.find("Proxy-Connection: keep-alive"), std::string::npos);
        }
    }
    // Checked after both cases: the secure case has to have gone through a CONNECT tunnel.
    EXPECT_NE(m_proxy.Log().find("CONNECT"), std::string::npos);
}

TEST(VornProxyAuthentication, BasicProxyCredentialsAreSentAfterTheChallenge) {
    ASSERT_TRUE(certificates().Ok());
    if (!TinyProxyServer::Available()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    TinyProxyServer tinyproxy;
    // The proxy challenges any request without these credentials, so success shows they were sent
    // after the challenge.
    tinyproxy.RequireCredentials("proxyuser", "proxypass");
    ASSERT_TRUE(tinyproxy.Start()) << tinyproxy.Error();
    const std::string content = randomBytes(100000, 17);
    for (bool secure : {false, true}) {
        ScriptedHttpServer server(
            [&](const ScriptedRequest& r, size_t) { return ScriptedReply::File(r, content); });
        if (secure && !scriptedTlsAvailable()) {
            GTEST_SKIP() << "the plain case passed; the tunnelled one needs a scripted TLS server, which the "
                            "Windows build lacks";
        }
        if (secure) {
            server.UseTls(certificates().ServerCert(), certificates().ServerKey());
        }
        server.Start();
        Download download;
        VornEngineProxy proxy = httpProxy(tinyproxy.Port());
        proxy.user = "proxyuser";
        proxy.password = "proxypass";
        download.Run(server.Url("/auth/file.bin"), 1, &proxy);
        EXPECT_EQ(download.State(), ENGINE_STATE_COMPLETED)
            << (secure ? "CONNECT: " : "plain: ") << download.Error();
        EXPECT_TRUE(download.Result() == content);
        if (!secure) {
            // The plain request is logged, with the credentials masked.
            EXPECT_NE(download.Log().find("Proxy-Authorization: Basic XXXX"), std::string::npos);
            // The password must not appear anywhere in the log, in any form written in plain text.
            EXPECT_EQ(download.Log().find("proxypass"), std::string::npos);
        }
    }
}

TEST(VornProxyRefusal, ProxyRefusingConnectGivesTheTunnelError) {
    // A scripted server plays the proxy and answers 403 to the first request, which is the
    // CONNECT.
    ScriptedHttpServer proxy({ScriptedReply::Status(403, "Forbidden", "no tunnels here")});
    proxy.Start();
    Download download;
    const VornEngineProxy settings = httpProxy(proxy.Port());
    // Port 9 on the target is never contacted, since the tunnel is refused first.
    download.Run("https://127.0.0.1:9/f.bin", 1, &settings);
    EXPECT_EQ(download.State(), ENGINE_STATE_ERROR);
    EXPECT_EQ(download.Error(), "Problem on Establishing SSL Tunnel. HTTP/1.1 403 Forbidden (Via Proxy)");
    ASSERT_FALSE(proxy.Requests().empty());
    EXPECT_EQ(proxy.Requests()[0].raw.substr(0, 30), "CONNECT 127.0.0.1:9 HTTP/1.1\r\n");
}

} // namespace
