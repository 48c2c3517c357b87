#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The server programs the tests start are Linux programs. The Windows suite runs under wine, where a test
// cannot start one itself: there these calls ask the native server helper (tests/windows/server-helper.py,
// started around the tests by CTest) to do it, and the programs end at the latest with the test process.

// Starts a server program as a child process and waits until it accepts connections on the loopback
// port (of 127.0.0.1, or of the host given: "::1"): its pid, or -1 with a reason in error when it exited
// or never listened.
pid_t startServerProcess(const std::vector<std::string>& argv, uint16_t port, std::string& error,
                         const std::string& host = "127.0.0.1");
// Ends the child with SIGTERM (SIGKILL when it lingers) and reaps it; the pid becomes -1.
void stopServerProcess(pid_t& pid);
// Runs a Linux tool (openssl, ffmpeg) to its end with its output thrown away: its exit status, or -1
// when it could not run.
int runServerTool(const std::vector<std::string>& argv);
// Runs a shell command line of the Linux tools with sh: its exit status (-1 when it could not run), and
// what it printed on both streams in output.
int runServerShell(const std::string& command, std::string& output);
// The user id the server programs run as (0: root).
int serverUserId();
// A path of ours as the server programs see it: the same on Linux, the Linux path under wine.
std::string serverPath(const std::filesystem::path& path);
