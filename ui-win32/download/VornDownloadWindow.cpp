/*
 * Displays one download session. The window registers as the session's observer and gives the
 * session a VornWindowTarget bound to its handle; engine messages posted there come back through
 * OnEngineMessage into the session. The session's updates become label text, a progress position
 * and numbered events for the main window. Pause, Resume and Cancel drive the session, and
 * m_closing makes a stopped run's end close the window instead of showing it paused.
 */
#include "ui-win32/download/VornDownloadWindow.h"

#include "base/VornFormat.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "ui-win32/main/VornMainWindow.h"
#include "ui-win32/toolkit/VornWindowTarget.h"

#include <cmath>

namespace {

// Merges the lambdas into one visitor for std::visit, and the deduction guide lets Overloaded{...}
// be built without template arguments.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };
template <class... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

// The progress bar's native range: a position of 0 to 1000 (tenths of a percent).
constexpr int PROGRESS_RANGE = 1000;

} // namespace

VornDownloadWindow::VornDownloadWindow(VornMainWindow* mainWindow,
                                       std::unique_ptr<VornDownloadSession> session)
    : VornBaseWindow(nullptr, 200, 150, 550, 300, L"Downloading..."), m_main(mainWindow),
      m_session(std::move(session)) {
    m_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    m_session->SetObserver(this);
}

// The session ends engines that still run (without another post); the target then drops what they post.
VornDownloadWindow::~VornDownloadWindow() {
    if (m_target) {
        m_target->Detach();
    }
    m_session.reset();
}

void VornDownloadWindow::OnCreate() {
    m_target = std::make_shared<VornWindowTarget>(m_handle);
    // The lambda holds its own shared_ptr to the target, so the destructor's release of m_target
    // does not free it while the session still keeps the callback.
    m_session->SetDelivery(m_target.get(), [target = m_target](std::unique_ptr<VornDownloadEngine> engine) {
        // Its thread has posted its last message; the target stays until the engine is gone.
        engine.reset();
    });
    struct Line {
        const wchar_t* label;
        HWND* value;
    };
    // Each label is paired with the member that receives its value control, so one loop creates
    // both columns and stores the handles 24 units apart.
    const Line lines[] = {{L"Address:", &m_url},         {L"Status:", &m_state},
                          {L"File size:", &m_size},      {L"Downloaded:", &m_downloaded},
                          {L"Transfer rate:", &m_speed}, {L"Time left:", &m_timeLeft}};
    int y = 16;
    for (const Line& line : lines) {
        AddControl(L"STATIC", line.label, SS_LEFT, 16, y, 100, 18);
        *line.value = AddControl(L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX, 120, y, 410, 18);
        y += 24;
    }
    SetText(m_url, vornUrlWithoutPassword(m_session->Record().url.GivenText()));
    SetText(m_state, "Starting");
    m_progress = AddControl(PROGRESS_CLASSW, L"", PBS_SMOOTH, 16, y + 6, 514, 18);
    SendMessageW(m_progress, PBM_SETRANGE32, 0, PROGRESS_RANGE);
    // AddControl is given no id here, so the id is read back from the created control for
    // OnCommand to compare.
    m_pauseId = 0;
    m_pauseButton = AddControl(L"BUTTON", L"Pause", BS_PUSHBUTTON | WS_TABSTOP, 330, y + 40, 95, 26);
    m_pauseId = GetDlgCtrlID(m_pauseButton);
    m_cancelButton = AddControl(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 435, y + 40, 95, 26);
    m_cancelId = GetDlgCtrlID(m_cancelButton);
}

void VornDownloadWindow::SetText(HWND control, const std::string& text) {
    SetWindowTextW(control, vornUtf8ToWide(text).c_str());
}

bool VornDownloadWindow::Start() {
    // Clears an earlier Cancel so that this run's end is shown rather than closing the window.
    m_closing = false;
    SetWindowTextW(m_pauseButton, L"Pause");
    const bool started = m_session->Start();
    // A refused start that left a recorded end is reported through OnEnded, so the state line and
    // the main window learn of the failure.
    if (!started && m_session->LastEnd()) {
        OnEnded(*m_session->LastEnd());
    }
    return started;
}

void VornDownloadWindow::Pause() {
    if (m_session->IsRunning()) {
        // The button stays disabled until the STOPPED end re-enables it as Resume, so a second
        // press cannot ask for another stop meanwhile.
        EnableWindow(m_pauseButton, FALSE);
        SetText(m_state, "Pausing");
        m_session->Stop();
    }
}

void VornDownloadWindow::Resume() {
    if (!m_session->IsRunning()) {
        Start();
    }
}

