/*
 * Wraps a Win32 window in an object. Create registers a class named after the title once and
 * passes `this` through CreateWindowExW. Procedure stores that pointer in GWLP_USERDATA at
 * WM_NCCREATE, and Dispatch sends each later message to an overridable handler. Engine messages
 * carry a heap std::string in wParam that the receiving window owns: it is freed when handled,
 * when no object is attached any more, and when the window goes with such messages still queued.
 * The pointer is cleared at WM_NCDESTROY or in the destructor, so no message reaches an object
 * after it.
 */
#include "ui-win32/toolkit/VornBaseWindow.h"

#include "ui-win32/toolkit/VornToolkit.h"

#include <memory>
#include <vector>

namespace {

// Engine messages are one contiguous range of ids, so every engine message id must lie between
// these two.
bool isEngineMessage(UINT message) {
    return message >= WM_ENGINE_PROGRESS && message <= WM_ENGINE_EVENT_AUDIO;
}

// Texts engines posted that are still queued for a window that goes: the system would drop the messages
// and leave their heap strings behind.
void freePostedTexts(HWND window) {
    MSG pending;
    while (PeekMessageW(&pending, window, WM_ENGINE_PROGRESS, WM_ENGINE_EVENT_AUDIO, PM_REMOVE)) {
        delete reinterpret_cast<std::string*>(pending.wParam);
    }
}

} // namespace

// The class name is the title, so windows with the same title share one registered class, along
// with the background brush and icons of whichever registered it first.
VornBaseWindow::VornBaseWindow(HWND parent, int x, int y, int width, int height, std::wstring title)
    : m_className(title), m_title(std::move(title)), m_x(x), m_y(y), m_width(width), m_height(height),
      m_parent(parent) {}

VornBaseWindow::~VornBaseWindow() {
    if (m_handle != nullptr) {
        HWND handle = m_handle;
        // The procedure no longer reaches this object while the window goes.
        SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        m_handle = nullptr;
        // Queued texts are freed before DestroyWindow, because destroying the window would drop
        // the messages with their strings still on the heap.
        freePostedTexts(handle);
        DestroyWindow(handle);
    }
}

void VornBaseWindow::RegisterClassOnce() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // Registration happens once per class name; a later window with other m_background or icons
    // keeps the first one's.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), m_className.c_str(), &existing)) {
        return;
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &VornBaseWindow::Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.hbrBackground = CreateSolidBrush(m_background);
    windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(0x77));
    windowClass.hIconSm = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(0x78));
    // When the executable has no such icon resource, the system application icon is used instead.
    if (windowClass.hIcon == nullptr) {
        windowClass.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    }
    windowClass.lpszClassName = m_className.c_str();
    RegisterClassExW(&windowClass);
}

bool VornBaseWindow::Create(int showCommand) {
    RegisterClassOnce();
    CreateWindowExW(m_extendedStyle, m_className.c_str(), m_title.c_str(), m_style, Scaled(m_x), Scaled(m_y),
                    Scaled(m_width), Scaled(m_height), m_parent, nullptr, GetModuleHandleW(nullptr), this);
    // m_handle is set by Procedure during WM_NCCREATE, not from CreateWindowExW's return value, so
    // a failure before that leaves it null and Create returns false.
    if (m_handle == nullptr) {
        return false;
    }
    ShowWindow(m_handle, showCommand);
    UpdateWindow(m_handle);
    return true;
}

void VornBaseWindow::Show() {
    if (m_handle == nullptr) {
        return;
    }
    // For the duration, input is shared with the foreground window's thread so the foreground
    // change is accepted; it is detached again only when attaching succeeded.
    HWND foreground = GetForegroundWindow();
    const DWORD foregroundThread = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    const DWORD ownThread = GetCurrentThreadId();
    const bool attach = foregroundThread != 0 && foregroundThread != ownThread &&
                        AttachThreadInput(foregroundThread, ownThread, TRUE);
    BringWindowToTop(m_handle);
    ShowWindow(m_handle, IsIconic(m_handle) ? SW_RESTORE : SW_SHOWNORMAL);
    SetForegroundWindow(m_handle);
    SetActiveWindow(m_handle);
    if (attach) {
        AttachThreadInput(foregroundThread, ownThread, FALSE);
    }
}

