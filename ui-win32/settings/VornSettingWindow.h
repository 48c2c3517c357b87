#pragma once

#include "storage/VornDatabase.h"
#include "storage/VornProxyRecord.h"
#include "ui-win32/toolkit/VornBaseWindow.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class VornMainWindow;

// "Brellin Settings": the settings of new downloads and of the program (General), the proxies (Proxy:
// none, HTTP or SOCKS, one row per protocol) and the stored site credentials (Credentials), read from the
// settings store when the window opens and written only by OK. OK refuses to close while a value cannot be
// used, and says why next to its box; Cancel, Escape and closing store nothing.
class VornSettingWindow final : public VornBaseWindow {
public:
    enum Page { GENERAL_PAGE, PROXY_PAGE, CREDENTIALS_PAGE, PAGE_COUNT };
    enum Mode { NO_PROXY, HTTP_PROXY, SOCKS_PROXY, MODE_COUNT };
    // A proxy row's boxes, in protocol order: HTTP (1), HTTPS (2), FTP (3).
    struct ProxyRow {
        // The "uses the proxy" box; none on the HTTP row.
        HWND uses = nullptr;
        HWND address = nullptr;
        HWND port = nullptr;
        HWND user = nullptr;
        HWND password = nullptr;
    };
    static constexpr int PROXY_ROWS = 3;
    static constexpr int CONNECTION_CHOICES[] = {1, 2, 4, 8, 12, 16, 24, 32};
    // Whole kilobytes per second; nine digits stay within the stored 32-bit value.
    static constexpr size_t MAX_SPEED_DIGITS = 9;
    static constexpr size_t MAX_FOLDER_LENGTH = 1024;

    explicit VornSettingWindow(VornMainWindow* mainWindow);
    ~VornSettingWindow() override;

    // OK: checks, stores and closes; false (the window stays open, the reason beside the box) when a value
    // cannot be used.
    bool Accept();
    // Why a typed speed limit cannot be stored; empty when it can (empty means no limit).
    static std::wstring SpeedLimitProblem(const std::wstring& typed);
    // The stored limit for a typed one that can be: empty and 0 are 0, 1 to 15 become 16.
    static int32_t EffectiveSpeedLimit(const std::wstring& typed);
    // Why the typed folder cannot hold downloads, after creating it when it is missing; empty when it can.
    static std::wstring FolderProblem(const std::wstring& typed);
    // A port box's value, 0 when it is not a number from 1 to 65535.
    static uint16_t PortOf(const std::wstring& typed);

    HWND Tabs() const { return m_tabs; }
    Page CurrentPage() const { return m_page; }
    void ShowPage(Page page);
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
    Mode ProxyMode() const;
    HWND ModeRadio(Mode mode) const { return m_modes[mode]; }
    HWND Socks5Radio() const { return m_socks5; }
    HWND Socks4Radio() const { return m_socks4; }
    const ProxyRow& Row(int index) const { return m_rows[static_cast<size_t>(index)]; }
    std::wstring ProxyMessage() const { return TextOf(m_proxyMessage); }
    // The stored site credentials (protocol, target, user; never the password), each item's parameter its id.
    HWND CredentialsList() const { return m_credentials; }
    HWND RemoveButton() const { return m_remove; }
    // The proxy box that OK found incomplete, drawn highlighted; null when none is.
    HWND HighlightedBox() const { return m_highlighted; }

protected:
    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    LRESULT OnNotify(int id, NMHDR* header) override;
    void OnClose() override;
    bool StaticTextColor(HWND control, COLORREF& color) const override;
    bool OnOther(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // A control of a page: shown only while its tab is chosen.
    HWND AddPageControl(Page page, const wchar_t* className, const std::wstring& text, DWORD style, int x,
                        int y, int width, int height, DWORD extendedStyle = 0);
    void BuildGeneralPage();
    void LoadGeneral();
    void SaveGeneral();
    void BrowseFolder();
    // --- the proxy page (VornSettingWindowProxy.cpp) ---
    void BuildProxyPage();
    void LoadProxies();
    void SetProxyMode(Mode mode);
    // Enables what the mode uses: a row, its box, the SOCKS versions.
    void UpdateRows();
    // The first box of an active row that cannot be stored, or null when every active row can.
    HWND FirstInvalidBox() const;
    VornProxyRecord RecordOf(const ProxyRow& row, bool enabled, int32_t type) const;
    void SaveProxies();
    // --- the credentials page ---
    void BuildCredentialsPage();
    void FillCredentials(const std::vector<VornCredentialEntry>& entries);
    // Deletes the chosen credential from the database at once (OK is not needed) and lists the rest.
    void RemoveCredential();
    // Shows the reason beside the box, on its page, with the box's text chosen for retyping.
    void Refuse(Page page, HWND box, HWND message, const std::wstring& reason);

    VornMainWindow* m_main;
    HWND m_tabs = nullptr;
    Page m_page = GENERAL_PAGE;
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
    std::array<HWND, MODE_COUNT> m_modes{};
    HWND m_socks5 = nullptr;
    HWND m_socks4 = nullptr;
    std::array<ProxyRow, PROXY_ROWS> m_rows{};
    HWND m_proxyMessage = nullptr;
    HWND m_highlighted = nullptr;
    HWND m_credentials = nullptr;
    HWND m_remove = nullptr;
    HBRUSH m_highlightBrush = nullptr;
};
