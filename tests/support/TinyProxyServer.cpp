/*
 * Runs tinyproxy as a child process with a configuration file written into its own temporary
 * folder, then reports its port and log. ListenOnIpv6 and RequireCredentials only set fields that
 * Start reads while writing that file, so they take effect only when called before Start.
 */
#include "tests/support/TinyProxyServer.h"

#include "tests/support/Ipv6Loopback.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"

#include <filesystem>
#include <fstream>

namespace {

const char* const PROGRAM = "/usr/bin/tinyproxy";

} // namespace

TinyProxyServer::~TinyProxyServer() {
    Stop();
}

bool TinyProxyServer::Available() {
    return std::filesystem::exists(PROGRAM);
}

bool TinyProxyServer::Start() {
    if (!Available()) {
        m_error = "tinyproxy is not installed";
        return false;
    }
    // The free port is taken from the same loopback family the proxy listens on, ::1 or 127.0.0.1.
    m_port = m_host == "::1" ? freeIpv6LoopbackPort(false) : NginxServer::FreeLoopbackPort();
    const auto config = m_dir.Path() / "tinyproxy.conf";
    // Without ConnectPort lines tinyproxy tunnels to every port, which the tests' servers need.
    std::ofstream(config, std::ios::binary)
        << "Port " << m_port << "\nListen " << m_host << "\nTimeout 60\nMaxClients 64\n"
        << "Allow " << m_host << "\nLogLevel Info\nLogFile \"" << serverPath(m_dir.Path() / "tinyproxy.log")
        << "\"\nPidFile \"" << serverPath(m_dir.Path() / "tinyproxy.pid") << "\"\n";
    // The credentials line is appended only for a non-empty user name; with an empty one any
    // allowed client is served.
    if (!m_user.empty()) {
        std::ofstream(config, std::ios::app | std::ios::binary)
            << "BasicAuth " << m_user << " " << m_password << "\n";
    }
    m_pid = startServerProcess({PROGRAM, "-d", "-c", serverPath(config)}, m_port, m_error, m_host);
    if (m_pid < 0) {
        m_error = "tinyproxy: " + m_error;
        return false;
    }
    return true;
}

void TinyProxyServer::RequireCredentials(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
}

void TinyProxyServer::Stop() {
    stopServerProcess(m_pid);
}

std::string TinyProxyServer::Log() const {
    return readWholeFile(m_dir.Path() / "tinyproxy.log");
}
