// Downloads sent by a browser extension over the link, through the main window: a capture becomes a
// download window and an identical file; a repeat opens nothing while another link opens a second
// window; a link that expired on resume asks the browser for a fresh one and the download goes on.
#include "tests/ui/support/CaptureClient.h"
#include "tests/ui/support/UiTest.h"

#include "base/VornText.h"
#include "browserlink/VornWebSocketServer.h"
#include "storage/VornSettings.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "ui/dialogs/VornWaitWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornCaptureLink.h"
#include "ui/main/VornMainWindow.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <fstream>
#include <random>

using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = 120s;
const std::string FIREFOX =
    "User-Agent:Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";

class CaptureFlow : public ::testing::Test {
protected:
    void SetUp() override {
        VornSettings::SetMaxConnections(4);
        VornSettings::SetCompletionDialog(false);
        VornSettings::SetBandWidthLimit(0);
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(true);
        uint16_t port = m_main->BrowserLink()->WaitForListener(10s);
        ASSERT_NE(port, 0);
        m_client = std::make_unique<CaptureClient>(port);
        ASSERT_TRUE(m_client->Ready()) << m_client->Output();
    }

    void TearDown() override {
        m_client.reset();
        m_main.reset();
        FlushDeletes();
    }

    std::filesystem::path StoredFile(int32_t id) {
        std::wstring folder = m_main->Database().FolderPath(id);
        std::wstring name = m_main->Database().ColumnText(id, "filename");
        return std::filesystem::path(vornWideToUtf8(folder)) / vornWideToUtf8(name);
    }

    std::string StoredStatus(int32_t id) {
        return vornWideToUtf8(m_main->Database().ColumnText(id, "status"));
    }

    void ExpectComplete(int32_t id, const std::string& sourceDigest) {
        ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
        EXPECT_EQ(StoredStatus(id), "Complete");
        EXPECT_EQ(fileSha256(StoredFile(id)), sourceDigest) << StoredFile(id);
    }

    std::unique_ptr<VornMainWindow> m_main;
    std::unique_ptr<CaptureClient> m_client;
};

TEST_F(CaptureFlow, CapturesBecomeDownloadsAndOnlyARepeatIsDropped) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    // Slow enough that the first window is still open when the repeat and the second link arrive.
    NginxServer::Options options;
    options.slowRateBytes = 128 * 1024;
    NginxServer nginx(options);
    std::filesystem::path first = nginx.WriteRandomFile("slow/first.bin", 1536 * 1024, 11);
    std::filesystem::path second = nginx.WriteRandomFile("slow/second.bin", 1024 * 1024, 12);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();

    const std::string firstCapture = "2:" + nginx.Url("/slow/first.bin") + "|4:Test page|Cookie: a=1|";
    m_client->Send(firstCapture);
    m_client->Sleep(200);
    // The browser's second way of sending the same link, with other cookies.
    m_client->Send("2:" + nginx.Url("/slow/first.bin") + "|Cookie: b=2|");
    m_client->Sleep(100);
    m_client->Send("2:" + nginx.Url("/slow/second.bin") + "|");
    ASSERT_TRUE(m_client->WaitFor("heard accepted", 3, 30s)) << m_client->Output();
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() == 2; }, 30s));
    // Nothing more follows: the repeat made no third window.
    QTest::qWait(300);
    std::vector<VornDownloadWindow*> windows = m_main->DownloadWindows();
    ASSERT_EQ(windows.size(), 2u);
    const int32_t firstId = windows[0]->Id();
    const int32_t secondId = windows[1]->Id();
    EXPECT_EQ(windows[0]->Record().url.FullUrl(), nginx.Url("/slow/first.bin"));
    EXPECT_EQ(windows[0]->Record().pageTitle, "Test page");
    EXPECT_EQ(windows[1]->Record().url.FullUrl(), nginx.Url("/slow/second.bin"));
    EXPECT_EQ(m_main->Database().LargestDownloadId(), secondId);
    ASSERT_TRUE(WaitUntil([&] { return windows[0]->ProgressBar()->value() > 0; }, LONG_WAIT));
    SaveScreenshot(windows[0], "download-window-captured");

    ExpectComplete(firstId, fileSha256(first));
    ExpectComplete(secondId, fileSha256(second));
}

TEST_F(CaptureFlow, AMessageThatFailsToParseHoldsBackNoLink) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxServer nginx;
    std::filesystem::path file = nginx.WriteRandomFile("small.bin", 64 * 1024, 13);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    const int32_t before = m_main->Database().LargestDownloadId();
    m_client->Send("2:gopher://127.0.0.1/x|");
    m_client->Send("2:" + nginx.Url("/small.bin") + "|");
    ASSERT_TRUE(m_client->WaitFor("heard refused", 1, 30s)) << m_client->Output();
    ASSERT_TRUE(m_client->WaitFor("heard accepted", 1, 30s)) << m_client->Output();
    ASSERT_TRUE(WaitUntil([&] { return m_main->Database().LargestDownloadId() > before; }, 30s));
    EXPECT_EQ(m_main->Database().LargestDownloadId(), before + 1);
    ExpectComplete(before + 1, fileSha256(file));
}

