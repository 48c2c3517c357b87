// Managing stored downloads from the main window: resume, stop, delete (running ones skipped) and
// download again through the commands, against a loopback nginx; the properties window; the tray menu
// and the about box.
#include "tests/ui/support/UiTest.h"

#include "base/VornFolderLock.h"
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "engine/VornEngineReports.h"
#include "session/VornDownloadSession.h"
#include "storage/VornSettings.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/NginxServer.h"
#include "ui/dialogs/VornAboutWindow.h"
#include "ui/dialogs/VornBrowsersWindow.h"
#include "ui/dialogs/VornCompleteWindow.h"
#include "ui/dialogs/VornErrorWindow.h"
#include "ui/dialogs/VornPropertiesWindow.h"
#include "ui/dialogs/VornQuitWindow.h"
#include "ui/dialogs/VornUrlWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/main/VornMainWindow.h"
#include "ui/settings/VornSettingWindow.h"
#include "ui/toolkit/VornBaseDialog.h"
#include "ui/toolkit/VornLabelEx.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

constexpr auto LONG_WAIT = 120s;

class VornManageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        VornSettings::SetMaxConnections(4);
        VornSettings::SetCompletionDialog(false);
        VornSettings::SetBandWidthLimit(0);
        VornSettings::SetCategoryFolders(true);
        m_main = std::make_unique<VornMainWindow>(VornMainWindow::Options{0, false});
        m_main->Create(true);
    }

    void TearDown() override {
        m_main.reset();
        FlushDeletes();
    }

    void Select(const std::vector<int32_t>& ids) {
        m_main->Reload();
        QTableView* table = m_main->Table();
        table->clearSelection();
        QAbstractItemModel* model = table->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            int32_t id = model->index(row, 0).data(VornDownloadListModel::ID_ROLE).toInt();
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
                table->selectionModel()->select(model->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        m_main->RefreshCommands();
    }

    bool Enabled(VornMainWindow::Command command) { return m_main->CommandAction(command)->isEnabled(); }

    // Answers the open question (Delete, Download again) with the button of that caption, its check box
    // ("Also delete the file") set first when it has one.
    void Answer(const QString& caption, bool alsoFile = false) {
        QMessageBox* question = m_main->Question();
        ASSERT_NE(question, nullptr) << "no question open";
        ASSERT_TRUE(question->isVisible());
        if (question->checkBox() != nullptr) {
            question->checkBox()->setChecked(alsoFile);
        }
        for (QAbstractButton* button : question->buttons()) {
            if (button->text().remove(QLatin1Char('&')) == caption) {
                button->click();
                FlushDeletes();
                return;
            }
        }
        FAIL() << "no button " << caption.toStdString();
    }

    // Starts from an empty list (the test program's tests share one database).
    void ClearList() {
        m_main->Reload();
        std::string all;
        for (int32_t id : RowIds(false)) {
            all += (all.empty() ? "" : ",") + std::to_string(id);
        }
        if (!all.empty()) {
            m_main->Database().DeleteDownloads(all);
        }
        m_main->Reload();
    }

    // The ids of the list's rows, top to bottom, and of the selected ones.
    std::vector<int32_t> RowIds(bool selectedOnly) {
        std::vector<int32_t> ids;
        QTableView* table = m_main->Table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (!selectedOnly || table->selectionModel()->isRowSelected(row, QModelIndex())) {
                ids.push_back(table->model()->index(row, 0).data(VornDownloadListModel::ID_ROLE).toInt());
            }
        }
        return ids;
    }

    // The row of a download in the list as shown; -1 when it is not there.
    int RowOf(int32_t id) {
        const std::vector<int32_t> rows = RowIds(false);
        auto at = std::find(rows.begin(), rows.end(), id);
        return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    }

    // A stored complete download whose file lies in the Downloads folder.
    int32_t AddComplete(const std::string& name, const std::string& server = "http://127.0.0.1:9/") {
        const int32_t id = AddStored(server + name, "", "");
        m_main->Database().SetColumn(id, "status", L"'Complete'");
        m_main->Database().SetColumn(id, "filename", L"'" + vornUtf8ToWide(name) + L"'");
        const std::filesystem::path file(vornWideToUtf8(m_main->StoredFilePath(id)));
        std::filesystem::create_directories(file.parent_path());
        writeWholeFile(file, "finished bytes");
        return id;
    }

    std::string StoredStatus(int32_t id) {
        return vornWideToUtf8(m_main->Database().ColumnText(id, "status"));
    }

    // A stored download that never ran, as the browser link would have added it.
    int32_t AddStored(const std::string& url, const std::string& userAgent, const std::string& pageUrl,
                      const std::string& audioUrl = "") {
        int32_t id = VornSettings::NextDownloadId();
        VornDownloadRecord record(id, url, audioUrl, 8, 0, audioUrl.empty() ? "normal" : "media");
        record.userAgent = userAgent;
        record.pageUrl = pageUrl;
        record.pageTitle = "A page";
        EXPECT_TRUE(m_main->Database().AddDownload(record));
        return id;
    }

    std::unique_ptr<VornMainWindow> m_main;
};

class VornManageDownloads : public VornManageFixture {
protected:
    void SetUp() override {
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed";
        }
        NginxServer::Options options;
        options.slowRateBytes = 96 * 1024;
        m_server = std::make_unique<NginxServer>(options);
        ASSERT_TRUE(m_server->Start()) << m_server->Error();
        VornManageFixture::SetUp();
    }

    std::string Serve(const std::string& name, size_t size) {
        m_sources[name] = m_server->WriteRandomFile("slow/" + name, size, static_cast<uint32_t>(size));
        return m_server->Url("/slow/" + name);
    }

    int32_t Start(const std::string& url) {
        VornDownloadRecord record(VornSettings::NextDownloadId(), url, "", 4, 0, "normal");
        EXPECT_NE(m_main->StartDownload(record, false), nullptr);
        return record.id;
    }

    void WaitUnderway(int32_t id) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                VornDownloadWindow* window = m_main->DownloadWindow(id);
                return window != nullptr && window->IsRunning() && window->StopAvailable() &&
                       std::filesystem::exists(WorkFolder(id) / "workfile.path");
            },
            LONG_WAIT));
    }

    static std::filesystem::path WorkFolder(int32_t id) {
        return VornKnownFolders::DataFolder() / std::to_string(id);
    }

    void ExpectCompleteAndIdentical(int32_t id, const std::string& name) {
        ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
        ASSERT_EQ(StoredStatus(id), "Complete");
        std::filesystem::path saved(vornWideToUtf8(m_main->StoredFilePath(id)));
        EXPECT_EQ(fileSha256(saved), fileSha256(m_sources[name])) << saved;
    }

    std::unique_ptr<NginxServer> m_server;
    std::map<std::string, std::filesystem::path> m_sources;
};

