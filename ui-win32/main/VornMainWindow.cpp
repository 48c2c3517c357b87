/*
 * Runs the main window, which owns the downloads database, the rows of the current list, the open
 * download windows keyed by id, and one new-download dialog and one settings dialog. The tree
 * selection and the sort choice feed Reload, which queries the database and hands the rows to a
 * virtual list view; that list asks for cell text through LVN_GETDISPINFOW. Changes of selection,
 * list or windows run RefreshCommands, which turns the selection into VornCommandStates and
 * enables the toolbar buttons. Selection commands check those states again before acting. Child
 * windows leave through a posted WM_DELETE_LATER handled in OnOther.
 */
#include "ui-win32/main/VornMainWindow.h"

#include "base/VornKnownFolders.h"
#include "base/VornText.h"
#include "engine/VornEngineTypes.h"
#include "storage/VornSettings.h"
#include "ui-model/VornUrlCheck.h"
#include "ui-win32/dialogs/VornUrlWindow.h"
#include "ui-win32/download/VornDownloadWindow.h"
#include "ui-win32/settings/VornSettingWindow.h"
#include "ui-win32/toolkit/VornToolkit.h"

#include <algorithm>

namespace {

// The list's initial column widths in logical units (the first follows the window's width).
constexpr int COLUMN_WIDTHS[VornListColumns::COLUMN_COUNT] = {10, 84, 86, 90, 100, 112};

} // namespace

// NextIds reserves COMMAND_COUNT consecutive ids, so each Command maps to one control id and
// OnCommand subtracts the base to get it back.
VornMainWindow::VornMainWindow(bool quitsProgram)
    : VornBaseWindow(nullptr, 1, 1, 910, 516, TITLE), m_quitsProgram(quitsProgram),
      m_commandBase(VornToolkit::NextIds(COMMAND_COUNT)) {
    // Centred on the screen.
    const int screenWidth = static_cast<int>(GetSystemMetrics(SM_CXSCREEN) / VornToolkit::Scale());
    const int screenHeight = static_cast<int>(GetSystemMetrics(SM_CYSCREEN) / VornToolkit::Scale());
    m_x = std::max(1, (screenWidth - 910) / 2);
    m_y = std::max(1, (screenHeight - 576) / 2);
}

// The download windows go first: their sessions end their engines and store what they must.
VornMainWindow::~VornMainWindow() {
    m_windows.clear();
    m_urlWindow.reset();
    m_settingWindow.reset();
    if (m_listImages != nullptr) {
        ImageList_Destroy(m_listImages);
    }
}

void VornMainWindow::OnCreate() {
    CreateToolbars();
    CreateTree();
    m_database.Open(VornKnownFolders::DataFolder());
    CreateList();
    RECT client;
    GetClientRect(m_handle, &client);
    // OnSize returns early while m_list is null, so the first layout runs here, once the list
    // exists.
    OnSize(client.right, client.bottom);
    // The first root lists every download.
    TreeView_Expand(m_tree, TreeView_GetRoot(m_tree), TVE_EXPAND);
    TreeView_SelectItem(m_tree, TreeView_GetRoot(m_tree));
    Reload();
    AddTrayIcon();
    SetFocus(m_list);
}

void VornMainWindow::AddTrayIcon() {
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = m_handle;
    icon.uID = 1;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    icon.uCallbackMessage = WM_TRAY_NOTIFY;
    // The tray uses the window class's small icon and falls back to the stock application icon
    // when the class has none.
    icon.hIcon = reinterpret_cast<HICON>(GetClassLongPtrW(m_handle, GCLP_HICONSM));
    if (icon.hIcon == nullptr) {
        icon.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    }
    // Copies at most one less than the buffer holds; the zero-initialised struct keeps the last
    // slot a terminator.
    wcsncpy(icon.szTip, L"Brellin", sizeof(icon.szTip) / sizeof(icon.szTip[0]) - 1);
    // m_trayIcon records success. OnClose hides the window only when it is set, and RemoveTrayIcon
    // deletes the icon only then.
    m_trayIcon = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
}

void VornMainWindow::RemoveTrayIcon() {
    if (!m_trayIcon) {
        return;
    }
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof(icon);
    icon.hWnd = m_handle;
    icon.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &icon);
    m_trayIcon = false;
}

