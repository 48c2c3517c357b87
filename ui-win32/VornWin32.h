#pragma once

// The window manager's part of the Windows headers, which the rest of the program leaves out (NOUSER):
// every file of the Win32 front end includes this first.
#undef NOUSER
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

// The headers' WM_USER is a macro; the program's own constant of the same value takes its place, so that
// base/VornMessageTarget.h (which declares it) can follow and the controls' messages (WM_USER + n) still
// mean what they do.
#undef WM_USER
#include "base/VornMessageTarget.h"
