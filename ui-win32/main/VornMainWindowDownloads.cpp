// The main window's side of the download windows: starting them over a download session, and what their
// events change in the list.
#include "ui-win32/main/VornMainWindow.h"

#include "base/VornText.h"
#include "session/VornDownloadSession.h"
#include "storage/VornSettings.h"
#include "ui-model/VornUrlCheck.h"
#include "ui-win32/download/VornDownloadWindow.h"

#include <cstdlib>

namespace {

std::wstring withSeparator(const std::filesystem::path& path) {
    std::wstring text = path.wstring();
    if (text.empty() || (text.back() != L'\\' && text.back() != L'/')) {
        text += L'\\';
    }
    return text;
}

} // namespace

// Checks the address, claims the download through a new session, and only then makes and starts
// its window. Each refusal sets m_lastError, beeps and returns null. A stored record is claimed by
// its id, and a new one by its whole record.
VornDownloadWindow* VornMainWindow::StartDownload(VornDownloadRecord record, bool stored, bool again) {
    // Cleared first so that a start that goes through leaves LastError empty.
    m_lastError.clear();
    const std::string problem = VornUrlCheck::Problem(record.url.GivenText());
    if (!problem.empty()) {
        m_lastError = vornUtf8ToWide(problem);
        MessageBeep(MB_ICONERROR);
        return nullptr;
    }
    VornSessionEnvironment environment;
    environment.database = &m_database;
    auto session = std::make_unique<VornDownloadSession>(environment);
    VornSessionClaim claim;
    claim.destination = withSeparator(VornSettings::DownloadFolder());
    if (stored) {
        claim.storedId = record.id;
        // Resuming a complete download fetches it again from the start.
        claim.restartComplete = true;
        // With again set, the stored download is fetched from the start even when it is only
        // partly done.
        claim.restart = again;
    } else {
        claim.record = record;
    }
    // CREATED and FOUND both go on. BUSY and any other result return before a window exists, so
    // the session is destroyed with its unique_ptr.
    switch (session->Claim(claim)) {
    case VornClaimResult::CREATED:
    case VornClaimResult::FOUND:
        break;
    case VornClaimResult::BUSY:
        m_lastError =
            L"This download is running in another process (brellin-get); it can be resumed here once "
            L"that has ended.";
        MessageBeep(MB_ICONERROR);
        return nullptr;
    default:
        m_lastError = L"The download could not be stored in the database.";
        MessageBeep(MB_ICONERROR);
        return nullptr;
    }
    // The id is read before the session moves into the window; the window is kept in m_windows
    // under this id.
    const int32_t id = session->Id();
    auto window = std::make_unique<VornDownloadWindow>(this, std::move(session));
    VornDownloadWindow* shown = window.get();
    // Stored before Create and Start so that the window is owned while it starts.
    m_windows[id] = std::move(window);
    if (!shown->Create(SW_SHOWNORMAL) || !shown->Start()) {
        // Its end was shown (and the window is on its way out) or it never had a window.
        const VornDownloadSession& failed = shown->Session();
        m_lastError = failed.LastEnd() ? failed.LastEnd()->text : L"The download window could not be made.";
        // With no recorded end the window is not leaving by itself, so it is deleted once the
        // current message has been handled.
        if (!failed.LastEnd()) {
            DeleteLater(shown);
        }
        // The list is reloaded on failure too, so it shows whatever row the claim made.
        Reload();
        return nullptr;
    }
    Reload();
    Select({id});
    return shown;
}

// Each code updates the download's row, if listed. 0 and 3 mark the row and drop the window, 1
// only marks it, and 2 sets it complete and clears speed and time left. 7 sets the name and the
// category that follows from it, 8 the size and 10 resumability. The commands are refreshed after
// every code, unknown ones included.
void VornMainWindow::OnDownloadEvent(int code, VornDownloadWindow* window, const std::string& text) {
    const int32_t id = window->Id();
    switch (code) {
    case 0:
        ShowStatusWord(window, PAUSED_LABEL);
        ForgetWindow(window);
        break;
    case 1:
        ShowStatusWord(window, PAUSED_LABEL);
        break;
    case 2:
        if (VornListRow* row = RowById(id)) {
            row->status = VornDatabase::STATUS_COMPLETE;
            row->speedText.clear();
            row->timeLeftText.clear();
            RedrawRow(id);
        }
        ForgetWindow(window);
        break;
    case 3:
        ShowStatusWord(window, ERROR_LABEL);
        ForgetWindow(window);
        break;
    case 7:
        if (VornListRow* row = RowById(id)) {
            row->fileName = vornUtf8ToWide(text);
            row->category = VornDatabase::CategoryOf(row->fileName);
            RedrawRow(id);
        }
        break;
    case 8:
        if (VornListRow* row = RowById(id)) {
            // The size comes as decimal text: "1048576" gives 1048576, and text without leading
            // digits gives 0.
            row->fileSize = std::atoll(text.c_str());
            row->sizeText = VornDatabase::ListSizeText(row->fileSize);
            RedrawRow(id);
        }
        break;
    case 10:
        if (VornListRow* row = RowById(id)) {
            row->resumable = std::atoi(text.c_str());
        }
        break;
    default:
        break;
    }
    RefreshCommands();
}

// A row that no longer matches any id is left alone.
void VornMainWindow::ShowProgress(int32_t id, const std::string& status, const std::string& speed,
                                  const std::string& timeLeft) {
    if (VornListRow* row = RowById(id)) {
        row->status = status;
        row->speedText = speed;
        row->timeLeftText = timeLeft;
        RedrawRow(id);
    }
}
