// What the download window shows of what its session tells.
#include "ui/download/VornDownloadWindow.h"

#include "base/VornFormat.h"
#include "base/VornText.h"
#include "engine/VornEngineReports.h"
#include "session/VornDownloadSession.h"
#include "ui/download/VornConnectionsTable.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornSegmentBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The usual overload set for std::visit: one struct that inherits every lambda's call operator,
// plus a deduction guide so Overloaded{...} needs no template arguments.
template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The engine's text carries the realm behind an '@'.
std::string readableAuthText(const std::wstring& wide) {
    const std::string text = vornWideToUtf8(wide);
    size_t at = text.find('@');
    if (at == std::string::npos) {
        return text;
    }
    std::string realm = vornTrim(text.substr(at + 1));
    std::string shown = text.substr(0, at);
    if (!realm.empty() && realm != "-") {
        shown += " Realm: " + realm;
    }
    return shown;
}

} // namespace

// Each update kind goes to its own handler. The final generic lambda takes every alternative not
// listed, so kinds without a handler are accepted and ignored.
void VornDownloadWindow::OnSessionUpdate(VornDownloadSession&, const VornDownloadUpdate& update) {
    std::visit(
        Overloaded{
            [this](const VornUpdate::FileName& name) { OnFileName(name.name); },
            [this](const VornUpdate::FileSize& size) { OnFileSize(size.size); },
            [this](const VornUpdate::Resumability& resumability) { OnResumability(resumability.value); },
            [this](const VornUpdate::State& state) { OnStateLabel(state.label); },
            [this](const VornUpdate::Pieces& pieces) { OnPieces(pieces); },
            [this](const VornUpdate::Progress& progress) { OnProgress(progress); },
            [this](const VornUpdate::ConnectionStatus& status) { OnConnectionStatus(status); },
            [this](const VornUpdate::Segments& segments) { OnSegments(segments); },
            [this](const VornUpdate::SegmentRestarted&) { m_segmentBar->update(); },
            [this](const VornUpdate::ConnectionsApplied&) { ShowConnectionsEnabled(true); },
            [this](const VornUpdate::MergeProgress&) {
                ShowPercentage();
                m_segmentBar->update();
            },
            [this](const VornUpdate::MuxProgress&) {
                ShowPercentage();
                UpdateTitle(false);
            },
            [this](const VornUpdate::Ended& ended) { OnEnded(ended); },
            // The URL a redirect led to, the type, the folder and retries: stored, not shown.
            [](const auto&) {},
        },
        update);
}

void VornDownloadWindow::OnFileName(const std::wstring& name) {
    QString shown = QString::fromStdWString(name);
    m_fileIcon->setPixmap(QFileIconProvider().icon(QFileInfo(shown)).pixmap(32, 32));
    UpdateTitle(true);
    RaiseEvent(7, vornWideToUtf8(name));
}

// A negative size means the size is not known yet. A known size labels the window, sets the
// segment bar's total and raises event 8.
void VornDownloadWindow::OnFileSize(int64_t size) {
    if (size < 0) {
        // A pair waits for both sizes; a plain download's server may never say.
        if (IsPair()) {
            m_sizeValue->setText(QStringLiteral("Not yet determined"));
        } else {
            m_sizeValue->setText(QStringLiteral("Unkown"));
        }
        return;
    }
    m_sizeValue->setText(QString::fromStdString(vornSizeText(size)));
    m_segmentBar->SetTotal(size);
    RaiseEvent(8, std::to_string(size));
}

// Only RESUMABILITY_OK turns the pause and connection controls on. Any other value turns them off,
// except for HLS downloads, which keep their controls as they are.
void VornDownloadWindow::OnResumability(VornResumability value) {
    if (value == RESUMABILITY_OK) {
        m_resumableValue->setText(QStringLiteral("Yes"));
        m_resumableValue->setStyleSheet(QStringLiteral("color: rgb(37, 128, 75);"));
        m_pauseButton->setEnabled(true);
        ShowConnectionsEnabled(true);
    } else if (!m_session->HlsDownload()) {
        m_resumableValue->setText(QStringLiteral("No"));
        m_resumableValue->setStyleSheet(QStringLiteral("color: rgb(200, 20, 40);"));
        m_pauseButton->setEnabled(false);
        ShowConnectionsEnabled(false);
    }
    // Event 10 carries the enum's numeric value as text.
    RaiseEvent(10, std::to_string(static_cast<int32_t>(value)));
}

// Merging and muxing both turn the controls off and restart the bar at 0; muxing also replaces the
// segment label with the muxing text.
void VornDownloadWindow::OnStateLabel(const std::string& label) {
    ShowState(label);
    if (label == VornEngineReports::MergingLabel()) {
        m_progressBar->setValue(0);
        DisableControls();
    } else if (label == VornDownloadSession::MUXING_LABEL) {
        DisableControls();
        m_segmentLabel->setText(QString::fromLatin1(VornDownloadSession::MUXING_LABEL));
        m_progressBar->setValue(0);
    }
}

