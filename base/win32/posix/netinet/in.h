#pragma once

// Winsock's addresses and name resolution (Windows build only).

#include "base/win32/VornPosixWin32.h"

#include <sys/socket.h>

#ifndef EAI_SYSTEM
// Winsock's resolver never answers "see errno".
#define EAI_SYSTEM (-11)
#endif

using in_addr_t = uint32_t;
using in_port_t = uint16_t;