void VornBaseWindow::Hide() {
    if (m_handle != nullptr) {
        ShowWindow(m_handle, SW_HIDE);
    }
}

void VornBaseWindow::OnClose() {
    DestroyWindow(m_handle);
}

std::wstring VornBaseWindow::TextOf(HWND control) {
    const int length = GetWindowTextLengthW(control);
    // One extra slot holds the terminator GetWindowTextW writes; resizing to the count it copied
    // drops it, and a control with no text gives an empty string.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return text;
}

int VornBaseWindow::Scaled(int logical) {
    return VornToolkit::Scaled(logical);
}

HWND VornBaseWindow::AddControl(const wchar_t* className, const std::wstring& text, DWORD style, int x, int y,
                                int width, int height, int id, DWORD extendedStyle) {
    if (id == 0) {
        // An id of 0 means the toolkit hands out the next free one.
        id = VornToolkit::NextIds();
    }
    HWND control = CreateWindowExW(extendedStyle, className, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                                   Scaled(x), Scaled(y), Scaled(width), Scaled(height), m_handle,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   GetModuleHandleW(nullptr), nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(VornToolkit::Font()), TRUE);
    return control;
}

LRESULT CALLBACK VornBaseWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is where the create parameters first arrive; earlier messages find no object and
    // go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<VornBaseWindow*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->m_handle = window;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* self = reinterpret_cast<VornBaseWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        if (isEngineMessage(message)) {
            // A text posted to a window whose object is gone: freed all the same.
            delete reinterpret_cast<std::string*>(wParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->Dispatch(message, wParam, lParam);
}

LRESULT VornBaseWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (isEngineMessage(message)) {
        // The unique_ptr owns the string, so it is freed once the handler returns; a null wParam
        // gives the handler an empty text.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(wParam));
        OnEngineMessage(message, text ? std::move(*text) : std::string());
        return 0;
    }
    switch (message) {
    case WM_CREATE:
        OnCreate();
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return 0;
    case WM_NOTIFY:
        return OnNotify(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam));
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_SIZE:
        OnSize(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_DESTROY: {
        freePostedTexts(m_handle);
        OnDestroy();
        return 0;
    }
    case WM_NCDESTROY:
        // WM_NCDESTROY is the last message a window gets, so after this the object and the handle
        // no longer refer to each other.
        SetWindowLongPtrW(m_handle, GWLP_USERDATA, 0);
        m_handle = nullptr;
        return 0;
    case WM_TRAY_NOTIFY:
        OnTrayNotify(wParam, lParam);
        return 0;
    case WM_BROWSER_MESSAGE:
        OnBrowserMessage(wParam, lParam);
        return 0;
    case WM_SHOW_MAIN:
        Show();
        return 0;
    case WM_CTLCOLORSTATIC: {
        // A single light grey brush, created on first use, serves every window's static controls;
        // StaticTextColor only decides the text colour, and false leaves it unchanged.
        static HBRUSH brush = CreateSolidBrush(RGB(242, 242, 242));
        SetBkColor(reinterpret_cast<HDC>(wParam), RGB(242, 242, 242));
        COLORREF color = 0;
        if (StaticTextColor(reinterpret_cast<HWND>(lParam), color)) {
            SetTextColor(reinterpret_cast<HDC>(wParam), color);
        }
        return reinterpret_cast<LRESULT>(brush);
    }
    default: {
        LRESULT result = 0;
        // OnOther sees each remaining message first; only those it declines get default
        // processing.
        if (OnOther(message, wParam, lParam, result)) {
            return result;
        }
        return DefWindowProcW(m_handle, message, wParam, lParam);
    }
    }
}
