/*
 * Runs lighttpd for Digest authentication tests. The constructor creates the document root with an
 * auth folder below it. Start writes an htdigest user file and a configuration into the temporary
 * folder, picks a free IPv4 loopback port and launches the program in the foreground through
 * startServerProcess. Stop and the destructor end that process, and Url and AccessLog read back
 * the chosen port and the log file.
 */
#include "tests/support/LighttpdServer.h"

#include "base/VornHash.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"

#include <filesystem>
#include <fstream>

namespace {

const char* const PROGRAM = "/usr/sbin/lighttpd";

} // namespace

LighttpdServer::LighttpdServer(const std::string& user, const std::string& password, const std::string& realm)
    : m_user(user), m_password(password), m_realm(realm) {
    // Creates www/auth, so files placed there fall under the configuration's /auth/ rule.
    std::filesystem::create_directories(Root() / "auth");
}

LighttpdServer::~LighttpdServer() {
    Stop();
}

bool LighttpdServer::Available() {
    return std::filesystem::exists(PROGRAM) && std::filesystem::exists("/usr/lib/lighttpd/mod_auth.so");
}

bool LighttpdServer::Start() {
    if (!Available()) {
        m_error = "lighttpd is not installed";
        return false;
    }
    const std::filesystem::path dir = m_dir.Path();
    // An htdigest line has the form user:realm:hash, where the hash is taken over
    // "user:realm:password"; the realm here must match the realm in auth.require.
    std::ofstream(dir / "htdigest", std::ios::binary)
        << m_user << ":" << m_realm << ":" << vornMd5Text(m_user + ":" + m_realm + ":" + m_password) << "\n";
    // The port is free only when it is checked; if it is taken before lighttpd binds it, Start
    // fails and Error says why.
    m_port = NginxServer::FreeLoopbackPort();
    const auto config = dir / "lighttpd.conf";
    std::ofstream(config, std::ios::binary)
        << "server.document-root = \"" << serverPath(Root()) << "\"\n"
        << "server.port = " << m_port << "\nserver.bind = \"127.0.0.1\"\n"
        << "server.errorlog = \"" << serverPath(dir / "error.log") << "\"\n"
        << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
        << "accesslog.filename = \"" << serverPath(dir / "access.log") << "\"\n"
        << "auth.backend = \"htdigest\"\n"
        << "auth.backend.htdigest.userfile = \"" << serverPath(dir / "htdigest") << "\"\n"
        << "auth.require = (\"/auth/\" => (\"method\" => \"digest\", \"algorithm\" => \"MD5\", "
        << "\"realm\" => \"" << m_realm << "\", \"require\" => \"valid-user\"))\n";
    m_pid = startServerProcess({PROGRAM, "-D", "-f", serverPath(config)}, m_port, m_error);
    if (m_pid < 0) {
        // Appends lighttpd's own error log to the reason from startServerProcess.
        m_error = "lighttpd: " + m_error + ": " + readWholeFile(dir / "error.log");
        return false;
    }
    return true;
}

void LighttpdServer::Stop() {
    stopServerProcess(m_pid);
}

std::string LighttpdServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::string LighttpdServer::AccessLog() const {
    return readWholeFile(m_dir.Path() / "access.log");
}