// The window shows the duration and the piece count, but event 8 carries the count negated, so 120
// pieces is reported as "-120".
void VornDownloadWindow::OnPieces(const VornUpdate::Pieces& pieces) {
    const std::string count = std::to_string(pieces.count);
    m_sizeValue->setText(QString::fromStdString(pieces.duration + "  ( " + count + " Segments )"));
    m_segmentBar->SetPieceCount(pieces.count);
    m_segmentLabel->setText(QStringLiteral("Segments: ") + QString::fromStdString(count));
    RaiseEvent(8, std::to_string(-pieces.count));
}

// The segment label is redrawn only when this report changed the bar's segment count. HLS
// downloads skip the percentage and byte figures, and reports that are not full also refresh the
// speed and time left.
void VornDownloadWindow::OnProgress(const VornUpdate::Progress& progress) {
    const size_t before = m_segmentBar->SegmentCount();
    m_segmentBar->Update(progress.entries);
    if (m_segmentBar->SegmentCount() != before) {
        ShowSegmentCount(m_segmentBar->SegmentCount());
    }
    if (!progress.full) {
        std::string line = vornSpeedText(progress.speed);
        if (Record().bandwidthLimit > 0) {
            line += " ( Limit = " + std::to_string(Record().bandwidthLimit) + " )";
        }
        m_speedValue->setText(QString::fromStdString(line));
        m_timeLeftValue->setText(QString::fromStdString(progress.timeLeft));
    }
    if (!m_session->HlsDownload()) {
        ShowPercentage();
        m_downloadedValue->setText(QString::fromStdString(vornSizeText(progress.downloaded) + " ( " +
                                                          vornPercentageText(Percentage()) + " % )"));
    }
    UpdateTitle(false);
    std::string percent = std::to_string(static_cast<int>(Percentage())) + "%";
    m_main->ShowRunning(Id(), percent, progress.full ? std::string() : vornSpeedTextShort(progress.speed),
                        progress.timeLeft);
}

// A pair labels each row with its stream, "A" or "V", and never turns the connection controls off
// here. A single download turns them off when a connection reports completed.
void VornDownloadWindow::OnConnectionStatus(const VornUpdate::ConnectionStatus& status) {
    if (IsPair()) {
        const bool audio = status.stream == VornUpdate::Stream::AUDIO;
        m_connectionsTable->SetConnectionStatus(status.connection, QString::fromStdString(status.status),
                                                QString::fromLatin1(audio ? "A" : "V"));
        return;
    }
    m_connectionsTable->SetConnectionStatus(status.connection, QString::fromStdString(status.status));
    if (status.status == VornEngineReports::CompletedLabel()) {
        ShowConnectionsEnabled(false);
    }
}

// A negative completed count clears a single download's bar, while a pair ignores it and only
// repaints. Counts of 0 or more refresh the percentage, the segment label and the title.
void VornDownloadWindow::OnSegments(const VornUpdate::Segments& segments) {
    if (!IsPair() && segments.completed < 0) {
        // The table was reset or completed: the next full report lists it again.
        m_segmentBar->Clear();
        return;
    }
    if (segments.completed >= 0) {
        ShowPercentage();
        m_segmentLabel->setText(QString::fromStdString(segments.label));
        UpdateTitle(false);
    }
    if (IsPair() || m_state != "Downloading") {
        m_segmentBar->update();
    }
}

// A failure keeps the decoded reason for FailureReason and reports event 3 with the text. Both
// credential kinds open the credentials dialog. A fresh-URL end reports event 4 with "0" before
// the wait dialog opens.
void VornDownloadWindow::OnEnded(const VornUpdate::Ended& ended) {
    switch (ended.kind) {
    case VornUpdate::EndKind::COMPLETED:
        DisableControls();
        RaiseEvent(2);
        break;
    case VornUpdate::EndKind::STOPPED:
        FinishStop();
        break;
    case VornUpdate::EndKind::FAILED:
        DisableControls();
        m_failureReason = ended.reason;
        RaiseEvent(3, vornWideToUtf8(ended.text));
        break;
    case VornUpdate::EndKind::SERVER_CREDENTIALS:
    case VornUpdate::EndKind::PROXY_CREDENTIALS:
        ShowAuthWindow(ended.kind == VornUpdate::EndKind::PROXY_CREDENTIALS, readableAuthText(ended.text));
        break;
    case VornUpdate::EndKind::FRESH_URL:
        RaiseEvent(4, "0");
        ShowWaitWindow();
        break;
    }
}
