#pragma once

#include "ui-win32/VornWin32.h"

// The toolkit's state, one per process: the DPI scale every logical size is multiplied by, the control id
// counter and the controls' font.
class VornToolkit {
public:
    static double Scale() { return s_scale; }
    static void SetScale(double scale);
    static int Scaled(int logical);
    // The next count ids of the counter; the first of them.
    static int NextIds(int count = 1);
    // "Tahoma", 11 units high (scaled), made on first use.
    static HFONT Font();
    // The scale from the system: the window's (or the primary monitor's) DPI over 96.
    static double SystemScale(HWND window = nullptr);

private:
    static double s_scale;
    static int s_nextId;
    static HFONT s_font;
};
