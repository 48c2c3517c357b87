/*
 * A three-page settings dialog (General, Proxy, Credentials) for the main window. OnCreate
 * registers each page's controls in m_pages, fills them from the stored settings and proxies and
 * the database's credentials, then shows General. OK goes through Accept, which checks the proxy
 * boxes, then the speed limit, then the folder, and stops at the first problem on that problem's
 * page; it saves only when all three pass. OK and closing both hand the window to the main
 * window's DeleteLater, so the object goes once the current message has been handled. Problem
 * messages draw red, hints grey, and a refused proxy box pink.
 */
#include "ui-win32/settings/VornSettingWindow.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"
#include "ui-win32/main/VornMainWindow.h"
#include "ui-win32/toolkit/VornToolkit.h"

#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

namespace {

constexpr COLORREF HINT_COLOR = RGB(110, 110, 110);
constexpr COLORREF PROBLEM_COLOR = RGB(220, 1, 1);

// Strips spaces and tabs from both ends only. "  12\t" gives "12", and text that is all blanks
// gives an empty string.
std::wstring trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// The folder as it is compared and stored: "." and ".." resolved, no separator at the end but a root's.
std::filesystem::path normalFolder(const std::wstring& typed) {
    // lexically_normal works on the text alone, without touching the disk. "C:\a\.\b\..\" becomes
    // "C:\a\", which has no file name but a relative path, so its parent "C:\a" is kept. "C:\" has
    // no relative path and stays a root.
    std::filesystem::path folder = std::filesystem::path(trimmed(typed)).lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return folder;
}

bool isChecked(HWND button) {
    return SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND button, bool on) {
    SendMessageW(button, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

} // namespace

VornSettingWindow::VornSettingWindow(VornMainWindow* mainWindow)
    : VornBaseWindow(nullptr, 1, 1, 500, 470, L"Brellin Settings"), m_main(mainWindow) {
    m_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    // The screen size is divided by the toolkit's scale to match the units of the window's size;
    // max keeps both corners at 1 or more.
    const int screenWidth = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) / VornToolkit::Scale());
    const int screenHeight = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) / VornToolkit::Scale());
    m_x = std::max(1, (screenWidth - 500) / 2);
    m_y = std::max(1, (screenHeight - 550) / 2);
}

// The brush exists only after OnOther has painted a highlighted box.
VornSettingWindow::~VornSettingWindow() {
    if (m_highlightBrush != nullptr) {
        DeleteObject(m_highlightBrush);
    }
}

// Empty text passes, because all_of holds on no characters. Leading zeros are not counted against
// MAX_SPEED_DIGITS: "000123" has three digits, and "0000" has none because the min turns npos into
// the size.
std::wstring VornSettingWindow::SpeedLimitProblem(const std::wstring& typed) {
    const std::wstring text = trimmed(typed);
    if (!std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        return L"Enter the speed limit in whole kilobytes per second, or leave it empty.";
    }
    const size_t firstDigit = std::min(text.find_first_not_of(L'0'), text.size());
    if (text.size() - firstDigit > MAX_SPEED_DIGITS) {
        return L"The speed limit can be at most 999999999 KB/s.";
    }
    return std::wstring();
}

// Any refused, empty or zero text means no limit (0). 1 to 15 are raised to 16, and larger values
// are kept: "5" gives 16, "200" gives 200. By the time stoll runs, the text is only digits.
int32_t VornSettingWindow::EffectiveSpeedLimit(const std::wstring& typed) {
    if (!SpeedLimitProblem(typed).empty()) {
        return 0;
    }
    const std::wstring text = trimmed(typed);
    const long long value = text.empty() ? 0 : std::stoll(text);
    if (value <= 0) {
        return 0;
    }
    // The engine cannot keep to less: a smaller limit is stored as the smallest one.
    return static_cast<int32_t>(std::max(value, 16LL));
}

// The checks run in order: empty, too long, control characters, not absolute, an existing file.
// Passing the check creates the folder and any missing parents. "D:downloads" and "\downloads" are
// refused as not absolute, since each lacks a drive or a root.
std::wstring VornSettingWindow::FolderProblem(const std::wstring& typed) {
    const std::wstring text = trimmed(typed);
    if (text.empty()) {
        return L"Enter the download folder.";
    }
    if (text.size() > MAX_FOLDER_LENGTH) {
        return L"The download folder's path is too long.";
    }
    if (std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7f; })) {
        return L"The download folder's name holds a control character.";
    }
    const std::filesystem::path folder = normalFolder(text);
    if (!folder.is_absolute()) {
        return L"Give the whole path of the download folder, with its drive (C:\\).";
    }
    std::error_code failure;
    // A failing existence check counts as "not there", so create_directories then reports the
    // error.
    if (std::filesystem::exists(folder, failure) && !std::filesystem::is_directory(folder, failure)) {
        return L"The download folder is a file, not a folder.";
    }
    // create_directories also returns false for a folder that already exists, so only a set error
    // code refuses.
    if (!std::filesystem::create_directories(folder, failure) && failure) {
        return L"The download folder cannot be created: " + vornUtf8ToWide(failure.message()) + L".";
    }
    return std::wstring();
}

