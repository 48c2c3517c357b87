/*
 * Builds and runs the main window: the database-backed download list, the toolbar, context menu
 * and tray, the browser link, and the secondary windows and dialogs. OnCreate opens the database
 * before it creates the model, proxy and table, then wires signals and loads the first list.
 * Reload asks the database for the filtered, sorted ids and gives the model a callback that reads
 * rows a page at a time through listedRows. The URL, quit and other single windows are made on
 * first request and deleted when closed, leaving their pointers null. ExitCompletely sets
 * m_exiting and closes every download window, and CheckExit emits ExitReady once none remain.
 */
#include "ui/main/VornMainWindow.h"

#include "base/VornFormat.h"
#include "base/VornKnownFolders.h"
#include "base/VornMime.h"
#include "base/VornText.h"
#include "browserlink/VornWebSocketServer.h"
#include "session/VornDownloadQueue.h"
#include "session/VornQueueSettings.h"
#include "storage/VornSettings.h"
#include "ui/dialogs/VornAboutWindow.h"
#include "ui/dialogs/VornBrowsersWindow.h"
#include "ui/dialogs/VornOriginWindow.h"
#include "ui/dialogs/VornPropertiesWindow.h"
#include "ui/dialogs/VornQuitWindow.h"
#include "ui/dialogs/VornUrlWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/download/VornEngineReaper.h"
#include "ui/main/VornCaptureLink.h"
#include "ui/main/VornCategoryTree.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/main/VornDownloadListProxy.h"
#include "ui/settings/VornSettingWindow.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornShell.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

namespace {

// The list's rows of these ids, read from the database in one query.
std::vector<VornDownloadListModel::Row> listedRows(VornDatabase& database, const VornDownloadQueue* queue,
                                                   const std::vector<int32_t>& ids) {
    // Queued rows get their place in the waiting line added to the status. If Waiting() returns
    // ids 7, 3 and 9, they map to places 1, 2 and 3, so row 3 shows "Queued (2)". The map is built
    // only when a queued row appears, and a null queue leaves every status unchanged.
    std::vector<VornDownloadListModel::Row> rows;
    // A waiting download shows its place in the line, looked up once for the page.
    std::unordered_map<int32_t, size_t> places;
    for (VornListRow& list : database.ListRows(ids)) {
        if (list.status == VornDatabase::STATUS_QUEUED && queue != nullptr) {
            if (places.empty()) {
                for (int32_t id : queue->Waiting()) {
                    // places.size() is read before the insert, so the first waiting id gets place
                    // 1, not 0.
                    places.emplace(id, places.size() + 1);
                }
            }
            if (auto place = places.find(list.id); place != places.end()) {
                list.status += " (" + std::to_string(place->second) + ")";
            }
        }
        rows.push_back({std::move(list)});
    }
    return rows;
}

// How far a further completion or error dialog opens from one already shown.
constexpr int DIALOG_STEP = 28;

} // namespace

// The reaper is created here but deleted by hand in the destructor.
VornMainWindow::VornMainWindow(const Options& options)
    : VornBaseWindow(nullptr, 0, 0, 910, 516, QStringLiteral("Brellin 1.1")), m_options(options),
      m_reaper(new VornEngineReaper(this)) {
    move(CentredPosition(910, 576));
    setWindowIcon(VornIcons::Program());
    setMinimumSize(600, 300);
}

VornMainWindow::~VornMainWindow() {
    // Download windows are top-level windows of their own; they go before the database they report to.
    for (auto& [id, window] : m_windows) {
        delete window;
    }
    for (auto& [id, dialog] : m_dialogs) {
        delete dialog;
    }
    // The fixed dialogs follow, and the reaper is deleted last, after the download windows that
    // hand it their engines.
    for (auto& [id, properties] : m_properties) {
        delete properties;
    }
    delete m_urlWindow;
    delete m_quitWindow;
    delete m_settingWindow;
    delete m_aboutWindow;
    delete m_browsersWindow;
    delete m_originWindow;
    delete m_reaper;
}