// A browser keeps its own download paused until Brellin reports on the capture: "good" once the download's
// first reply was good, "failed" when it ended without one, so that the browser resumes its own.
TEST_F(CaptureFlow, AHandOverHearsGoodOnceTheFirstReplyWasGoodAndFailedOtherwise) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxServer::Options options;
    // Slow enough that the download outlasts the checks made while its window is open, however many
    // connections share it (a connection's rate is bounded, not the download's).
    options.slowRateBytes = 64 * 1024;
    NginxServer nginx(options);
    // About 6 s at 4 connections: still running when the test looks, however loaded the machine.
    std::filesystem::path file = nginx.WriteRandomFile("slow/file.bin", 6 * 1024 * 1024, 14);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();

    m_client->Send("2:" + nginx.Url("/slow/file.bin") + "|Brellin-Report: 3|");
    ASSERT_TRUE(m_client->WaitFor("heard accepted 3", 1, 30s)) << m_client->Output();
    ASSERT_TRUE(m_client->WaitFor("heard good 3", 1, LONG_WAIT)) << m_client->Output();
    // Good is told at the first reply, long before the end.
    ASSERT_EQ(m_main->DownloadWindowCount(), 1u)
        << m_client->Output() << "\nstored status: " << StoredStatus(m_main->Database().LargestDownloadId());
    VornDownloadWindow* window = m_main->DownloadWindows()[0];
    EXPECT_EQ(window->HandOversWaiting(), 0u);
    const int32_t id = window->Id();

    // The same link once more while its window is open: that window has replied already.
    m_client->Sleep(600);
    m_client->Send("2:" + nginx.Url("/slow/file.bin") + "|Brellin-Report: 4|");
    ASSERT_TRUE(m_client->WaitFor("heard good 4", 1, 30s)) << m_client->Output();

    // A link the server refuses fails, and its window goes with the error.
    m_client->Send("2:" + nginx.Url("/missing.bin") + "|Brellin-Report: 5|");
    ASSERT_TRUE(m_client->WaitFor("heard failed 5", 1, LONG_WAIT)) << m_client->Output();
    ExpectComplete(id, fileSha256(file));
    EXPECT_EQ(m_client->Count("heard good 5"), 0u);
}

// Cancelled in Brellin before its first reply: the browser gets its download back.
TEST_F(CaptureFlow, AHandOverWhoseWindowIsClosedBeforeTheFirstReplyFails) {
    // Takes the connection and never answers: the download stays at its start until the user cancels.
    LoopbackListener silent;
    m_client->Send("2:http://127.0.0.1:" + std::to_string(silent.Port()) + "/late.bin|Brellin-Report: 6|");
    ASSERT_TRUE(m_client->WaitFor("heard accepted 6", 1, 30s)) << m_client->Output();
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() == 1; }, 30s));
    VornDownloadWindow* window = m_main->DownloadWindows()[0];
    ASSERT_TRUE(WaitUntil([&] { return window->HandOversWaiting() == 1; }, 30s));
    QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(m_client->WaitFor("heard failed 6", 1, LONG_WAIT)) << m_client->Output();
}

// A server whose links expire: token 1 serves the file until the test lets it expire, token 2 always.
class RenewalFlow : public CaptureFlow {
protected:
    void SetUp() override {
        CaptureFlow::SetUp();
        std::mt19937 random(21);
        m_content.resize(2 * 1024 * 1024);
        for (char& byte : m_content) {
            byte = static_cast<char>(random());
        }
        m_server = std::make_unique<ScriptedHttpServer>([this](const ScriptedRequest& request, size_t) {
            if (request.target.find("token=1") != std::string::npos && m_expired) {
                return ScriptedReply::Status(403, "Forbidden", "expired");
            }
            if (request.target.rfind("/file.bin", 0) != 0) {
                return ScriptedReply::Status(404, "Not Found", "");
            }
            ScriptedReply reply = ScriptedReply::File(request, m_content);
            // About 160 KB/s a connection: the download is seen underway and paused half-way.
            reply.trickle = 4096;
            reply.pause = 25ms;
            return reply;
        });
        m_server->Start();
        m_browsers = std::make_unique<TempDir>();
        m_opened = m_browsers->Path() / "opened.txt";
        std::ofstream script(m_browsers->Path() / "firefox");
        script << "#!/bin/sh\necho \"$@\" >> '" << m_opened.string() << "'\n";
        script.close();
        std::filesystem::permissions(m_browsers->Path() / "firefox", std::filesystem::perms::owner_all);
        m_path.Set("PATH", m_browsers->Path().string() + ":" + std::getenv("PATH"));
    }

    std::string Capture(const std::string& token) {
        return "2:" + m_server->Url("/file.bin?token=" + token) + "|5:" + m_server->Url("/page.html") +
               "|4:Expiring page|7:" + std::to_string(m_content.size()) + "|" + FIREFOX + "|";
    }

