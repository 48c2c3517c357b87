/*
 * Runs a Python FTP server script under python3 with a command line built from the options, and
 * reads back what the server logged. Start hands the arguments to the base class's Launch.
 * Commands and Transfers reread the server's commands.log on each call and keep only the lines
 * that carry their prefix.
 */
#include "tests/support/PyFtpServer.h"

#include "tests/support/ServerProcess.h"

#include <sstream>

namespace {

const char* const PYTHON = "/usr/bin/python3";

std::string script() {
    return std::string(BRELLIN_TEST_SUPPORT_DIR) + "/FtpServer.py";
}

} // namespace

PyFtpServer::PyFtpServer() : PyFtpServer(Options{}) {}

PyFtpServer::PyFtpServer(const Options& options) : m_options(options) {}

bool PyFtpServer::Available() {
    return std::filesystem::exists(PYTHON) &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib/__init__.py");
}

bool PyFtpServer::Start() {
    if (!Available()) {
        m_error = "python3-pyftpdlib is not installed";
        return false;
    }
    // The root and log paths pass through serverPath; the log goes into the server's own folder,
    // where LogLines reads it.
    std::vector<std::string> argv{PYTHON,         script(),
                                  "--host",       Host(),
                                  "--port",       "{port}",
                                  "--root",       serverPath(Root()),
                                  "--log",        serverPath(Folder() / "commands.log"),
                                  "--mode",       m_options.mode,
                                  "--rate",       std::to_string(m_options.rate),
                                  "--max-per-ip", std::to_string(m_options.maxPerIp),
                                  "--cut-after",  std::to_string(m_options.cutAfter)};
    // With no user name, no credentials are passed at all.
    if (!m_options.user.empty()) {
        argv.insert(argv.end(), {"--user", m_options.user, "--password", m_options.password});
    }
    return Launch(argv);
}

std::vector<std::string> PyFtpServer::LogLines(const std::string& prefix) const {
    std::istringstream in(readWholeFile(Folder() / "commands.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // This is a starts-with test; the prefix is cut from each line kept.
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

std::vector<std::string> PyFtpServer::Commands() const {
    return LogLines("CMD ");
}

std::vector<int64_t> PyFtpServer::Transfers() const {
    std::vector<int64_t> sizes;
    for (const std::string& line : LogLines("SENT ")) {
        // "SENT 1024" yields 1024; a line with no number after the prefix makes std::stoll throw.
        sizes.push_back(std::stoll(line));
    }
    return sizes;
}
