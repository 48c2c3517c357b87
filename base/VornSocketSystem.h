#pragma once

#include <sys/socket.h>

// The few socket calls whose shape differs between the platforms (descriptors and errno on POSIX,
// Winsock handles and WSAGetLastError on Windows). Handles are ints; a failure answers -1 (or false)
// with errno set to the runtime's number for it.

// Prepares the socket layer for the process; throws code 1, "WSAStartup() failed", when it cannot.
void vornStartSocketLibrary();
void vornStopSocketLibrary();

// A new socket that no child process inherits.
int vornSocketOpen(int family, int type, int protocol);
// Closes a socket and leaves errno as it was.
void vornSocketClose(int handle);
bool vornSocketSetNonBlocking(int handle, bool nonBlocking);
// 0 when connected at once; -1 with errno (an in-progress code for a non-blocking socket underway).
int vornSocketConnect(int handle, const sockaddr* address, socklen_t length);
