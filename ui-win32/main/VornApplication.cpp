#include "ui-win32/main/VornApplication.h"

#include "base/VornBaseLib.h"
#include "base/VornText.h"
#include "storage/VornSettings.h"
#include "ui-win32/main/VornMainWindow.h"
#include "ui-win32/toolkit/VornToolkit.h"

#include <cstdlib>
#include <ctime>

namespace {

bool handleMessage(MSG& message) {
    if (message.message == WM_QUIT) {
        return false;
    }
    // Tab, Enter and Escape move and act within the top-level window as they do in a dialog.
    HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root == nullptr || !IsDialogMessageW(root, &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

} // namespace

HWND VornApplication::RunningInstance() {
    return FindWindowW(VornMainWindow::TITLE, VornMainWindow::TITLE);
}

double VornApplication::SetUpDpi() {
    using AwarenessCall = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
        auto call = reinterpret_cast<AwarenessCall>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (call != nullptr) {
            // Refused (E_ACCESSDENIED) when the manifest already set the awareness: that one stays.
            call(1);
        }
    }
    return VornToolkit::SystemScale();
}

bool VornApplication::IsAutostart(const std::wstring& commandLine) {
    return vornTrim(vornWideToUtf8(commandLine)) == "-autostart";
}

int VornApplication::MessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        handleMessage(message);
    }
    return static_cast<int>(message.wParam);
}

bool VornApplication::PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!handleMessage(message)) {
            return false;
        }
    }
    return true;
}

int VornApplication::Run(const std::wstring& commandLine) {
    const bool autostart = IsAutostart(commandLine);
    // "brellin.exe URL" or "brellin.exe "URL"": the address for the New window.
    std::wstring url = autostart ? std::wstring() : vornUtf8ToWide(vornTrim(vornWideToUtf8(commandLine)));
    if (url.size() >= 2 && url.front() == L'"' && url.back() == L'"') {
        url = url.substr(1, url.size() - 2);
    }
    if (HWND running = RunningInstance()) {
        // The first instance shows itself, or its New window with the address; this one ends.
        DWORD_PTR answer = 0;
        if (!url.empty() && url.size() <= VornMainWindow::MAX_HANDED_URL) {
            COPYDATASTRUCT data{VornMainWindow::COPY_DATA_URL,
                                static_cast<DWORD>(url.size() * sizeof(wchar_t)),
                                const_cast<wchar_t*>(url.data())};
            SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                5000, &answer);
        } else {
            SendMessageTimeoutW(running, WM_SHOW_MAIN, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
        }
        return 0;
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    VornToolkit::SetScale(SetUpDpi());
    VornBaseLib foundation;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    int code = 0;
    {
        VornMainWindow mainWindow;
        if (!mainWindow.Create(autostart ? SW_HIDE : SW_SHOWNORMAL)) {
            return 1;
        }
        if (!autostart) {
            // The start-at-log-on setting (the installer's choice until the user changes it) decides the
            // Run entry, which then names this program where it is now.
            VornSettings::SetAutoStart(VornSettings::AppAutoStart());
            mainWindow.Show();
            if (!url.empty()) {
                mainWindow.ShowNewDownload(url);
            }
        }
        code = MessageLoop();
    }
    return code;
}