void VornDownloadWindow::Cancel() {
    m_closing = true;
    // Otherwise the STOPPED end arrives later and, seeing m_closing, sends the same event 0 from
    // OnEnded.
    if (!m_session->IsRunning() || !m_session->Stop()) {
        // Nothing runs: the window goes now.
        m_main->OnDownloadEvent(0, this, std::string());
    }
}

int VornDownloadWindow::ProgressPosition() const {
    return static_cast<int>(SendMessageW(m_progress, PBM_GETPOS, 0, 0));
}

void VornDownloadWindow::OnCommand(int id, int /*code*/, HWND /*control*/) {
    if (id == m_pauseId) {
        if (m_session->IsRunning()) {
            Pause();
        } else {
            Resume();
        }
    } else if (id == m_cancelId || id == IDCANCEL) {
        Cancel();
    }
}

void VornDownloadWindow::OnClose() {
    Cancel();
}

void VornDownloadWindow::OnEngineMessage(uint32_t messageId, std::string text) {
    m_session->Handle(VornMessage{messageId, std::move(text)});
}

void VornDownloadWindow::OnSessionUpdate(VornDownloadSession&, const VornDownloadUpdate& update) {
    std::visit(Overloaded{
                   [this](const VornUpdate::FileName& name) {
                       SetWindowTextW(m_handle, (L"Downloading " + name.name).c_str());
                       m_main->OnDownloadEvent(7, this, vornWideToUtf8(name.name));
                   },
                   [this](const VornUpdate::FileSize& size) {
                       // A negative size only sets the label; no size event goes to the main
                       // window.
                       if (size.size < 0) {
                           SetText(m_size, "Unkown");
                           return;
                       }
                       SetText(m_size, vornSizeText(size.size));
                       m_main->OnDownloadEvent(8, this, std::to_string(size.size));
                   },
                   [this](const VornUpdate::Resumability& resumability) {
                       // The resumability travels as its integer value in the event text.
                       m_main->OnDownloadEvent(10, this,
                                               std::to_string(static_cast<int>(resumability.value)));
                   },
                   [this](const VornUpdate::State& state) { SetText(m_state, state.label); },
                   [this](const VornUpdate::Progress& progress) { OnProgress(progress); },
                   [this](const VornUpdate::MergeProgress&) { ShowPercentage(); },
                   [this](const VornUpdate::Ended& ended) { OnEnded(ended); },
                   [](const auto&) {},
               },
               update);
}

void VornDownloadWindow::OnProgress(const VornUpdate::Progress& progress) {
    SetText(m_downloaded,
            vornSizeText(progress.downloaded) + " ( " + vornPercentageText(Percentage()) + " % )");
    // A full report leaves the speed and time-left labels as they are and sends empty speed and
    // time to the list row.
    if (!progress.full) {
        SetText(m_speed, vornSpeedText(progress.speed));
        SetText(m_timeLeft, progress.timeLeft);
    }
    // The list's row: the whole percentage, the speed and time left as its columns show them.
    m_main->ShowProgress(Id(), std::to_string(static_cast<int>(Percentage())) + "%",
                         progress.full ? std::string() : vornSpeedTextShort(progress.speed),
                         progress.full ? std::string() : progress.timeLeft);
    ShowPercentage();
}

void VornDownloadWindow::ShowPercentage() {
    // Clamping keeps the bar within its range. For example, 42.37 % gives lround(423.7) = 424 of
    // 1000.
    const double percentage = std::clamp(Percentage(), 0.0, 100.0);
    SendMessageW(m_progress, PBM_SETPOS,
                 static_cast<WPARAM>(std::lround(percentage * PROGRESS_RANGE / 100.0)), 0);
}

void VornDownloadWindow::OnEnded(const VornUpdate::Ended& ended) {
    switch (ended.kind) {
    case VornUpdate::EndKind::COMPLETED:
        // Completion sets the bar to the full range directly, whatever the session's percentage
        // is.
        SendMessageW(m_progress, PBM_SETPOS, PROGRESS_RANGE, 0);
        SetText(m_state, "Complete");
        m_main->OnDownloadEvent(2, this, std::string());
        break;
    case VornUpdate::EndKind::STOPPED:
        // A stop requested through Cancel closes the window by event 0 instead of showing it
        // paused.
        if (m_closing) {
            m_main->OnDownloadEvent(0, this, std::string());
            break;
        }
        SetText(m_state, "Paused");
        // Nothing flows while it waits.
        SetText(m_speed, "");
        SetText(m_timeLeft, "");
        SetWindowTextW(m_pauseButton, L"Resume");
        EnableWindow(m_pauseButton, TRUE);
        m_main->OnDownloadEvent(1, this, std::string());
        break;
    default:
        // Any other end kind shows the end's own wide text and passes it to the main window as
        // UTF-8.
        SetWindowTextW(m_state, ended.text.c_str());
        m_main->OnDownloadEvent(3, this, vornWideToUtf8(ended.text));
        break;
    }
}
