#pragma once

#include "base/VornUrl.h"
#include "storage/VornDatabase.h"
#include "storage/VornDownloadRecord.h"
#include "ui-model/VornCommandState.h"
#include "ui-model/VornListColumns.h"
#include "ui/dialogs/VornErrorWindow.h"
#include "ui/main/VornDownloadTable.h"
#include "ui/toolkit/VornBaseWindow.h"

#include <QPointer>
#include <QSystemTrayIcon>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMessageBox;
class QMenu;
class QTableView;
class QToolBar;
class VornAboutWindow;
class VornBaseDialog;
class VornBrowsersWindow;
class VornCaptureLink;
class VornCategoryTree;
class VornDownloadListModel;
class VornDownloadListProxy;
class VornDownloadWindow;
class VornDownloadQueue;
class VornEngineReaper;
class VornSharedLimit;
class VornOriginWindow;
class VornPropertiesWindow;
class VornQuitWindow;
class VornSettingWindow;
class VornUrlWindow;
class VornWebSocketServer;

// The hub of the desktop program: the category tree and download table, the toolbar, the tray icon, the
// database and the browser-link server. It turns records into download windows, keeps track of them,
// and stores what their download events report.
class VornMainWindow final : public VornBaseWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VornMainWindow)

public:
    struct Options {
        // The browser link's port; 0 lets the system choose (tests).
        uint16_t browserPort = 10007;
        // False pretends no tray exists (the tests' offscreen platform has none anyway).
        bool useTray = true;
    };

    // Where the window's layout is kept in the settings: its geometry (Qt's, in Base64), the list's
    // column widths (from the second column on, separated by commas), its sort column and direction
    // ("column,1" ascending, "column,0" descending) and the expanded roots of the category tree.
    static constexpr const char* GEOMETRY_SETTING = "MainWindowGeometry";
    static constexpr const char* COLUMN_WIDTHS_SETTING = "ListColumnWidths";
    static constexpr const char* SORT_SETTING = "ListSort";
    static constexpr const char* EXPANDED_SETTING = "TreeExpanded";

    // The paused and error labels stored in the status column (fixed: the list recognises them).
    static constexpr const char* PAUSED_LABEL = "Paused";
    static constexpr const char* ERROR_LABEL = "Error";

    explicit VornMainWindow(const Options& options);

    // A supported kind with a host that could be looked up: words with blanks parse as a host, but
    // a host never holds an (encoded) blank or control character.
    static bool IsDownloadableUrl(const VornUrl& url);
    ~VornMainWindow() override;

    // Download events raised by the download windows (codes 0 to 13).
    void OnDownloadEvent(int code, VornDownloadWindow* window, const std::string& text);
    // Turns a record into a running download window over a download session, which stores a new record
    // (or finds the stored one, again: from zero) and locks its work folder; nullptr when the URL cannot
    // be downloaded or another process drives the download (an error dialog says why).
    VornDownloadWindow* StartDownload(VornDownloadRecord record, bool stored, bool again = false);
    // --- the queue (VornMainWindowQueue.cpp) ---
    // A new download: it starts at once while fewer than MaxRunningDownloads run and none waits (as
    // without a queue), else it is stored and waits its turn ("Queued").
    void QueueOrStart(const VornDownloadRecord& record);
    // A captured download when it has to wait: stored (on the disk, since the browser lets go of its own
    // download then) and put in line; false when it may start now or could not be stored.
    bool QueueCaptured(const VornDownloadRecord& record);
    // A stored download of the record's URL (and second URL and kind) waits in the queue.
    bool IsQueued(const VornDownloadRecord& record);
    // A download window's Resume: true when it may run now (it counts as running); false when the
    // maximum runs or the queue is held, and it waits first in line instead (its window resumes it then).
    bool ResumeInTurn(int32_t id);
    // The queue's and the shared speed limit's settings, read again (after the settings window's OK).
    void ApplyQueueSettings();
    VornDownloadQueue& Queue() const { return *m_queue; }
    // The context menu's queue commands on the selection.
    void StartNowSelected();
    void MoveSelected(bool up);
    void RemoveSelectedFromQueue();
    // The tray menu's "Pause all" (every running download stops and waits first in line, nothing starts)
    // and "Resume all".
    void PauseAll();
    void ResumeAll();

    // The list shows a download that starts again (its session stored the start).
    void ShowStarted(int32_t id);
    // A running download's row: percentage, speed and time left from its latest progress report.
    void ShowRunning(int32_t id, const std::string& status, const std::string& speed,
                     const std::string& timeLeft);

    // Opens the new-download window (once), with the URL filled in when one is given.
    void ShowNewDownload(const QString& url = QString());
    // The new-download window's Download button: trims the text, closes that window and starts.
    void NewDownloadChosen(const QString& text);
    void NewDownloadClosed();
    void ShowQuit();
    void QuitClosed();
    // The quit dialog's "exit completely": stops every engine and ends the program once all have ended.
    void ExitCompletely();
    // The completion and error dialogs report that they closed.
    void RemoveDialog(int32_t id, VornBaseDialog* dialog);

    // Download capture: a download window waits for a fresh URL from the browser, or no longer does.
    void StartWaiting(VornDownloadWindow* window);
    void StopWaiting(int32_t id);
    VornCaptureLink* CaptureLink() const { return m_captureLink.get(); }
    // The browser link's server; null before the window was created.
    VornWebSocketServer* BrowserLink() const { return m_browserLink.get(); }
    // The browsers window (installing the browser extension).
    void ShowBrowsers();
    void BrowsersClosed();
    VornBrowsersWindow* BrowsersWindow() const { return m_browsersWindow; }
    // The question about an extension origin that wants the browser link; null when none is open.
    VornOriginWindow* OriginWindow() const { return m_originWindow; }
    // The user's answer: remembered in AllowedExtensions when allowed, for this session when not, and
    // passed on to the link.
    void OriginAnswered(const std::string& origin, bool allowed);
    void ShowSettings();
    void SettingsClosed();
    void ShowAbout();
    void AboutClosed();
    // One properties window per download: a second request shows the one already open.
    VornPropertiesWindow* ShowProperties(int32_t id);
    void PropertiesClosed(VornPropertiesWindow* window);

    // The commands on the table's selection, as the toolbar and the context menu offer them.
    enum Command {
        RESUME,
        STOP,
        DOWNLOAD_AGAIN,
        SHOW_WINDOW,
        OPEN_FOLDER,
        OPEN_FILE,
        DELETE_DOWNLOAD,
        PROPERTIES,
        START_NOW,
        MOVE_UP,
        MOVE_DOWN,
        REMOVE_FROM_QUEUE,
        PAUSE_ALL,
        RESUME_ALL
    };
    QAction* CommandAction(Command command) const;
    void RunCommand(Command command);
    // The selection's command states as they stand now.
    VornCommandStates CommandStates() const;
    // Where the download's file is or will be: the stored folder, else the Downloads folder (with the
    // category subfolder when category folders are on), and the file name.
    std::wstring StoredFilePath(int32_t id);

    // The tray menu: the download windows parked in it, "Show Brellin" and "New download...", after a
    // separator the queue's "Pause all" and "Resume all", and after another "Exit". With three or more
    // items besides the fixed ones after "Show Brellin" a left click on the tray icon opens the menu
    // instead of showing the main window.
    static constexpr int TRAY_FIXED_ENTRIES = 7;
    QMenu* TrayMenu() const { return m_trayMenu; }
    QMenu* ContextMenu() const { return m_contextMenu; }
    void TrayActivated(QSystemTrayIcon::ActivationReason reason);
    static bool LeftClickOpensTrayMenu(int itemCount) { return itemCount >= 3; }
    // Parks a download window in the tray menu (an item with its title and a separator) and hides it;
    // choosing the item brings it back and removes both.
    void ParkInTray(VornBaseWindow* window, const QString& title, const QIcon& icon);
    void UnparkFromTray(VornBaseWindow* window);
    // Keeps a parked window's item in step with its title.
    void UpdateTrayItem(VornBaseWindow* window, const QString& title);

    // Where download windows hand their ended engines.
    VornEngineReaper* Reaper() const { return m_reaper; }
    bool HasTray() const { return m_tray != nullptr; }
    VornDatabase& Database() { return m_database; }
    VornDownloadListModel* Model() const { return m_model; }
    VornDownloadListProxy* Proxy() const { return m_proxy; }
    VornDownloadTable* Table() const { return m_table; }
    VornCategoryTree* Tree() const { return m_tree; }
    VornUrlWindow* UrlWindow() const { return m_urlWindow; }
    VornQuitWindow* QuitWindow() const { return m_quitWindow; }
    VornSettingWindow* SettingWindow() const { return m_settingWindow; }
    VornAboutWindow* AboutWindow() const { return m_aboutWindow; }
    // The question Delete or "Download again" asks before it acts; null when none is open.
    QMessageBox* Question() const;
    VornPropertiesWindow* PropertiesWindow(int32_t id) const;
    VornDownloadWindow* DownloadWindow(int32_t id) const;
    VornBaseDialog* Dialog(int32_t id) const;
    size_t DownloadWindowCount() const { return m_windows.size(); }
    std::vector<VornDownloadWindow*> DownloadWindows() const;
    // Set once the quit dialog chose to exit; the program ends when the last download window is gone.
    bool Exiting() const { return m_exiting; }

    // Reloads the rows from the database and applies the filters and order.
    void Reload();
    // Sorts by a column the way a header click does, and remembers it.
    void SortByColumn(int column);
    // Stores the window's geometry, the column widths and the expanded roots; done on close and exit.
    void SaveLayout() const;
    void SelectCategory(int parameter);
    void RefreshCommands();

