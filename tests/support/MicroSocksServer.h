#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The Debian microsocks (a SOCKS 5 server) on a free loopback port, without authentication or with one
// user and password, stopped with the test.
class MicroSocksServer {
public:
    MicroSocksServer() = default;
    ~MicroSocksServer();
    MicroSocksServer(const MicroSocksServer&) = delete;
    MicroSocksServer& operator=(const MicroSocksServer&) = delete;

    // Listens on ::1 instead of 127.0.0.1; call before start.
    void ListenOnIpv6() { m_host = "::1"; }
    // Only clients that give these credentials (RFC 1929) are served; call before start.
    void RequireCredentials(const std::string& user, const std::string& password);
    // False (with a reason in Error()) when microsocks is missing or would not start.
    bool Start();
    void Stop();
    uint16_t Port() const { return m_port; }
    const std::string& Error() const { return m_error; }

    static bool Available();

private:
    std::string m_host = "127.0.0.1";
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::string m_error;
    std::string m_user;
    std::string m_password;
};