    // Starts the download from token 1, pauses it half-way, lets the link expire and resumes it.
    VornDownloadWindow* ResumeAfterExpiry() {
        m_client->Send(Capture("1"));
        EXPECT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() == 1; }, 30s));
        std::vector<VornDownloadWindow*> windows = m_main->DownloadWindows();
        if (windows.size() != 1) {
            return nullptr;
        }
        VornDownloadWindow* window = windows[0];
        EXPECT_TRUE(WaitUntil(
            [&] { return window->PauseButton()->isEnabled() && window->ProgressBar()->value() > 0; },
            LONG_WAIT));
        QTest::mouseClick(window->PauseButton(), Qt::LeftButton);
        EXPECT_TRUE(
            WaitUntil([&] { return !window->IsRunning() && window->PauseButton()->isEnabled(); }, LONG_WAIT));
        EXPECT_LT(window->ProgressBar()->value(), 65535);
        m_expired = true;
        QTest::mouseClick(window->PauseButton(), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return window->WaitWindow() != nullptr; }, LONG_WAIT));
        return window;
    }

    std::string m_content;
    std::atomic<bool> m_expired{false};
    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<TempDir> m_browsers;
    std::filesystem::path m_opened;
    ScopedEnv m_path;
};

TEST_F(RenewalFlow, AnExpiredLinkIsRenewedThroughTheBrowserAndTheDownloadGoesOn) {
    VornDownloadWindow* window = ResumeAfterExpiry();
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    VornWaitWindow* wait = window->WaitWindow();
    EXPECT_FALSE(window->PauseButton()->isEnabled());
    EXPECT_TRUE(wait->Text().startsWith(QStringLiteral("The URL has changed")));
    SaveScreenshot(window, "wait-dialog");

    QTest::mouseClick(wait->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(wait->OkButton()->isVisible());
    EXPECT_TRUE(wait->Text().startsWith(QStringLiteral("Brellin is waiting")));
    SaveScreenshot(window, "wait-dialog-waiting");
    EXPECT_TRUE(m_main->CaptureLink()->Dispatcher().IsWaiting(id));
    EXPECT_TRUE(m_main->BrowserLink()->Waiting());
    ASSERT_TRUE(m_client->WaitFor("heard waiting", 1, 30s)) << m_client->Output();
    // The browser the user agent names opens the download's page.
    ASSERT_TRUE(WaitUntil([&] { return readWholeFile(m_opened) == m_server->Url("/page.html") + "\n"; }, 30s))
        << readWholeFile(m_opened);
    EXPECT_EQ(m_main->CaptureLink()->LastBrowser(), QStringLiteral("firefox"));

    m_client->Send(Capture("2"));
    ASSERT_TRUE(m_client->WaitFor("heard nowaiting", 1, 30s)) << m_client->Output();
    EXPECT_FALSE(m_main->CaptureLink()->Dispatcher().IsWaiting(id));
    EXPECT_EQ(window->WaitWindow(), nullptr);
    EXPECT_TRUE(window->IsRunning());
    EXPECT_EQ(m_main->DownloadWindowCount(), 1u);
    EXPECT_EQ(vornWideToUtf8(m_main->Database().ColumnText(id, "url")), m_server->Url("/file.bin?token=2"));

    ExpectComplete(id, [this] {
        TempDir folder;
        writeWholeFile(folder / "source", m_content);
        return fileSha256(folder / "source");
    }());
    // The fresh link resumed the download: it asked only for what was missing.
    bool resumed = false;
    for (const ScriptedRequest& request : m_server->Requests()) {
        int64_t first = 0;
        int64_t last = 0;
        if (request.target.find("token=2") != std::string::npos && request.Range(first, last) && first > 0) {
            resumed = true;
        }
    }
    EXPECT_TRUE(resumed);
}

TEST_F(RenewalFlow, CancellingTheWaitEndsTheDownloadAsClosedNotFailed) {
    VornDownloadWindow* window = ResumeAfterExpiry();
    ASSERT_NE(window, nullptr);
    const int32_t id = window->Id();
    QTest::mouseClick(window->WaitWindow()->OkButton(), Qt::LeftButton);
    ASSERT_TRUE(m_client->WaitFor("heard waiting", 1, 30s)) << m_client->Output();
    QTest::mouseClick(window->WaitWindow()->CancelButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, 30s));
    EXPECT_EQ(StoredStatus(id).rfind("Paused (", 0), 0u) << StoredStatus(id);
    EXPECT_EQ(m_main->Dialog(id), nullptr);
    EXPECT_FALSE(m_main->BrowserLink()->Waiting());
    ASSERT_TRUE(m_client->WaitFor("heard nowaiting", 1, 30s)) << m_client->Output();
    // The expired link comes again: it starts nothing waiting, it is a download of its own.
    m_client->Send(Capture("2"));
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() == 1; }, 30s));
    EXPECT_NE(m_main->DownloadWindows()[0]->Id(), id);
}

} // namespace
