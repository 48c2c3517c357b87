// The download queue in the desktop program, with the real engine against a loopback nginx: new downloads
// beyond MaxRunningDownloads wait ("Queued", with their places), never more run than the maximum, "Start
// now" runs one more, every file ends whole; "Pause all" and a restart keep the line's order; and the
// settings window's Queue page refuses values it cannot use, next to their boxes.
#include "tests/ui/support/CaptureClient.h"
#include "tests/ui/support/UiTest.h"

#include "base/VornText.h"
#include "browserlink/VornWebSocketServer.h"
#include "session/VornDownloadQueue.h"
#include "session/VornQueueSettings.h"
#include "storage/VornSettings.h"
#include "tests/support/NginxServer.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornCategoryTree.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/main/VornMainWindow.h"
#include "ui/settings/VornSettingWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = 120s;

class VornQueueFlow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = 128 * 1024;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        VornSettings::SetMaxConnections(2);
        VornSettings::SetCompletionDialog(false);
        VornSettings::SetBandWidthLimit(0);
    }

    void TearDown() override {
        m_main.reset();
        FlushDeletes();
    }

    void StartMainWindow(int maxRunning) {
        VornSettings::WriteInteger(VornQueueSettings::MAX_RUNNING_DOWNLOADS, maxRunning);
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(true);
    }

    // The download ids in the list's order of creation.
    std::vector<int32_t> NewDownloads(int count, size_t size) {
        std::vector<int32_t> ids;
        for (int i = 0; i < count; ++i) {
            const std::string name = "q" + std::to_string(i) + ".bin";
            m_sources.push_back(
                m_server->WriteRandomFile("slow/" + name, size, static_cast<uint32_t>(i + 5)));
            const int32_t before = m_main->Database().LargestDownloadId();
            m_main->NewDownloadChosen(QString::fromStdString(m_server->Url("/slow/" + name)));
            ids.push_back(m_main->Database().LargestDownloadId());
            EXPECT_GT(ids.back(), before);
        }
        return ids;
    }

    std::string StoredStatus(int32_t id) {
        return vornWideToUtf8(m_main->Database().ColumnText(id, "status"));
    }

    std::filesystem::path StoredFile(int32_t id) {
        return std::filesystem::path(vornWideToUtf8(m_main->Database().FolderPath(id))) /
               vornWideToUtf8(m_main->Database().ColumnText(id, "filename"));
    }

    void SelectRow(int32_t id) {
        QAbstractItemModel* model = m_main->Table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(VornDownloadListModel::ID_ROLE).toInt() == id) {
                m_main->Table()->selectRow(row);
            }
        }
    }

    std::unique_ptr<NginxServer> m_server;
    std::unique_ptr<VornMainWindow> m_main;
    std::vector<std::filesystem::path> m_sources;
};

TEST_F(VornQueueFlow, AtMostTheMaximumRunAndStartNowRunsOneMore) {
    StartMainWindow(2);
    const std::vector<int32_t> ids = NewDownloads(6, 640 * 1024);
    EXPECT_EQ(m_main->DownloadWindowCount(), 2u);
    EXPECT_EQ(m_main->Queue().Waiting(), (std::vector<int32_t>{ids[2], ids[3], ids[4], ids[5]}));
    EXPECT_EQ(StoredStatus(ids[3]), "Queued");
    EXPECT_EQ(m_main->Model()->RowById(ids[3])->list.status, "Queued (2)");
    m_main->SelectCategory(40);
    m_main->Tree()->setCurrentIndex(m_main->Tree()->IndexOf(40));
    EXPECT_EQ(m_main->Table()->model()->rowCount(), 4);
    SaveScreenshot(m_main.get(), "main-window-queued-downloads");

    // The last one skips the line.
    SelectRow(ids[5]);
    ASSERT_TRUE(m_main->CommandAction(VornMainWindow::START_NOW)->isEnabled());
    m_main->RunCommand(VornMainWindow::START_NOW);
    EXPECT_EQ(m_main->DownloadWindowCount(), 3u);
    EXPECT_NE(m_main->DownloadWindow(ids[5]), nullptr);
    EXPECT_EQ(m_main->Queue().Waiting(), (std::vector<int32_t>{ids[2], ids[3], ids[4]}));

    size_t most = 0;
    size_t mostAfterStartNowEnded = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            most = std::max(most, m_main->DownloadWindowCount());
            if (m_main->DownloadWindow(ids[5]) == nullptr) {
                mostAfterStartNowEnded = std::max(mostAfterStartNowEnded, m_main->DownloadWindowCount());
            }
            return m_main->DownloadWindowCount() == 0 && m_main->Queue().WaitingCount() == 0;
        },
        LONG_WAIT));
    EXPECT_LE(most, 3u);
    EXPECT_LE(mostAfterStartNowEnded, 2u);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(StoredStatus(ids[i]), "Complete") << i;
        EXPECT_EQ(fileSha256(StoredFile(ids[i])), fileSha256(m_sources[i])) << i;
    }
    EXPECT_TRUE(m_main->Database().QueuedDownloads().empty());
}

