#include "tests/support/TinyProxyServer.h"

#include "tests/support/Ipv6Loopback.h"
#include "tests/support/NginxServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

const char* const PROGRAM = "/usr/bin/tinyproxy";

bool accepts(const std::string& host, uint16_t port) {
    const VornAddress address = VornAddress::FromLiteral(host, port);
    const int fd = ::socket(address.Family(), SOCK_STREAM, 0);
    const bool ok = fd >= 0 && ::connect(fd, address.Data(), address.Length()) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

} // namespace

TinyProxyServer::~TinyProxyServer() {
    Stop();
}

bool TinyProxyServer::Available() {
    return ::access(PROGRAM, X_OK) == 0;
}

bool TinyProxyServer::Start() {
    if (!Available()) {
        m_error = "tinyproxy is not installed";
        return false;
    }
    m_port = m_host == "::1" ? freeIpv6LoopbackPort(false) : NginxServer::FreeLoopbackPort();
    const auto config = m_dir.Path() / "tinyproxy.conf";
    // Without ConnectPort lines tinyproxy tunnels to every port, which the tests' servers need.
    std::ofstream(config) << "Port " << m_port << "\nListen " << m_host << "\nTimeout 60\nMaxClients 64\n"
                          << "Allow " << m_host << "\nLogLevel Info\nLogFile \""
                          << (m_dir.Path() / "tinyproxy.log").string() << "\"\nPidFile \""
                          << (m_dir.Path() / "tinyproxy.pid").string() << "\"\n";
    if (!m_user.empty()) {
        std::ofstream(config, std::ios::app) << "BasicAuth " << m_user << " " << m_password << "\n";
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::execl(PROGRAM, PROGRAM, "-d", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        if (accepts(m_host, m_port)) {
            return true;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "tinyproxy exited at start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    m_error = "tinyproxy did not listen";
    Stop();
    return false;
}

void TinyProxyServer::RequireCredentials(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
}

void TinyProxyServer::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

std::string TinyProxyServer::Log() const {
    return readWholeFile(m_dir.Path() / "tinyproxy.log");
}