// Selects one row as a click would, without reloading the list from the database.
void selectWithoutReload(VornMainWindow& main, int32_t id) {
    QTableView* table = main.Table();
    table->clearSelection();
    QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 0).data(VornDownloadListModel::ID_ROLE).toInt() == id) {
            table->selectRow(row);
        }
    }
    main.RefreshCommands();
}

} // namespace

// A server that refuses ranges: once the download is cancelled, the list offers "Download again" and not
// Resume, at once and without a reload.
TEST_F(VornManageFixture, ANotResumableDownloadOffersDownloadAgainOnceCancelled) {
    if (!NginxServer::Available()) {
        GTEST_SKIP() << "nginx is not installed";
    }
    NginxServer::Options options;
    options.extraServerConfig = "location /whole/ { max_ranges 0; limit_rate 64k; }\n";
    NginxServer server(options);
    ASSERT_TRUE(server.Start()) << server.Error();
    server.WriteRandomFile("whole/once.bin", 2 * 1024 * 1024, 7);
    VornDownloadRecord record(VornSettings::NextDownloadId(), server.Url("/whole/once.bin"), "", 4, 0,
                              "normal");
    VornDownloadWindow* window = m_main->StartDownload(record, false);
    ASSERT_NE(window, nullptr);
    const int32_t id = record.id;
    ASSERT_TRUE(WaitUntil([&] { return m_main->Database().ColumnText(id, "resumable") == L"2"; }, LONG_WAIT));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_main->Model()->RowById(id)->list.resumable, 2);
    window->Cancel();
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
    selectWithoutReload(*m_main, id);
    ASSERT_EQ(m_main->Table()->selectionModel()->selectedRows().size(), 1);
    EXPECT_FALSE(Enabled(VornMainWindow::RESUME));
    EXPECT_TRUE(Enabled(VornMainWindow::DOWNLOAD_AGAIN));
}

// While the end step runs (the rename, a mux) closing the window leaves the download running.
TEST_F(VornManageDownloads, ClosingTheWindowDuringTheEndStepDoesNotStopIt) {
    const int32_t id = Start(Serve("ending.bin", 4 * 1024 * 1024));
    WaitUnderway(id);
    VornDownloadWindow* window = m_main->DownloadWindow(id);
    ASSERT_NE(window, nullptr);
    for (const char* label : {VornEngineReports::MergingLabel(), VornDownloadSession::MUXING_LABEL}) {
        window->OnSessionUpdate(window->Session(), VornUpdate::State{label});
        EXPECT_FALSE(window->StopAvailable());
        window->close();
        QTest::qWait(300);
        ASSERT_EQ(m_main->DownloadWindow(id), window) << label;
        EXPECT_TRUE(window->IsRunning()) << label;
    }
}

TEST_F(VornManageDownloads, StopResumeDeleteAndDownloadAgainThroughTheCommands) {
    const int32_t kept = Start(Serve("kept.bin", 1536 * 1024));
    const int32_t dropped = Start(Serve("dropped.bin", 4 * 1024 * 1024));
    WaitUnderway(kept);
    WaitUnderway(dropped);

    // Stop: the window stays, paused; resume runs it again.
    Select({kept});
    EXPECT_TRUE(Enabled(VornMainWindow::STOP));
    EXPECT_FALSE(Enabled(VornMainWindow::RESUME));
    EXPECT_FALSE(Enabled(VornMainWindow::DELETE_DOWNLOAD));
    m_main->RunCommand(VornMainWindow::STOP);
    VornDownloadWindow* window = m_main->DownloadWindow(kept);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !window->IsRunning(); }, LONG_WAIT));
    ASSERT_TRUE(WaitUntil([&] { return StoredStatus(kept).rfind("Paused (", 0) == 0; }, LONG_WAIT));
    m_main->RefreshCommands();
    EXPECT_TRUE(Enabled(VornMainWindow::RESUME));
    EXPECT_FALSE(Enabled(VornMainWindow::STOP));
    m_main->RunCommand(VornMainWindow::RESUME);
    EXPECT_TRUE(window->IsRunning());

    // The other download ends its window (cancel): it is stored, paused, with its work folder and the
    // hidden work file in the Downloads folder.
    m_main->DownloadWindow(dropped)->Cancel();
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(dropped) == nullptr; }, LONG_WAIT));
    std::string workFile = readWholeFile(WorkFolder(dropped) / "workfile.path");
    ASSERT_FALSE(workFile.empty());
    ASSERT_TRUE(std::filesystem::exists(workFile));

    // Delete with a running download in the selection: only the stopped one goes, with its files.
    Select({kept, dropped});
    ASSERT_EQ(m_main->Table()->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(Enabled(VornMainWindow::DELETE_DOWNLOAD));
    EXPECT_TRUE(Enabled(VornMainWindow::STOP));
    EXPECT_FALSE(Enabled(VornMainWindow::RESUME));
    EXPECT_FALSE(Enabled(VornMainWindow::PROPERTIES));
    SaveScreenshot(m_main.get(), "main-window-two-selected");
    m_main->RunCommand(VornMainWindow::DELETE_DOWNLOAD);
    Answer(QStringLiteral("Delete"));
    EXPECT_EQ(m_main->Model()->RowById(dropped), nullptr);
    EXPECT_TRUE(m_main->Database().ColumnText(dropped, "url").empty());
    EXPECT_FALSE(std::filesystem::exists(WorkFolder(dropped)));
    EXPECT_FALSE(std::filesystem::exists(workFile)) << workFile;
    EXPECT_NE(m_main->Model()->RowById(kept), nullptr);
    EXPECT_NE(m_main->DownloadWindow(kept), nullptr);

    ExpectCompleteAndIdentical(kept, "kept.bin");
    std::filesystem::path first(vornWideToUtf8(m_main->StoredFilePath(kept)));

    // A completed download: open folder, open file and download again, not resume.
    Select({kept});
    EXPECT_FALSE(Enabled(VornMainWindow::RESUME));
    EXPECT_TRUE(Enabled(VornMainWindow::DOWNLOAD_AGAIN));
    EXPECT_TRUE(Enabled(VornMainWindow::OPEN_FOLDER));
    EXPECT_TRUE(Enabled(VornMainWindow::OPEN_FILE));
    EXPECT_TRUE(Enabled(VornMainWindow::PROPERTIES));
    m_main->RunCommand(VornMainWindow::DOWNLOAD_AGAIN);
    Answer(QStringLiteral("Keep both"));
    ASSERT_NE(m_main->DownloadWindow(kept), nullptr);
    EXPECT_EQ(StoredStatus(kept), " ");
    ExpectCompleteAndIdentical(kept, "kept.bin");
    // The first file is kept; the second run saved under a name of its own.
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_EQ(fileSha256(first), fileSha256(m_sources["kept.bin"]));
}

