/*
 * Puts one download session on screen. The Download tab shows the details, the Options tab holds
 * the speed limit and the completion dialog choice, and the Connections tab holds the table and a
 * count picker; below them sit a progress bar, a segment bar, Pause and Cancel. The window owns
 * the session, is its observer and forwards engine posts to it. User actions go to the session,
 * and results are reported to the main window through RaiseEvent. OnCreate builds the controls and
 * starts the first run. m_closing marks a cancel, after which resuming is refused.
 */
#include "ui/download/VornDownloadWindow.h"

#include "base/VornText.h"
#include "session/VornDownloadSession.h"
#include "storage/VornSettings.h"
#include "ui/dialogs/VornAuthWindow.h"
#include "ui/dialogs/VornWaitWindow.h"
#include "ui/download/VornConnectionsTable.h"
#include "ui/download/VornEngineReaper.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornIcons.h"
#include "ui/toolkit/VornLabelEx.h"
#include "ui/toolkit/VornSegmentBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

// The counts the picker offers, in the combo's order; index 3, which is 8, is the fallback both
// when the picker is built and when Apply is pressed.
const int VornDownloadWindow::CONNECTION_COUNTS[8] = {1, 2, 4, 8, 12, 16, 24, 32};

VornDownloadWindow::VornDownloadWindow(VornMainWindow* mainWindow,
                                       std::unique_ptr<VornDownloadSession> session)
    : VornBaseWindow(nullptr, 0, 0, 550, 365, QStringLiteral("Downloading...")), m_main(mainWindow),
      m_session(std::move(session)) {
    // The window is centred for its default size and then raised by 80 pixels, but never above y =
    // 1: a centred y of 50 gives 1.
    QPoint centre = CentredPosition(550, 365);
    move(centre.x(), std::max(1, centre.y() - 80));
    setWindowIcon(VornIcons::Program());
    setMinimumSize(440, 227);
    setMaximumHeight(415);
    // A record with no stored count (0 or less) starts at 8 connections.
    m_connections = Record().connections > 0 ? Record().connections : 8;
    // The engines post to this window, which hands what they post to the session; an engine that ended
    // keeps the target until its thread has returned, should the window go first.
    m_session->SetObserver(this);
    // The delivery callback captures the reaper and a shared target by value rather than this
    // window, so handing back an ended engine does not depend on the window still existing.
    m_session->SetDelivery(Target(), [reaper = m_main->Reaper(),
                                      target = SharedTarget()](std::unique_ptr<VornDownloadEngine> engine) {
        reaper->Retire(std::move(engine), target);
    });
}

// An engine still running (the program ends abruptly) ends without another post with the session.
VornDownloadWindow::~VornDownloadWindow() = default;

int32_t VornDownloadWindow::Id() const {
    return m_session->Id();
}

const VornDownloadRecord& VornDownloadWindow::Record() const {
    return m_session->Record();
}

bool VornDownloadWindow::IsRunning() const {
    return m_session->IsRunning();
}

double VornDownloadWindow::Percentage() const {
    return m_session->Percentage();
}

// This is false before OnCreate has built the checkbox.
bool VornDownloadWindow::CompletionDialogWanted() const {
    return m_completionBox != nullptr && m_completionBox->isChecked();
}

QString VornDownloadWindow::StateText() const {
    return m_stateLabel == nullptr ? QString() : m_stateLabel->text();
}

QString VornDownloadWindow::SegmentText() const {
    return m_segmentLabel == nullptr ? QString() : m_segmentLabel->text();
}

