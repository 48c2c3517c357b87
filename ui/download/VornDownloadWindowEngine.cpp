// The download window's side of its engine: starting it and showing what it posts.
#include "ui/download/VornDownloadWindow.h"

#include "base/VornFormat.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"
#include "ui/download/VornConnectionsTable.h"
#include "ui/download/VornEngineReaper.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornSegmentBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <charconv>

namespace {

// Copies a stored proxy record into the engine's proxy settings field by field; the record's
// enabled flag counts as on for any nonzero value.
VornEngineProxy EngineProxy(const VornProxyRecord& record) {
    VornEngineProxy proxy;
    proxy.type = record.proxyType;
    proxy.enabled = record.enabled != 0;
    proxy.host = record.address;
    proxy.port = record.port;
    proxy.user = record.userName;
    proxy.password = record.password;
    return proxy;
}

} // namespace

// Reads a leading decimal integer with std::from_chars. Text that does not start with a number
// leaves the value at 0, and anything after the digits is ignored, so "42@x" gives 42 and an empty
// string gives 0.
int64_t VornDownloadWindow::Number(const std::string& text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Splits "code@payload"; false without the separator.
bool VornDownloadWindow::SplitFirst(const std::string& text, std::string& first, std::string& rest) {
    // Only the first '@' splits the text: "3@a@b" gives "3" and "a@b", so a payload that carries
    // its own separators reaches the caller whole.
    size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    first = text.substr(0, at);
    rest = text.substr(at + 1);
    return true;
}

// Readies the window for a run: picks the connection count, locks the connection controls, enables
// cancel and settles the server credentials. It has to run before the engine is built, because
// EngineOptions reads the credentials it sets.
void VornDownloadWindow::PrepareStart() {
    // Without "remember", each start takes the count from the settings; the combo moves to the
    // entry whose value matches and stays where it was if none of the eight entries matches.
    if (!m_connectionRemember->isChecked()) {
        m_connections = VornSettings::MaxConnections();
        m_record.connections = static_cast<uint8_t>(m_connections);
        for (int i = 0; i < 8; ++i) {
            if (kConnectionCounts[i] == m_connections) {
                m_connectionCombo->setCurrentIndex(i);
            }
        }
    }
    // The connection controls stay off until the engine reports the download resumable or reports
    // that a connection count was applied.
    ShowConnectionsEnabled(false);
    m_stopAvailable = true;
    m_cancelButton->setEnabled(true);
    // Credentials are sought in order: ones already held from a prompt, then the database's stored
    // ones for this record, then the percent-decoded user and password written in the URL, then a
    // fixed anonymous login for FTP. Each step runs only while the user name is still empty.
    if (m_serverUser.empty()) {
        m_main->Database().FindCredentials(m_record, m_serverUser, m_serverPassword);
    }
    if (m_serverUser.empty()) {
        m_serverUser = vornWideToUtf8(vornPercentDecode(m_record.url.User()));
        m_serverPassword = vornWideToUtf8(vornPercentDecode(m_record.url.Password()));
    }
    if (m_serverUser.empty() && m_record.url.Kind() == URL_KIND_FTP) {
        m_serverUser = "anonymous";
        m_serverPassword = "@XoUkep";
    }
}

// Builds the engine's options from the current proxy and server credentials. It also gives the
// engine callbacks it can call later to reread the proxy of a URL kind, the category-folder
// setting and another host's stored credentials.
VornEngineOptions VornDownloadWindow::EngineOptions() const {
    VornEngineOptions options;
    options.proxy = EngineProxy(m_proxy);
    options.proxyReloader = [](int32_t kind) { return EngineProxy(VornProxyRecord::Read(kind)); };
    // A SOCKS version setting of 4 maps to selector 1, and any other value maps to 2.
    options.socksVersionSelector = VornSettings::SocksVersion() == 4 ? 1 : 2;
    options.user = m_serverUser;
    options.password = m_serverPassword;
    // A redirect to another host takes that host's stored credentials, never these.
    options.credentialsReader = [folder = m_main->Database().Path().parent_path()](
                                    const VornUrl& url, std::string& user, std::string& password) {
        return VornDatabase::FindStoredCredentials(folder, url, user, password);
    };
    options.connectionsAtOnce = VornSettings::ConnectionsAtOnce();
    // The setting is read each time the callback runs, so a change made between calls is seen; 1
    // means category folders are on and 2 means off.
    options.categoryFoldersReader = [] { return VornSettings::CategoryFolders() ? 1 : 2; };
    return options;
}

// A false return from the engine's Start and an exception thrown while building or starting the
// engine end the same way: no engine is kept, the controls go off and event 3 carries a message.
// On success the title is redrawn at once.
void VornDownloadWindow::Start() {
    PrepareStart();
    try {
        m_engine = std::make_unique<VornDownloadEngine>(Target(), m_record, m_temporaryFolder,
                                                        m_destinationFolder, m_resume, EngineOptions());
        if (!m_engine->Start()) {
            m_engine.reset();
            DisableControls();
            RaiseEvent(3, "The download engine failed to start.");
            return;
        }
    } catch (const std::exception& failure) {
        m_engine.reset();
        DisableControls();
        RaiseEvent(3, std::string("Creating the download engine failed: ") + failure.what());
        return;
    }
    UpdateTitle(true);
}

void VornDownloadWindow::DestroyEngine() {
    RetireEngine(m_engine);
}

// Hands the engine to the main window's reaper together with this window's shared target; the move
// leaves the caller's pointer empty.
void VornDownloadWindow::RetireEngine(std::unique_ptr<VornDownloadEngine>& engine) {
    // The engine posted its last event; its thread ends in a moment, without this window waiting for it.
    m_main->Reaper()->Retire(std::move(engine), SharedTarget());
}

// Parses "downloaded@speed@timeLeft@entries". The first two separators are required; the entries
// part is optional and empty when the third '@' is missing. For example, "1048576@2048@00:08"
// gives downloaded 1048576, speed 2048, time left "00:08" and no entries.
bool VornDownloadWindow::ParseProgress(const std::string& text, ProgressReport& report) {
    std::string downloadedText;
    std::string rest;
    std::string speedText;
    if (!SplitFirst(text, downloadedText, rest) || !SplitFirst(rest, speedText, rest)) {
        return false;
    }
    size_t at = rest.find('@');
    report.timeLeft = rest.substr(0, at);
    report.entries = at == std::string::npos ? std::string() : rest.substr(at + 1);
    report.downloaded = Number(downloadedText);
    report.speed = Number(speedText);
    // Full reports carry no measured speed: the last figures shown stay.
    report.full = report.timeLeft == "Unkown";
    return true;
}

// Malformed progress text is dropped whole. The segment label is redrawn only when this report
// changed the bar's segment count, so most ticks skip it.
void VornDownloadWindow::OnEngineProgress(const std::string& text) {
    ProgressReport report;
    if (!ParseProgress(text, report)) {
        return;
    }
    size_t before = m_segmentBar->SegmentCount();
    m_segmentBar->Update(report.entries);
    if (m_segmentBar->SegmentCount() != before) {
        ShowSegmentCount(m_segmentBar->SegmentCount());
    }
    ShowProgress(report);
}

// Speed and time left change only on reports that are not full. A bandwidth limit above zero is
// appended to the speed, for example " ( Limit = 500 )". HLS downloads skip the byte figures
// because their progress counts pieces.
void VornDownloadWindow::ShowProgress(const ProgressReport& report) {
    if (!report.full) {
        std::string line = vornSpeedText(report.speed);
        if (m_record.bandwidthLimit > 0) {
            line += " ( Limit = " + std::to_string(m_record.bandwidthLimit) + " )";
        }
        m_speedValue->setText(QString::fromStdString(line));
        m_timeLeftValue->setText(QString::fromStdString(report.timeLeft));
    }
    if (!m_hls) {
        SetProgressPosition(report.downloaded);
        m_downloadedValue->setText(QString::fromStdString(vornSizeText(report.downloaded) + " ( " +
                                                          vornPercentageText(m_percentage) + " % )"));
    }
    UpdateTitle(false);
    // The main window's list gets the whole-number part of the percentage, so 42.7 shows as "42%".
    // Full reports send an empty speed.
    std::string percent = std::to_string(static_cast<int>(m_percentage)) + "%";
    m_main->ShowRunning(m_record.id, percent, report.full ? std::string() : vornSpeedTextShort(report.speed),
                        report.timeLeft);
}

// Events arrive as "code@payload"; text without an '@' is ignored.
void VornDownloadWindow::OnEngineEvent(const std::string& text) {
    std::string codeText;
    std::string payload;
    if (SplitFirst(text, codeText, payload)) {
        HandleEngineEvent(static_cast<int>(Number(codeText)), payload);
    }
}

// The state is kept as well as shown, because OnSegments compares it to decide whether to repaint
// the segment bar.
void VornDownloadWindow::ShowState(const std::string& state) {
    m_state = state;
    m_stateLabel->setText(QString::fromStdString(state));
}

void VornDownloadWindow::HandleEngineEvent(int code, const std::string& payload) {
    switch (code) {
    case ENGINE_EVENT_FILE_NAME:
        OnFileName(payload);
        break;
    // When a redirect changes the URL's kind, the proxy for the new kind is loaded; a redirect
    // within the same kind keeps the current proxy.
    case ENGINE_EVENT_URL: {
        int32_t oldKind = m_record.url.Kind();
        m_record.url = VornUrl(payload);
        if (m_record.url.Kind() != oldKind) {
            m_proxy = VornProxyRecord::Read(m_record.url.Kind());
        }
        break;
    }
    case ENGINE_EVENT_FILE_SIZE:
        OnFileSize(payload);
        break;
    // The server's text is kept as the record's MIME type and passed on as event 9.
    case ENGINE_EVENT_SERVER_TEXT:
        m_record.mimeType = payload;
        RaiseEvent(9, payload);
        break;
    case ENGINE_EVENT_RESUMABILITY:
        OnResumability(payload);
        break;
    case ENGINE_EVENT_STATE:
        ShowState(payload);
        // Merging turns the controls off and restarts the bar at 0, after which merge progress
        // drives the bar.
        if (payload == "Merging") {
            m_progressBar->setValue(0);
            DisableControls();
        }
        break;
    case ENGINE_EVENT_TS_START:
        OnTsStart(payload);
        break;
    case ENGINE_EVENT_CANCELED:
        OnCanceled();
        break;
    // The percentage is set to 100 before event 2 is raised, so anything reading it while handling
    // the event sees the finished figure.
    case ENGINE_EVENT_COMPLETED:
        DisableControls();
        DestroyEngine();
        m_percentage = 100;
        RaiseEvent(2);
        break;
    case ENGINE_EVENT_ERROR:
        OnError(payload);
        break;
    // The payload is "number@status"; a connection that reports "Completed" turns the connection
    // controls off.
    case ENGINE_EVENT_CONNECTION_STATUS: {
        std::string number;
        std::string status;
        if (SplitFirst(payload, number, status)) {
            m_connectionsTable->SetConnectionStatus(static_cast<int>(Number(number)),
                                                    QString::fromStdString(status));
            if (status == "Completed") {
                ShowConnectionsEnabled(false);
            }
        }
        break;
    }
    case ENGINE_EVENT_SEGMENTS:
        OnSegments(payload);
        break;
    case ENGINE_EVENT_SEGMENT_RESTARTED:
        m_segmentBar->update();
        break;
    case ENGINE_EVENT_CONNECTIONS_APPLIED:
        ShowConnectionsEnabled(true);
        break;
    case ENGINE_EVENT_MERGE_PROGRESS:
        SetProgressPosition(Number(payload));
        break;
    case ENGINE_EVENT_TARGET_FOLDER:
        // The folder arrives percent-encoded and is decoded before event 13 carries it.
        RaiseEvent(13, vornWideToUtf8(vornPercentDecode(payload)));
        break;
    default:
        break;
    }
}

// The name arrives percent-encoded. It is decoded into the record, an icon for the name's file
// type is shown, and event 7 carries the name in UTF-8.
void VornDownloadWindow::OnFileName(const std::string& payload) {
    m_record.fileName = vornPercentDecode(payload);
    QString name = QString::fromStdWString(m_record.fileName);
    m_fileIcon->setPixmap(QFileIconProvider().icon(QFileInfo(name)).pixmap(32, 32));
    UpdateTitle(true);
    RaiseEvent(7, vornWideToUtf8(m_record.fileName));
}

// An unknown size is still stored in the record. For HLS downloads OnTsStart fills the size label,
// so the label is left alone there. Only a known size sets the progress total and the segment
// bar's total and raises event 8.
void VornDownloadWindow::OnFileSize(const std::string& payload) {
    int64_t size = Number(payload);
    m_record.fileSize = size;
    if (size == UNKNOWN_FILE_SIZE) {
        if (!m_hls) {
            m_sizeValue->setText(QStringLiteral("Unkown"));
        }
        return;
    }
    m_sizeValue->setText(QString::fromStdString(vornSizeText(size)));
    SetProgressTotal(size);
    m_segmentBar->SetTotal(size);
    RaiseEvent(8, std::to_string(size));
}

// The payload "1" means resumable and turns the pause and connection controls on. Any other
// payload turns them off, except for HLS downloads, where they stay as they are. Event 10 carries
// the raw payload either way.
void VornDownloadWindow::OnResumability(const std::string& payload) {
    bool resumable = payload == "1";
    if (resumable) {
        m_resumableValue->setText(QStringLiteral("Yes"));
        m_resumableValue->setStyleSheet(QStringLiteral("color: rgb(37, 128, 75);"));
        m_pauseButton->setEnabled(true);
        ShowConnectionsEnabled(true);
    } else if (!m_hls) {
        m_resumableValue->setText(QStringLiteral("No"));
        m_resumableValue->setStyleSheet(QStringLiteral("color: rgb(200, 20, 40);"));
        m_pauseButton->setEnabled(false);
        ShowConnectionsEnabled(false);
    }
    RaiseEvent(10, payload);
}

// The payload is "count@duration" or just the count. It marks the download as HLS, which stops
// byte progress from being shown. The record's size holds the negated piece count, so 120 pieces
// is stored and reported as -120.
void VornDownloadWindow::OnTsStart(const std::string& payload) {
    std::string count;
    std::string duration;
    if (!SplitFirst(payload, count, duration)) {
        count = payload;
    }
    int64_t pieces = Number(count);
    m_hls = true;
    m_sizeValue->setText(QString::fromStdString(duration + "  ( " + count + " Segments )"));
    m_segmentBar->SetPieceCount(pieces);
    SetProgressTotal(pieces);
    m_segmentLabel->setText(QStringLiteral("Segments: ") + QString::fromStdString(count));
    m_record.fileSize = -pieces;
    RaiseEvent(8, std::to_string(-pieces));
}

void VornDownloadWindow::OnCanceled() {
    DestroyEngine();
    FinishStop();
}

// While closing, a stop turns the controls off and reports event 0. Otherwise it reports event 1,
// enables pause for a later resume and clears the speed and time left.
void VornDownloadWindow::FinishStop() {
    if (m_closing) {
        DisableControls();
        RaiseEvent(0);
        return;
    }
    RaiseEvent(1);
    m_pauseButton->setEnabled(true);
    m_speedValue->clear();
    m_timeLeftValue->clear();
    UpdateTitle(true);
}

// The engine is retired first. The payload is "code@message"; a bare message gets code 0 because
// the empty code text reads as 0. The message is percent-decoded before HandleEngineError sees it.
void VornDownloadWindow::OnError(const std::string& payload) {
    DestroyEngine();
    std::string codeText;
    std::string message;
    if (!SplitFirst(payload, codeText, message)) {
        message = payload;
    }
    HandleEngineError(static_cast<int>(Number(codeText)), vornWideToUtf8(vornPercentDecode(message)));
}

void VornDownloadWindow::OnSegments(const std::string& payload) {
    if (payload.empty()) {
        // The table was reset or completed: the next full report lists it again.
        m_segmentBar->Clear();
        return;
    }
    // The payload "completed@label" moves the progress bar to the completed count; without an '@'
    // nothing is shown, but the repaint step below still runs. While downloading, progress reports
    // already repaint the bar, so only other states repaint it here.
    std::string completedText;
    std::string label;
    if (SplitFirst(payload, completedText, label)) {
        int64_t completed = Number(completedText);
        SetProgressPosition(completed);
        m_segmentLabel->setText(QString::fromStdString(label));
        UpdateTitle(false);
    }
    if (m_state != "Downloading") {
        m_segmentBar->update();
    }
}
