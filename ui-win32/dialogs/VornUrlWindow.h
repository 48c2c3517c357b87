#pragma once

#include "ui-win32/toolkit/VornBaseWindow.h"

class VornMainWindow;

// "New download": the address field (filled from the clipboard when it holds an address), what is wrong
// with a typed address next to it, and Download (the default button) and Cancel.
class VornUrlWindow final : public VornBaseWindow {
public:
    explicit VornUrlWindow(VornMainWindow* mainWindow);

    HWND UrlBox() const { return m_urlBox; }
    std::wstring ProblemText() const { return TextOf(m_problem); }

protected:
    void OnCreate() override;
    void OnCommand(int id, int code, HWND control) override;
    void OnClose() override;

private:
    void Accept();

    VornMainWindow* m_main;
    HWND m_urlBox = nullptr;
    HWND m_problem = nullptr;
};
