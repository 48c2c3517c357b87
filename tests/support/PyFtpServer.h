#pragma once

#include "tests/support/FtpServer.h"

#include <cstdint>
#include <string>
#include <vector>

// tests/support/FtpServer.py: pyftpdlib from Debian with handler variants for faults real servers
// rarely make.
class PyFtpServer : public FtpServer {
public:
    struct Options {
        // "normal", "rest502", "restwrong", "multiline", "elsewhere" (passive replies name 127.0.0.2),
        // "cut426" (the first transfer is cut after cutAfter bytes, with 426), "retr550later",
        // "sizesmaller" and "sizelarger" (SIZE names 1000 bytes fewer or 100000 more than the file has).
        std::string mode = "normal";
        // Anonymous when empty.
        std::string user;
        std::string password;
        // Bytes a second per data connection (0: no limit).
        int64_t rate = 0;
        // Control connections from one address beyond this are refused with 421 (0: no limit).
        int maxPerIp = 0;
        int64_t cutAfter = 65536;
    };

    PyFtpServer();
    explicit PyFtpServer(const Options& options);

    bool Start() override;
    std::vector<std::string> Commands() const override;
    // Bytes each data connection carried, in the order they closed.
    std::vector<int64_t> Transfers() const;

    // python3 and python3-pyftpdlib from Debian.
    static bool Available();

private:
    std::vector<std::string> LogLines(const std::string& prefix) const;

    Options m_options;
};