signals:
    // The program may end now (exit chosen and every download window is gone).
    void ExitReady();

protected:
    void OnCreate() override;
    void OnClose() override;
    void OnBrowserMessage(const std::string& text) override;
    void OnBrowserOrigin(const std::string& text) override;

private:
    void BuildToolBar();
    void BuildCommands();
    void BuildTray();
    void BuildQueue();
    // What SaveLayout stored, each part checked (a damaged or foreign value leaves the default).
    void RestoreLayout();
    void RestoreSort();
    // The queue lets a new download start now: it is open, none waits and fewer than the maximum run.
    bool MayStartNow() const;
    // Stores a new download and puts it at the end of the line in one transaction; false (nothing
    // stored, nothing in line) when it could not be stored.
    bool StoreQueued(const VornDownloadRecord& record, bool durable);
    // The queue's start of a waiting download; false when it could not start.
    bool StartQueued(int32_t id);
    // A download window's run ended (stopped, complete, failed): its room goes to the next one.
    void QueueEnded(int32_t id, bool resumes);
    void ResumeSelected();
    void StopSelected();
    // Delete asks first (with "Also delete the file" when a complete download is among them), then
    // deletes what it may and selects the row that followed.
    void DeleteSelected();
    void DeleteDownloads(const std::vector<int32_t>& ids, bool alsoFiles, int nextRow);
    // Download again asks whether to replace the finished file or keep both when the file is there.
    void DownloadAgainSelected();
    // A question over the main window, without buttons yet; it deletes itself once answered.
    QMessageBox* Ask(const QString& title, const QString& text, const QString& detail);
    void ShowSelectedWindow();
    // Enter on a row: the running download's window, else the complete file.
    void OpenOrShowSelected();
    // The context menu, opened from the keyboard: under the current (else the first selected) row.
    void ShowContextMenuAtSelection();
    void OpenSelected(bool folder);
    void ShowSelectedProperties();
    void OnTableDoubleClicked();
    std::vector<int32_t> SelectedIds() const;
    void ReplaceDialog(int32_t id, VornBaseDialog* dialog);
    void ShowUrlError(int32_t dialogId, const std::string& message, const VornDownloadRecord& record,
                      const std::string& caption = VornErrorWindow::FAILED_CAPTION);
    void ShowStatusWord(VornDownloadWindow* window, const char* word);
    void ForgetWindow(VornDownloadWindow* window);
    void CheckExit();

    Options m_options;
    VornDatabase m_database;
    VornEngineReaper* m_reaper;
    VornDownloadListModel* m_model = nullptr;
    VornDownloadListProxy* m_proxy = nullptr;
    VornDownloadTable* m_table = nullptr;
    VornCategoryTree* m_tree = nullptr;
    QToolBar* m_toolBar = nullptr;
    QAction* m_newAction = nullptr;
    QAction* m_resumeAction = nullptr;
    QAction* m_stopAction = nullptr;
    QAction* m_againAction = nullptr;
    QAction* m_showAction = nullptr;
    QAction* m_folderAction = nullptr;
    QAction* m_openAction = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_propertiesAction = nullptr;
    QAction* m_settingsAction = nullptr;
    QAction* m_aboutAction = nullptr;
    QAction* m_quitAction = nullptr;
    QAction* m_showMainAction = nullptr;
    QAction* m_trayNewAction = nullptr;
    QAction* m_trayExitAction = nullptr;
    QAction* m_startNowAction = nullptr;
    QAction* m_moveUpAction = nullptr;
    QAction* m_moveDownAction = nullptr;
    QAction* m_unqueueAction = nullptr;
    QAction* m_pauseAllAction = nullptr;
    QAction* m_resumeAllAction = nullptr;
    std::unique_ptr<VornDownloadQueue> m_queue;
    std::shared_ptr<VornSharedLimit> m_sharedLimit;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_trayMenu = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<VornWebSocketServer> m_browserLink;
    std::unique_ptr<VornCaptureLink> m_captureLink;
    VornBrowsersWindow* m_browsersWindow = nullptr;
    VornOriginWindow* m_originWindow = nullptr;
    QAction* m_browsersAction = nullptr;
    // Each window's session locks its download's work folder for as long as the window lives, so that
    // brellin-get never drives one of them at the same time (nor this program one of its own).
    std::map<int32_t, VornDownloadWindow*> m_windows;
    std::map<int32_t, VornBaseDialog*> m_dialogs;
    VornUrlWindow* m_urlWindow = nullptr;
    VornQuitWindow* m_quitWindow = nullptr;
    VornSettingWindow* m_settingWindow = nullptr;
    VornAboutWindow* m_aboutWindow = nullptr;
    QPointer<QMessageBox> m_question;
    std::map<int32_t, VornPropertiesWindow*> m_properties;
    // Parked windows and their two tray-menu entries (item, separator).
    struct Parked {
        QAction* item;
        QAction* separator;
    };
    std::map<VornBaseWindow*, Parked> m_parked;
    VornListSort m_sort;
    bool m_exiting = false;
};
