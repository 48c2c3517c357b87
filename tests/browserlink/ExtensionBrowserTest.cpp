// A real browser (headless Chromium, headless Firefox ESR) with the packaged extension, pages on nginx and
// a small form application, and the real link server with a program behind it that runs every capture
// with real engines and reports the first reply as the desktop program does. The browser's download goes
// only once Brellin's first reply was good (and no copy of it stays in the browser's folder); a one-time
// link Brellin cannot fetch again completes in the browser; a POST form's body reaches the server as the
// browser sent it; a page's video and audio elements become one Matroska file with the sources' packets;
// the popup lists an HLS playlist's variants; "Download all links" hands over the links picked by type; an
// extension the user refuses never gets a link.
#include "browserlink/VornCaptureParser.h"
#include "browserlink/VornHandOver.h"
#include "browserlink/VornWebSocketServer.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineReports.h"
#include "engine/VornEngineTypes.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "tests/support/BuildTree.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebSocketClient.h"
#include "tests/support/WebmFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string SOURCE = BRELLIN_SOURCE_DIR;
const std::string DRIVER = SOURCE + "/tests/support/BrowserExtensionDriver.py";
const std::string BACKEND = SOURCE + "/tests/support/FormBackend.py";
// At this rate the slow downloads run for minutes, so the browser still holds them when the answer comes.
constexpr int64_t SLOW_RATE = 64 * 1024;
constexpr size_t SLOW_SIZE = 16 * 1024 * 1024;
// The form page's fields in the order the form has them, as the browser sends them.
const std::string EXPORT_BODY = "zeta=last+letter&alpha=a%26b&mid=%C3%A9+1&alpha=second&notes=one%0D%0Atwo&"
                                "action=export";

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::wstring folderText(const std::filesystem::path& folder) {
    return vornUtf8ToWide(folder.string()) + L"/";
}

// The form application's bytes (FormBackend.py makes the same).
std::string patterned(size_t size, int factor, int offset, int modulus) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((static_cast<int64_t>(i) * factor + offset) % modulus);
    return bytes;
}

// The packets of one stream of a media file: (size, MD5) per packet, as ffmpeg's framemd5 lists them.
std::vector<std::string> packets(const std::filesystem::path& file, const char* stream) {
    const webmfix::CommandResult listed = webmfix::run("ffmpeg -v error -i '" + file.string() +
                                                       "' -map 0:" + stream + ":0 -c copy -f framemd5 -");
    std::vector<std::string> found;
    size_t start = 0;
    const std::string& text = listed.output;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        // "stream, dts, pts, duration, size, hash": the size and the hash say what the packet holds.
        const size_t hash = line.rfind(',');
        const size_t size = line.rfind(',', hash - 1);
        found.push_back(vornTrim(line.substr(size + 1)));
    }
    return found;
}

// Plays the desktop program behind the link: answers each origin question (or leaves it to the test),
// and runs every capture with real engines on a thread of its own, reporting the first reply through a
// VornHandOverWatch as the download window does. Captures of /slow/ files stop at their first reply.
class Program {
public:
    struct Run {
        VornCapture capture;
        std::string text;
        bool replied = false;
        bool completed = false;
        bool failed = false;
        std::string error;
        std::filesystem::path file;
    };

    Program(bool answerYes, std::filesystem::path work)
        : m_answerYes(answerYes), m_work(std::move(work)),
          m_reporter(std::make_shared<const VornHandOverReporter>(
              [this](uint64_t ticket, bool good) { m_server.ReportHandOver(ticket, good); })) {
        m_server.Start();
        m_port = m_server.WaitForListener(30s);
        m_loop = std::thread([this] { Loop(); });
    }

    ~Program() {
        m_stop = true;
        m_loop.join();
        Finish();
    }

    uint16_t Port() const { return m_port; }
    VornWebSocketServer& Server() { return m_server; }