QWidget* VornDownloadWindow::BuildDownloadTab() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(3);
    m_urlLabel = new VornLabelEx(page);
    m_urlLabel->SetText(QString::fromStdString(Record().url.GivenText()));
    m_urlLabel->SetColour(QColor(0, 0, 143));
    // The label is one text line tall plus 4 pixels.
    m_urlLabel->setFixedHeight(fontMetrics().height() + 4);
    m_stateLabel = new QLabel(QStringLiteral("Starting"), page);
    auto* group = new QGroupBox(page);
    auto* form = new QFormLayout();
    form->setVerticalSpacing(1);
    form->setContentsMargins(0, 0, 0, 0);
    // Value labels can be selected with the mouse so their text can be copied.
    auto value = [page](const QString& text) {
        auto* label = new QLabel(text, page);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    m_sizeValue = value(QStringLiteral("Not yet determined"));
    m_downloadedValue = value(QStringLiteral("0 Bytes"));
    m_speedValue = value(QString());
    m_timeLeftValue = value(QString());
    m_resumableValue = value(QStringLiteral("Not yet determined"));
    form->addRow(QStringLiteral("File size:"), m_sizeValue);
    form->addRow(QStringLiteral("Downloaded:"), m_downloadedValue);
    form->addRow(QStringLiteral("Speed:"), m_speedValue);
    form->addRow(QStringLiteral("Time left:"), m_timeLeftValue);
    form->addRow(QStringLiteral("Resumable:"), m_resumableValue);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(10, 4, 10, 4);
    groupLayout->addLayout(form, 1);
    m_fileIcon = new QLabel(group);
    m_fileIcon->setPixmap(QFileIconProvider().icon(QFileIconProvider::File).pixmap(32, 32));
    groupLayout->addWidget(m_fileIcon, 0, Qt::AlignTop);
    layout->addWidget(m_urlLabel);
    layout->addWidget(m_stateLabel);
    layout->addWidget(group, 1);
    return page;
}

QWidget* VornDownloadWindow::BuildOptionsTab() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("0 or an empty field means no limit."), page));
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Speed limit:"), page));
    m_limitBox = new QLineEdit(page);
    // The validator allows whole numbers from 0 to 100000000, and the box may still be empty;
    // ApplySpeedLimit reads an empty box as 0.
    m_limitBox->setValidator(new QIntValidator(0, 100000000, m_limitBox));
    m_limitBox->setMaximumWidth(100);
    // A limit of 0 leaves the field empty, which matches the note that empty means no limit.
    if (Record().bandwidthLimit > 0) {
        m_limitBox->setText(QString::number(Record().bandwidthLimit));
    }
    row->addWidget(m_limitBox);
    row->addWidget(new QLabel(QStringLiteral("KB/s"), page));
    m_limitApply = new QPushButton(QStringLiteral("Apply"), page);
    row->addWidget(m_limitApply);
    row->addStretch(1);
    layout->addLayout(row);
    m_limitRemember = new QCheckBox(QStringLiteral("Remember this limit on resume"), page);
    // The box starts checked when the record's limit differs from the global setting.
    m_limitRemember->setChecked(Record().bandwidthLimit != VornSettings::BandWidthLimit());
    m_completionBox = new QCheckBox(QStringLiteral("Show a dialog when the download completes"), page);
    m_completionBox->setChecked(VornSettings::CompletionDialog());
    layout->addWidget(m_limitRemember);
    layout->addWidget(m_completionBox);
    layout->addStretch(1);
    connect(m_limitApply, &QPushButton::clicked, this, &VornDownloadWindow::ApplySpeedLimit);
    connect(m_limitBox, &QLineEdit::returnPressed, this, &VornDownloadWindow::ApplySpeedLimit);
    // Unchecking reports "0" instead of the current limit.
    connect(m_limitRemember, &QCheckBox::toggled, this, [this](bool on) {
        m_session->RememberSpeedLimit(on);
        RaiseEvent(12, on ? std::to_string(Record().bandwidthLimit) : std::string("0"));
    });
    return page;
}

