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

void VornMainWindow::QueueOrStart(const VornDownloadRecord& record) {
    if (m_queue->IsOpen() && m_queue->WaitingCount() == 0 &&
        m_queue->RunningCount() < static_cast<size_t>(m_queue->MaxRunning())) {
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
    if (!m_database.AddDownload(record)) {
        return;
    }
    m_queue->Add(record.id);
    Reload();
}

bool VornMainWindow::StartQueued(int32_t id) {
    if (DownloadWindow(id) != nullptr) {
        return false;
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
