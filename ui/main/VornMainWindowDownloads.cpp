// The main window's side of the download windows: starting them over a download session, and what their
// events change in the list and the dialogs.
#include "ui/main/VornMainWindow.h"

#include "base/VornFormat.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "engine/VornSharedLimit.h"
#include "session/VornDownloadSession.h"
#include "storage/VornSettings.h"
#include "ui-model/VornUrlCheck.h"
#include "ui/dialogs/VornCompleteWindow.h"
#include "ui/dialogs/VornErrorWindow.h"
#include "ui/download/VornDownloadWindow.h"
#include "ui/download/VornDownloadWindowMKV.h"
#include "ui/main/VornDownloadListModel.h"
#include "ui/main/VornDownloadListProxy.h"

#include <QTimer>

#include <cctype>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace {

// The trailing slash is always present on return; an empty path becomes "/".
std::wstring withSeparator(const std::filesystem::path& path) {
    std::wstring text = vornUtf8ToWide(path.string());
    if (text.empty() || text.back() != L'/') {
        text += L'/';
    }
    return text;
}

} // namespace

// The dialog is handed to ReplaceDialog under dialogId before Create; the URL checks use -1 and -2
// because the download has no id yet.
void VornMainWindow::ShowUrlError(int32_t dialogId, const std::string& message,
                                  const VornDownloadRecord& record, const std::string& caption) {
    auto* dialog = new VornErrorWindow(this, record, message, dialogId, caption);
    ReplaceDialog(dialogId, dialog);
    dialog->Create(true);
}

bool VornMainWindow::IsDownloadableUrl(const VornUrl& url) {
    return VornUrlCheck::IsDownloadable(url);
}

// Each refusal shows an error dialog and returns null. stored resumes the record by its id and
// passes again as the restart flag; otherwise the record is claimed as a new download.
VornDownloadWindow* VornMainWindow::StartDownload(VornDownloadRecord record, bool stored, bool again) {
    const VornUrl& url = record.url;
    if (!IsDownloadableUrl(url)) {
        ShowUrlError(-1, "The URL is invalid or its protocol is not supported.", record);
        return nullptr;
    }
    if (url.Kind() == URL_KIND_FTP && url.FileName().empty()) {
        ShowUrlError(-2, "The FTP address names no file.", record);
        return nullptr;
    }
    VornSessionEnvironment environment;
    environment.database = &m_database;
    // Every download's engines draw from the one speed limit all of them share.
    std::shared_ptr<VornSharedLimit> shared = m_sharedLimit;
    environment.configure = [shared](VornEngineOptions& options) { options.sharedLimit = shared; };
    auto session = std::make_unique<VornDownloadSession>(environment);
    VornSessionClaim claim;
    // The destination is always the download folder setting with a trailing slash, whatever the
    // record holds.
    claim.destination = withSeparator(VornSettings::DownloadFolder());
    if (stored) {
        claim.storedId = record.id;
        // Resuming a complete download fetches it again from the start.
        claim.restartComplete = true;
        claim.restart = again;
    } else {
        claim.record = record;
    }
    // BUSY means another process holds the download; CREATED and FOUND go on; any other result is
    // reported as a database failure.
    switch (session->Claim(claim)) {
    case VornClaimResult::BUSY:
        ShowUrlError(record.id,
                     "This download is running in another process (brellin-get); it can be resumed here once "
                     "that has ended.",
                     record, "Not started: ");
        return nullptr;
    case VornClaimResult::CREATED:
    case VornClaimResult::FOUND:
        break;
    default:
        ShowUrlError(record.id, "The download could not be stored in the database.", record, "Not started: ");
        return nullptr;
    }
    // The id is read while the session is still here, before it moves into the window.
    const int32_t id = session->Id();
    VornDownloadWindow* window = nullptr;
    if (session->IsPair()) {
        window = new VornDownloadWindowMKV(this, std::move(session));
    } else {
        window = new VornDownloadWindow(this, std::move(session));
    }
    // The window is registered before Reload or RefreshCommands so that DownloadWindow(id) and the
    // command states already see it.
    m_windows[id] = window;
    // A new download needs Reload to gain its row; a stored one already has a row and is updated
    // in place.
    if (!stored) {
        Reload();
    } else {
        ShowStarted(id);
        RefreshCommands();
    }
    window->Create(true);
    return window;
}

