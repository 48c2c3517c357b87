#pragma once

#include "ui-win32/toolkit/VornBaseWindow.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class VornMainWindow;

// "Brellin Settings": the settings of new downloads and of the program, read from the settings store when
// the window opens and written only by OK. OK refuses to close while a value cannot be used, and says why
// next to its box; Cancel, Escape and closing store nothing.
class VornSettingWindow final : public VornBaseWindow {
public:
    enum Page { GENERAL_PAGE, PAGE_COUNT };
    static constexpr int CONNECTION_CHOICES[] = {1, 2, 4, 8, 12, 16, 24, 32};
    // Whole kilobytes per second; nine digits stay within the stored 32-bit value.
    static constexpr size_t MAX_SPEED_DIGITS = 9;
    static constexpr size_t MAX_FOLDER_LENGTH = 1024;

    explicit VornSettingWindow(VornMainWindow* mainWindow);

    // OK: checks, stores and closes; false (the window stays open, the reason beside the box) when a value
    // cannot be used.
    bool Accept();
    // Why a typed speed limit cannot be stored; empty when it can (empty means no limit).
    static std::wstring SpeedLimitProblem(const std::wstring& typed);
    // The stored limit for a typed one that can be: empty and 0 are 0, 1 to 15 become 16.
    static int32_t EffectiveSpeedLimit(const std::wstring& typed);
    // Why the typed folder cannot hold downloads, after creating it when it is missing; empty when it can.
    static std::wstring FolderProblem(const std::wstring& typed);

    HWND Tabs() const { return m_tabs; }
    HWND ConnectionsCombo() const { return m_connections; }
    HWND AtOnceRadio() const { return m_atOnce; }
    HWND OneByOneRadio() const { return m_oneByOne; }
    HWND SpeedLimitBox() const { return m_speedLimit; }
    std::wstring SpeedLimitMessage() const { return TextOf(m_speedMessage); }
    HWND DownloadFolderBox() const { return m_downloadFolder; }
    std::wstring FolderMessage() const { return TextOf(m_folderMessage); }
    HWND CategoryFoldersBox() const { return m_categoryFolders; }
    HWND CompletionDialogBox() const { return m_completionDialog; }
    HWND AutoStartBox() const { return m_autoStart; }

protected:
    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    LRESULT OnNotify(int id, NMHDR* header) override;
    void OnClose() override;
    bool StaticTextColor(HWND control, COLORREF& color) const override;

private:
    // A control of a page: shown only while its tab is chosen.
    HWND AddPageControl(Page page, const wchar_t* className, const std::wstring& text, DWORD style, int x,
                        int y, int width, int height, DWORD extendedStyle = 0);
    void ShowPage(Page page);
    void BuildGeneralPage();
    void LoadGeneral();
    void SaveGeneral();
    void BrowseFolder();
    // Shows the reason beside the box, on its page, with the box's text chosen for retyping.
    void Refuse(Page page, HWND box, HWND message, const std::wstring& reason);

    VornMainWindow* m_main;
    HWND m_tabs = nullptr;
    std::array<std::vector<HWND>, PAGE_COUNT> m_pages;
    HWND m_connections = nullptr;
    HWND m_atOnce = nullptr;
    HWND m_oneByOne = nullptr;
    HWND m_speedLimit = nullptr;
    HWND m_speedMessage = nullptr;
    HWND m_downloadFolder = nullptr;
    HWND m_browse = nullptr;
    HWND m_folderMessage = nullptr;
    HWND m_categoryFolders = nullptr;
    HWND m_completionDialog = nullptr;
    HWND m_autoStart = nullptr;
    std::vector<HWND> m_hints;
};
