#pragma once

#include "tests/support/FtpServer.h"

#include <cstdint>
#include <string>
#include <vector>

// The Debian vsftpd in the foreground, anonymous and read-only, with a configuration of its own in a
// temporary folder. It runs only as root (it drops to its unprivileged users itself).
class VsftpdServer : public FtpServer {
public:
    struct Options {
        // Control connections from one address beyond this are refused with 421 (0: no limit).
        int maxPerIp = 0;
        // Bytes a second per anonymous transfer (0: no limit).
        int64_t rate = 0;
    };

    VsftpdServer();
    explicit VsftpdServer(const Options& options);

    bool Start() override;
    std::vector<std::string> Commands() const override;

    static bool Available();

private:
    std::string Config() const;

    Options m_options;
};