TEST_F(VornManageFixture, PropertiesShowWhatIsStoredInOneWindowPerDownload) {
    const std::string chrome = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/124.0.0.0 Safari/537.36";
    const int32_t captured =
        AddStored("http://127.0.0.1:9/files/report.pdf", chrome, "http://127.0.0.1:9/page");
    const int32_t typed = AddStored("http://127.0.0.1:9/files/notes.txt",
                                    VornDownloadRecord(0, "", "", 8, 0, "normal").userAgent, "");
    m_main->Database().SetColumn(captured, "filesize", L"1500");
    m_main->Database().SetColumn(typed, "status", L"'Error (12% )'");
    m_main->Database().SetColumn(typed, "errortext", L"'Server sent 404'");

    // A double click on a download without a window opens its properties; so does the command.
    Select({captured});
    ASSERT_TRUE(Enabled(VornMainWindow::PROPERTIES));
    QModelIndexList selected = m_main->Table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    emit m_main->Table()->doubleClicked(selected.front());
    VornPropertiesWindow* window = m_main->PropertiesWindow(captured);
    ASSERT_NE(window, nullptr);
    m_main->RunCommand(VornMainWindow::PROPERTIES);
    EXPECT_EQ(m_main->PropertiesWindow(captured), window);
    // A second request shows the same window.
    EXPECT_EQ(m_main->ShowProperties(captured), window);
    int open = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        open += qobject_cast<VornPropertiesWindow*>(top) != nullptr && top->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(open, 1);
    EXPECT_EQ(window->BrowserName(), QStringLiteral("Google Chrome"));
    EXPECT_EQ(window->SizeLabelText(), QStringLiteral("1,500 ( 1.500 KB )"));
    EXPECT_TRUE(window->PageButton()->isEnabled());
    EXPECT_EQ(window->LogFile(), VornKnownFolders::DataFolder() / std::to_string(captured) / "LogFile.txt");
    // Not started yet: the file will go into its category folder.
    EXPECT_EQ(window->FolderText().toStdString(),
              (VornKnownFolders::DownloadsFolder() / "Document").string());
    SaveScreenshot(window, "properties-window");

    // A download typed by hand: no page to show, no browser; a failed one shows its error.
    VornPropertiesWindow* other = m_main->ShowProperties(typed);
    ASSERT_NE(other, window);
    EXPECT_FALSE(other->PageButton()->isEnabled());
    // No browser handed it over: the built-in user agent names none.
    EXPECT_EQ(other->BrowserName(), QStringLiteral("None"));
    EXPECT_EQ(other->StatusText(), QStringLiteral("Error - Server sent 404"));
    EXPECT_EQ(other->SizeLabelText(), QStringLiteral("Unkown"));
    SaveScreenshot(other, "properties-window-failed");

    // OK closes it and forgets it; the next request makes a new one.
    other->OkButton()->click();
    EXPECT_EQ(m_main->PropertiesWindow(typed), nullptr);
    FlushDeletes();
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(m_main->PropertiesWindow(captured), nullptr);
}

TEST_F(VornManageFixture, AnUnfinishedPairOpensItsVideoLog) {
    const int32_t pair = AddStored("http://127.0.0.1:9/v.webm", "Firefox/115.0", "http://127.0.0.1:9/watch",
                                   "http://127.0.0.1:9/a.webm");
    VornPropertiesWindow* window = m_main->ShowProperties(pair);
    const std::filesystem::path work = VornKnownFolders::DataFolder() / std::to_string(pair);
    EXPECT_EQ(window->LogFile(), work / "V" / "LogFile.txt");
    EXPECT_EQ(window->BrowserName(), QStringLiteral("Firefox"));
    window->OkButton()->click();
    m_main->Database().SetColumn(pair, "status", L"'Complete'");
    window = m_main->ShowProperties(pair);
    EXPECT_EQ(window->LogFile(), work / "LogFile.txt");
}

TEST(VornPropertiesWindow, SizeTexts) {
    struct Case {
        int64_t size;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "Unkown"}, Case{static_cast<int64_t>(0xA0000000000), "Unkown"}, Case{-120, "120 Segments"},
          Case{7, "7"}, Case{999, "999"}, Case{1000, "1,000"}, Case{1500, "1,500"},
          Case{1234567, "1,234,567"}, Case{10000000000, "10,000,000,000"}}) {
        EXPECT_EQ(VornPropertiesWindow::SizeText(c.size), c.text) << c.size;
    }
}