void VornMainWindow::ShowStarted(int32_t id) {
    m_proxy->SetFailure(id, QString());
    m_model->SetStatus(id, " ", "", "");
    m_model->SetLastTry(id, std::time(nullptr), vornDateText(std::time(nullptr), false));
}

void VornMainWindow::ShowRunning(int32_t id, const std::string& status, const std::string& speed,
                                 const std::string& timeLeft) {
    m_model->SetStatus(id, status, speed, timeLeft);
}

void VornMainWindow::ShowStatusWord(VornDownloadWindow* window, const char* word) {
    // The percentage is floored and negatives become 0; e.g. 42.7 with the word "w" gives "w (42%
    // )".
    int percentage = static_cast<int>(std::floor(std::max(0.0, window->Percentage())));
    m_model->SetStatus(window->Id(), std::string(word) + " (" + std::to_string(percentage) + "% )", "", "");
}

// The window is erased from m_windows before deleteLater, so any later DownloadWindow(id) lookup
// returns null; CheckExit is queued to run afterwards.
void VornMainWindow::ForgetWindow(VornDownloadWindow* window) {
    UnparkFromTray(window);
    window->hide();
    StopWaiting(window->Id());
    m_windows.erase(window->Id());
    // The window raised this event from its own handler: it goes once that has returned, and its session
    // (with the work folder's lock) with it.
    window->deleteLater();
    QTimer::singleShot(0, this, &VornMainWindow::CheckExit);
}

// What the download windows report: the session stored it already; the list and the dialogs follow.
void VornMainWindow::OnDownloadEvent(int code, VornDownloadWindow* window, const std::string& text) {
    // The id is read once up front because several cases forget the window.
    const int32_t id = window->Id();
    switch (code) {
    // 0 pauses and closes the window, and the queue is told it resumes; 1 pauses but keeps the
    // window.
    case 0:
        ShowStatusWord(window, PAUSED_LABEL);
        ForgetWindow(window);
        QueueEnded(id, true);
        break;
    case 1:
        ShowStatusWord(window, PAUSED_LABEL);
        QueueEnded(id, true);
        break;
    case 2: {
        m_model->SetStatus(id, VornDatabase::STATUS_COMPLETE, "", "");
        // The completion-dialog choice and the record are read before ForgetWindow; no dialog
        // opens during exit.
        bool wanted = window->CompletionDialogWanted();
        VornDownloadRecord record = m_database.LoadRecord(id);
        ForgetWindow(window);
        QueueEnded(id, false);
        if (wanted && !m_exiting) {
            auto* dialog = new VornCompleteWindow(this, record);
            ReplaceDialog(id, dialog);
            dialog->Create(true);
        }
        break;
    }
    case 3: {
        ShowStatusWord(window, ERROR_LABEL);
        QString why = QString::fromStdString(text);
        if (!window->FailureReason().empty()) {
            why += QLatin1Char('\n') + QString::fromStdString(window->FailureReason());
        }
        m_proxy->SetFailure(id, why);
        VornDownloadRecord record = window->Record();
        ForgetWindow(window);
        QueueEnded(id, false);
        if (!m_exiting) {
            auto* dialog = new VornErrorWindow(this, record, text, id);
            // deleteLater leaves the window usable until control returns to the event loop, so its
            // FailureReason can still be read here.
            dialog->SetReason(window->FailureReason());
            ReplaceDialog(id, dialog);
            dialog->Create(true);
        }
        break;
    }
    case 7: {
        const std::wstring name = vornUtf8ToWide(text);
        m_model->SetFileName(id, name, VornDatabase::CategoryOf(name));
        break;
    }
    case 8:
        // atoll turns text that is not a number into 0.
        m_model->SetSize(id, std::atoll(text.c_str()));
        break;
    case 10:
        m_model->SetResumable(id, std::atoi(text.c_str()));
        break;
    case 4:
        // Only the text "1" puts the window into waiting.
        if (text == "1") {
            StartWaiting(window);
        }
        break;
    default:
        // 5 and 6 only refresh the commands; 9 and 11 to 13 change nothing the list shows.
        break;
    }
    // Every code, including the ones that change nothing in the list, ends by refreshing the
    // commands.
    RefreshCommands();
}
