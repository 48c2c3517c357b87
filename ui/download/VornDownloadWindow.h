#pragma once

#include "browserlink/VornCaptureTargets.h"
#include "session/VornSessionObserver.h"
#include "storage/VornDownloadRecord.h"
#include "ui/toolkit/VornBaseWindow.h"

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class VornConnectionsTable;
class VornDownloadSession;
class VornLabelEx;
class VornMainWindow;
class VornSegmentBar;
class VornAuthWindow;
class VornWaitWindow;

// One running download in a window of its own: a view over the download's session. It shows what the
// session tells (state, size, speed, time left, progress, segment bar, connections), lets the user pause,
// resume, cancel and change the connection count and speed limit, asks for credentials or a fresh URL
// when the session's run ended for want of them, and reports the download's fate to the main window as
// download events. The session owns the engines and stores what is stored; the window never waits for an
// engine: a stop is answered by the session's end of the run.
class VornDownloadWindow : public VornBaseWindow, public VornCaptureWindow, public VornSessionObserver {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornDownloadWindow)

public:
    static const int CONNECTION_COUNTS[8];

    // The session has claimed its download (stored it, locked its work folder).
    VornDownloadWindow(VornMainWindow* mainWindow, std::unique_ptr<VornDownloadSession> session);
    ~VornDownloadWindow() override;

    virtual void PauseOrResume();
    // The queue's turn for a download paused in this window: it runs again; false when the window cannot
    // (it is closing, or asks a question).
    bool ResumeFromQueue();
    virtual void Cancel();
    virtual void ApplySpeedLimit();
    virtual void ApplyConnections();
    virtual bool IsRunning() const;
    virtual void Start();

    // Quitting: stop the engine as cancel does; a paused window reports closed at once.
    void CloseForExit();

    int32_t Id() const;
    const VornDownloadRecord& Record() const;
    // Why the last run failed in the system's or the server's words (the host that could not be found
    // or refused, ...), as the session decoded it; empty when it gave none.
    const std::string& FailureReason() const { return m_failureReason; }
    // An audio and video pair (two engines, muxed at the end).
    virtual bool IsPair() const { return false; }
    // An authentication or wait dialog is open: the download can be neither paused nor resumed.
    bool ShowsPrompt() const { return m_authWindow != nullptr || m_waitWindow != nullptr; }

    // What capture dispatch needs: the record, the hand-over of a fresh URL, and showing the window.
    const VornDownloadRecord& CaptureRecord() const override { return Record(); }
    void TakeFreshRecord(const VornDownloadRecord& record) override;
    void ShowFromCapture() override { Show(); }
    void WatchHandOver(VornHandOver handOver) override;
    // Browser downloads that wait for this download's first good reply.
    size_t HandOversWaiting() const;

    // The answers of the dialogs.
    void AuthResult(bool accepted);
    void WaitAccepted();
    void WaitCancelled();
    double Percentage() const;
    bool StopAvailable() const { return m_stopAvailable; }
    bool Closing() const { return m_closing; }
    bool CompletionDialogWanted() const;

    // For tests and the main window's look at the window.
    QPushButton* PauseButton() const { return m_pauseButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    QComboBox* ConnectionCombo() const { return m_connectionCombo; }
    QLineEdit* SpeedLimitBox() const { return m_limitBox; }
    QProgressBar* ProgressBar() const { return m_progressBar; }
    VornSegmentBar* SegmentBar() const { return m_segmentBar; }
    QTabWidget* Tabs() const { return m_tabs; }
    QString StateText() const;
    QString SegmentText() const;
    VornAuthWindow* AuthWindow() const { return m_authWindow; }
    VornWaitWindow* WaitWindow() const { return m_waitWindow; }

    void OnSessionUpdate(VornDownloadSession& session, const VornDownloadUpdate& update) override;
    VornDownloadSession& Session() const { return *m_session; }

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnSize() override;
    // What the engines post goes to the session, which tells this window.
    void OnEngineProgress(const std::string& text) override;
    void OnEngineEvent(const std::string& text) override;
    void OnAudioEngineProgress(const std::string& text) override;
    void OnAudioEngineEvent(const std::string& text) override;

private:
    QWidget* BuildDownloadTab();
    QWidget* BuildOptionsTab();
    QWidget* BuildConnectionsTab();
    void PrepareStart();
    // Runs again after a pause, the queue having given it its turn.
    void Resume();
    void DisableControls();
    void RaiseEvent(int code, const std::string& text = std::string());
    void UpdateTitle(bool force);
    void ShowPercentage();
    void ShowConnectionsEnabled(bool enabled);
    void ShowSegmentCount(size_t count);
    void ShowState(const std::string& state);
    void FinishStop();

    // --- what the session tells (VornDownloadWindowUpdates.cpp) ---
    void OnFileName(const std::wstring& name);
    void OnFileSize(int64_t size);
    void OnResumability(VornResumability value);
    void OnStateLabel(const std::string& label);
    void OnPieces(const VornUpdate::Pieces& pieces);
    void OnProgress(const VornUpdate::Progress& progress);
    void OnConnectionStatus(const VornUpdate::ConnectionStatus& status);
    void OnSegments(const VornUpdate::Segments& segments);
    void OnEnded(const VornUpdate::Ended& ended);

    // --- the dialogs (VornDownloadWindowPrompts.cpp) ---
    void ShowAuthWindow(bool proxy, const std::string& message);
    void ShowWaitWindow();

    VornMainWindow* m_main;
    std::unique_ptr<VornDownloadSession> m_session;
    int m_titlePercentage = -1;
    bool m_closing = false;
    bool m_stopAvailable = true;
    int32_t m_connections = 8;
    std::string m_state;
    std::string m_failureReason;
    // Credentials the user gave in this window's prompt (server, proxy): a second refusal says that
    // they were wrong.
    bool m_gaveServerCredentials = false;
    bool m_gaveProxyCredentials = false;

    QTabWidget* m_tabs = nullptr;
    VornLabelEx* m_urlLabel = nullptr;
    QLabel* m_stateLabel = nullptr;
    QLabel* m_sizeValue = nullptr;
    QLabel* m_downloadedValue = nullptr;
    QLabel* m_speedValue = nullptr;
    QLabel* m_timeLeftValue = nullptr;
    QLabel* m_resumableValue = nullptr;
    QLabel* m_fileIcon = nullptr;
    QLineEdit* m_limitBox = nullptr;
    QPushButton* m_limitApply = nullptr;
    QCheckBox* m_limitRemember = nullptr;
    QCheckBox* m_completionBox = nullptr;
    VornConnectionsTable* m_connectionsTable = nullptr;
    QComboBox* m_connectionCombo = nullptr;
    QPushButton* m_connectionApply = nullptr;
    QCheckBox* m_connectionRemember = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_segmentLabel = nullptr;
    VornSegmentBar* m_segmentBar = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    VornAuthWindow* m_authWindow = nullptr;
    VornWaitWindow* m_waitWindow = nullptr;
};
