#pragma once

#include "ui-win32/VornWin32.h"

#include <string>

// The program's start: one instance per user (a second start brings the first to the front and ends with
// 0), DPI awareness, the common controls, the main window and the message loop.
class VornApplication {
public:
    // The exit code of the message loop.
    static int Run(const std::wstring& commandLine);
    // The main window of a running instance (class and title "Brellin 1.1"), or null.
    static HWND RunningInstance();
    // Per-monitor awareness comes from the manifest; on a system that does not read it, the older call of
    // Shcore.dll (system aware) stands in. The scale of the screen.
    static double SetUpDpi();
    static bool IsAutostart(const std::wstring& commandLine);
    // The messages of every window of the thread until WM_QUIT, keyboard navigation (Tab, Enter,
    // Escape) included; the loop's exit code.
    static int MessageLoop();
    // One pass over what is queued, as the loop handles it; false once WM_QUIT came.
    static bool PumpMessages();
};
