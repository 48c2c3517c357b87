// The main window's download queue: new downloads wait their turn when MaxRunningDownloads run, each
// download window's end starts the next, the schedule is looked at now and then, and the commands of the
// context menu and the tray that move, start, hold and release waiting downloads.
#include "ui/main/VornMainWindow.h"

#include "engine/VornSharedLimit.h"
#include "session/VornDownloadQueue.h"
#include "session/VornQueueSettings.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/main/VornDownloadListModel.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace {

// How often the schedule is looked at: a window opens or closes within this of its minute.
constexpr int SCHEDULE_CHECK_MS = 15000;

} // namespace

void VornMainWindow::BuildQueue() {
    m_sharedLimit = std::make_shared<VornSharedLimit>();
    m_queue = std::make_unique<VornDownloadQueue>(
        VornDownloadQueue::Actions{[this](int32_t id) { return StartQueued(id); },
                                   [this](int32_t id) {
                                       // Stopped as Stop does: the window closes, the download resumes later.
                                       if (VornDownloadWindow* window = DownloadWindow(id)) {
                                           window->Cancel();
                                       }
                                   }},
        &m_database);
    ApplyQueueSettings();
    m_queue->Load();

    m_startNowAction = new QAction(QStringLiteral("Start now"), this);
    m_moveUpAction = new QAction(QStringLiteral("Move up"), this);
    m_moveDownAction = new QAction(QStringLiteral("Move down"), this);
    m_unqueueAction = new QAction(QStringLiteral("Remove from queue"), this);
    connect(m_startNowAction, &QAction::triggered, this, &VornMainWindow::StartNowSelected);
    connect(m_moveUpAction, &QAction::triggered, this, [this] { MoveSelected(true); });
    connect(m_moveDownAction, &QAction::triggered, this, [this] { MoveSelected(false); });
    connect(m_unqueueAction, &QAction::triggered, this, &VornMainWindow::RemoveSelectedFromQueue);

    auto* timer = new QTimer(this);
    timer->setInterval(SCHEDULE_CHECK_MS);
    connect(timer, &QTimer::timeout, this, [this] { m_queue->Tick(); });
    timer->start();
    // The stored line starts once the window is up.
    QTimer::singleShot(0, this, [this] { m_queue->Tick(); });
}

void VornMainWindow::ApplyQueueSettings() {
    const VornQueueSettings settings = VornQueueSettings::Read();
    m_sharedLimit->SetLimit(settings.globalSpeedLimit);
    m_queue->SetSchedule(settings.schedule);
    m_queue->SetMaxRunning(settings.maxRunning);
}

bool VornMainWindow::MayStartNow() const {
    return m_queue->IsOpen() && m_queue->WaitingCount() == 0 &&
           m_queue->RunningCount() < static_cast<size_t>(m_queue->MaxRunning());
}

void VornMainWindow::QueueOrStart(const VornDownloadRecord& record) {
    if (MayStartNow()) {
        if (VornDownloadWindow* window = StartDownload(record, false)) {
            m_queue->Adopt(window->Id(), true);
        }
        return;
    }
    if (!IsDownloadableUrl(record.url)) {
        // Refused with its dialog, as a start would be.
        StartDownload(record, false);
        return;
    }
    StoreQueued(record, false);
}

bool VornMainWindow::QueueCaptured(const VornDownloadRecord& record) {
    // A link that cannot be downloaded is refused by the start, with its dialog.
    return !MayStartNow() && IsDownloadableUrl(record.url) && StoreQueued(record, true);
}

bool VornMainWindow::IsQueued(const VornDownloadRecord& record) {
    for (int32_t id :
         m_database.FindUnfinished(record.url.GivenText(), record.secondUrl.GivenText(), record.linkType)) {
        if (m_queue->IsWaiting(id)) {
            return true;
        }
    }
    return false;
}

bool VornMainWindow::StoreQueued(const VornDownloadRecord& record, bool durable) {
    VornDatabase::Transaction transaction(m_database, false, durable);
    if (!transaction.Began() || !m_database.AddDownload(record)) {
        return false;
    }
    m_queue->Add(record.id);
    if (!transaction.Commit()) {
        // Rolled back: nothing of it is stored, so nothing of it waits.
        m_queue->Remove(record.id);
        return false;
    }
    Reload();
    return true;
}

bool VornMainWindow::ResumeInTurn(int32_t id) {
    if (m_queue->IsRunning(id) ||
        (m_queue->IsOpen() && m_queue->RunningCount() < static_cast<size_t>(m_queue->MaxRunning()))) {
        m_queue->Adopt(id, true);
        return true;
    }
    m_queue->AddFirst(id);
    Reload();
    return false;
}

bool VornMainWindow::StartQueued(int32_t id) {
    if (VornDownloadWindow* window = DownloadWindow(id)) {
        // Paused in its window and resumed there while the maximum ran: the window goes on.
        return window->ResumeFromQueue();
    }
    return StartDownload(m_database.LoadRecord(id), true) != nullptr;
}

void VornMainWindow::QueueEnded(int32_t id, bool resumes) {
    // Exit stops every download: none starts in their place.
    if (m_exiting) {
        return;
    }
    m_queue->Ended(id, resumes);
    if (m_queue->IsWaiting(id)) {
        m_model->SetStatus(id, VornDatabase::STATUS_QUEUED, "", "");
    }
}

void VornMainWindow::StartNowSelected() {
    for (int32_t id : SelectedIds()) {
        if (m_queue->IsWaiting(id)) {
            m_queue->StartNow(id);
        }
    }
    RefreshCommands();
}

void VornMainWindow::MoveSelected(bool up) {
    std::vector<int32_t> ids = SelectedIds();
    if (ids.size() != 1) {
        return;
    }
    if (up ? m_queue->MoveUp(ids[0]) : m_queue->MoveDown(ids[0])) {
        Reload();
    }
}

void VornMainWindow::RemoveSelectedFromQueue() {
    for (int32_t id : SelectedIds()) {
        if (m_queue->Remove(id)) {
            m_model->SetStatus(id, PAUSED_LABEL, "", "");
        }
    }
    RefreshCommands();
}

void VornMainWindow::PauseAll() {
    m_queue->Hold(true);
    m_pauseAllAction->setEnabled(false);
    m_resumeAllAction->setEnabled(true);
}

void VornMainWindow::ResumeAll() {
    m_queue->Hold(false);
    m_pauseAllAction->setEnabled(true);
    m_resumeAllAction->setEnabled(false);
}