TEST_F(VornManageFixture, TheContextMenuEndsWithProperties) {
    QMenu* menu = nullptr;
    for (QMenu* candidate : m_main->findChildren<QMenu*>()) {
        if (candidate->actions().contains(m_main->CommandAction(VornMainWindow::RESUME))) {
            menu = candidate;
        }
    }
    ASSERT_NE(menu, nullptr);
    QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 15);
    EXPECT_TRUE(actions[4]->isSeparator());
    // The queue's commands, after the run's.
    EXPECT_EQ(actions[5], m_main->CommandAction(VornMainWindow::START_NOW));
    EXPECT_EQ(actions[6], m_main->CommandAction(VornMainWindow::MOVE_UP));
    EXPECT_EQ(actions[7], m_main->CommandAction(VornMainWindow::MOVE_DOWN));
    EXPECT_EQ(actions[8], m_main->CommandAction(VornMainWindow::REMOVE_FROM_QUEUE));
    EXPECT_TRUE(actions[9]->isSeparator());
    EXPECT_TRUE(actions[13]->isSeparator());
    EXPECT_EQ(actions[14], m_main->CommandAction(VornMainWindow::PROPERTIES));
}

TEST_F(VornManageFixture, ParkedWindowsMakeALeftClickOpenTheTrayMenu) {
    QMenu* tray = m_main->TrayMenu();
    ASSERT_NE(tray, nullptr);
    // "Show Brellin", "New download...", the queue's separator, "Pause all" and "Resume all", a separator
    // and "Exit".
    const int fixed = VornMainWindow::TRAY_FIXED_ENTRIES;
    ASSERT_EQ(tray->actions().size(), fixed);
    EXPECT_EQ(tray->actions()[1]->text(), QStringLiteral("New download..."));
    EXPECT_EQ(tray->actions()[fixed - 4], m_main->CommandAction(VornMainWindow::PAUSE_ALL));
    EXPECT_EQ(tray->actions()[fixed - 3], m_main->CommandAction(VornMainWindow::RESUME_ALL));
    EXPECT_TRUE(tray->actions()[fixed - 2]->isSeparator());
    EXPECT_EQ(tray->actions()[fixed - 1]->text(), QStringLiteral("Exit"));
    m_main->hide();
    // One item: a left click shows the main window.
    m_main->TrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_FALSE(tray->isVisible());

    VornBaseWindow parked(nullptr, 0, 0, 300, 200, QStringLiteral("parked"));
    parked.Create(true);
    m_main->ParkInTray(&parked, QStringLiteral("42%  file.bin"), QIcon());
    EXPECT_FALSE(parked.isVisible());
    ASSERT_EQ(tray->actions().size(), fixed + 2);
    EXPECT_EQ(tray->actions()[0]->text(), QStringLiteral("42%  file.bin"));
    EXPECT_TRUE(tray->actions()[1]->isSeparator());
    m_main->UpdateTrayItem(&parked, QStringLiteral("43%  file.bin"));
    EXPECT_EQ(tray->actions()[0]->text(), QStringLiteral("43%  file.bin"));
    m_main->hide();
    m_main->TrayActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_FALSE(m_main->isVisible());
    tray->hide();

    // Choosing the item brings the window back and takes both entries away.
    tray->actions()[0]->trigger();
    EXPECT_TRUE(parked.isVisible());
    EXPECT_EQ(tray->actions().size(), fixed);
    // A double click always shows the main window.
    m_main->TrayActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_FALSE(VornMainWindow::LeftClickOpensTrayMenu(2));
    EXPECT_TRUE(VornMainWindow::LeftClickOpensTrayMenu(3));

    // New opens the new-download window; Exit ends the program without asking.
    tray->actions()[1]->trigger();
    ASSERT_NE(m_main->UrlWindow(), nullptr);
    EXPECT_TRUE(m_main->UrlWindow()->isVisible());
    QSignalSpy ready(m_main.get(), &VornMainWindow::ExitReady);
    tray->actions()[fixed - 1]->trigger();
    EXPECT_EQ(m_main->QuitWindow(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return ready.count() == 1; }, 10s));
}

TEST_F(VornManageFixture, TheAboutBoxOpensOnceAndClosesWithOkOrEscape) {
    m_main->ShowAbout();
    VornAboutWindow* about = m_main->AboutWindow();
    ASSERT_NE(about, nullptr);
    m_main->ShowAbout();
    EXPECT_EQ(m_main->AboutWindow(), about);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About Brellin"));
    EXPECT_EQ(about->TitleLabel()->text(), QStringLiteral("Brellin 1.1.10"));
    EXPECT_EQ(about->size(), QSize(400, 242));
    SaveScreenshot(about, "about-box");
    about->OkButton()->click();
    EXPECT_EQ(m_main->AboutWindow(), nullptr);
    FlushDeletes();
    m_main->ShowAbout();
    QTest::keyClick(m_main->AboutWindow(), Qt::Key_Escape);
    EXPECT_EQ(m_main->AboutWindow(), nullptr);
}