    // The origin questions so far ("origin CR LF user agent"); waits up to the timeout for the first.
    std::vector<std::string> Questions(std::chrono::milliseconds timeout = 0ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_questions.empty() || std::chrono::steady_clock::now() >= deadline)
                    return m_questions;
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // Waits for every capture's engines to end; the runs in the order the captures came.
    const std::vector<std::unique_ptr<Run>>& Finish() {
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        return m_runs;
    }

    const Run* RunOf(const std::string& url) const {
        for (const auto& run : m_runs) {
            if (run->capture.record.url.FullUrl() == url)
                return run.get();
        }
        return nullptr;
    }

private:
    void Loop() {
        while (!m_stop) {
            std::optional<VornMessage> message = m_window.Wait(100ms);
            if (!message)
                continue;
            if (message->id == WM_BROWSER_ORIGIN) {
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_questions.push_back(message->text);
                }
                if (m_answerYes)
                    m_server.AnswerOrigin(message->text.substr(0, message->text.find("\r\n")), true);
                continue;
            }
            std::optional<VornCapture> capture =
                VornCaptureParser::ParseCapture(message->text, VornCaptureDefaults{4, 0});
            if (!capture)
                continue;
            auto run = std::make_unique<Run>();
            run->capture = std::move(*capture);
            run->text = message->text;
            Run* current = run.get();
            const size_t index = m_runs.size();
            m_runs.push_back(std::move(run));
            m_threads.emplace_back([this, current, index] { Download(*current, index); });
        }
    }

    void Download(Run& run, size_t index) {
        VornDownloadRecord record = run.capture.record;
        record.id = static_cast<int32_t>(index + 1);
        const bool pair = record.HasSecondUrl();
        const bool stopAtReply = record.url.FullUrl().find("/slow/") != std::string::npos;
        const std::filesystem::path work = m_work / ("capture" + std::to_string(index + 1));
        VornHandOverWatch watch;
        watch.Add(VornHandOver(run.capture.handOverTicket, m_reporter));
        VornMessageQueue queue;
        std::vector<std::unique_ptr<VornDownloadEngine>> engines;
        VornEngineOptions options;
        if (pair)
            options.pairLink = std::make_shared<VornPairLink>();
        options.categoryFoldersReader = [] { return 2; };
        try {
            engines.push_back(std::make_unique<VornDownloadEngine>(
                &queue, record, folderText(pair ? work / "V" : work),
                folderText(pair ? work : m_work / "saved"), false, options));
            if (pair) {
                VornDownloadRecord audio = record;
                audio.url = record.secondUrl;
                engines.push_back(std::make_unique<VornDownloadEngine>(&queue, audio, folderText(work / "A"),
                                                                       folderText(work), false, options));
            }
        } catch (const std::exception& failure) {
            run.failed = true;
            run.error = failure.what();
            watch.RunEnded();
            return;
        }
        for (auto& engine : engines) {
            engine->Start();
        }
        bool replied[2] = {false, !pair};
        std::wstring folder;
        std::wstring name;
        bool done = false;
        const auto deadline = std::chrono::steady_clock::now() + 5min;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            std::optional<VornMessage> message = queue.Wait(100ms);
            if (!message || (message->id != WM_ENGINE_EVENT && message->id != WM_ENGINE_EVENT_AUDIO))
                continue;
            const int stream = message->id == WM_ENGINE_EVENT_AUDIO ? 1 : 0;
            const size_t at = message->text.find('@');
            const int code = std::atoi(message->text.substr(0, at).c_str());
            const std::string payload = message->text.substr(at + 1);
            if ((code == ENGINE_EVENT_STATE && payload == VornEngineReports::DownloadingLabel()) ||
                code == ENGINE_EVENT_COMPLETED) {
                replied[stream] = true;
                if (replied[0] && replied[1] && !watch.HasReplied()) {
                    watch.Replied();
                    run.replied = true;
                    if (stopAtReply) {
                        for (auto& engine : engines)
                            engine->Stop();
                    }
                }
            }
            if (code == ENGINE_EVENT_FILE_NAME)
                name = vornPercentDecode(payload);
            else if (code == ENGINE_EVENT_TARGET_FOLDER)
                folder = vornPercentDecode(payload);
            else if (code == ENGINE_EVENT_ERROR) {
                run.failed = true;
                run.error = vornWideToUtf8(vornPercentDecode(payload));
                done = true;
            } else if (code == ENGINE_EVENT_CANCELED) {
                done = true;
            } else if ((code == ENGINE_EVENT_COMPLETED && !pair) || code == ENGINE_EVENT_MUX_DONE) {
                run.completed = true;
                done = true;
            }
        }
        watch.RunEnded();
        for (auto& engine : engines) {
            engine->Stop();
            engine->WaitFinished(60000);
        }
        engines.clear();
        if (run.completed)
            run.file = std::filesystem::path(vornWideToUtf8(folder)) / vornWideToUtf8(name);
    }

    bool m_answerYes;
    std::filesystem::path m_work;
    VornMessageQueue m_window;
    // Every origin is asked about: the list the setting would hold is empty.
    VornWebSocketServer m_server{m_window, 0, [] { return std::string(); }};
    std::shared_ptr<const VornHandOverReporter> m_reporter;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
    std::mutex m_lock;
    std::vector<std::string> m_questions;
    std::vector<std::unique_ptr<Run>> m_runs;
    std::vector<std::thread> m_threads;
};

