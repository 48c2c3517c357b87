#pragma once

// The runtime's unistd.h, with the calls it lacks (Windows build only).

#include_next <unistd.h>

#include "base/win32/VornPosixWin32.h"
