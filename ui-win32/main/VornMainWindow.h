#pragma once

#include "ui-win32/toolkit/VornBaseWindow.h"

#include "storage/VornDatabase.h"
#include "ui-model/VornCategoryFilter.h"
#include "ui-model/VornCommandState.h"
#include "ui-model/VornListColumns.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class VornDownloadWindow;
class VornSettingWindow;
class VornUrlWindow;

// The main window: the category tree, the download list (a virtual list view over the rows the database
// lists), the toolbar, the database, and the download windows it opens. Closing it hides it; the quit
// command ends the program.
class VornMainWindow final : public VornBaseWindow {
public:
    static constexpr const wchar_t* TITLE = L"Brellin 1.1";
    static constexpr const char* PAUSED_LABEL = "Paused";
    static constexpr const char* ERROR_LABEL = "Error";
    // The toolbar's block of command ids: base + these.
    enum Command {
        NEW_DOWNLOAD,
        RESUME,
        STOP,
        DOWNLOAD_AGAIN,
        SHOW_WINDOW,
        OPEN_FOLDER,
        OPEN_FILE,
        DELETE_DOWNLOAD,
        PROPERTIES,
        SETTINGS,
        BROWSERS,
        ABOUT,
        QUIT,
        SHOW_MAIN,
        LEFT_TOOLBAR,
        COMMAND_COUNT
    };
    // Deletes a window that asked to go from within its own handler, once that has returned.
    static constexpr UINT WM_DELETE_LATER = WM_APP + 1;
    // A later start's address (WM_COPYDATA of this kind, UTF-16 without terminator, at most this long).
    static constexpr ULONG_PTR COPY_DATA_URL = 1;
    static constexpr size_t MAX_HANDED_URL = 8192;

    // quitsProgram: its end ends the message loop (the program's window, not a test's).
    explicit VornMainWindow(bool quitsProgram = true);
    ~VornMainWindow() override;

    bool ClosesOnEscape() const override { return false; }
    bool HasTrayIcon() const { return m_trayIcon; }

    int CommandId(Command command) const { return m_commandBase + command; }
    // The list's rows as shown, in order.
    const std::vector<VornListRow>& Rows() const { return m_rows; }
    VornDatabase& Database() { return m_database; }
    // The open download window of a download, or null.
    VornDownloadWindow* WindowOf(int32_t id) const;
    VornUrlWindow* UrlWindow() const { return m_urlWindow.get(); }
    VornSettingWindow* SettingWindow() const { return m_settingWindow.get(); }
    const VornCommandStates& CommandStates() const { return m_states; }
    HWND ListView() const { return m_list; }
    HWND CategoryTree() const { return m_tree; }

    // The new-URL window's choice: a new download of the URL (an error box for one that is not http,
    // https or ftp). The window, or null when none started.
    VornDownloadWindow* StartNewDownload(const std::string& url);
    // What a download window tells (codes as the Qt program's: 0 closed, 1 paused, 2 completed, 3 failed,
    // 7 file name, 8 size, 10 resumability).
    void OnDownloadEvent(int code, VornDownloadWindow* window, const std::string& text);
    // A running download's status, speed and time left in its row.
    void ShowProgress(int32_t id, const std::string& status, const std::string& speed,
                      const std::string& timeLeft);
    void Reload();
    // Why the last start did not start (the address, another process holding the download); empty after
    // one that started.
    const std::wstring& LastError() const { return m_lastError; }
    void SelectCategory(int parameter);
    void SortByColumn(int column);
    // Selects the listed rows of these ids (the list's selection, as a user's click makes it).
    void Select(const std::vector<int32_t>& ids);
    // The New window, with the address in its field when one is given.
    void ShowNewDownload(const std::wstring& url = std::wstring());
    // The settings window, one at a time: made on first use, brought to the front when it is open.
    void ShowSettings();
    // Deletes the object of a window once the current message has been handled.
    void DeleteLater(VornBaseWindow* window);

protected:
    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    LRESULT OnNotify(int id, NMHDR* header) override;
    void OnClose() override;
    void OnDestroy() override;
    void OnSize(int width, int height) override;
    // The notification-area icon: a left click or double click shows the window, a right click opens its
    // menu (show, exit).
    void OnTrayNotify(WPARAM wParam, LPARAM lParam) override;
    bool OnOther(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void CreateToolbars();
    void CreateTree();
    void CreateList();
    void AddTrayIcon();
    void RemoveTrayIcon();
    void SetHeaders();
    void RefreshCommands();
    std::vector<int32_t> SelectedIds() const;
    void Resume(int32_t id, bool again);
    void StopSelected();
    void DeleteSelected();
    void ShowStatusWord(VornDownloadWindow* window, const char* word);
    void ForgetWindow(VornDownloadWindow* window);
    VornListRow* RowById(int32_t id);
    void RedrawRow(int32_t id);
    VornDownloadWindow* StartDownload(VornDownloadRecord record, bool stored, bool again);

    bool m_quitsProgram;
    int m_commandBase;
    HWND m_tree = nullptr;
    HWND m_list = nullptr;
    HWND m_leftToolbar = nullptr;
    HWND m_rightToolbar = nullptr;
    HIMAGELIST m_listImages = nullptr;
    bool m_trayIcon = false;
    VornDatabase m_database;
    std::vector<VornListRow> m_rows;
    VornListSort m_sort;
    VornCategoryFilter m_filter;
    VornCommandStates m_states;
    std::map<int32_t, std::unique_ptr<VornDownloadWindow>> m_windows;
    std::unique_ptr<VornUrlWindow> m_urlWindow;
    std::unique_ptr<VornSettingWindow> m_settingWindow;
    std::wstring m_lastError;
};
