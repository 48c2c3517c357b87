#pragma once

#include "ui-win32/VornWin32.h"

#include <string>

// Every top-level window of the program: its class (registered on first use of its name), one window
// procedure for all of them that hands the messages to virtual operations, positions and sizes in logical
// units (times the toolkit's scale), and the texts engines post (0x40A-0x40D: a heap string in wParam,
// taken back here whether or not the window still wants it).
class VornBaseWindow {
public:
    VornBaseWindow(HWND parent, int x, int y, int width, int height, std::wstring title);
    // Destroys the native window.
    virtual ~VornBaseWindow();
    VornBaseWindow(const VornBaseWindow&) = delete;
    VornBaseWindow& operator=(const VornBaseWindow&) = delete;

    // Creates the window at its scaled place and size (OnCreate builds the controls); shows and updates it
    // with the show command (SW_HIDE keeps it hidden).
    virtual bool Create(int showCommand);
    // Brings it to the top, shown normally, as the foreground window (attaching to the foreground
    // thread's input when another thread owns it).
    virtual void Show();
    virtual void Hide();
    virtual bool ClosesOnEscape() const { return true; }

    HWND Handle() const { return m_handle; }
    const std::wstring& Title() const { return m_title; }
    // Text of a child control.
    static std::wstring TextOf(HWND control);

protected:
    virtual void OnCreate() {}
    virtual void OnCommand(int /*id*/, int /*code*/, HWND /*control*/) {}
    virtual LRESULT OnNotify(int /*id*/, NMHDR* /*header*/) { return 0; }
    virtual void OnDestroy() {}
    // Default: destroys the window.
    virtual void OnClose();
    virtual void OnSize(int /*width*/, int /*height*/) {}
    // An engine's text (WM_ENGINE_PROGRESS, WM_ENGINE_EVENT and their audio twins).
    virtual void OnEngineMessage(uint32_t /*messageId*/, std::string /*text*/) {}
    virtual void OnTrayNotify(WPARAM /*wParam*/, LPARAM /*lParam*/) {}
    virtual void OnBrowserMessage(WPARAM /*wParam*/, LPARAM /*lParam*/) {}
    // The text colour of a static control, check box or radio button; false keeps the system's.
    virtual bool StaticTextColor(HWND /*control*/, COLORREF& /*color*/) const { return false; }
    // Any other message; true when handled (result set).
    virtual bool OnOther(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) {
        return false;
    }

    // A child control of a system class at a logical place and size, with the toolkit's font and the next
    // id (or the one given).
    HWND AddControl(const wchar_t* className, const std::wstring& text, DWORD style, int x, int y, int width,
                    int height, int id = 0, DWORD extendedStyle = 0);
    static int Scaled(int logical);

    std::wstring m_className;
    std::wstring m_title;
    int m_x;
    int m_y;
    int m_width;
    int m_height;
    DWORD m_style = WS_OVERLAPPEDWINDOW;
    DWORD m_extendedStyle = 0;
    COLORREF m_background = RGB(242, 242, 242);
    HWND m_parent;
    HWND m_handle = nullptr;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void RegisterClassOnce();
};