// The small dialogs are dialogs: Escape and the window's close button reject them once (a second
// Escape while closing does nothing), and exec() runs one until its button answers.
TEST_F(VornManageFixture, TheSmallDialogsRejectOnEscapeAndRunModally) {
    VornDownloadRecord record(VornSettings::NextDownloadId(), "http://127.0.0.1:9/a.zip", "", 8, 0, "normal");
    record.fileName = L"a.zip";
    record.fileSize = 1000;
    struct Case {
        const char* name;
        std::function<VornBaseDialog*()> make;
    };
    const std::vector<Case> cases = {
        {"about", [&] { return new VornAboutWindow(m_main.get()); }},
        {"browsers", [&] { return new VornBrowsersWindow(m_main.get()); }},
        {"exit", [&] { return new VornQuitWindow(m_main.get(), true); }},
        {"completion", [&] { return new VornCompleteWindow(m_main.get(), record); }},
        {"error", [&] { return new VornErrorWindow(m_main.get(), record, "The server refused.", -1); }},
    };
    for (const Case& c : cases) {
        for (bool closeButton : {false, true}) {
            QPointer<VornBaseDialog> dialog = c.make();
            dialog->Create(true);
            ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }, 5s)) << c.name;
            QSignalSpy finished(dialog.data(), &QDialog::finished);
            if (closeButton) {
                dialog->close();
            } else {
                QTest::keyClick(dialog.data(), Qt::Key_Escape);
                if (dialog != nullptr) {
                    QTest::keyClick(dialog.data(), Qt::Key_Escape);
                }
            }
            ASSERT_EQ(finished.count(), 1) << c.name;
            EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected) << c.name;
            if (dialog != nullptr) {
                EXPECT_FALSE(dialog->isVisible()) << c.name;
            }
            FlushDeletes();
            delete dialog.data();
        }
    }
    // Answered while exec() runs it: OK accepts the about box.
    VornAboutWindow about(m_main.get());
    about.Create(false);
    QTimer::singleShot(0, &about, [&about] { about.OkButton()->click(); });
    EXPECT_EQ(about.exec(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(VornManageFixture, ToolbarButtonsShowIconsOfOneSizeAndWholeLabels) {
    m_main->show();
    QToolBar* bar = m_main->findChild<QToolBar*>();
    ASSERT_NE(bar, nullptr);
    const QList<QToolButton*> buttons = bar->findChildren<QToolButton*>();
    int shown = 0;
    for (QToolButton* button : buttons) {
        if (button->defaultAction() == nullptr || !button->isVisible()) {
            continue;
        }
        ++shown;
        SCOPED_TRACE(button->text().toStdString());
        // An icon without a pixmap at the bar's size is drawn smaller, with its label out of line.
        EXPECT_EQ(button->icon().actualSize(bar->iconSize()), bar->iconSize());
        // A button squeezed below what it asks for clips its label's descenders.
        EXPECT_GE(button->height(), button->sizeHint().height());
    }
    EXPECT_EQ(shown, 8);
}

// brellin-get holds a download's work folder locked while it drives it: the program neither starts that
// download (two engines would write one work file) nor deletes it, and says why.
TEST_F(VornManageFixture, ADownloadThatAnotherProcessDrivesIsNeitherStartedNorDeleted) {
    const int32_t id = AddStored("http://127.0.0.1:9/elsewhere.bin", "", "");
    m_main->Database().SetColumn(id, "status", L"'Paused (40% )'");
    const std::filesystem::path work = VornKnownFolders::DataFolder() / std::to_string(id);
    VornFolderLock elsewhere;
    ASSERT_TRUE(elsewhere.TryLock(work));

    Select({id});
    m_main->RunCommand(VornMainWindow::RESUME);
    EXPECT_EQ(m_main->DownloadWindow(id), nullptr);
    EXPECT_EQ(StoredStatus(id), "Paused (40% )");
    auto* dialog = dynamic_cast<VornErrorWindow*>(m_main->Dialog(id));
    ASSERT_NE(dialog, nullptr);
    // Nothing failed: the download was not started and keeps its state.
    EXPECT_TRUE(dialog->Message().startsWith(
        QStringLiteral("Not started: This download is running in another process")))
        << dialog->Message().toStdString();
    SaveScreenshot(dialog, "error-dialog-in-use");
    m_main->RunCommand(VornMainWindow::DOWNLOAD_AGAIN);
    EXPECT_EQ(m_main->DownloadWindow(id), nullptr);
    EXPECT_TRUE(std::filesystem::exists(work));
    m_main->RunCommand(VornMainWindow::DELETE_DOWNLOAD);
    EXPECT_FALSE(m_main->Database().ColumnText(id, "url").empty());
    EXPECT_TRUE(std::filesystem::exists(work));

    EXPECT_EQ(m_main->Question(), nullptr);
    // Once that process has ended, the download is this program's to delete.
    elsewhere.Unlock();
    Select({id});
    m_main->RunCommand(VornMainWindow::DELETE_DOWNLOAD);
    Answer(QStringLiteral("Delete"));
    EXPECT_TRUE(m_main->Database().ColumnText(id, "url").empty());
    EXPECT_FALSE(std::filesystem::exists(work));
}

// While the program drives a download, brellin-get cannot take it.
TEST_F(VornManageDownloads, ARunningDownloadsWorkFolderIsLockedUntilItsWindowEnds) {
    const int32_t id = Start(Serve("locked.bin", 1024 * 1024));
    WaitUnderway(id);
    VornFolderLock other;
    EXPECT_FALSE(other.TryLock(WorkFolder(id)));
    m_main->DownloadWindow(id)->Cancel();
    ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
    EXPECT_TRUE(other.TryLock(WorkFolder(id)));
}

// Enter presses the exit dialog's default button wherever the focus is: "Hide in notification area" when
// there is a tray, "Exit completely" otherwise.
TEST_F(VornManageFixture, EnterPressesTheExitDialogsDefaultButton) {
    {
        VornQuitWindow withTray(m_main.get(), true);
        withTray.Create(true);
        ASSERT_TRUE(m_main->isVisible());
        withTray.setFocus();
        QTest::keyClick(&withTray, Qt::Key_Return);
        EXPECT_FALSE(m_main->isVisible());
        EXPECT_FALSE(withTray.HideButton()->isEnabled());
    }
    m_main->Show();
    m_main->ShowQuit();
    VornQuitWindow* quit = m_main->QuitWindow();
    ASSERT_NE(quit, nullptr);
    QSignalSpy ready(m_main.get(), &VornMainWindow::ExitReady);
    quit->setFocus();
    QTest::keyClick(quit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(WaitUntil([&] { return ready.count() == 1; }, 10s));
}

// Sizes and button captions are shown whole: "209.7 MB", not "209.7 ME"; "Hide in notification area". The
// size sits centred under the file's icon, and the buttons, centred, end the window.
TEST_F(VornManageFixture, TheCompletionAndExitDialogsCutNoText) {
    for (int64_t size : {int64_t{587}, int64_t{209715200}, int64_t{1023} * 1024 * 1024 * 1024 + 900000000}) {
        VornDownloadRecord record(VornSettings::NextDownloadId(), "http://127.0.0.1:9/Some.Film.2024.mkv", "",
                                  8, 0, "normal");
        record.fileName = L"Some.Film.2024.mkv";
        record.fileSize = size;
        auto* dialog = new VornCompleteWindow(m_main.get(), record);
        dialog->Create(true);
        ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }, 5s));
        for (const std::string& cut : ClippedTexts(dialog)) {
            ADD_FAILURE() << size << ": " << cut;
        }
        ASSERT_NE(dialog->SizeLabel(), nullptr);
        const QRect sizeBox = dialog->SizeLabel()->geometry();
        const QRect name = dialog->NameLabel()->geometry();
        const QRect folder = dialog->FolderButton()->geometry();
        const QRect close = dialog->CloseButton()->geometry();
        EXPECT_GE(dialog->size().width(), 400);
        EXPECT_GE(dialog->size().height(), 175);
        EXPECT_GE(sizeBox.left(), 4) << size;
        EXPECT_LT(sizeBox.right(), name.left()) << size;
        EXPECT_GT(sizeBox.top(), 32) << size;
        EXPECT_NEAR(folder.left(), dialog->width() - 1 - close.right(), 2) << size;
        EXPECT_LE(dialog->height() - 1 - close.bottom(), 16) << size;
        EXPECT_LT(name.bottom(), folder.top()) << size;
        // No empty band over the buttons: the one-line name is no taller than its line, and what the
        // texts leave of the window's height goes as much above them as below.
        ASSERT_NE(dialog->FolderLabel(), nullptr);
        EXPECT_TRUE(dialog->FolderLabel()->text().endsWith(QStringLiteral("/Downloads"))) << size;
        EXPECT_LE(name.height(), 2 * dialog->fontMetrics().lineSpacing()) << size;
        const int textsTop = std::min(name.top(), dialog->findChild<QLabel*>()->geometry().top());
        const int textsBottom =
            std::max({sizeBox.bottom(), name.bottom(), dialog->FolderLabel()->geometry().bottom()});
        EXPECT_NEAR(textsTop, folder.top() - textsBottom, 16) << size;
        SaveScreenshot(dialog, "completion-dialog-" + std::to_string(size) +
                                   (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "-scale2" : ""));
        delete dialog;
    }
    // A long name takes up to four lines and pushes the buttons down rather than run under them.
    {
        VornDownloadRecord record(VornSettings::NextDownloadId(), "http://127.0.0.1:9/long.iso", "", 8, 0,
                                  "normal");
        record.fileName = std::wstring(90, L'n') + L" and more words of a long title.iso";
        record.fileSize = 587;
        auto* dialog = new VornCompleteWindow(m_main.get(), record);
        dialog->Create(true);
        ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }, 5s));
        EXPECT_GE(dialog->NameLabel()->height(), 3 * dialog->fontMetrics().lineSpacing());
        EXPECT_LT(dialog->FolderLabel()->geometry().bottom(), dialog->FolderButton()->geometry().top());
        EXPECT_GE(dialog->height(), 175);
        SaveScreenshot(dialog, std::string("completion-dialog-long-name") +
                                   (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "-scale2" : ""));
        delete dialog;
    }
    for (bool tray : {true, false}) {
        VornQuitWindow quit(m_main.get(), tray);
        quit.Create(true);
        ASSERT_TRUE(WaitUntil([&] { return quit.isVisible(); }, 5s));
        for (const std::string& cut : ClippedTexts(&quit)) {
            ADD_FAILURE() << (tray ? "with tray: " : "without tray: ") << cut;
        }
        SaveScreenshot(&quit, std::string(tray ? "quit-dialog-tray" : "quit-dialog-no-tray") +
                                  (qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "-scale2" : ""));
    }
}

