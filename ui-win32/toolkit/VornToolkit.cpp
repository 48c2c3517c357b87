/*
 * Holds the toolkit's process-wide state: the scale that turns logical sizes into pixels (clamped
 * when set), a rising counter that hands out control ids, and the controls' font. The font is made
 * lazily, so its height follows the scale in force at its first use.
 */
#include "ui-win32/toolkit/VornToolkit.h"

#include <cmath>

double VornToolkit::s_scale = 1.0;
// Ids below 100 stay free for the dialog ids the system knows (IDOK, IDCANCEL).
int VornToolkit::s_nextId = 100;
HFONT VornToolkit::s_font = nullptr;

void VornToolkit::SetScale(double scale) {
    // Only a scale strictly between 0.5 and 8.0 is kept; anything else, including 0, a negative
    // value or NaN, falls back to 1.0.
    s_scale = scale > 0.5 && scale < 8.0 ? scale : 1.0;
}

int VornToolkit::Scaled(int logical) {
    // Rounds halves away from zero: 11 at a scale of 1.25 gives 13.75 and so 14 pixels.
    return static_cast<int>(std::lround(logical * s_scale));
}

int VornToolkit::NextIds(int count) {
    const int first = s_nextId;
    // Reserves count ids in a row; NextIds(3) from 100 returns 100 and leaves the counter at 103.
    // Nothing checks for overflow or a count of zero.
    s_nextId += count;
    return first;
}

HFONT VornToolkit::Font() {
    if (s_font == nullptr) {
        // A negative height asks GDI for that character height rather than the cell height. The
        // font is made only once, so a later SetScale does not resize it.
        s_font = CreateFontW(-Scaled(11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_STROKE_PRECIS, CLIP_STROKE_PRECIS, CLEARTYPE_QUALITY,
                             VARIABLE_PITCH | FF_SWISS, L"Tahoma");
    }
    return s_font;
}

double VornToolkit::SystemScale(HWND window) {
    // GetDpiForWindow exists from Windows 10 1607; older systems (and a failed call) count as 96 DPI.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    // Looked up at run time rather than linked, so the program still loads where user32 lacks the
    // function.
    auto dpiForWindow =
        user
            ? reinterpret_cast<DpiForWindow>(reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))
            : nullptr;
    UINT dpi = 0;
    if (dpiForWindow != nullptr && window != nullptr) {
        dpi = dpiForWindow(window);
    }
    // Also reached when no window is given, so the primary screen's DPI is used then.
    if (dpi == 0) {
        HDC screen = GetDC(nullptr);
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    // For example, 144 DPI gives 1.5; a zero DPI gives 1.0.
    return dpi > 0 ? dpi / 96.0 : 1.0;
}