// Captures from the browser wait their turn like new downloads: six links with a maximum of two never run
// more than two at once; each browser hears "good" for its own download (the queued ones as soon as they
// are stored, so the browser lets go of its own download at once), none "failed", and every file ends
// whole. The same link once more while it waits makes no second download.
TEST_F(VornQueueFlow, CapturesWaitTheirTurnAndTheirBrowsersLetGoOnceStored) {
    StartMainWindow(2);
    const uint16_t port = m_main->BrowserLink()->WaitForListener(10s);
    ASSERT_NE(port, 0);
    CaptureClient client(port);
    ASSERT_TRUE(client.Ready()) << client.Output();
    constexpr int CAPTURES = 6;
    std::vector<std::string> urls;
    for (int i = 0; i < CAPTURES; ++i) {
        const std::string name = "c" + std::to_string(i) + ".bin";
        m_sources.push_back(
            m_server->WriteRandomFile("slow/" + name, 512 * 1024, static_cast<uint32_t>(i + 40)));
        urls.push_back(m_server->Url("/slow/" + name));
        client.Send("2:" + urls.back() + "|Cookie: n=" + std::to_string(i) +
                    "|Brellin-Report: " + std::to_string(i + 1) + "|");
    }
    size_t most = 0;
    auto watch = [&] {
        most = std::max(most, m_main->DownloadWindowCount());
        return false;
    };
    // The four that wait are answered without a reply of theirs: before any of the first two has ended.
    for (int i = 2; i < CAPTURES; ++i) {
        ASSERT_TRUE(WaitUntil(
            [&] { return watch() || client.Count("heard good " + std::to_string(i + 1)) == 1; }, 30s))
            << client.Output();
    }
    // The last one is fourth in line: four downloads of two seconds each end before it starts.
    const std::vector<int32_t> waiting = m_main->Queue().Waiting();
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(StoredStatus(waiting.back()), "Queued");
    EXPECT_EQ(m_main->Database().LoadRecord(waiting.back()).url.FullUrl(), urls.back());
    SaveScreenshot(m_main.get(), "main-window-queued-captures");

    // A waiting link sent again: reported good, nothing new stored.
    const int32_t largest = m_main->Database().LargestDownloadId();
    client.Sleep(600);
    client.Send("2:" + urls[5] + "|Brellin-Report: 7|");
    ASSERT_TRUE(WaitUntil([&] { return watch() || client.Count("heard good 7") == 1; }, 30s))
        << client.Output();
    EXPECT_EQ(m_main->Database().LargestDownloadId(), largest);

    ASSERT_TRUE(WaitUntil(
        [&] {
            watch();
            return m_main->DownloadWindowCount() == 0 && m_main->Queue().WaitingCount() == 0;
        },
        LONG_WAIT));
    EXPECT_LE(most, 2u);
    EXPECT_TRUE(
        WaitUntil([&] { return client.Count("heard good 1") + client.Count("heard good 2") == 2; }, 30s))
        << client.Output();
    for (const std::string& line : client.Lines()) {
        EXPECT_EQ(line.find("heard failed"), std::string::npos) << line;
    }
    std::vector<int32_t> stored = m_main->Database().ListDownloadIds("all", "all", "id");
    ASSERT_EQ(stored.size(), static_cast<size_t>(CAPTURES));
    for (int32_t id : stored) {
        const std::string url = m_main->Database().LoadRecord(id).url.FullUrl();
        const auto source = std::find(urls.begin(), urls.end(), url);
        ASSERT_NE(source, urls.end()) << url;
        EXPECT_EQ(StoredStatus(id), "Complete") << url;
        EXPECT_EQ(fileSha256(StoredFile(id)),
                  fileSha256(m_sources[static_cast<size_t>(source - urls.begin())]))
            << url;
    }
}

