/*
 * Writes a danted configuration for a free loopback port into a temporary folder and runs danted
 * with it as a child server process. Stop, which the destructor also runs, ends the process, and
 * Log reads the log file named in that configuration.
 */
#include "tests/support/DanteServer.h"

#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"

#include <filesystem>
#include <fstream>

namespace {

const char* const PROGRAM = "/usr/sbin/danted";

} // namespace

DanteServer::~DanteServer() {
    Stop();
}

bool DanteServer::Available() {
    return std::filesystem::exists(PROGRAM);
}

bool DanteServer::Start() {
    if (!Available()) {
        m_error = "danted is not installed";
        return false;
    }
    // The port goes both into the config's internal line and to startServerProcess.
    m_port = NginxServer::FreeLoopbackPort();
    const auto config = m_dir.Path() / "danted.conf";
    // Loopback clients to loopback targets only; running as root, dante needs an unprivileged user.
    std::ofstream(config, std::ios::binary)
        << "logoutput: " << serverPath(m_dir.Path() / "danted.log") << "\n"
        << "internal: 127.0.0.1 port = " << m_port << "\n"
        << "external: 127.0.0.1\n"
        << "socksmethod: none\nclientmethod: none\n"
        << (serverUserId() == 0 ? "user.unprivileged: nobody\n" : "")
        << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
        << "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n";
    m_pid = startServerProcess(
        {PROGRAM, "-f", serverPath(config), "-p", serverPath(m_dir.Path() / "danted.pid"), "-N", "1"}, m_port,
        m_error);
    // Start succeeds only when startServerProcess returns a positive pid.
    return m_pid > 0;
}

void DanteServer::Stop() {
    stopServerProcess(m_pid);
}

std::string DanteServer::Log() const {
    return readWholeFile(m_dir.Path() / "danted.log");
}