// The windows a user opens from the main window show every caption whole (at any scale factor the
// fonts and the windows grow together, so the figures hold there too).
TEST_F(VornManageFixture, TheMainWindowAndItsWindowsCutNoText) {
    const int32_t id =
        AddStored("http://127.0.0.1:9/files/report.pdf", "Firefox/115.0", "http://127.0.0.1:9/page");
    m_main->Reload();
    m_main->ShowAbout();
    m_main->ShowBrowsers();
    m_main->ShowSettings();
    m_main->ShowNewDownload(QStringLiteral("http://127.0.0.1:9/a.zip"));
    std::vector<std::pair<QWidget*, std::string>> windows = {
        {m_main.get(), "main window"},
        {m_main->AboutWindow(), "about"},
        {m_main->BrowsersWindow(), "browsers"},
        {m_main->UrlWindow(), "new download"},
        {m_main->ShowProperties(id), "properties"},
    };
    for (const auto& [window, name] : windows) {
        ASSERT_NE(window, nullptr) << name;
        for (const std::string& cut : ClippedTexts(window)) {
            ADD_FAILURE() << name << ": " << cut;
        }
    }
    VornSettingWindow* settings = m_main->SettingWindow();
    ASSERT_NE(settings, nullptr);
    QTabWidget* tabs = settings->Tabs();
    ASSERT_NE(tabs, nullptr);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        for (const std::string& cut : ClippedTexts(settings)) {
            ADD_FAILURE() << "settings, " << tabs->tabText(tab).toStdString() << ": " << cut;
        }
    }
}

// Every window opens inside the screen's free area, the main window shrunk to it when the screen is
// smaller than its size: at scale 2 on a 1600 x 1000 screen (the ui.scale2 run) Exit must stay reachable.
TEST_F(VornManageFixture, WindowsOpenWithinTheScreen) {
    const int32_t id =
        AddStored("http://127.0.0.1:9/files/report.pdf", "Firefox/115.0", "http://127.0.0.1:9/page");
    m_main->Reload();
    m_main->ShowAbout();
    m_main->ShowBrowsers();
    m_main->ShowSettings();
    m_main->ShowNewDownload(QStringLiteral("http://127.0.0.1:9/a.zip"));
    std::vector<std::pair<QWidget*, std::string>> windows = {
        {m_main.get(), "main-window"},          {m_main->AboutWindow(), "about"},
        {m_main->BrowsersWindow(), "browsers"}, {m_main->SettingWindow(), "settings"},
        {m_main->UrlWindow(), "new-download"},  {m_main->ShowProperties(id), "properties"},
    };
    const bool scaled = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
    for (const auto& [window, name] : windows) {
        ASSERT_NE(window, nullptr) << name;
        ASSERT_TRUE(WaitUntil([&] { return window->isVisible(); }, 5s)) << name;
        const QRect area = window->screen()->availableGeometry();
        const bool fixed = window->minimumSize() == window->maximumSize();
        if (fixed && (window->frameGeometry().height() > area.height() ||
                      window->frameGeometry().width() > area.width())) {
            // A fixed window larger than the screen starts at the screen's top (or left) edge, with the
            // title bar on the screen.
            const QRect frame = window->frameGeometry();
            EXPECT_EQ(frame.top(), frame.height() > area.height() ? area.top() : frame.top()) << name;
            EXPECT_EQ(frame.left(), frame.width() > area.width() ? area.left() : frame.left()) << name;
            EXPECT_GE(frame.top(), area.top()) << name;
            EXPECT_GE(frame.left(), area.left()) << name;
            continue;
        }
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << name << " at " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
            << area.width() << "x" << area.height();
        // Every button can be reached: inside its window, not pushed out by the layout.
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(window) && button->window() == window) {
                const QRect place(button->mapTo(window, QPoint(0, 0)), button->size());
                EXPECT_TRUE(window->rect().contains(place)) << name << ": " << button->text().toStdString();
            }
        }
        if (scaled) {
            SaveScreenshot(window, name + "-scale2");
        }
    }
}