// A download paused in its own window gives its room to the next; resumed there while the maximum runs, it
// waits first in line instead of running beside the maximum, and its window goes on when its turn comes.
TEST_F(VornQueueFlow, AResumeInItsWindowWaitsFirstInLineWhileTheMaximumRuns) {
    StartMainWindow(1);
    const std::vector<int32_t> ids = NewDownloads(3, 1024 * 1024);
    VornDownloadWindow* first = m_main->DownloadWindow(ids[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(
        WaitUntil([&] { return first->IsRunning() && first->PauseButton()->isEnabled(); }, LONG_WAIT));
    QTest::mouseClick(first->PauseButton(), Qt::LeftButton);
    ASSERT_TRUE(
        WaitUntil([&] { return !first->IsRunning() && first->PauseButton()->isEnabled(); }, LONG_WAIT));
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(ids[1]) != nullptr; }, LONG_WAIT));

    QTest::mouseClick(first->PauseButton(), Qt::LeftButton);
    EXPECT_FALSE(first->IsRunning());
    EXPECT_EQ(m_main->Queue().Waiting(), (std::vector<int32_t>{ids[0], ids[2]}));
    EXPECT_EQ(StoredStatus(ids[0]), "Queued");
    EXPECT_EQ(m_main->Model()->RowById(ids[0])->list.status, "Queued (1)");

    size_t most = 0;
    auto running = [&] {
        size_t count = 0;
        for (VornDownloadWindow* window : m_main->DownloadWindows()) {
            count += window->IsRunning() ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            most = std::max(most, running());
            return m_main->DownloadWindowCount() == 0 && m_main->Queue().WaitingCount() == 0;
        },
        LONG_WAIT));
    EXPECT_LE(most, 1u);
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(StoredStatus(ids[i]), "Complete") << i;
        EXPECT_EQ(fileSha256(StoredFile(ids[i])), fileSha256(m_sources[i])) << i;
    }
}

// "Pause all" stops the running download and puts it first in line; moved and waiting downloads keep their
// order in the database, and the next start finds the same line and starts its first.
TEST_F(VornQueueFlow, PauseAllAndARestartKeepTheOrder) {
    StartMainWindow(1);
    const std::vector<int32_t> ids = NewDownloads(5, 4 * 1024 * 1024);
    ASSERT_NE(m_main->DownloadWindow(ids[0]), nullptr);
    SelectRow(ids[4]);
    m_main->RunCommand(VornMainWindow::MOVE_UP);
    EXPECT_EQ(m_main->Queue().Waiting(), (std::vector<int32_t>{ids[1], ids[2], ids[4], ids[3]}));

    QAction* pauseAll = m_main->CommandAction(VornMainWindow::PAUSE_ALL);
    EXPECT_TRUE(m_main->TrayMenu()->actions().contains(pauseAll));
    pauseAll->trigger();
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindowCount() == 0; }, LONG_WAIT));
    const std::vector<int32_t> line = {ids[0], ids[1], ids[2], ids[4], ids[3]};
    EXPECT_EQ(m_main->Queue().Waiting(), line);
    EXPECT_EQ(StoredStatus(ids[0]), "Queued");
    // Nothing starts while held.
    QTest::qWait(300);
    EXPECT_EQ(m_main->DownloadWindowCount(), 0u);

    m_main.reset();
    FlushDeletes();
    StartMainWindow(1);
    EXPECT_EQ(m_main->Queue().Waiting(), line);
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(ids[0]) != nullptr; }, LONG_WAIT));
    EXPECT_EQ(m_main->DownloadWindowCount(), 1u);
    EXPECT_EQ(m_main->Queue().Waiting(), (std::vector<int32_t>{ids[1], ids[2], ids[4], ids[3]}));
}

