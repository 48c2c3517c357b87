// The main window's commands on the table's selection: which are offered, and what each does.
#include "ui/main/VornMainWindow.h"

#include "ui/dialogs/VornUrlWindow.h"

#include "base/VornFolderLock.h"
#include "base/VornKnownFolders.h"
#include "base/VornMime.h"
#include "base/VornText.h"
#include "session/VornDownloadQueue.h"
#include "session/VornWorkFolder.h"
#include "storage/VornSettings.h"
#include "ui/dialogs/VornUrlWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/toolkit/VornShell.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <filesystem>

void VornMainWindow::BuildCommands() {
    m_againAction = new QAction(QStringLiteral("Download again"), this);
    m_showAction = new QAction(QStringLiteral("Show window"), this);
    m_folderAction = new QAction(QStringLiteral("Open folder"), this);
    m_openAction = new QAction(QStringLiteral("Open file"), this);
    m_propertiesAction = new QAction(QStringLiteral("Properties"), this);

    connect(m_newAction, &QAction::triggered, this, [this] { ShowNewDownload(); });
    connect(m_resumeAction, &QAction::triggered, this, &VornMainWindow::ResumeSelected);
    connect(m_stopAction, &QAction::triggered, this, &VornMainWindow::StopSelected);
    connect(m_deleteAction, &QAction::triggered, this, &VornMainWindow::DeleteSelected);
    connect(m_againAction, &QAction::triggered, this, &VornMainWindow::DownloadAgainSelected);
    connect(m_showAction, &QAction::triggered, this, &VornMainWindow::ShowSelectedWindow);
    connect(m_folderAction, &QAction::triggered, this, [this] { OpenSelected(true); });
    connect(m_openAction, &QAction::triggered, this, [this] { OpenSelected(false); });
    connect(m_propertiesAction, &QAction::triggered, this, &VornMainWindow::ShowSelectedProperties);

    // Keys: Ctrl+N for New; Ctrl+V opens New with the clipboard's URL (a text box keeps its own paste);
    // Enter on a row opens a complete file or shows a running download's window.
    m_newAction->setShortcut(QKeySequence::New);
    m_newAction->setToolTip(QStringLiteral("New download (%1)")
                                .arg(QKeySequence(QKeySequence::New).toString(QKeySequence::NativeText)));
    // The clipboard's text goes through UsableClipboardUrl first, so New download opens with
    // whatever that returns for it rather than the raw text.
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] {
        ShowNewDownload(VornUrlWindow::UsableClipboardUrl(QApplication::clipboard()->text()));
    });
    // Both Return and the keypad's Enter are bound; Qt::WidgetShortcut makes them fire only while
    // the table has focus, so Enter elsewhere keeps its usual meaning.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), m_table, nullptr, nullptr, Qt::WidgetShortcut);
        connect(enter, &QShortcut::activated, this, &VornMainWindow::OpenOrShowSelected);
    }
    // Delete on the list asks, as the toolbar's Delete does; Shift+F10 and the Menu key open the context
    // menu at the selected row. (Ctrl+A is the list's own select-all.)
    auto* remove = new QShortcut(QKeySequence::Delete, m_table, nullptr, nullptr, Qt::WidgetShortcut);
    // A QShortcut fires even while the action is disabled, so this check keeps the Delete key to
    // the same cases RefreshCommands allows for the toolbar's Delete.
    connect(remove, &QShortcut::activated, this, [this] {
        if (m_deleteAction->isEnabled()) {
            DeleteSelected();
        }
    });
    m_deleteAction->setToolTip(
        QStringLiteral("Delete (%1)")
            .arg(QKeySequence(QKeySequence::Delete).toString(QKeySequence::NativeText)));
    for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* menu = new QShortcut(keys, m_table, nullptr, nullptr, Qt::WidgetShortcut);
        connect(menu, &QShortcut::activated, this, &VornMainWindow::ShowContextMenuAtSelection);
    }
    // The toolbar's buttons take the focus from Tab, and Space or Enter presses them.
    for (QAction* action : m_toolBar->actions()) {
        // The qobject_cast drops separators, other widgets and a null result from widgetForAction,
        // so only real tool buttons get TabFocus.
        if (QWidget* button = m_toolBar->widgetForAction(action); qobject_cast<QToolButton*>(button)) {
            button->setFocusPolicy(Qt::TabFocus);
        }
    }
}

