#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

// The Debian tinyproxy on a free loopback port with a configuration of its own (foreground, loopback
// clients only, CONNECT to any port), stopped with the test.
class TinyProxyServer {
public:
    TinyProxyServer() = default;
    ~TinyProxyServer();
    TinyProxyServer(const TinyProxyServer&) = delete;
    TinyProxyServer& operator=(const TinyProxyServer&) = delete;

    // False (with a reason in Error()) when tinyproxy is missing or would not start.
    bool Start();
    // Listens on ::1 (and serves clients from there) instead of 127.0.0.1; call before start.
    void ListenOnIpv6() { m_host = "::1"; }
    // Only clients that give these credentials (HTTP Basic) are served; call before start.
    void RequireCredentials(const std::string& user, const std::string& password);
    void Stop();
    uint16_t Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // The proxy's log, which names every request it forwarded.
    std::string Log() const;

    static bool Available();

private:
    TempDir m_dir;
    std::string m_host = "127.0.0.1";
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_error;
    std::string m_user;
    std::string m_password;
};
