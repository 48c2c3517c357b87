// The main window's commands that drop what is stored or downloaded: Delete and "Download again", each
// asking first.
#include "ui/main/VornMainWindow.h"

#include "base/VornFolderLock.h"
#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "session/VornDownloadQueue.h"
#include "session/VornWorkFolder.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornDownloadListModel.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <filesystem>

namespace {

// The stored file name, or the URL when none is known yet, for a question's text.
QString NameOf(VornDatabase& database, int32_t id) {
    QString name = QString::fromStdWString(database.ColumnText(id, "filename"));
    if (name.isEmpty()) {
        name = QString::fromStdWString(database.ColumnText(id, "url"));
    }
    return name;
}

} // namespace

QMessageBox* VornMainWindow::Question() const {
    return m_question;
}

QMessageBox* VornMainWindow::Ask(const QString& title, const QString& text, const QString& detail) {
    // One question at a time: a new command replaces an unanswered one.
    if (m_question != nullptr) {
        m_question->deleteLater();
    }
    auto* box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The text is a file name or a URL from a server: never markup.
    box->setTextFormat(Qt::PlainText);
    m_question = box;
    return box;
}

void VornMainWindow::DeleteSelected() {
    std::vector<int32_t> ids;
    bool anyComplete = false;
    for (int32_t id : SelectedIds()) {
        // A download with an open window is left alone: its engine may be writing; so is one that
        // another process drives (its work folder is locked).
        VornFolderLock lock;
        if (DownloadWindow(id) != nullptr || !lock.TryLock(VornKnownFolders::WorkFolder(id))) {
            continue;
        }
        ids.push_back(id);
        const VornDownloadListModel::Row* row = m_model->RowById(id);
        anyComplete = anyComplete || (row != nullptr && row->list.status == VornDatabase::STATUS_COMPLETE);
    }
    if (ids.empty()) {
        return;
    }
    // The first selected row: after the delete the row that followed it takes its place.
    int nextRow = -1;
    for (const QModelIndex& row : m_table->selectionModel()->selectedRows()) {
        nextRow = nextRow < 0 ? row.row() : std::min(nextRow, row.row());
    }
    const QString text = ids.size() == 1
                             ? QStringLiteral("Delete \"%1\" from the list?").arg(NameOf(m_database, ids[0]))
                             : QStringLiteral("Delete %1 downloads from the list?").arg(ids.size());
    QMessageBox* box =
        Ask(QStringLiteral("Delete"), text,
            anyComplete ? QStringLiteral("A finished file stays in its folder unless you also delete it.")
                        : QStringLiteral("What was downloaded so far is deleted with it."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(remove);
    if (anyComplete) {
        auto* alsoFile = new QCheckBox(QStringLiteral("Also delete the file"), box);
        box->setCheckBox(alsoFile);
    }
    connect(box, &QMessageBox::buttonClicked, this,
            [this, box, remove, ids, nextRow](QAbstractButton* button) {
                if (button == remove) {
                    DeleteDownloads(ids, box->checkBox() != nullptr && box->checkBox()->isChecked(), nextRow);
                }
            });
    box->show();
}

void VornMainWindow::DeleteDownloads(const std::vector<int32_t>& ids, bool alsoFiles, int nextRow) {
    std::string list;
    for (int32_t id : ids) {
        // Asked again: a window may have opened, or brellin-get taken the download, while the question
        // was open.
        VornFolderLock lock;
        const std::filesystem::path work = VornKnownFolders::WorkFolder(id);
        if (DownloadWindow(id) != nullptr || !lock.TryLock(work)) {
            continue;
        }
        if (alsoFiles &&
            m_database.ColumnText(id, "status") == vornUtf8ToWide(VornDatabase::STATUS_COMPLETE)) {
            // Only the finished file itself, never a folder of that name.
            const std::filesystem::path file(vornWideToUtf8(StoredFilePath(id)));
            std::error_code ignored;
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ignored))) {
                std::filesystem::remove(file, ignored);
            }
        }
        m_queue->Remove(id);
        VornWorkFolder::Remove(work, false);
        list += (list.empty() ? "" : ",") + std::to_string(id);
    }
    if (list.empty()) {
        return;
    }
    m_database.DeleteDownloads(list);
    Reload();
    const int rows = m_table->model()->rowCount();
    if (nextRow >= 0 && rows > 0) {
        const QModelIndex next = m_table->model()->index(std::min(nextRow, rows - 1), 0);
        m_table->selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
        m_table->scrollTo(next);
    }
    RefreshCommands();
}

void VornMainWindow::DownloadAgainSelected() {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1 || DownloadWindow(ids[0]) != nullptr) {
        return;
    }
    const int32_t id = ids[0];
    // The session drops the work files under the work folder's lock, so the download starts from zero.
    auto again = [this, id] { StartDownload(m_database.LoadRecord(id), true, true); };
    const std::filesystem::path file(vornWideToUtf8(StoredFilePath(id)));
    std::error_code ignored;
    const bool complete =
        m_database.ColumnText(id, "status") == vornUtf8ToWide(VornDatabase::STATUS_COMPLETE);
    if (!complete || !std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ignored))) {
        again();
        return;
    }
    QMessageBox* box =
        Ask(QStringLiteral("Download again"),
            QStringLiteral("\"%1\" is already in its folder.")
                .arg(QString::fromStdString(file.filename().string())),
            QStringLiteral(
                "Replace it with the new download, or keep both (the new file gets a name of its own)?"));
    QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::DestructiveRole);
    QPushButton* keepBoth = box->addButton(QStringLiteral("Keep both"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(keepBoth);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, id, file, replace, keepBoth, again](QAbstractButton* button) {
                if ((button != replace && button != keepBoth) || DownloadWindow(id) != nullptr) {
                    return;
                }
                if (button == replace) {
                    std::error_code failure;
                    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, failure))) {
                        std::filesystem::remove(file, failure);
                    }
                }
                again();
            });
    box->show();
}
