/*
 * Starts microsocks as a child process on a free loopback port of the chosen family, with optional
 * credentials, and stops it on Stop or destruction. ListenOnIpv6 and RequireCredentials only set
 * fields, so they take effect at the next Start.
 */
#include "tests/support/MicroSocksServer.h"

#include "tests/support/Ipv6Loopback.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"

#include <filesystem>

namespace {

const char* const PROGRAM = "/usr/bin/microsocks";

} // namespace

MicroSocksServer::~MicroSocksServer() {
    Stop();
}

bool MicroSocksServer::Available() {
    return std::filesystem::exists(PROGRAM);
}

void MicroSocksServer::RequireCredentials(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
}

bool MicroSocksServer::Start() {
    if (!Available()) {
        m_error = "microsocks is not installed";
        return false;
    }
    // For ::1 the port is checked on IPv6 alone; otherwise an IPv4 loopback port is used.
    m_port = m_host == "::1" ? freeIpv6LoopbackPort(false) : NginxServer::FreeLoopbackPort();
    std::vector<std::string> argv{PROGRAM, "-i", m_host, "-p", std::to_string(m_port)};
    if (!m_user.empty()) {
        argv.insert(argv.end(), {"-u", m_user, "-P", m_password});
    }
    m_pid = startServerProcess(argv, m_port, m_error, m_host);
    // Start succeeds only with a positive pid.
    return m_pid > 0;
}

void MicroSocksServer::Stop() {
    stopServerProcess(m_pid);
}
