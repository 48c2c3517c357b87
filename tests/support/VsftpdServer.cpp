/*
 * Starts vsftpd from a configuration built in memory and reads its protocol log back as a list of
 * client commands. Config() leaves a {port} mark that Start has a shell substitute while writing
 * vsftpd.conf, just before the shell execs vsftpd.
 */
#include "tests/support/VsftpdServer.h"

#include "tests/support/ServerProcess.h"

#include <sstream>

namespace {

const char* const PROGRAM = "/usr/sbin/vsftpd";

} // namespace

VsftpdServer::VsftpdServer() : VsftpdServer(Options{}) {}

VsftpdServer::VsftpdServer(const Options& options) : m_options(options) {}

bool VsftpdServer::Available() {
    // Offered only when the server side runs as user 0, matching the error Start gives.
    return std::filesystem::exists(PROGRAM) && serverUserId() == 0;
}

std::string VsftpdServer::Config() const {
    std::ostringstream c;
    if (Host() == "::1") {
        c << "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n";
    } else {
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n";
    }
    c << "listen_port={port}\nbackground=NO\n"
      << "anonymous_enable=YES\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\n"
      << "anon_root=" << serverPath(Root()) << "\n"
      << "secure_chroot_dir=" << serverPath(Folder() / "empty") << "\n"
      << "pasv_enable=YES\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
      << "max_clients=200\nmax_per_ip=" << m_options.maxPerIp << "\n"
      << "anon_max_rate=" << m_options.rate << "\n"
      << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << serverPath(Folder() / "vsftpd.log")
      << "\n"
      << "idle_session_timeout=120\ndata_connection_timeout=120\n";
    return c.str();
}

bool VsftpdServer::Start() {
    if (!Available()) {
        m_error = std::filesystem::exists(PROGRAM) ? "vsftpd runs only as root" : "vsftpd is not installed";
        return false;
    }
    // secure_chroot_dir must exist before launch; the permissions call reports errors through an
    // error_code that is then ignored, so a failure there does not stop Start.
    std::filesystem::create_directories(Folder() / "empty");
    std::error_code ignored;
    std::filesystem::permissions(Folder() / "empty", std::filesystem::perms(0755), ignored);
    // The port is only known at launch: the configuration is written by a small shell step.
    const std::string config = serverPath(Folder() / "vsftpd.conf");
    const std::string text = Config();
    // In the shell $0 is "vsftpd", $1 the configuration text, $2 the text put in place of {port]
    // and $3 the file path; printf '%s' writes the text without reading escapes, and exec turns
    // the shell into vsftpd.
    return Launch(
        {"/bin/sh", "-c",
         "printf '%s' \"$1\" | sed \"s/{port}/$2/\" > \"$3\" && exec " + std::string(PROGRAM) + " \"$3\"",
         "vsftpd", text, "{port}", config});
}

std::vector<std::string> VsftpdServer::Commands() const {
    // Lines like: ... [pid 12] FTP command: Client "127.0.0.1", "REST 100"
    std::istringstream in(readWholeFile(Folder() / "vsftpd.log"));
    std::vector<std::string> commands;
    const std::string marker = "FTP command: Client \"" + Host() + "\", \"";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(marker);
        if (at == std::string::npos || line.size() < at + marker.size() + 1) {
            continue;
        }
        std::string command = line.substr(at + marker.size());
        if (!command.empty() && command.back() == '\r') {
            command.pop_back();
        }
        if (!command.empty() && command.back() == '"') {
            command.pop_back();
        }
        commands.push_back(command);
    }
    return commands;
}
