#pragma once

// Winsock's addresses and name resolution are all in netinet/in.h here (Windows build only).
#include <netinet/in.h>