// Registering the control under its page is what lets ShowPage show and hide it with its page.
HWND VornSettingWindow::AddPageControl(Page page, const wchar_t* className, const std::wstring& text,
                                       DWORD style, int x, int y, int width, int height,
                                       DWORD extendedStyle) {
    HWND control = AddControl(className, text, style, x, y, width, height, 0, extendedStyle);
    m_pages[page].push_back(control);
    return control;
}

void VornSettingWindow::OnCreate() {
    // The pages' controls lie over the tab control as its siblings; it draws beneath them.
    m_tabs = AddControl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS, 10, 8, 474, 388);
    const wchar_t* pageNames[PAGE_COUNT] = {L"General", L"Proxy", L"Credentials"};
    for (int page = 0; page < PAGE_COUNT; ++page) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<wchar_t*>(pageNames[page]);
        TabCtrl_InsertItem(m_tabs, page, &item);
    }
    BuildGeneralPage();
    BuildProxyPage();
    BuildCredentialsPage();
    AddControl(L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 294, 404, 90, 26, IDOK);
    AddControl(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 394, 404, 90, 26, IDCANCEL);
    // Sent to the bottom after every other control exists, so the page controls stay above the tab
    // control.
    SetWindowPos(m_tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Loading comes after the pages are built because it writes into their controls.
    LoadGeneral();
    LoadProxies();
    FillCredentials(m_main->Database().ListCredentials());
    ShowPage(GENERAL_PAGE);
    SetFocus(m_connections);
}

void VornSettingWindow::BuildGeneralPage() {
    const Page page = GENERAL_PAGE;
    AddPageControl(page, L"BUTTON", L"Connections", BS_GROUPBOX, 22, 38, 450, 104);
    AddPageControl(page, L"STATIC", L"Maximum connections per download :", SS_LEFT, 34, 62, 200, 18);
    m_connections = AddPageControl(page, WC_COMBOBOXW, L"",
                                   CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 238, 58, 64, 220);
    for (int count : CONNECTION_CHOICES) {
        SendMessageW(m_connections, CB_ADDSTRING, 0,
                     reinterpret_cast<LPARAM>(std::to_wstring(count).c_str()));
    }
    m_hints.push_back(AddPageControl(page, L"STATIC", L"8 is recommended.", SS_LEFT, 312, 62, 150, 18));
    m_atOnce = AddPageControl(page, L"BUTTON", L"Open the further connections all at once",
                              BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 34, 88, 420, 20);
    m_oneByOne = AddPageControl(page, L"BUTTON", L"Open the further connections one by one",
                                BS_AUTORADIOBUTTON, 34, 112, 420, 20);

    AddPageControl(page, L"BUTTON", L"Speed limit", BS_GROUPBOX, 22, 150, 450, 92);
    AddPageControl(page, L"STATIC", L"Speed limit per download (KB/s) :", SS_LEFT, 34, 174, 200, 18);
    m_speedLimit = AddPageControl(page, L"EDIT", L"", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, 238,
                                  170, 90, 22, WS_EX_CLIENTEDGE);
    // The box takes at most MAX_SPEED_DIGITS characters, so leading zeros use up room that
    // SpeedLimitProblem would not count.
    SendMessageW(m_speedLimit, EM_SETLIMITTEXT, MAX_SPEED_DIGITS, 0);
    m_hints.push_back(AddPageControl(page, L"STATIC",
                                     L"0 or empty means no limit. The smallest limit is 16 KB/s.", SS_LEFT,
                                     34, 198, 430, 18));
    m_speedMessage = AddPageControl(page, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 34, 218, 430, 18);

    AddPageControl(page, L"BUTTON", L"Files and start", BS_GROUPBOX, 22, 250, 450, 138);
    AddPageControl(page, L"STATIC", L"Download folder :", SS_LEFT, 34, 274, 96, 18);
    m_downloadFolder = AddPageControl(page, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, 132, 270,
                                      250, 22, WS_EX_CLIENTEDGE);
    SendMessageW(m_downloadFolder, EM_SETLIMITTEXT, MAX_FOLDER_LENGTH, 0);
    m_browse = AddPageControl(page, L"BUTTON", L"Browse...", BS_PUSHBUTTON | WS_TABSTOP, 388, 269, 76, 24);
    m_folderMessage = AddPageControl(page, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 34, 296, 430, 18);
    m_categoryFolders =
        AddPageControl(page, L"BUTTON", L"Save files into category folders (Video, Audio, Document, ...)",
                       BS_AUTOCHECKBOX | WS_TABSTOP, 34, 316, 430, 20);
    m_completionDialog = AddPageControl(page, L"BUTTON", L"Show a dialog when a download completes",
                                        BS_AUTOCHECKBOX | WS_TABSTOP, 34, 340, 430, 20);
    m_autoStart = AddPageControl(page, L"BUTTON", L"Start Brellin when I log in (recommended)",
                                 BS_AUTOCHECKBOX | WS_TABSTOP, 34, 364, 430, 20);
}