// Ctrl+N opens New; Ctrl+V opens it with the clipboard's URL; Enter on a running download's row shows its
// window.
TEST_F(VornManageDownloads, KeysOpenNewAndShowTheSelectedDownload) {
    m_main->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    QApplication::clipboard()->clear();
    QTest::keySequence(m_main.get(), QKeySequence::New);
    ASSERT_NE(m_main->UrlWindow(), nullptr);
    EXPECT_TRUE(m_main->UrlWindow()->isVisible());
    m_main->NewDownloadClosed();
    FlushDeletes();
    const QString url = QStringLiteral("http://127.0.0.1:9/from-clipboard.zip");
    QApplication::clipboard()->setText(url);
    m_main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    QTest::keySequence(m_main.get(), QKeySequence::Paste);
    ASSERT_NE(m_main->UrlWindow(), nullptr);
    EXPECT_EQ(m_main->UrlWindow()->Url(), url);
    m_main->NewDownloadClosed();
    FlushDeletes();

    const int32_t id = Start(Serve("keys.bin", 4 * 1024 * 1024));
    WaitUnderway(id);
    VornDownloadWindow* window = m_main->DownloadWindow(id);
    window->hide();
    selectWithoutReload(*m_main, id);
    m_main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    m_main->Table()->setFocus();
    QTest::keyClick(m_main->Table(), Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
}

// Delete (the key or the command) asks first; Cancel keeps everything; once answered, the row that
// followed the deleted one is selected (the new last row when the last one went).
TEST_F(VornManageFixture, DeleteAsksFirstAndSelectsTheRowThatFollowed) {
    ClearList();
    for (const char* name : {"a.zip", "b.zip", "c.zip", "d.zip"}) {
        AddStored(std::string("http://127.0.0.1:9/") + name, "", "");
    }
    m_main->Reload();
    const std::vector<int32_t> rows = RowIds(false);
    ASSERT_EQ(rows.size(), 4u);
    Select({rows[1]});
    m_main->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    m_main->Table()->setFocus();
    QTest::keyClick(m_main->Table(), Qt::Key_Delete);
    ASSERT_NE(m_main->Question(), nullptr);
    // Nothing complete among them: nothing to offer about files.
    EXPECT_EQ(m_main->Question()->checkBox(), nullptr);
    // The question names the selected download, whichever name the list's order put second.
    const std::string url = vornWideToUtf8(m_main->Database().ColumnText(rows[1], "url"));
    const QString name = QString::fromStdString(url.substr(url.rfind('/') + 1));
    EXPECT_TRUE(m_main->Question()->text().contains(name)) << m_main->Question()->text().toStdString();
    SaveScreenshot(m_main->Question(), "delete-question");
    Answer(QStringLiteral("Cancel"));
    EXPECT_EQ(RowIds(false), rows);
    EXPECT_FALSE(m_main->Database().ColumnText(rows[1], "url").empty());

    struct Case {
        std::vector<size_t> selected;
        std::vector<int32_t> left;
        int32_t selectedAfter;
    };
    // The second row goes: the third takes its place; then the last two: the first is selected.
    for (const Case& c :
         {Case{{1}, {rows[0], rows[2], rows[3]}, rows[2]}, Case{{2, 3}, {rows[0]}, rows[0]}}) {
        std::vector<int32_t> ids;
        for (size_t at : c.selected) {
            ids.push_back(rows[at]);
        }
        Select(ids);
        m_main->RunCommand(VornMainWindow::DELETE_DOWNLOAD);
        if (ids.size() > 1) {
            EXPECT_TRUE(m_main->Question()->text().contains(QStringLiteral("2 downloads")));
        }
        Answer(QStringLiteral("Delete"));
        EXPECT_EQ(RowIds(false), c.left);
        EXPECT_EQ(RowIds(true), std::vector<int32_t>{c.selectedAfter});
        for (int32_t id : ids) {
            EXPECT_TRUE(m_main->Database().ColumnText(id, "url").empty());
        }
    }
}

// A complete download's file goes only when the user ticks "Also delete the file".
TEST_F(VornManageFixture, DeleteOffersToDeleteACompleteDownloadsFile) {
    for (bool alsoFile : {false, true}) {
        const int32_t id = AddComplete(alsoFile ? "goes.pdf" : "stays.pdf");
        const std::filesystem::path file(vornWideToUtf8(m_main->StoredFilePath(id)));
        Select({id});
        m_main->RunCommand(VornMainWindow::DELETE_DOWNLOAD);
        ASSERT_NE(m_main->Question(), nullptr);
        ASSERT_NE(m_main->Question()->checkBox(), nullptr);
        EXPECT_EQ(m_main->Question()->checkBox()->text(), QStringLiteral("Also delete the file"));
        EXPECT_FALSE(m_main->Question()->checkBox()->isChecked());
        if (!alsoFile) {
            SaveScreenshot(m_main->Question(), "delete-question-complete");
        }
        Answer(QStringLiteral("Delete"), alsoFile);
        EXPECT_TRUE(m_main->Database().ColumnText(id, "url").empty());
        EXPECT_EQ(std::filesystem::exists(file), !alsoFile) << file;
    }
}

// "Download again" of a finished download whose file is there asks: Replace drops the file first, Keep
// both leaves it (the new run takes a name of its own), Cancel does nothing. Without the file it starts
// at once. (Its server takes the connection and never answers, so a started download stays running.)
TEST_F(VornManageFixture, DownloadAgainAsksWhetherToReplaceTheFileOrKeepBoth) {
    LoopbackListener silent;
    const std::string server = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    struct Case {
        const char* answer;
        bool fileThere;
        bool fileStays;
        bool starts;
    };
    for (const Case& c : {Case{"Cancel", true, true, false}, Case{"Replace", true, false, true},
                          Case{"Keep both", true, true, true}, Case{nullptr, false, false, true}}) {
        SCOPED_TRACE(c.answer == nullptr ? "no file" : c.answer);
        const int32_t id = AddComplete("again.iso", server);
        const std::filesystem::path file(vornWideToUtf8(m_main->StoredFilePath(id)));
        if (!c.fileThere) {
            std::filesystem::remove(file);
        }
        Select({id});
        ASSERT_TRUE(Enabled(VornMainWindow::DOWNLOAD_AGAIN));
        m_main->RunCommand(VornMainWindow::DOWNLOAD_AGAIN);
        if (c.answer != nullptr) {
            EXPECT_EQ(m_main->DownloadWindow(id), nullptr);
            if (c.starts && !c.fileStays) {
                SaveScreenshot(m_main->Question(), "download-again-question");
            }
            Answer(QString::fromLatin1(c.answer));
        } else {
            EXPECT_EQ(m_main->Question(), nullptr);
        }
        EXPECT_EQ(m_main->DownloadWindow(id) != nullptr, c.starts);
        EXPECT_EQ(std::filesystem::exists(file), c.fileStays);
        if (VornDownloadWindow* window = m_main->DownloadWindow(id)) {
            window->Cancel();
            ASSERT_TRUE(WaitUntil([&] { return m_main->DownloadWindow(id) == nullptr; }, LONG_WAIT));
        }
        std::filesystem::remove(file);
    }
}

// Ctrl+A selects every row; Shift+F10 and the Menu key open the context menu under the selected row;
// Tab reaches the toolbar, whose buttons Enter presses; Escape still closes the main window.
TEST_F(VornManageFixture, KeysSelectAllOpenTheContextMenuAndReachTheToolbar) {
    ClearList();
    for (const char* name : {"a.zip", "b.zip", "c.zip"}) {
        AddStored(std::string("http://127.0.0.1:9/") + name, "", "");
    }
    m_main->Reload();
    m_main->Show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    QTableView* table = m_main->Table();
    table->setFocus();
    QTest::keySequence(table, QKeySequence::SelectAll);
    EXPECT_EQ(RowIds(true).size(), 3u);

    Select({RowIds(false)[1]});
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        table->setFocus();
        QTest::keySequence(table, keys);
        QMenu* menu = m_main->ContextMenu();
        ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 5s));
        // Beside the selected row, not at the window's corner.
        const QRect row = table->visualRect(table->model()->index(1, 0));
        const QPoint under = table->viewport()->mapToGlobal(row.bottomLeft());
        EXPECT_NEAR(menu->pos().y(), under.y(), row.height());
        menu->hide();
    }

    // Tab from the list reaches the toolbar's New; Enter there opens the new-download window.
    table->setFocus();
    QToolButton* reached = nullptr;
    for (int press = 0; press < 20 && reached == nullptr; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached = qobject_cast<QToolButton*>(QApplication::focusWidget());
    }
    ASSERT_NE(reached, nullptr);
    while (reached->defaultAction() == nullptr || reached->defaultAction()->text() != QStringLiteral("New")) {
        QTest::keyClick(reached, Qt::Key_Tab);
        auto* next = qobject_cast<QToolButton*>(QApplication::focusWidget());
        ASSERT_NE(next, nullptr) << "New is not reached by Tab";
        ASSERT_NE(next, reached);
        reached = next;
    }
    QTest::keyClick(reached, Qt::Key_Return);
    ASSERT_NE(m_main->UrlWindow(), nullptr);
    m_main->NewDownloadClosed();
    FlushDeletes();

    m_main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_main.get()));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Escape);
    EXPECT_TRUE(m_main->isMinimized() || !m_main->isVisible());
}

