#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

// The Debian lighttpd on a free loopback port, in the foreground, with a configuration of its own in a
// temporary folder: everything below /auth/ needs HTTP Digest (MD5, qop=auth) with one user.
class LighttpdServer {
public:
    LighttpdServer(const std::string& user, const std::string& password, const std::string& realm);
    ~LighttpdServer();
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    // False (with a reason in Error()) when lighttpd is missing or would not start.
    bool Start();
    void Stop();
    const std::string& Error() const { return m_error; }
    std::string Url(const std::string& path) const;
    // The folder served as the document root.
    std::filesystem::path Root() const { return m_dir.Path() / "www"; }
    // Request lines and statuses of the access log.
    std::string AccessLog() const;

    static bool Available();

private:
    TempDir m_dir;
    std::string m_user;
    std::string m_password;
    std::string m_realm;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_error;
};