void VornMainWindow::ShowContextMenuAtSelection() {
    if (SelectedIds().empty()) {
        return;
    }
    // The current row is used only when it is part of the selection; otherwise the first entry of
    // selectedRows is taken, which follows selection order and need not be the topmost row.
    QModelIndex at = m_table->currentIndex();
    if (!at.isValid() || !m_table->selectionModel()->isRowSelected(at.row(), at.parent())) {
        at = m_table->selectionModel()->selectedRows().value(0);
    }
    // Scrolling first makes visualRect describe a row that is actually in view.
    m_table->scrollTo(at);
    const QRect row = m_table->visualRect(at);
    // The menu opens 16 pixels in from the row's left edge at its bottom, clamped inside the
    // viewport; e.g. a viewport 300 high and a row bottom of 310 gives y 299.
    const QPoint place(std::clamp(row.left() + 16, 0, m_table->viewport()->width() - 1),
                       std::clamp(row.bottom(), 0, m_table->viewport()->height() - 1));
    m_contextMenu->popup(m_table->viewport()->mapToGlobal(place));
}

// Showing a download's window wins over opening its file; when CommandStates allows neither, Enter
// does nothing.
void VornMainWindow::OpenOrShowSelected() {
    const VornCommandStates states = CommandStates();
    if (states.showWindow) {
        ShowSelectedWindow();
    } else if (states.openFile) {
        OpenSelected(false);
    }
}

// PROPERTIES leaves the switch and falls to the final return, as would any value the switch does
// not list; the queue commands return their actions as they stand, which are null until those
// actions are created.
QAction* VornMainWindow::CommandAction(Command command) const {
    switch (command) {
    case RESUME:
        return m_resumeAction;
    case STOP:
        return m_stopAction;
    case DOWNLOAD_AGAIN:
        return m_againAction;
    case SHOW_WINDOW:
        return m_showAction;
    case OPEN_FOLDER:
        return m_folderAction;
    case OPEN_FILE:
        return m_openAction;
    case DELETE_DOWNLOAD:
        return m_deleteAction;
    case START_NOW:
        return m_startNowAction;
    case MOVE_UP:
        return m_moveUpAction;
    case MOVE_DOWN:
        return m_moveDownAction;
    case REMOVE_FROM_QUEUE:
        return m_unqueueAction;
    case PAUSE_ALL:
        return m_pauseAllAction;
    case RESUME_ALL:
        return m_resumeAllAction;
    case PROPERTIES:
        break;
    }
    return m_propertiesAction;
}

// The command goes through its action, so one that RefreshCommands has disabled emits no triggered
// signal and runs nothing.
void VornMainWindow::RunCommand(Command command) {
    CommandAction(command)->trigger();
}

// Ids come from each fully selected row's ID_ROLE data; before the table exists the list is empty.
std::vector<int32_t> VornMainWindow::SelectedIds() const {
    std::vector<int32_t> ids;
    if (m_table == nullptr) {
        return ids;
    }
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // selectedRows lists rows in the order they were selected; sorting by row puts the ids top to
    // bottom as the view shows them.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        ids.push_back(row.data(VornDownloadListModel::ID_ROLE).toInt());
    }
    return ids;
}

// One VornSelectedDownload per selected id: the window fields are filled only when a download
// window is open, the rest from the model's row; vornCommandStates then decides every command from
// the whole set.
VornCommandStates VornMainWindow::CommandStates() const {
    std::vector<VornSelectedDownload> selection;
    for (int32_t id : SelectedIds()) {
        VornSelectedDownload download;
        if (VornDownloadWindow* window = DownloadWindow(id)) {
            download.hasWindow = true;
            download.running = window->IsRunning();
            download.prompting = window->ShowsPrompt();
            download.stopAvailable = window->StopAvailable();
        }
        if (const VornDownloadListModel::Row* row = m_model->RowById(id)) {
            download.completed = row->list.status == VornDatabase::STATUS_COMPLETE;
            // Only the stored value 2 counts as not resumable; any other value counts as
            // resumable.
            download.resumable = row->list.resumable != 2;
        }
        selection.push_back(download);
    }
    return vornCommandStates(selection);
}