// With ResumeAtStart (on by default) the download that ran at exit waits first in line at the next start.
TEST_F(VornQueueFlow, TheDownloadRunningAtExitResumesFirst) {
    StartMainWindow(1);
    const std::vector<int32_t> ids = NewDownloads(3, 4 * 1024 * 1024);
    ASSERT_NE(m_main->DownloadWindow(ids[0]), nullptr);
    bool exited = false;
    QObject::connect(m_main.get(), &VornMainWindow::ExitReady, [&exited] { exited = true; });
    m_main->ExitCompletely();
    ASSERT_TRUE(WaitUntil([&] { return exited; }, LONG_WAIT));
    m_main.reset();
    FlushDeletes();
    StartMainWindow(1);
    EXPECT_EQ(m_main->Queue().Waiting(), ids);
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(ids[0]) != nullptr; }, LONG_WAIT));
    EXPECT_EQ(m_main->Queue().Waiting(), (std::vector<int32_t>{ids[1], ids[2]}));
}

TEST_F(VornQueueFlow, TheQueuePageRefusesWhatItCannotUseNextToTheBox) {
    StartMainWindow(3);
    m_main->ShowSettings();
    VornSettingWindow* window = m_main->SettingWindow();
    ASSERT_NE(window, nullptr);
    window->Tabs()->setCurrentIndex(VornSettingWindow::QUEUE_TAB);
    EXPECT_EQ(window->QueueBox(VornSettingWindow::MAX_RUNNING)->text().toStdString(), "3");
    EXPECT_TRUE(window->ResumeAtStartBox()->isChecked());
    SaveScreenshot(window, "settings-queue-page");
    struct Case {
        VornSettingWindow::QueueField field;
        const char* text;
        const char* message;
    };
    for (const Case& c : {Case{VornSettingWindow::MAX_RUNNING, "33", "from 1 to 32"},
                          Case{VornSettingWindow::MAX_RUNNING, "two", "from 1 to 32"},
                          Case{VornSettingWindow::GLOBAL_LIMIT, "15", "at least 16 KB/s"},
                          Case{VornSettingWindow::START_AT, "25:00", "HH:MM"},
                          Case{VornSettingWindow::DAYS, "Mon,Funday", "day names"}}) {
        SCOPED_TRACE(c.text);
        window->QueueBox(c.field)->setText(QString::fromUtf8(c.text));
        QTest::mouseClick(window->OkButton(), Qt::LeftButton);
        ASSERT_EQ(m_main->SettingWindow(), window) << "the window closed on a refused value";
        EXPECT_NE(window->QueueMessage(c.field)->text().toStdString().find(c.message), std::string::npos)
            << window->QueueMessage(c.field)->text().toStdString();
        if (c.field == VornSettingWindow::DAYS) {
            SaveScreenshot(window, "settings-queue-page-refused");
        }
        const char* good = c.field == VornSettingWindow::MAX_RUNNING    ? "3"
                           : c.field == VornSettingWindow::GLOBAL_LIMIT ? "0"
                           : c.field == VornSettingWindow::DAYS         ? "all"
                                                                        : "";
        window->QueueBox(c.field)->setText(QString::fromUtf8(good));
    }
    // A schedule needs both of its times.
    window->QueueBox(VornSettingWindow::START_AT)->setText(QStringLiteral("01:00"));
    QTest::mouseClick(window->OkButton(), Qt::LeftButton);
    ASSERT_EQ(m_main->SettingWindow(), window);
    EXPECT_FALSE(window->QueueMessage(VornSettingWindow::STOP_AT)->text().isEmpty());

    window->QueueBox(VornSettingWindow::MAX_RUNNING)->setText(QStringLiteral("5"));
    window->QueueBox(VornSettingWindow::GLOBAL_LIMIT)->setText(QStringLiteral("512"));
    window->QueueBox(VornSettingWindow::STOP_AT)->setText(QStringLiteral("07:30"));
    window->QueueBox(VornSettingWindow::DAYS)->setText(QStringLiteral("Sat,Sun"));
    window->ResumeAtStartBox()->setChecked(false);
    QTest::mouseClick(window->OkButton(), Qt::LeftButton);
    EXPECT_EQ(m_main->SettingWindow(), nullptr);
    const VornQueueSettings stored = VornQueueSettings::Read();
    EXPECT_EQ(stored.maxRunning, 5);
    EXPECT_EQ(stored.globalSpeedLimit, 512);
    EXPECT_EQ(stored.schedule.startMinute, 60);
    EXPECT_EQ(stored.schedule.stopMinute, 450);
    EXPECT_EQ(stored.schedule.days, 0x60);
    EXPECT_FALSE(stored.resumeAtStart);
    // The running program took them.
    EXPECT_EQ(m_main->Queue().MaxRunning(), 5);
}

} // namespace