struct BrowserCase {
    const char* name;
    const char* program;
    // What the driver loads: the unpacked folder (Chromium) or the .zip (Firefox, as a temporary add-on).
    const char* package;
    const char* userAgentMark;
    // The id the driver reports: fixed by the manifest's key (Chromium) or by the gecko id (Firefox).
    const char* extensionId;
};

class ExtensionBrowserTest : public ::testing::TestWithParam<BrowserCase> {};

// The site: a page of links, a page with a video and an audio element and a frame with other audio, a
// page whose player fetches an HLS master playlist of three variants.
void buildSite(NginxServer& nginx, const std::string& formSite) {
    for (const char* name : {"origin", "accepted", "off", "waiting", "refused", "down"})
        nginx.WriteRandomFile(std::string("slow/") + name + ".bin", SLOW_SIZE);
    nginx.WriteRandomFile("files/archive.zip", 3 * 1024 * 1024, 2);
    nginx.WriteRandomFile("files/small.bin", 300 * 1024, 3);
    nginx.WriteRandomFile("files/copy.pdf", 120 * 1024, 4);
    nginx.WriteRandomFile("files/paper.pdf", 120 * 1024, 5);
    nginx.WriteRandomFile("files/menu.bin", 1024 * 1024, 6);
    nginx.WriteRandomFile("guarded/file.bin", 2 * 1024 * 1024, 7);
    std::ofstream(nginx.Root() / "index.html")
        << "<!DOCTYPE html><html><head><title>Brellin test page</title></head><body>"
           "<a href=\"/slow/accepted.bin\">Accepted file</a> <a href=\"/slow/refused.bin\">Refused file</a> "
           "<a href=\"/slow/down.bin\">File while the link is down</a> <a href=\"/slow/off.bin\">Off</a> "
           "<a href=\"/slow/waiting.bin\">Waited for</a> <a href=\"/slow/origin.bin\">Refused origin</a> "
           "<a href=\"/files/archive.zip\">Archive</a> <a href=\"/files/small.bin\">Small</a> "
           "<a href=\"/guarded/file.bin\">Guarded</a> <a href=\"/files/copy.pdf\" download>A copy</a> "
           "<a href=\"/files/paper.pdf\">The paper</a> <a href=\"" +
               formSite + "/once/token.bin\">Once</a></body></html>";
    std::filesystem::create_directories(nginx.Root() / "media" / "video");
    std::filesystem::create_directories(nginx.Root() / "media" / "audio");
    std::filesystem::create_directories(nginx.Root() / "hls");
    std::ofstream(nginx.Root() / "media.html")
        << "<!DOCTYPE html><html><head><title>A film</title></head><body>"
           "<video src=\"/media/video/clip.webm\" autoplay muted preload=\"auto\"></video>"
           "<audio src=\"/media/audio/sound.webm\" autoplay muted preload=\"auto\"></audio>"
           "<iframe src=\"/media/frame.html\"></iframe></body></html>";
    std::ofstream(nginx.Root() / "media" / "frame.html")
        << "<!DOCTYPE html><html><body><audio src=\"/media/audio/other.webm\" autoplay muted "
           "preload=\"auto\"></audio></body></html>";
    std::ofstream(nginx.Root() / "hls.html")
        << "<!DOCTYPE html><html><head><title>A stream</title></head><body>"
           "<script>fetch('/hls/master.m3u8');</script></body></html>";
    std::ofstream(nginx.Root() / "hls" / "master.m3u8")
        << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nhigh.m3u8\n"
           "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\nmid.m3u8\n";
    for (const char* variant : {"low", "mid", "high"}) {
        std::ofstream(nginx.Root() / "hls" / (std::string(variant) + ".m3u8"))
            << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
            << variant << "0.ts\n#EXT-X-ENDLIST\n";
    }
}