void VornMainWindow::RefreshCommands() {
    VornCommandStates states = CommandStates();
    m_resumeAction->setEnabled(states.resume);
    m_stopAction->setEnabled(states.stop);
    m_deleteAction->setEnabled(states.remove);
    m_againAction->setEnabled(states.downloadAgain);
    m_showAction->setEnabled(states.showWindow);
    m_folderAction->setEnabled(states.openFolder);
    m_openAction->setEnabled(states.openFile);
    m_propertiesAction->setEnabled(states.properties);
    // The queue commands are enabled when at least one selected download is waiting; a null
    // m_queue counts as not waiting.
    bool waiting = false;
    for (int32_t id : SelectedIds()) {
        waiting = waiting || (m_queue && m_queue->IsWaiting(id));
    }
    // The return comes after the main commands are set, so a window whose queue actions are not
    // built yet still gets those.
    if (m_startNowAction == nullptr) {
        return;
    }
    m_startNowAction->setEnabled(waiting);
    m_moveUpAction->setEnabled(waiting);
    m_moveDownAction->setEnabled(waiting);
    m_unqueueAction->setEnabled(waiting);
}

void VornMainWindow::ResumeSelected() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1) {
        return;
    }
    // With a window open, StartNow runs only when the window is neither running nor showing a
    // prompt; without a window it always runs.
    if (VornDownloadWindow* window = DownloadWindow(ids[0])) {
        if (!window->IsRunning() && !window->ShowsPrompt()) {
            // Resumed from the list, as one without a window: beside the maximum.
            m_queue->StartNow(ids[0]);
        }
        return;
    }
    // The session reads the stored record and locks its work folder (another process's download keeps
    // its stored status); a complete one starts from scratch. A resumed download runs beside the queue's
    // maximum and leaves the line when it waited there.
    m_queue->StartNow(ids[0]);
}

// Unlike Resume this acts on every selected download, and PauseOrResume is called only on one that
// is running, shows no prompt and offers Stop, so it acts as a pause there.
void VornMainWindow::StopSelected() {
    for (int32_t id : SelectedIds()) {
        VornDownloadWindow* window = DownloadWindow(id);
        if (window != nullptr && window->IsRunning() && !window->ShowsPrompt() && window->StopAvailable()) {
            window->PauseOrResume();
        }
    }
}

void VornMainWindow::ShowSelectedWindow() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() == 1 && DownloadWindow(ids[0]) != nullptr) {
        // The window is taken out of the tray before Show, so it can come back up from there.
        UnparkFromTray(DownloadWindow(ids[0]));
        DownloadWindow(ids[0])->Show();
    }
}

void VornMainWindow::ShowSelectedProperties() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() == 1) {
        ShowProperties(ids[0]);
    }
}

// A single selected row shows its download window when one is open and otherwise its properties;
// any other selection does nothing.
void VornMainWindow::OnTableDoubleClicked() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1) {
        return;
    }
    if (VornDownloadWindow* window = DownloadWindow(ids[0])) {
        UnparkFromTray(window);
        window->Show();
    } else {
        ShowProperties(ids[0]);
    }
}

// The path joins the stored folder and file name; with no stored folder it uses the download
// folder setting, plus a subfolder named by vornCategory of the file name when CategoryFolders is
// on.
std::wstring VornMainWindow::StoredFilePath(int32_t id) {
    std::wstring folder = m_database.FolderPath(id);
    std::wstring name = m_database.ColumnText(id, "filename");
    if (folder.empty()) {
        std::filesystem::path downloads = VornSettings::DownloadFolder();
        if (VornSettings::CategoryFolders()) {
            downloads /= vornWideToUtf8(vornCategory(name));
        }
        folder = vornUtf8ToWide(downloads.string());
    }
    // A slash is added only when missing, so "dl" and "a.zip" give "dl/a.zip" while "dl/" gives
    // the same; an empty folder leaves the bare name.
    if (!folder.empty() && folder.back() != L'/') {
        folder += L'/';
    }
    return folder + name;
}

// true opens the file's folder with the file selected, false opens the file itself; only a single
// selection is acted on.
void VornMainWindow::OpenSelected(bool folder) {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1) {
        return;
    }
    QString path = QString::fromStdWString(StoredFilePath(ids[0]));
    if (folder) {
        VornShell::OpenFolderSelecting(path);
    } else {
        VornShell::OpenFile(path);
    }
}