void VornSettingWindow::LoadGeneral() {
    const auto chosen = std::find(std::begin(CONNECTION_CHOICES), std::end(CONNECTION_CHOICES),
                                  VornSettings::MaxConnections());
    // The reader gives only listed counts; 8 stands in should that ever change.
    const auto index = chosen == std::end(CONNECTION_CHOICES) ? 3 : chosen - std::begin(CONNECTION_CHOICES);
    SendMessageW(m_connections, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    const bool atOnce = VornSettings::ConnectionsAtOnce();
    setChecked(m_atOnce, atOnce);
    setChecked(m_oneByOne, !atOnce);
    const int32_t limit = VornSettings::BandWidthLimit();
    // A stored limit of 0 or less shows as an empty box, which reads as no limit.
    SetWindowTextW(m_speedLimit, limit > 0 ? std::to_wstring(limit).c_str() : L"");
    // The folder downloads go to now: the chosen one, or the system's Downloads folder.
    SetWindowTextW(m_downloadFolder, VornSettings::DownloadFolder().wstring().c_str());
    setChecked(m_categoryFolders, VornSettings::CategoryFolders());
    setChecked(m_completionDialog, VornSettings::CompletionDialog());
    setChecked(m_autoStart, VornSettings::AppAutoStart());
}

void VornSettingWindow::SaveGeneral() {
    const int32_t limit = EffectiveSpeedLimit(TextOf(m_speedLimit));
    VornSettings::SetBandWidthLimit(limit);
    // The box is rewritten with what was stored, so a typed 5 reappears as 16 and a typed 0 as
    // empty.
    SetWindowTextW(m_speedLimit, limit > 0 ? std::to_wstring(limit).c_str() : L"");
    const LRESULT index = SendMessageW(m_connections, CB_GETCURSEL, 0, 0);
    const bool listed = index >= 0 && index < static_cast<LRESULT>(std::size(CONNECTION_CHOICES));
    // CB_GETCURSEL gives -1 when nothing is chosen, which falls back to 8 like any index outside
    // the list.
    VornSettings::SetMaxConnections(listed ? CONNECTION_CHOICES[index] : 8);
    VornSettings::SetConnectionsAtOnce(isChecked(m_atOnce));
    // The system's Downloads folder is stored as no choice, so that it follows the system should it move.
    const std::filesystem::path folder = normalFolder(TextOf(m_downloadFolder));
    // Both sides are normalised, so the same folder written with or without a trailing separator
    // still counts as the system one.
    const bool systemFolder = folder == normalFolder(VornKnownFolders::DownloadsFolder().wstring());
    VornSettings::SetDownloadFolder(systemFolder ? std::filesystem::path() : folder);
    VornSettings::SetCategoryFolders(isChecked(m_categoryFolders));
    VornSettings::SetCompletionDialog(isChecked(m_completionDialog));
    VornSettings::SetAutoStart(isChecked(m_autoStart));
}

// Shows the reason, switches to the page of the box, focuses it and selects its whole text for
// retyping, then beeps.
void VornSettingWindow::Refuse(Page page, HWND box, HWND message, const std::wstring& reason) {
    SetWindowTextW(message, reason.c_str());
    ShowPage(page);
    SetFocus(box);
    SendMessageW(box, EM_SETSEL, 0, -1);
    MessageBeep(MB_ICONWARNING);
}

// Returns false and keeps the window open on the first problem. The old highlight is cleared and
// repainted first, so a box fixed since the last OK loses its pink. Proxy boxes are checked before
// the General page, so their page wins when both pages have problems.
bool VornSettingWindow::Accept() {
    SetWindowTextW(m_speedMessage, L"");
    SetWindowTextW(m_folderMessage, L"");
    SetWindowTextW(m_proxyMessage, L"");
    if (HWND previous = std::exchange(m_highlighted, nullptr)) {
        InvalidateRect(previous, nullptr, TRUE);
    }
    if (HWND bad = FirstInvalidBox()) {
        m_highlighted = bad;
        InvalidateRect(bad, nullptr, TRUE);
        Refuse(PROXY_PAGE, bad, m_proxyMessage, L"Please correct the highlighted item.");
        return false;
    }
    const std::wstring speedProblem = SpeedLimitProblem(TextOf(m_speedLimit));
    if (!speedProblem.empty()) {
        Refuse(GENERAL_PAGE, m_speedLimit, m_speedMessage, speedProblem);
        return false;
    }
    const std::wstring folderProblem = FolderProblem(TextOf(m_downloadFolder));
    if (!folderProblem.empty()) {
        Refuse(GENERAL_PAGE, m_downloadFolder, m_folderMessage, folderProblem);
        return false;
    }
    SaveProxies();
    SaveGeneral();
    m_main->DeleteLater(this);
    return true;
}

// The tab selection is set here too, so a page switch from Refuse keeps the tab row in step with
// the visible controls.
void VornSettingWindow::ShowPage(Page page) {
    m_page = page;
    TabCtrl_SetCurSel(m_tabs, page);
    for (int other = 0; other < PAGE_COUNT; ++other) {
        for (HWND control : m_pages[other]) {
            ShowWindow(control, other == page ? SW_SHOW : SW_HIDE);
        }
    }
}

void VornSettingWindow::BrowseFolder() {
    // The folder dialog is a shell object: COM on this thread for its time.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    BROWSEINFOW browse{};
    browse.hwndOwner = m_handle;
    browse.lpszTitle = L"Download folder";
    browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse)) {
        // SHGetPathFromIDListW needs a buffer of MAX_PATH characters. The string is then cut at
        // the first null, and the item list is freed with CoTaskMemFree.
        std::wstring path(MAX_PATH, L'\0');
        if (SHGetPathFromIDListW(chosen, path.data())) {
            path.resize(wcsnlen(path.c_str(), path.size()));
            SetWindowTextW(m_downloadFolder, path.c_str());
        }
        CoTaskMemFree(chosen);
    }
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
}