void VornMainWindow::OnTrayNotify(WPARAM /*wParam*/, LPARAM lParam) {
    // The mouse message that triggered the notification is in the low word of lParam.
    switch (LOWORD(lParam)) {
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        Show();
        break;
    case WM_RBUTTONUP: {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(CommandId(SHOW_MAIN)), L"Show Brellin");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(CommandId(QUIT)), L"Exit");
        POINT cursor;
        GetCursorPos(&cursor);
        // The menu closes when the user clicks elsewhere only while its owner is the foreground window.
        SetForegroundWindow(m_handle);
        // Without TPM_RETURNCMD the chosen item arrives as WM_COMMAND with its command id, which
        // OnCommand maps back through m_commandBase.
        TrackPopupMenu(menu, TPM_RIGHTALIGN | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0,
                       m_handle, nullptr);
        DestroyMenu(menu);
        break;
    }
    default:
        // Other notifications return here and skip the WM_NULL post.
        return;
    }
    // A posted WM_NULL after the menu lets a later click dismiss it correctly; both the show and
    // menu cases reach it.
    PostMessageW(m_handle, WM_NULL, 0, 0);
}

void VornMainWindow::CreateToolbars() {
    const DWORD style =
        TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN;
    struct Button {
        Command command;
        int image;
        const wchar_t* text;
    };
    // Both toolbars use the common controls' standard large bitmap, so each button's image is an
    // index into it; each text pointer is a string literal that outlives the call.
    auto fill = [this](HWND toolbar, const std::vector<Button>& buttons) {
        SendMessageW(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        SendMessageW(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
        TBADDBITMAP bitmap{HINST_COMMCTRL, IDB_STD_LARGE_COLOR};
        SendMessageW(toolbar, TB_ADDBITMAP, 0, reinterpret_cast<LPARAM>(&bitmap));
        std::vector<TBBUTTON> native;
        for (const Button& button : buttons) {
            TBBUTTON item{};
            item.iBitmap = button.image;
            item.idCommand = CommandId(button.command);
            item.fsState = TBSTATE_ENABLED;
            item.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
            item.iString = reinterpret_cast<INT_PTR>(button.text);
            native.push_back(item);
        }
        SendMessageW(toolbar, TB_ADDBUTTONSW, native.size(), reinterpret_cast<LPARAM>(native.data()));
        SendMessageW(toolbar, TB_SETBUTTONSIZE, 0, MAKELPARAM(Scaled(80), Scaled(50)));
    };
    m_leftToolbar = AddControl(TOOLBARCLASSNAMEW, L"", style, 0, 0, 660, 57, CommandId(LEFT_TOOLBAR));
    fill(m_leftToolbar, {{NEW_DOWNLOAD, STD_FILENEW, L"New"},
                         {RESUME, STD_REDOW, L"Resume"},
                         {STOP, STD_UNDO, L"Stop"},
                         {DELETE_DOWNLOAD, STD_DELETE, L"Delete"}});
    m_rightToolbar = AddControl(TOOLBARCLASSNAMEW, L"", style, 660, 0, 250, 57);
    fill(m_rightToolbar, {{SETTINGS, STD_PROPERTIES, L"Settings"}, {QUIT, STD_FILESAVE, L"Exit"}});
}

void VornMainWindow::CreateTree() {
    m_tree = AddControl(WC_TREEVIEWW, L"",
                        TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP |
                            WS_BORDER,
                        7, 58, 148, 400);
    // Roots get 10, 20, 30 or 40 and their categories root + 1 to 6. For example, root 2's
    // "Documents" gets 30 + 3 + 1 = 34, which FromParameter maps back to "incomplete" and
    // "Document".
    for (int root = 0; root < VornCategoryFilter::ROOT_COUNT; ++root) {
        std::wstring rootText = vornUtf8ToWide(VornCategoryFilter::RootText(root));
        TVINSERTSTRUCTW insert{};
        insert.hParent = TVI_ROOT;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT | TVIF_PARAM;
        // The tree view copies the text on insertion, so the per-iteration wstrings only need to
        // live until TreeView_InsertItem returns.
        insert.item.pszText = rootText.data();
        insert.item.lParam = VornCategoryFilter::RootParameter(root);
        HTREEITEM parent = TreeView_InsertItem(m_tree, &insert);
        for (int category = 0; category < VornCategoryFilter::CATEGORY_COUNT; ++category) {
            std::wstring text = vornUtf8ToWide(VornCategoryFilter::CategoryText(category));
            insert.hParent = parent;
            insert.item.pszText = text.data();
            insert.item.lParam = VornCategoryFilter::RootParameter(root) + category + 1;
            TreeView_InsertItem(m_tree, &insert);
        }
    }
}

void VornMainWindow::CreateList() {
    m_list =
        AddControl(WC_LISTVIEWW, L"", LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER,
                   161, 58, 740, 400);
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < VornListColumns::COLUMN_COUNT; ++column) {
        LVCOLUMNW item{};
        item.mask = LVCF_WIDTH | LVCF_TEXT;
        item.cx = Scaled(COLUMN_WIDTHS[column]);
        std::wstring text = vornUtf8ToWide(m_sort.HeaderText(column));
        item.pszText = text.data();
        ListView_InsertColumn(m_list, column, &item);
    }
}

void VornMainWindow::SetHeaders() {
    for (int column = 0; column < VornListColumns::COLUMN_COUNT; ++column) {
        std::wstring text = vornUtf8ToWide(m_sort.HeaderText(column));
        LVCOLUMNW item{};
        item.mask = LVCF_TEXT;
        item.pszText = text.data();
        ListView_SetColumn(m_list, column, &item);
    }
}

void VornMainWindow::OnSize(int width, int height) {
    if (m_list == nullptr) {
        return;
    }
    const double scale = VornToolkit::Scale();
    // Layout is computed in logical units and scaled back. The first column takes what the others
    // leave: a logical width of 910 gives 910 - 663 = 247, and never less than 30.
    const int w = static_cast<int>(width / scale);
    const int h = static_cast<int>(height / scale);
    MoveWindow(m_tree, Scaled(7), Scaled(58), Scaled(148), Scaled(std::max(h - 64, 10)), TRUE);
    MoveWindow(m_list, Scaled(161), Scaled(58), Scaled(std::max(w - 169, 10)), Scaled(std::max(h - 64, 10)),
               TRUE);
    ListView_SetColumnWidth(m_list, 0, Scaled(std::max(w - 663, 30)));
    MoveWindow(m_leftToolbar, 0, 0, Scaled(std::max(w - 250, 10)), Scaled(57), TRUE);
    // The right toolbar stays 250 units wide at the right edge, and the left one fills the rest.
    MoveWindow(m_rightToolbar, Scaled(std::max(w - 250, 10)), 0, Scaled(250), Scaled(57), TRUE);
}

void VornMainWindow::Reload() {
    // A running download's row shows its stored status until its window's next report (within a second).
    m_rows = m_database.ListDownloads(m_filter.category, m_filter.status, m_sort.Order());
    // Index -1 clears selection and focus on every item before the count changes. The first row is
    // then selected and focused so the commands have a target.
    ListView_SetItemState(m_list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(m_list, static_cast<int>(m_rows.size()), 0);
    if (!m_rows.empty()) {
        ListView_SetItemState(m_list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    InvalidateRect(m_list, nullptr, TRUE);
    // Runs last because the rows and the selection have just changed.
    RefreshCommands();
}

void VornMainWindow::SelectCategory(int parameter) {
    // FromParameter returns false before touching m_filter for a parameter that names no item, so
    // no reload happens then.
    if (VornCategoryFilter::FromParameter(parameter, m_filter)) {
        Reload();
    }
}

void VornMainWindow::SortByColumn(int column) {
    // Click returns false for a column that does not sort, leaving headers and rows as they are.
    if (m_sort.Click(column)) {
        SetHeaders();
        Reload();
    }
}

void VornMainWindow::Select(const std::vector<int32_t>& ids) {
    // Clears every selection, then selects each row whose id is in ids; ids not among the current
    // rows are ignored.
    ListView_SetItemState(m_list, -1, 0, LVIS_SELECTED);
    for (size_t row = 0; row < m_rows.size(); ++row) {
        if (std::find(ids.begin(), ids.end(), m_rows[row].id) != ids.end()) {
            ListView_SetItemState(m_list, static_cast<int>(row), LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    RefreshCommands();
}

std::vector<int32_t> VornMainWindow::SelectedIds() const {
    std::vector<int32_t> ids;
    // Each answer must lie further on and among the rows: a list that is not there answers 0 for ever.
    int row = -1;
    for (;;) {
        const int next = ListView_GetNextItem(m_list, row, LVNI_SELECTED);
        // For example, with rows 2 and 5 selected the answers run 2, 5, then -1, and -1 <= 5 ends
        // the loop.
        if (next <= row || static_cast<size_t>(next) >= m_rows.size()) {
            return ids;
        }
        row = next;
        ids.push_back(m_rows[static_cast<size_t>(row)].id);
    }
}

VornDownloadWindow* VornMainWindow::WindowOf(int32_t id) const {
    auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second.get();
}

VornListRow* VornMainWindow::RowById(int32_t id) {
    // A linear search over the loaded rows; a download the current filter leaves out yields null.
    auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [id](const VornListRow& row) { return row.id == id; });
    return found == m_rows.end() ? nullptr : &*found;
}

void VornMainWindow::RedrawRow(int32_t id) {
    if (VornListRow* row = RowById(id)) {
        // The row's offset in m_rows is its item index, since the virtual list shows m_rows in
        // order.
        const int index = static_cast<int>(row - m_rows.data());
        ListView_RedrawItems(m_list, index, index);
    }
}

void VornMainWindow::RefreshCommands() {
    std::vector<VornSelectedDownload> selection;
    for (int32_t id : SelectedIds()) {
        VornSelectedDownload selected;
        const VornListRow* row = RowById(id);
        // A selected id with no loaded row counts as not complete and as resumable.
        selected.completed = row != nullptr && row->status == VornDatabase::STATUS_COMPLETE;
        // Only a stored RESUMABILITY_NOT_OK makes a download count as not resumable.
        selected.resumable = row == nullptr || row->resumable != static_cast<int32_t>(RESUMABILITY_NOT_OK);
        if (VornDownloadWindow* window = WindowOf(id)) {
            selected.hasWindow = true;
            // Both flags come from IsRunning, and prompting keeps its default false.
            selected.running = window->IsRunning();
            selected.stopAvailable = window->IsRunning();
        }
        selection.push_back(selected);
    }
    // The states are kept in m_states for OnCommand to check; only the three left-toolbar buttons
    // are enabled from them here.
    m_states = vornCommandStates(selection);
    auto enable = [this](Command command, bool enabled) {
        SendMessageW(m_leftToolbar, TB_ENABLEBUTTON, CommandId(command),
                     MAKELPARAM(enabled ? TRUE : FALSE, 0));
    };
    enable(RESUME, m_states.resume);
    enable(STOP, m_states.stop);
    enable(DELETE_DOWNLOAD, m_states.remove);
}

void VornMainWindow::OnCommand(int id, int /*code*/, HWND /*control*/) {
    // Ids outside the reserved block, such as other controls' notifications, are ignored.
    const int command = id - m_commandBase;
    if (command < 0 || command >= COMMAND_COUNT) {
        return;
    }
    const std::vector<int32_t> selected = SelectedIds();
    switch (command) {
    case NEW_DOWNLOAD:
        ShowNewDownload();
        return;
    case SETTINGS:
        ShowSettings();
        return;
    case QUIT:
        DestroyWindow(m_handle);
        return;
    case SHOW_MAIN:
        Show();
        return;
    default:
        break;
    }
    // The commands on the selection act on what the states allow, whatever sent them.
    RefreshCommands();
    if (selected.empty()) {
        return;
    }
    switch (command) {
    case RESUME:
        if (m_states.resume) {
            // Resume and download-again act on the first selected id; their states are true only
            // for a single selection.
            Resume(selected.front(), false);
        }
        break;
    case DOWNLOAD_AGAIN:
        if (m_states.downloadAgain) {
            Resume(selected.front(), true);
        }
        break;
    case STOP:
        StopSelected();
        break;
    case DELETE_DOWNLOAD:
        DeleteSelected();
        break;
    case SHOW_WINDOW:
        if (VornDownloadWindow* window = WindowOf(selected.front())) {
            window->Show();
        }
        break;
    default:
        break;
    }
    // Refreshed again because the command may have opened, paused or removed windows or rows.
    RefreshCommands();
}

LRESULT VornMainWindow::OnNotify(int /*id*/, NMHDR* header) {
    if (header->hwndFrom == m_list) {
        switch (header->code) {
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            const auto row = static_cast<size_t>(info->item.iItem);
            // The list may ask for an item past m_rows or give a buffer with no room, so both are
            // checked. With cchTextMax 260, at most 259 characters are copied, followed by a
            // terminator.
            if ((info->item.mask & LVIF_TEXT) != 0 && row < m_rows.size() && info->item.cchTextMax > 0) {
                const std::wstring text = VornListColumns::CellText(m_rows[row], info->item.iSubItem);
                const size_t length = std::min(text.size(), static_cast<size_t>(info->item.cchTextMax - 1));
                text.copy(info->item.pszText, length);
                info->item.pszText[length] = L'\0';
            }
            return 0;
        }
        case LVN_ITEMCHANGED:
        // LVN_ODSTATECHANGED reports state changes over a range of items in an owner-data list,
        // which LVN_ITEMCHANGED alone does not cover.
        case LVN_ODSTATECHANGED:
            RefreshCommands();
            return 0;
        case LVN_COLUMNCLICK:
            SortByColumn(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
            return 0;
        case NM_DBLCLK: {
            const std::vector<int32_t> selected = SelectedIds();
            if (selected.size() == 1) {
                if (VornDownloadWindow* window = WindowOf(selected.front())) {
                    window->Show();
                }
            }
            return 0;
        }
        default:
            return 0;
        }
    }
    if (header->hwndFrom == m_tree && header->code == TVN_SELCHANGEDW) {
        // The item's lParam is the parameter CreateTree stored for it.
        SelectCategory(static_cast<int>(reinterpret_cast<NMTREEVIEWW*>(header)->itemNew.lParam));
    }
    return 0;
}

void VornMainWindow::OnClose() {
    // The program goes on running (its downloads too) in the notification area; the quit command ends it.
    // Without an icon there it stays minimised on the task bar instead of vanishing.
    ShowWindow(m_handle, SW_MINIMIZE);
    if (m_trayIcon) {
        Hide();
    }
}

void VornMainWindow::OnDestroy() {
    RemoveTrayIcon();
    // Only a window built with quitsProgram ends the message loop when it is destroyed.
    if (m_quitsProgram) {
        PostQuitMessage(0);
    }
}

bool VornMainWindow::OnOther(UINT message, WPARAM /*wParam*/, LPARAM lParam, LRESULT& result) {
    if (message == WM_COPYDATA) {
        // Another process's text: bounded, and only ever put into the address field for the user to
        // confirm.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        result = FALSE;
        // The payload is taken only with the expected tag, a whole number of wide characters and
        // at most MAX_HANDED_URL of them, and it is cut at its first null. A rejected copy answers
        // FALSE but still counts as handled.
        if (data != nullptr && data->dwData == COPY_DATA_URL && data->lpData != nullptr &&
            data->cbData % sizeof(wchar_t) == 0 && data->cbData / sizeof(wchar_t) <= MAX_HANDED_URL) {
            const auto* chars = static_cast<const wchar_t*>(data->lpData);
            std::wstring url(chars, data->cbData / sizeof(wchar_t));
            url.erase(std::find(url.begin(), url.end(), L'\0'), url.end());
            Show();
            ShowNewDownload(url);
            result = TRUE;
        }
        return true;
    }
    if (message != WM_DELETE_LATER) {
        return false;
    }
    // lParam carries the pointer DeleteLater posted. The owner holding that same pointer resets or
    // erases it, which destroys the window, and a pointer that matches none is left alone.
    auto* window = reinterpret_cast<VornBaseWindow*>(lParam);
    if (window == m_urlWindow.get()) {
        m_urlWindow.reset();
    }
    if (window == m_settingWindow.get()) {
        m_settingWindow.reset();
    }
    for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
        if (it->second.get() == window) {
            m_windows.erase(it);
            break;
        }
    }
    RefreshCommands();
    result = 0;
    return true;
}

void VornMainWindow::DeleteLater(VornBaseWindow* window) {
    // The window is hidden now and destroyed only when the posted message is handled, after the
    // caller's own handler has returned.
    window->Hide();
    PostMessageW(m_handle, WM_DELETE_LATER, 0, reinterpret_cast<LPARAM>(window));
}

void VornMainWindow::ShowNewDownload(const std::wstring& url) {
    // One dialog is reused: it is created hidden the first time and only shown on later calls.
    if (m_urlWindow == nullptr) {
        m_urlWindow = std::make_unique<VornUrlWindow>(this);
        m_urlWindow->Create(SW_HIDE);
    }
    if (!url.empty()) {
        // An empty url keeps whatever the field already holds, such as the clipboard's address.
        SetWindowTextW(m_urlWindow->UrlBox(), url.c_str());
    }
    m_urlWindow->Show();
    // The address is chosen as a whole, so that typing replaces it.
    SetFocus(m_urlWindow->UrlBox());
    SendMessageW(m_urlWindow->UrlBox(), EM_SETSEL, 0, -1);
}

void VornMainWindow::ShowSettings() {
    if (m_settingWindow == nullptr) {
        m_settingWindow = std::make_unique<VornSettingWindow>(this);
        // A failed creation drops the object, so the next call tries again.
        if (!m_settingWindow->Create(SW_HIDE)) {
            m_settingWindow.reset();
            return;
        }
    }
    m_settingWindow->Show();
}

VornDownloadWindow* VornMainWindow::StartNewDownload(const std::string& url) {
    const std::string trimmed = vornTrim(url);
    // The address is checked again here, so no caller can start one that fails the check.
    if (!VornUrlCheck::Problem(trimmed).empty()) {
        return nullptr;
    }
    // A new record takes the next id and the current connection and bandwidth settings.
    VornDownloadRecord record(m_database.NextDownloadId(), trimmed, "",
                              static_cast<uint8_t>(VornSettings::MaxConnections()),
                              VornSettings::BandWidthLimit(), "normal");
    return StartDownload(record, false, false);
}

void VornMainWindow::Resume(int32_t id, bool again) {
    // An open window is resumed in place even when again is true; only without a window is the
    // stored record restarted, with again passed on.
    if (VornDownloadWindow* window = WindowOf(id)) {
        if (!window->IsRunning()) {
            window->Resume();
        }
        return;
    }
    StartDownload(m_database.LoadRecord(id), true, again);
}

void VornMainWindow::StopSelected() {
    for (int32_t id : SelectedIds()) {
        // Only running windows are paused; selected rows without a window are skipped.
        if (VornDownloadWindow* window = WindowOf(id); window != nullptr && window->IsRunning()) {
            window->Pause();
        }
    }
}

void VornMainWindow::DeleteSelected() {
    std::string ids;
    for (int32_t id : SelectedIds()) {
        // A download with an open window is left alone.
        if (WindowOf(id) != nullptr) {
            continue;
        }
        std::error_code error;
        // The error_code overload does not throw, so a missing or locked work folder still lets
        // the row be deleted.
        std::filesystem::remove_all(VornKnownFolders::WorkFolder(id), error);
        // The ids collect into one comma list, such as "3,7,12", for a single DeleteDownloads
        // call.
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
    }
    if (!ids.empty()) {
        m_database.DeleteDownloads(ids);
    }
    Reload();
}

void VornMainWindow::ShowStatusWord(VornDownloadWindow* window, const char* word) {
    if (VornListRow* row = RowById(window->Id())) {
        // A negative percentage shows as 0. For example, "Paused" at 42.7 gives "Paused (42% )".
        const int percentage = static_cast<int>(std::max(0.0, window->Percentage()));
        row->status = std::string(word) + " (" + std::to_string(percentage) + "% )";
        // The speed and time-left cells go blank while the status word is shown.
        row->speedText.clear();
        row->timeLeftText.clear();
        RedrawRow(window->Id());
    }
}

void VornMainWindow::ForgetWindow(VornDownloadWindow* window) {
    // The window is hidden now and erased from m_windows when WM_DELETE_LATER is handled.
    DeleteLater(window);
}
