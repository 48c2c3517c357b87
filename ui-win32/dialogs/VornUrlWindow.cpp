/*
 * Implements the new-download dialog. Its address field is prefilled from the clipboard only when
 * that text passes VornUrlCheck. When Download is pressed with an unusable address, the check's
 * message appears below the field and focus returns to it. A usable trimmed address goes to the
 * main window. Both Download and Cancel ask the main window to destroy the dialog later rather
 * than deleting it inside its own handler.
 */
#include "ui-win32/dialogs/VornUrlWindow.h"

#include "base/VornText.h"
#include "ui-model/VornUrlCheck.h"
#include "ui-win32/main/VornMainWindow.h"

namespace {

// The clipboard's text when it is an address that can be downloaded, else empty.
std::wstring clipboardUrl(HWND owner) {
    std::wstring text;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(owner)) {
        return text;
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            // GlobalSize bounds the read, so clipboard text without a terminator is cut at the end
            // of its memory block.
            const size_t limit = GlobalSize(data) / sizeof(wchar_t);
            text.assign(chars, wcsnlen(chars, limit));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    const std::string trimmed = vornTrim(vornWideToUtf8(text));
    // Clipboard text that is empty, longer than MAX_URL_LENGTH or fails the check leaves the field
    // empty, so arbitrary clipboard text never lands in it.
    if (trimmed.empty() || trimmed.size() > VornUrlCheck::MAX_URL_LENGTH ||
        !VornUrlCheck::Problem(trimmed).empty()) {
        return std::wstring();
    }
    return vornUtf8ToWide(trimmed);
}

} // namespace

VornUrlWindow::VornUrlWindow(VornMainWindow* mainWindow)
    : VornBaseWindow(nullptr, 300, 250, 550, 150, L"New download"), m_main(mainWindow) {
    m_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
}

void VornUrlWindow::OnCreate() {
    AddControl(L"STATIC", L"Address of the file:", SS_LEFT, 16, 16, 500, 18);
    m_urlBox = AddControl(L"EDIT", clipboardUrl(m_handle), ES_AUTOHSCROLL | WS_TABSTOP, 16, 38, 510, 22, 0,
                          WS_EX_CLIENTEDGE);
    SendMessageW(m_urlBox, EM_SETLIMITTEXT, VornUrlCheck::MAX_URL_LENGTH, 0);
    // A little room between the frame and the text, so that the caret does not cover the first letter.
    SendMessageW(m_urlBox, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(Scaled(3), Scaled(3)));
    m_problem = AddControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 16, 66, 510, 18);
    AddControl(L"BUTTON", L"Download", BS_DEFPUSHBUTTON | WS_TABSTOP, 326, 90, 95, 26, IDOK);
    AddControl(L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 431, 90, 95, 26, IDCANCEL);
    SetFocus(m_urlBox);
}

void VornUrlWindow::OnCommand(int id, int /*code*/, HWND /*control*/) {
    if (id == IDOK) {
        Accept();
    } else if (id == IDCANCEL) {
        OnClose();
    }
}

void VornUrlWindow::Accept() {
    const std::string url = vornTrim(vornWideToUtf8(TextOf(m_urlBox)));
    const std::string problem = VornUrlCheck::Problem(url);
    if (!problem.empty()) {
        SetWindowTextW(m_problem, vornUtf8ToWide(problem).c_str());
        SetFocus(m_urlBox);
        return;
    }
    // DeleteLater only hides the dialog and posts a message, so this object stays alive through
    // StartNewDownload and is destroyed when the main window handles that post.
    m_main->DeleteLater(this);
    m_main->StartNewDownload(url);
}

void VornUrlWindow::OnClose() {
    m_main->DeleteLater(this);
}