// The database opens first because the model's rows are read from it; the table shows the proxy,
// which wraps the model.
void VornMainWindow::OnCreate() {
    m_database.Open(VornKnownFolders::DataFolder());
    m_model = new VornDownloadListModel(this);
    m_proxy = new VornDownloadListProxy(this);
    m_proxy->setSourceModel(m_model);

    m_tree = new VornCategoryTree(this);
    m_tree->setFixedWidth(148);
    m_table = new VornDownloadTable(this);
    m_table->SetPlaceholderText(QStringLiteral(
        "No downloads here yet.\nChoose New and give it a link, or send one from your browser."));
    m_table->setModel(m_proxy);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows are chosen whole: Tab moves on to the next control (the toolbar), not from cell to cell.
    m_table->setTabKeyNavigation(false);
    m_table->setShowGrid(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    header->setSectionResizeMode(VornDownloadListModel::NAME, QHeaderView::Stretch);
    // Status holds "Queued (10000)" and "Paused (50.00% )" whole.
    const int widths[] = {10, 84, 120, 90, 100, 112};
    // The loop starts at column 1, so widths[0] is never read. COLUMN_COUNT must not exceed the
    // six entries in widths.
    for (int column = 1; column < VornDownloadListModel::COLUMN_COUNT; ++column) {
        header->resizeSection(column, widths[column]);
    }
    m_model->SetSortIndicator(m_sort.Column(), m_sort.Ascending());

    BuildToolBar();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(1);
    layout->addWidget(m_toolBar);
    auto* lower = new QHBoxLayout();
    lower->setContentsMargins(7, 0, 8, 0);
    lower->setSpacing(6);
    lower->addWidget(m_tree);
    lower->addWidget(m_table, 1);
    layout->addLayout(lower, 1);

    BuildQueue();
    m_contextMenu = new QMenu(this);
    // These actions are filled in by BuildToolBar (through BuildCommands) and BuildQueue, so the
    // menu is built after both.
    m_contextMenu->addActions({m_resumeAction, m_stopAction, m_againAction, m_showAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addActions({m_startNowAction, m_moveUpAction, m_moveDownAction, m_unqueueAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addActions({m_folderAction, m_openAction, m_deleteAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_propertiesAction);
    BuildTray();

    connect(m_tree, &VornCategoryTree::CategoryChosen, this, &VornMainWindow::SelectCategory);
    connect(header, &QHeaderView::sectionClicked, this, &VornMainWindow::SortByColumn);
    // The table's selection model exists only once setModel has run, so this connection has to
    // come after it.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VornMainWindow::RefreshCommands);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Right-clicking an empty area or an empty list opens no menu.
        if (!SelectedIds().empty()) {
            m_contextMenu->popup(m_table->viewport()->mapToGlobal(at));
        }
    });
    connect(m_table, &QAbstractItemView::doubleClicked, this, &VornMainWindow::OnTableDoubleClicked);

    // The browser link: captured downloads arrive as browser messages.
    m_browserLink = std::make_unique<VornWebSocketServer>(*Target(), m_options.browserPort);
    m_browserLink->Start();
    m_captureLink = std::make_unique<VornCaptureLink>(this);
    // Reload comes after the first category is chosen and the stored layout is restored, so the
    // first list loaded uses both.
    m_tree->SelectFirstRoot();
    RestoreLayout();
    Reload();
    m_table->setFocus();
}

void VornMainWindow::BuildToolBar() {
    m_toolBar = new QToolBar(this);
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Every action's icon exists at this size, so icons and labels line up; the bar takes the height
    // its buttons need, so labels with descenders are not clipped.
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setMovable(false);
    QStyle* look = style();
    m_newAction =
        m_toolBar->addAction(look->standardIcon(QStyle::SP_FileDialogNewFolder), QStringLiteral("New"));
    m_resumeAction = m_toolBar->addAction(look->standardIcon(QStyle::SP_MediaPlay), QStringLiteral("Resume"));
    m_stopAction = m_toolBar->addAction(look->standardIcon(QStyle::SP_MediaPause), QStringLiteral("Stop"));
    m_deleteAction = m_toolBar->addAction(look->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Delete"));
    // The expanding spacer pushes Settings, Browsers, About and Exit to the far edge of the bar,
    // away from the download commands.
    auto* spacer = new QWidget(m_toolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolBar->addWidget(spacer);
    m_settingsAction = m_toolBar->addAction(look->standardIcon(QStyle::SP_FileDialogDetailedView),
                                            QStringLiteral("Settings"));
    m_browsersAction =
        m_toolBar->addAction(look->standardIcon(QStyle::SP_FileLinkIcon), QStringLiteral("Browsers"));
    m_aboutAction =
        m_toolBar->addAction(look->standardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("About"));
    m_quitAction =
        m_toolBar->addAction(look->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Exit"));
    connect(m_settingsAction, &QAction::triggered, this, &VornMainWindow::ShowSettings);
    connect(m_aboutAction, &QAction::triggered, this, &VornMainWindow::ShowAbout);
    connect(m_browsersAction, &QAction::triggered, this, &VornMainWindow::ShowBrowsers);
    connect(m_quitAction, &QAction::triggered, this, &VornMainWindow::ShowQuit);
    BuildCommands();
}

void VornMainWindow::OnClose() {
    SaveLayout();
    // Downloads keep running: with a tray the program lives on there; without one it stays reachable
    // minimised, since a hidden window could not be brought back.
    if (m_tray != nullptr) {
        showMinimized();
        Hide();
    } else {
        showMinimized();
    }
}

void VornMainWindow::OnBrowserMessage(const std::string& text) {
    // A message that arrives before OnCreate has made the capture link is dropped.
    if (m_captureLink != nullptr) {
        m_captureLink->Receive(text);
    }
}

VornDownloadWindow* VornMainWindow::DownloadWindow(int32_t id) const {
    auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second;
}

// std::map iterates its keys in order, so the windows come back in ascending download id.
std::vector<VornDownloadWindow*> VornMainWindow::DownloadWindows() const {
    std::vector<VornDownloadWindow*> windows;
    for (const auto& [id, window] : m_windows) {
        windows.push_back(window);
    }
    return windows;
}

VornBaseDialog* VornMainWindow::Dialog(int32_t id) const {
    auto found = m_dialogs.find(id);
    return found == m_dialogs.end() ? nullptr : found->second;
}

// The page callback captures this and reads m_queue each time it runs. A null queue only means no
// queue places are shown.
void VornMainWindow::Reload() {
    // The database filters and orders the list; its rows are read a page at a time as they are shown.
    std::vector<int32_t> ids = m_database.ListDownloadIds(
        m_proxy->CategoryFilter().toStdString(), m_proxy->StatusFilter().toStdString(), m_sort.Order());
    // The old selection is cleared because its rows may not exist under the new ids. Row 0 is then
    // selected so the commands have a target, and RefreshCommands brings the toolbar and menu in
    // line with that selection.
    m_table->clearSelection();
    m_model->SetIds(std::move(ids), [this](const std::vector<int32_t>& page) {
        return listedRows(m_database, m_queue.get(), page);
    });
    if (m_proxy->rowCount() > 0) {
        m_table->selectRow(0);
    }
    RefreshCommands();
}

void VornMainWindow::SortByColumn(int column) {
    // When m_sort rejects the click, nothing changes: the indicator, the stored setting and the
    // list all stay as they were.
    if (!m_sort.Click(column)) {
        return;
    }
    m_model->SetSortIndicator(m_sort.Column(), m_sort.Ascending());
    // Column 3 descending, for example, is stored as "3,0".
    VornSettings::WriteText(SORT_SETTING,
                            std::to_string(m_sort.Column()) + (m_sort.Ascending() ? ",1" : ",0"));
    Reload();
}

void VornMainWindow::SelectCategory(int parameter) {
    QString status;
    QString category;
    // A parameter that maps to no filters leaves the current filters and list as they are.
    if (!VornCategoryTree::FiltersOf(parameter, status, category)) {
        return;
    }
    m_proxy->SetFilters(status, category);
    Reload();
}

void VornMainWindow::ShowNewDownload(const QString& url) {
    if (m_urlWindow == nullptr) {
        m_urlWindow = new VornUrlWindow(this);
        m_urlWindow->Create(false);
    }
    // An empty URL keeps whatever the open window already holds.
    if (!url.isEmpty()) {
        m_urlWindow->SetUrl(url);
    }
    m_urlWindow->Show();
}

// NewDownloadChosen, which runs from the window's Download button, calls this, so the window is
// deleted later rather than at once. Clearing the pointer makes the next ShowNewDownload build a
// fresh window.
void VornMainWindow::NewDownloadClosed() {
    if (m_urlWindow != nullptr) {
        m_urlWindow->hide();
        m_urlWindow->deleteLater();
        m_urlWindow = nullptr;
    }
}

void VornMainWindow::NewDownloadChosen(const QString& text) {
    std::string url = vornTrim(text.toStdString());
    NewDownloadClosed();
    // The new record takes its connection count and speed limit from the current settings.
    // QueueOrStart then decides whether it starts now or waits.
    int32_t id = m_database.NextDownloadId();
    VornDownloadRecord record(id, url, "", static_cast<uint8_t>(VornSettings::MaxConnections()),
                              VornSettings::BandWidthLimit(), "normal");
    QueueOrStart(record);
}

void VornMainWindow::ShowQuit() {
    if (m_quitWindow == nullptr) {
        // The quit window is told whether a tray exists.
        m_quitWindow = new VornQuitWindow(this, m_tray != nullptr);
        m_quitWindow->Create(false);
    }
    m_quitWindow->Show();
}

void VornMainWindow::QuitClosed() {
    if (m_quitWindow != nullptr) {
        m_quitWindow->hide();
        m_quitWindow->deleteLater();
        m_quitWindow = nullptr;
    }
}

void VornMainWindow::ExitCompletely() {
    // m_exiting is set first so that CheckExit, run again as windows end, can emit ExitReady.
    m_exiting = true;
    SaveLayout();
    // What runs now resumes first at the next start; nothing starts any more (the schedule's check and
    // the windows' ends come while the engines stop).
    if (VornQueueSettings::Read().resumeAtStart) {
        m_queue->RequeueRunning();
    }
    m_queue->Hold(true);
    // Each window stops its engine and reports back (event 0) once the engine has ended; an end step in
    // progress (the rename or a mux) finishes first. Nothing here waits.
    std::vector<VornDownloadWindow*> windows;
    for (auto& [id, window] : m_windows) {
        windows.push_back(window);
    }
    for (VornDownloadWindow* window : windows) {
        window->CloseForExit();
    }
    // With no download windows open, ExitReady is emitted at once.
    CheckExit();
}

void VornMainWindow::CheckExit() {
    if (m_exiting && m_windows.empty()) {
        emit ExitReady();
    }
}

void VornMainWindow::RemoveDialog(int32_t id, VornBaseDialog* dialog) {
    auto found = m_dialogs.find(id);
    // The entry is erased only when it still holds this dialog, since ReplaceDialog may have
    // stored a newer one under the same id. The dialog is hidden and deleted either way.
    if (found != m_dialogs.end() && found->second == dialog) {
        m_dialogs.erase(found);
    }
    dialog->hide();
    dialog->deleteLater();
}

// Only one dialog is kept per download id, and an older dialog for that id is hidden and deleted
// before the new one is placed.
void VornMainWindow::ReplaceDialog(int32_t id, VornBaseDialog* dialog) {
    auto found = m_dialogs.find(id);
    if (found != m_dialogs.end()) {
        found->second->hide();
        found->second->deleteLater();
        m_dialogs.erase(found);
    }
    // Completion and error dialogs open at one place: each further one steps down and right of those
    // shown, so none hides another exactly.
    QPoint at = dialog->pos();
    // Only visible dialogs at exactly the same position count as taken. With dialogs shown at
    // (100,100) and (128,128), a new one at (100,100) moves to (156,156). After 32 steps it stays
    // at the last position tried, even if that position is taken.
    for (int step = 0; step < 32; ++step) {
        const bool taken = std::any_of(m_dialogs.begin(), m_dialogs.end(), [&](const auto& shown) {
            return shown.second->isVisible() && shown.second->pos() == at;
        });
        if (!taken) {
            break;
        }
        at += QPoint(DIALOG_STEP, DIALOG_STEP);
    }
    dialog->move(at);
    m_dialogs[id] = dialog;
}
