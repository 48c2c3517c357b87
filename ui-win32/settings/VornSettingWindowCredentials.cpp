// The settings window's credentials page: the stored site credentials and their removal.
#include "ui-win32/settings/VornSettingWindow.h"

#include "base/VornText.h"
#include "ui-win32/main/VornMainWindow.h"

// The list is single-select with full-row selection; the three column widths are logical units,
// scaled like every other control.
void VornSettingWindow::BuildCredentialsPage() {
    const Page page = CREDENTIALS_PAGE;
    AddPageControl(page, L"BUTTON", L"User names and passwords stored for sites", BS_GROUPBOX, 22, 38, 450,
                   350);
    m_credentials = AddPageControl(page, WC_LISTVIEWW, L"",
                                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP | WS_BORDER,
                                   34, 60, 426, 280);
    ListView_SetExtendedListViewStyle(m_credentials, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    struct Column {
        const wchar_t* text;
        int width;
    };
    int index = 0;
    for (const Column& column : {Column{L"Protocol", 80}, Column{L"Target", 220}, Column{L"User", 120}}) {
        LVCOLUMNW item{};
        item.mask = LVCF_WIDTH | LVCF_TEXT;
        item.cx = Scaled(column.width);
        item.pszText = const_cast<wchar_t*>(column.text);
        ListView_InsertColumn(m_credentials, index++, &item);
    }
    m_remove = AddPageControl(page, L"BUTTON", L"Remove", BS_PUSHBUTTON | WS_TABSTOP, 370, 350, 90, 26);
}

// Rebuilds the list from nothing, so it serves both the first fill and the refill from the entries
// a deletion returns.
void VornSettingWindow::FillCredentials(const std::vector<VornCredentialEntry>& entries) {
    ListView_DeleteAllItems(m_credentials);
    int row = 0;
    for (const VornCredentialEntry& entry : entries) {
        // The first text goes in with the item itself (column 0); the other two are set afterwards
        // on the index the insertion returned.
        const std::wstring texts[] = {vornUtf8ToWide(entry.protocol), vornUtf8ToWide(entry.target),
                                      vornUtf8ToWide(entry.user)};
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = const_cast<wchar_t*>(texts[0].c_str());
        // The id travels as the item's parameter, so removal finds the database row without
        // matching texts.
        item.lParam = entry.id;
        const int inserted = ListView_InsertItem(m_credentials, &item);
        for (int column = 1; column < 3; ++column) {
            ListView_SetItemText(m_credentials, inserted, column,
                                 const_cast<wchar_t*>(texts[column].c_str()));
        }
        ++row;
    }
    // Selecting the first row lets Remove work without a click; an empty list disables Remove.
    if (row > 0) {
        ListView_SetItemState(m_credentials, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    EnableWindow(m_remove, row > 0);
}

void VornSettingWindow::RemoveCredential() {
    const int row = ListView_GetNextItem(m_credentials, -1, LVNI_SELECTED);
    if (row < 0) {
        return;
    }
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    // Only a positive id is deleted, and the list is refilled from the entries DeleteCredentials
    // returns.
    if (ListView_GetItem(m_credentials, &item) && item.lParam > 0) {
        FillCredentials(m_main->Database().DeleteCredentials(static_cast<int32_t>(item.lParam)));
    }
}
