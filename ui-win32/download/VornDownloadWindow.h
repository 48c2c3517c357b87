#pragma once

#include "ui-win32/toolkit/VornBaseWindow.h"

#include "session/VornDownloadSession.h"
#include "session/VornSessionObserver.h"

#include <memory>
#include <string>

class VornMainWindow;
class VornWindowTarget;

// The window of one running download: a view over its session. The session's engines post to this
// window; what they report shows as the state, size, bytes, speed, time left and progress, and the run's
// end goes to the main window as a download event. Pause keeps the window (Resume goes on where it
// stood); Cancel and the close box stop the download and close it.
class VornDownloadWindow final : public VornBaseWindow, public VornSessionObserver {
public:
    VornDownloadWindow(VornMainWindow* mainWindow, std::unique_ptr<VornDownloadSession> session);
    ~VornDownloadWindow() override;

    // Starts (or resumes) the session's engines; false when they could not start (the failure is shown
    // as the download's end).
    bool Start();
    void Pause();
    void Resume();
    void Cancel();

    int32_t Id() const { return m_session->Id(); }
    bool IsRunning() const { return m_session->IsRunning(); }
    double Percentage() const { return m_session->Percentage(); }
    const VornDownloadSession& Session() const { return *m_session; }
    // The button ids, for the ones who press them by message.
    int PauseButtonId() const { return m_pauseId; }
    int CancelButtonId() const { return m_cancelId; }
    // What the state line shows.
    std::wstring StateText() const { return TextOf(m_state); }
    int ProgressPosition() const;

    void OnSessionUpdate(VornDownloadSession& session, const VornDownloadUpdate& update) override;

protected:
    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    void OnClose() override;
    void OnEngineMessage(uint32_t messageId, std::string text) override;

private:
    void OnEnded(const VornUpdate::Ended& ended);
    void OnProgress(const VornUpdate::Progress& progress);
    void ShowPercentage();
    void SetText(HWND control, const std::string& text);

    VornMainWindow* m_main;
    // Declared before the session: an engine that still posts finds it while the session ends them.
    std::shared_ptr<VornWindowTarget> m_target;
    std::unique_ptr<VornDownloadSession> m_session;
    // Cancel or the close box: the stopped run's end closes the window.
    bool m_closing = false;
    int m_pauseId = 0;
    int m_cancelId = 0;
    HWND m_url = nullptr;
    HWND m_state = nullptr;
    HWND m_size = nullptr;
    HWND m_downloaded = nullptr;
    HWND m_speed = nullptr;
    HWND m_timeLeft = nullptr;
    HWND m_progress = nullptr;
    HWND m_pauseButton = nullptr;
    HWND m_cancelButton = nullptr;
};
