// The main window's commands on the table's selection: which are offered, and what each does.
#include "ui/main/VornMainWindow.h"

#include "base/VornKnownFolders.h"
#include "base/VornMime.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/toolkit/VornShell.h"

#include <QAction>
#include <QTableView>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

// Removes the hidden work file a location file names, but only a work file: a location left behind by
// a run that ended between its rename and its clean-up names the finished file, which stays.
void RemoveRecordedWorkFile(const std::filesystem::path& location) {
    int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char bytes[4096];
    ssize_t n = ::pread(fd, bytes, sizeof bytes, 0);
    ::close(fd);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof bytes) {
        return;
    }
    std::string path(bytes, static_cast<size_t>(n));
    std::string name = std::filesystem::path(path).filename().string();
    const std::string suffix = ".brellin-part";
    if (path.find('\0') == std::string::npos && name.size() > suffix.size() && name.front() == '.' &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ::unlink(path.c_str());
    }
}

// Empties a download's work folder, and removes the work file it kept outside it.
void EmptyWorkFolder(int32_t id) {
    std::filesystem::path work = VornKnownFolders::WorkFolder(id);
    for (const char* sub : {"", "V", "A"}) {
        RemoveRecordedWorkFile(work / sub / "workfile.path");
    }
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
}

} // namespace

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
}

QAction* VornMainWindow::CommandAction(Command command) const {
    switch (command) {
    case kResume:
        return m_resumeAction;
    case kStop:
        return m_stopAction;
    case kDownloadAgain:
        return m_againAction;
    case kShowWindow:
        return m_showAction;
    case kOpenFolder:
        return m_folderAction;
    case kOpenFile:
        return m_openAction;
    case kDelete:
        return m_deleteAction;
    case kProperties:
        break;
    }
    return m_propertiesAction;
}

void VornMainWindow::RunCommand(Command command) {
    CommandAction(command)->trigger();
}

std::vector<int32_t> VornMainWindow::SelectedIds() const {
    std::vector<int32_t> ids;
    if (m_table == nullptr) {
        return ids;
    }
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    for (const QModelIndex& row : rows) {
        ids.push_back(row.data(VornDownloadListModel::kIdRole).toInt());
    }
    return ids;
}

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
            download.completed = row->list.status == VornDatabase::kStatusComplete;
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
}

void VornMainWindow::ResumeSelected() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1) {
        return;
    }
    if (VornDownloadWindow* window = DownloadWindow(ids[0])) {
        if (!window->IsRunning() && !window->ShowsPrompt()) {
            window->PauseOrResume();
        }
        return;
    }
    // The record holds neither the status nor the last try, so starting does not change it.
    VornDownloadRecord record = m_database.LoadRecord(ids[0]);
    // Another process's download keeps its stored status.
    if (!TakeWorkLock(record)) {
        return;
    }
    // The status is read before the start overwrites it with the running blank.
    bool completed = vornWideToUtf8(m_database.ColumnText(ids[0], "status")) == VornDatabase::kStatusComplete;
    StoreStarted(ids[0]);
    if (completed) {
        record.freshRestart = 1;
    }
    StartDownload(record, true);
}

void VornMainWindow::StopSelected() {
    for (int32_t id : SelectedIds()) {
        VornDownloadWindow* window = DownloadWindow(id);
        if (window != nullptr && window->IsRunning() && !window->ShowsPrompt() && window->StopAvailable()) {
            window->PauseOrResume();
        }
    }
}

void VornMainWindow::DeleteSelected() {
    std::string list;
    for (int32_t id : SelectedIds()) {
        // A download with an open window is left alone: its engine may be writing; so is one that
        // another process drives (its work folder is locked).
        VornFolderLock lock;
        if (DownloadWindow(id) != nullptr || !lock.TryLock(VornKnownFolders::WorkFolder(id))) {
            continue;
        }
        EmptyWorkFolder(id);
        list += (list.empty() ? "" : ",") + std::to_string(id);
    }
    if (!list.empty()) {
        m_database.DeleteDownloads(list);
        Reload();
    }
}

void VornMainWindow::DownloadAgainSelected() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1 || DownloadWindow(ids[0]) != nullptr ||
        !TakeWorkLock(m_database.LoadRecord(ids[0]))) {
        return;
    }
    EmptyWorkFolder(ids[0]);
    // The lock went with the folder's removal: the start locks the new one.
    m_workLocks.erase(ids[0]);
    ResumeSelected();
}

void VornMainWindow::ShowSelectedWindow() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() == 1 && DownloadWindow(ids[0]) != nullptr) {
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

std::wstring VornMainWindow::StoredFilePath(int32_t id) {
    std::wstring folder = m_database.FolderPath(id);
    std::wstring name = m_database.ColumnText(id, "filename");
    if (folder.empty()) {
        std::filesystem::path downloads = VornKnownFolders::DownloadsFolder();
        if (VornSettings::CategoryFolders()) {
            downloads /= vornWideToUtf8(vornCategory(name));
        }
        folder = vornUtf8ToWide(downloads.string());
    }
    if (!folder.empty() && folder.back() != L'/') {
        folder += L'/';
    }
    return folder + name;
}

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
