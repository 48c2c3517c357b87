#pragma once

#include "storage/VornSettings.h"
#include "tests/support/WebSocketClient.h"
#include "tests/ui/support/UiTest.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A browser extension's side of the link for the window tests: the Python websockets client in its
// "session" scenario. Its output is read while the Qt event loop keeps running, so that the main window
// handles what the client sends meanwhile.
class CaptureClient {
public:
    // The extension origin the client speaks for; it is allowed before the client connects.
    static constexpr const char* ORIGIN = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";

    explicit CaptureClient(uint16_t port)
        : m_allowed(VornSettings::AllowExtension(ORIGIN)),
          m_client(std::string(BRELLIN_SOURCE_DIR) + "/tests/support/WebSocketClient.py", port, {"session"}) {
    }

    // Waits until the client is connected.
    bool Ready(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return WaitFor("ready", 1, timeout);
    }
    // One capture: its lines joined by "|", each line ended by one (the link wants complete lines).
    void Send(const std::string& lines) { m_client.WriteLine("send " + lines); }
    // The client pauses before the next command, so that two sends keep their distance whatever the load.
    void Sleep(int milliseconds) { m_client.WriteLine("sleep " + std::to_string(milliseconds)); }

    // Reads what the client printed so far without blocking the event loop for long (a shorter wait
    // than a few milliseconds rounds down to none, and then nothing is read).
    void Poll() {
        for (std::string line = m_client.ReadLine(std::chrono::milliseconds(5)); !line.empty();
             line = m_client.ReadLine(std::chrono::milliseconds(5))) {
            m_lines.push_back(line);
        }
    }
    size_t Count(const std::string& line) {
        Poll();
        return static_cast<size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }
    // Pumps events until the client printed the line at least count times.
    bool WaitFor(const std::string& line, size_t count, std::chrono::milliseconds timeout) {
        return WaitUntil([&] { return Count(line) >= count; }, timeout);
    }
    const std::vector<std::string>& Lines() {
        Poll();
        return m_lines;
    }
    std::string Output() {
        Poll();
        std::string all;
        for (const std::string& line : m_lines) {
            all += line + "\n";
        }
        return all;
    }

private:
    bool m_allowed;
    WebSocketClient m_client;
    std::vector<std::string> m_lines;
};