TEST_P(ExtensionBrowserTest, DownloadsReachBrellinAndTheBrowserLetsGoOnlyOfWhatBrellinHas) {
    const BrowserCase& browser = GetParam();
    if (access(browser.program, X_OK) != 0)
        GTEST_SKIP() << browser.program << " is not installed";
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed";
    for (const char* tool : {"ffmpeg", "mkvmerge"}) {
        if (!webmfix::haveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    }
    TempHome home;
    TempDir work;

    const uint16_t formPort = NginxServer::FreeLoopbackPort();
    std::string error;
    pid_t backend = startServerProcess({"/usr/bin/python3", BACKEND, std::to_string(formPort), EXPORT_BODY},
                                       formPort, error);
    ASSERT_GT(backend, 0) << error;
    const std::string formSite = "http://127.0.0.1:" + std::to_string(formPort);

    NginxServer::Options options;
    options.slowRateBytes = SLOW_RATE;
    options.extraServerConfig =
        "    location = /index.html { default_type text/html; add_header Set-Cookie \"session=brellin42; "
        "Path=/\"; }\n"
        "    location ~ \\.html$ { default_type text/html; }\n"
        "    location /guarded/ { if ($http_cookie !~ \"session=brellin42\") { return 403; } }\n"
        "    location /media/video/ { types { video/webm webm; } }\n"
        "    location /media/audio/ { types { audio/webm webm; } }\n"
        "    location /hls/ { types { application/vnd.apple.mpegurl m3u8; } }\n";
    NginxServer nginx(options);
    buildSite(nginx, formSite);
    ASSERT_TRUE(webmfix::makeVideo(nginx.Root() / "media" / "video" / "clip.webm", "libvpx", 4, 10, 1000));
    ASSERT_TRUE(webmfix::makeAudio(nginx.Root() / "media" / "audio" / "sound.webm", "libopus", 4));
    ASSERT_TRUE(webmfix::makeAudio(nginx.Root() / "media" / "audio" / "other.webm", "libvorbis", 2));
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    const std::string site = nginx.Url("");

    Program refusing(false, work / "refusing");
    Program program(true, work / "program");
    ASSERT_NE(refusing.Port(), 0);
    ASSERT_NE(program.Port(), 0);

    const std::string package =
        "'" + SOURCE + "/scripts/package-extension.sh' '" + (work / "ext").string() + "' >/dev/null";
    ASSERT_EQ(std::system(package.c_str()), 0);
    const std::filesystem::path screenshots = buildTree() / "screenshots";
    std::filesystem::create_directories(screenshots);
    const std::filesystem::path popupShot =
        screenshots / ("extension-popup-" + std::string(browser.name) + ".png");
    std::filesystem::remove(popupShot);

    WebSocketClient driver(DRIVER, program.Port(),
                           {browser.name, site, formSite, (work / "ext" / browser.package).string(),
                            work.Path().string(), std::to_string(refusing.Port()), screenshots.string()});
    // The program that was never told of the extension asks the user, who says no.
    std::string line;
    do
        line = driver.ReadLine(std::chrono::seconds(240));
    while (!line.empty() && line != "ready for refusal");
    ASSERT_EQ(line, "ready for refusal") << driver.Output();
    const std::vector<std::string> questions = refusing.Questions(120s);
    ASSERT_EQ(questions.size(), 1u) << driver.Output();
    refusing.Server().AnswerOrigin(questions[0].substr(0, questions[0].find("\r\n")), false);
    driver.WriteLine("refused");
    // The program starts waiting for a fresh link while the extension has capture turned off.
    do
        line = driver.ReadLine(std::chrono::seconds(600));
    while (!line.empty() && line != "ready for waiting");
    ASSERT_EQ(line, "ready for waiting") << driver.Output();
    program.Server().SetWaiting(true);
    driver.WriteLine("go");
    const bool succeeded = driver.Succeeded(std::chrono::seconds(900));
    EXPECT_TRUE(succeeded) << driver.Output();
    std::cout << driver.Output();
    EXPECT_NE(driver.Output().find(std::string("step extension ") + browser.extensionId), std::string::npos)
        << driver.Output();

    // The question showed the extension's origin and its browser's user agent, once; it never got a link.
    const std::string origin = questions[0].substr(0, questions[0].find("\r\n"));
    if (std::string(browser.name) == "chromium")
        EXPECT_EQ(origin, std::string("chrome-extension://") + browser.extensionId);
    else
        EXPECT_NE(driver.Output().find("step origin " + origin), std::string::npos) << origin;
    EXPECT_NE(questions[0].find(browser.userAgentMark), std::string::npos) << questions[0];
    EXPECT_EQ(refusing.Questions().size(), 1u);
    EXPECT_TRUE(refusing.Finish().empty());
    // The allowing program asked about the same extension once.
    ASSERT_EQ(program.Questions().size(), 1u);
    EXPECT_EQ(program.Questions()[0], questions[0]);

    const auto& runs = program.Finish();
    std::string seen;
    for (const auto& run : runs)
        seen += run->capture.record.url.FullUrl() + (run->failed ? " failed: " + run->error : "") + "\n";
    // Nothing the browser kept for itself reached Brellin.
    for (const char* kept : {"/slow/origin.bin", "/slow/off.bin", "/slow/refused.bin", "/slow/down.bin",
                             "/files/paper.pdf", "/files/menu.bin"})
        EXPECT_EQ(program.RunOf(site + kept), nullptr) << kept << "\n" << seen;

    // The first capture: the server's own first line carries the browser's handshake user agent, and the
    // link's ticket stands in for the extension's report line.
    const Program::Run* accepted = program.RunOf(site + "/slow/accepted.bin");
    ASSERT_NE(accepted, nullptr) << seen;
    const auto lines = linesOf(accepted->text);
    const std::string& all = accepted->text;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("User-Agent:", 0), 0u) << all;
    EXPECT_NE(lines[0].find(browser.userAgentMark), std::string::npos) << all;
    EXPECT_EQ(lines[1].rfind("Brellin-Report: ", 0), 0u) << all;
    EXPECT_NE(accepted->capture.handOverTicket, 0u);
    EXPECT_TRUE(has(lines, "1:GET")) << all;
    EXPECT_TRUE(has(lines, "4:Brellin test page")) << all;
    EXPECT_TRUE(has(lines, "5:" + site + "/index.html")) << all;
    EXPECT_TRUE(has(lines, "6:normal")) << all;
    EXPECT_TRUE(has(lines, "7:" + std::to_string(SLOW_SIZE))) << all;
    EXPECT_TRUE(has(lines, "8:application/octet-stream")) << all;
    EXPECT_TRUE(has(lines, "Referer: " + site + "/index.html")) << all;
    EXPECT_TRUE(has(lines, "Cookie: session=brellin42")) << all;
    EXPECT_TRUE(hasPrefix(lines, "User-Agent:Mozilla/5.0")) << all;
    EXPECT_EQ(all.find("__0VornPostData9__"), std::string::npos) << all;
    EXPECT_TRUE(accepted->replied);
    const Program::Run* waited = program.RunOf(site + "/slow/waiting.bin");
    ASSERT_NE(waited, nullptr) << seen;
    EXPECT_TRUE(waited->replied);

    // What Brellin fetched whole is what the servers hold, byte for byte.
    for (const char* name :
         {"/files/archive.zip", "/files/small.bin", "/guarded/file.bin", "/files/copy.pdf"}) {
        const Program::Run* run = program.RunOf(site + name);
        ASSERT_NE(run, nullptr) << name << "\n" << seen;
        EXPECT_TRUE(run->completed) << name << ": " << run->error;
        const std::string relative = std::string(name).substr(1);
        EXPECT_TRUE(readWholeFile(run->file) == readWholeFile(nginx.Root() / relative))
            << name << " " << run->file;
    }
    // "Download all links" handed the archive once more, as a batch of one.
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                            [&](const auto& run) {
                                return run->capture.record.url.FullUrl() == site + "/files/archive.zip";
                            }),
              2)
        << seen;
    const Program::Run* exported = program.RunOf(formSite + "/export");
    ASSERT_NE(exported, nullptr) << seen;
    EXPECT_EQ(exported->capture.record.method, "POST");
    EXPECT_EQ(exported->capture.record.postData, EXPORT_BODY);
    EXPECT_TRUE(exported->completed) << exported->error;
    EXPECT_TRUE(readWholeFile(exported->file) == patterned(200 * 1024, 7, 3, 251)) << exported->file;
    const Program::Run* once = program.RunOf(formSite + "/once/token.bin");
    ASSERT_NE(once, nullptr) << seen;
    EXPECT_TRUE(once->failed);
    EXPECT_FALSE(once->replied);
    EXPECT_TRUE(readWholeFile(work / "downloads" / "once.bin") == patterned(600 * 1024, 13, 5, 241));

    // The pair of the page's own elements, joined: its packets are the sources' packets.
    const Program::Run* pair = nullptr;
    for (const auto& run : runs) {
        if (run->capture.record.HasSecondUrl())
            pair = run.get();
    }
    ASSERT_NE(pair, nullptr) << seen;
    EXPECT_EQ(pair->capture.record.url.FullUrl(), site + "/media/video/clip.webm");
    EXPECT_EQ(pair->capture.record.secondUrl.FullUrl(), site + "/media/audio/sound.webm");
    EXPECT_EQ(pair->capture.record.linkType, "media");
    ASSERT_TRUE(pair->completed) << pair->error;
    EXPECT_EQ(pair->file.extension(), ".mkv");
    const auto videoPackets = packets(nginx.Root() / "media" / "video" / "clip.webm", "v");
    const auto audioPackets = packets(nginx.Root() / "media" / "audio" / "sound.webm", "a");
    EXPECT_GT(videoPackets.size(), 10u);
    EXPECT_GT(audioPackets.size(), 10u);
    EXPECT_EQ(packets(pair->file, "v"), videoPackets);
    EXPECT_EQ(packets(pair->file, "a"), audioPackets);

    EXPECT_TRUE(std::filesystem::exists(popupShot)) << popupShot;
    std::cout << "screenshot " << popupShot.string() << "\n";
    stopServerProcess(backend);
}

INSTANTIATE_TEST_SUITE_P(Browsers, ExtensionBrowserTest,
                         ::testing::Values(BrowserCase{"chromium", "/usr/bin/chromium", "chromium", "Chrome/",
                                                       "mhondkgioghnjmobimhljnpapkgniihh"},
                                           BrowserCase{"firefox", "/usr/bin/firefox-esr",
                                                       "brellin-firefox.zip", "Firefox/",
                                                       "browser-link@brellin"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