// A failure says why: the error dialog's second line and the status cell's tooltip carry the system's
// words about the host that refused the connection, and the tooltip goes once the download starts again.
TEST_F(VornManageFixture, AFailureShowsItsReasonInTheErrorDialogAndTheList) {
    RefusingPort refusing;
    const std::string url =
        "http://127.0.0.1:" + std::to_string(ntohs(refusing.Address().sin_port)) + "/gone.bin";
    VornDownloadRecord record(VornSettings::NextDownloadId(), url, "", 1, 0, "normal");
    ASSERT_NE(m_main->StartDownload(record, false), nullptr);
    const int32_t id = record.id;
    ASSERT_TRUE(
        WaitUntil([&] { return dynamic_cast<VornErrorWindow*>(m_main->Dialog(id)) != nullptr; }, LONG_WAIT));
    auto* dialog = dynamic_cast<VornErrorWindow*>(m_main->Dialog(id));
    ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); }, 5s));
    const QString reason = dialog->Reason();
    EXPECT_TRUE(reason.contains(QStringLiteral("127.0.0.1"))) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << reason.toStdString();
    for (const std::string& cut : ClippedTexts(dialog)) {
        ADD_FAILURE() << cut;
    }
    EXPECT_TRUE(dialog->rect().contains(dialog->CloseButton()->geometry()));
    SaveScreenshot(dialog, "error-dialog-reason");

    Select({id});
    const QModelIndex status = m_main->Table()->model()->index(RowOf(id), VornDownloadListModel::STATUS);
    const QString tip = status.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("refused"), Qt::CaseInsensitive)) << tip.toStdString();
    EXPECT_TRUE(
        tip.contains(dialog->Message().mid(QString::fromLatin1(VornErrorWindow::FAILED_CAPTION).size())))
        << tip.toStdString();

    m_main->ShowStarted(id);
    EXPECT_TRUE(m_main->Table()
                    ->model()
                    ->index(RowOf(id), VornDownloadListModel::STATUS)
                    .data(Qt::ToolTipRole)
                    .toString()
                    .isEmpty());
}