QWidget* VornDownloadWindow::BuildConnectionsTab() {
    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    m_connectionsTable = new VornConnectionsTable(page);
    layout->addWidget(m_connectionsTable, 1);
    auto* side = new QVBoxLayout();
    side->addWidget(new QLabel(QStringLiteral("Connections:"), page));
    m_connectionCombo = new QComboBox(page);
    // If the count is not one of the offered values, the picker shows index 3, which is 8.
    int selected = 3;
    for (int i = 0; i < 8; ++i) {
        m_connectionCombo->addItem(QString::number(CONNECTION_COUNTS[i]));
        if (CONNECTION_COUNTS[i] == m_connections) {
            selected = i;
        }
    }
    m_connectionCombo->setCurrentIndex(selected);
    m_connectionApply = new QPushButton(QStringLiteral("Apply"), page);
    m_connectionRemember = new QCheckBox(QStringLiteral("Remember on resume"), page);
    // The box starts checked when the count differs from the global maximum.
    m_connectionRemember->setChecked(m_connections != VornSettings::MaxConnections());
    side->addWidget(m_connectionCombo);
    side->addWidget(m_connectionApply);
    side->addWidget(m_connectionRemember);
    side->addStretch(1);
    layout->addLayout(side);
    connect(m_connectionApply, &QPushButton::clicked, this, &VornDownloadWindow::ApplyConnections);
    connect(m_connectionRemember, &QCheckBox::toggled, this, [this](bool on) {
        m_session->RememberConnections(on);
        RaiseEvent(11, on ? std::to_string(m_connections) : std::string("0"));
    });
    return page;
}

void VornDownloadWindow::OnCreate() {
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(BuildDownloadTab(), QStringLiteral("Download"));
    m_tabs->addTab(BuildOptionsTab(), QStringLiteral("Options"));
    m_tabs->addTab(BuildConnectionsTab(), QStringLiteral("Connections"));
    m_tabs->setFixedHeight(190);
    m_progressBar = new QProgressBar(this);
    m_progressBar->setRange(0, 65535);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(14);
    m_segmentLabel = new QLabel(QStringLiteral("Segments: 0"), this);
    m_segmentLabel->setAlignment(Qt::AlignCenter);
    m_segmentBar = new VornSegmentBar(this);
    m_pauseButton = new QPushButton(QStringLiteral("Pause"), this);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    for (QPushButton* button : {m_pauseButton, m_cancelButton}) {
        button->setFixedSize(80, 28);
    }
    m_pauseButton->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 7, 12, 10);
    layout->addWidget(m_tabs);
    auto* bars = new QVBoxLayout();
    bars->setContentsMargins(3, 0, 3, 0);
    bars->addWidget(m_progressBar);
    bars->addWidget(m_segmentLabel);
    bars->addWidget(m_segmentBar);
    layout->addLayout(bars);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(m_pauseButton);
    buttons->addSpacing(40);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // The window opens as tall as its controls need; room added by the user goes below the buttons.
    resize(width(), std::max(minimumHeight(), layout->sizeHint().height()));

    connect(m_pauseButton, &QPushButton::clicked, this, &VornDownloadWindow::PauseOrResume);
    connect(m_cancelButton, &QPushButton::clicked, this, &VornDownloadWindow::Cancel);
    // Start runs last, once every control that PrepareStart touches exists.
    Start();
}

void VornDownloadWindow::OnClose() {
    // Closing cancels only while a stop is allowed: the end step (the rename, a mux) runs to its end.
    if (m_stopAvailable) {
        Cancel();
    }
}

void VornDownloadWindow::OnSize() {
    // Both prompts are overlays on this window, so each one that is open is placed again after a
    // resize.
    for (VornOverlayWindow* prompt : std::initializer_list<VornOverlayWindow*>{m_authWindow, m_waitWindow}) {
        if (prompt != nullptr) {
            prompt->Place();
        }
    }
}