void VornSettingWindow::OnCommand(int id, int /*code*/, HWND control) {
    if (id == IDOK) {
        Accept();
    } else if (id == IDCANCEL) {
        OnClose();
    } else if (control != nullptr && control == m_browse) {
        BrowseFolder();
    } else if (control != nullptr && control == m_remove) {
        RemoveCredential();
    } else if (control != nullptr && (std::find(m_modes.begin(), m_modes.end(), control) != m_modes.end() ||
                                      control == m_rows[1].uses || control == m_rows[2].uses)) {
        UpdateRows();
    }
}

LRESULT VornSettingWindow::OnNotify(int /*id*/, NMHDR* header) {
    if (header->hwndFrom == m_tabs && header->code == TCN_SELCHANGE) {
        const int page = TabCtrl_GetCurSel(m_tabs);
        // The index is range-checked before the cast, since TabCtrl_GetCurSel gives -1 when no tab
        // is selected.
        if (page >= 0 && page < PAGE_COUNT) {
            ShowPage(static_cast<Page>(page));
        }
    }
    return 0;
}

// Closing saves nothing; it goes the same way as a successful OK.
void VornSettingWindow::OnClose() {
    m_main->DeleteLater(this);
}

bool VornSettingWindow::StaticTextColor(HWND control, COLORREF& color) const {
    if (control == m_speedMessage || control == m_folderMessage || control == m_proxyMessage) {
        color = PROBLEM_COLOR;
        return true;
    }
    if (std::find(m_hints.begin(), m_hints.end(), control) != m_hints.end()) {
        color = HINT_COLOR;
        return true;
    }
    return false;
}

// Only the paint request of the highlighted edit box is handled, and everything else goes on to
// default handling. The brush is kept until the destructor, because the returned brush must stay
// valid after this call.
bool VornSettingWindow::OnOther(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message != WM_CTLCOLOREDIT || m_highlighted == nullptr ||
        reinterpret_cast<HWND>(lParam) != m_highlighted) {
        return false;
    }
    // The incomplete box stands out until the next OK.
    constexpr COLORREF HIGHLIGHT = RGB(255, 228, 228);
    if (m_highlightBrush == nullptr) {
        m_highlightBrush = CreateSolidBrush(HIGHLIGHT);
    }
    SetBkColor(reinterpret_cast<HDC>(wParam), HIGHLIGHT);
    result = reinterpret_cast<LRESULT>(m_highlightBrush);
    return true;
}