void VornDownloadWindow::PauseOrResume() {
    // While a dialog asks for credentials or a fresh URL, the dialog's answer decides what happens next.
    if (ShowsPrompt()) {
        Show();
        return;
    }
    if (IsRunning()) {
        // The button stays disabled until FinishStop enables it again when the stop has completed.
        m_pauseButton->setEnabled(false);
        m_session->Stop();
        m_pauseButton->setText(QStringLiteral("Resume"));
        return;
    }
    // A cancel in progress is never turned into a resume.
    if (m_closing) {
        return;
    }
    Show();
    // The queue decides: with the maximum running it waits first in line and this window resumes then.
    if (!m_main->ResumeInTurn(Id())) {
        return;
    }
    Resume();
}

// Called when the queue gives this download its turn. true means it is running or has just
// started; false means it cannot start now because it is closing or a prompt is open.
bool VornDownloadWindow::ResumeFromQueue() {
    if (IsRunning()) {
        return true;
    }
    if (m_closing || ShowsPrompt()) {
        return false;
    }
    Resume();
    return true;
}

// Pause stays disabled while the run starts up, and the button's label goes back to Pause.
void VornDownloadWindow::Resume() {
    m_pauseButton->setEnabled(false);
    m_main->ShowStarted(Id());
    Start();
    m_pauseButton->setText(QStringLiteral("Pause"));
}

void VornDownloadWindow::Cancel() {
    if (m_closing) {
        return;
    }
    // Controls are disabled and m_closing is set before Stop, so a stop that completes later goes
    // down FinishStop's closing path. When Stop returns false, the stopped state is stored and
    // event 0 is raised at once.
    DisableControls();
    m_closing = true;
    if (!m_session->Stop()) {
        m_session->StoreStopped();
        RaiseEvent(0);
    }
}

void VornDownloadWindow::CloseForExit() {
    if (m_closing) {
        return;
    }
    // Unchecking the box makes CompletionDialogWanted false for a download ended by exiting.
    m_completionBox->setChecked(false);
    Cancel();
}

void VornDownloadWindow::DisableControls() {
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_cancelButton, m_pauseButton, m_limitApply, m_connectionApply,
                                         m_limitRemember, m_connectionRemember}) {
        control->setEnabled(false);
    }
    // Clearing m_stopAvailable keeps a later close from calling Cancel.
    m_stopAvailable = false;
    RaiseEvent(6);
}

void VornDownloadWindow::ApplyConnections() {
    int index = m_connectionCombo->currentIndex();
    // An empty selection (index -1) falls back to 8.
    int value = index >= 0 && index < 8 ? CONNECTION_COUNTS[index] : 8;
    const bool remember = m_connectionRemember->isChecked();
    // Only a changed count goes to the session, and while a run is going on the picker and its
    // Apply are disabled. An unchanged count with remember checked is only marked as remembered.
    if (value != m_connections) {
        m_connections = value;
        if (IsRunning()) {
            ShowConnectionsEnabled(false);
        }
        m_session->SetConnections(static_cast<uint8_t>(value), remember);
    } else if (remember) {
        m_session->RememberConnections(true);
    }
    if (remember) {
        RaiseEvent(11, std::to_string(value));
    }
}

void VornDownloadWindow::ApplySpeedLimit() {
    // Text that is not a number reads as 0, which means no limit.
    int64_t value = m_limitBox->text().trimmed().toLongLong();
    if (value < 0) {
        value = 0;
    }
    // Below 16 KB/s the limiter cannot keep a connection alive.
    if (value >= 1 && value <= 15) {
        // For example, 10 becomes 16 and the box then shows 16; 0, and values of 16 or more, pass
        // unchanged.
        value = 16;
        m_limitBox->setText(QStringLiteral("16"));
    }
    m_session->SetSpeedLimit(value, m_limitRemember->isChecked());
    if (m_limitRemember->isChecked()) {
        RaiseEvent(12, std::to_string(value));
    }
    // The title is forced so it is rewritten even when the whole percentage has not changed.
    UpdateTitle(true);
}

void VornDownloadWindow::ShowConnectionsEnabled(bool enabled) {
    m_connectionCombo->setEnabled(enabled);
    m_connectionApply->setEnabled(enabled);
}

void VornDownloadWindow::RaiseEvent(int code, const std::string& text) {
    m_main->OnDownloadEvent(code, this, text);
}

void VornDownloadWindow::ShowSegmentCount(size_t count) {
    m_segmentLabel->setText(QStringLiteral("Segments: ") + QString::number(count));
}

void VornDownloadWindow::UpdateTitle(bool force) {
    // Only the whole percentage counts: 41.2 and then 41.9 both truncate to 41, so the second call
    // returns early unless forced.
    int whole = static_cast<int>(Percentage());
    if (!force && whole == m_titlePercentage) {
        return;
    }
    m_titlePercentage = whole;
    QString name = QString::fromStdWString(Record().fileName);
    // A session that is not running shows "Paused - " and the file name instead of the percentage.
    if (!IsRunning()) {
        setWindowTitle(QStringLiteral("Paused - ") + name);
    } else {
        setWindowTitle(QString::number(whole) + QStringLiteral("%  ") + name);
    }
}

// The bar's native range is 0 to 65535.
void VornDownloadWindow::ShowPercentage() {
    // 50% gives 0.5 × 65535 = 32767.5, which truncates to 32767; values outside 0 to 100 are
    // clamped first.
    m_progressBar->setValue(static_cast<int>(std::clamp(Percentage(), 0.0, 100.0) / 100.0 * 65535));
}

void VornDownloadWindow::OnEngineProgress(const std::string& text) {
    // Each engine callback tags its text with its message kind, video or audio, progress or event,
    // and passes it on for the session to handle.
    m_session->Handle({WM_ENGINE_PROGRESS, text});
}

void VornDownloadWindow::OnEngineEvent(const std::string& text) {
    m_session->Handle({WM_ENGINE_EVENT, text});
}

void VornDownloadWindow::OnAudioEngineProgress(const std::string& text) {
    m_session->Handle({WM_ENGINE_PROGRESS_AUDIO, text});
}

void VornDownloadWindow::OnAudioEngineEvent(const std::string& text) {
    m_session->Handle({WM_ENGINE_EVENT_AUDIO, text});
}

void VornDownloadWindow::PrepareStart() {
    // Without remember, each start resets the count to the global setting, and the picker moves to
    // it when it is one of the offered counts; with remember the chosen count is kept.
    if (!m_connectionRemember->isChecked()) {
        m_connections = VornSettings::MaxConnections();
        for (int i = 0; i < 8; ++i) {
            if (CONNECTION_COUNTS[i] == m_connections) {
                m_connectionCombo->setCurrentIndex(i);
            }
        }
    }
    // The count is sent with remember off here, and the picker is disabled for the run.
    m_session->SetConnections(static_cast<uint8_t>(m_connections), false);
    ShowConnectionsEnabled(false);
    // Setting this lets OnClose cancel during the run.
    m_stopAvailable = true;
    m_cancelButton->setEnabled(true);
}

void VornDownloadWindow::Start() {
    PrepareStart();
    // A start that fails ends the run at once: the session tells, and the window reports it.
    if (m_session->Start()) {
        UpdateTitle(true);
    }
}

void VornDownloadWindow::ShowState(const std::string& state) {
    m_state = state;
    m_stateLabel->setText(QString::fromStdString(state));
}

void VornDownloadWindow::FinishStop() {
    // A stop that ends a cancel disables the controls again and reports event 0 instead of going
    // to the paused state.
    if (m_closing) {
        DisableControls();
        RaiseEvent(0);
        return;
    }
    RaiseEvent(1);
    // After a pause, Pause is enabled again (it now reads Resume), speed and time left are
    // cleared, and the forced title update shows the paused form if the session is no longer
    // running.
    m_pauseButton->setEnabled(true);
    m_speedValue->clear();
    m_timeLeftValue->clear();
    UpdateTitle(true);
}
