/*
 * Runs AuthServer.py under python3 as a child server process on a free loopback port, turning the
 * options into command-line flags. Start writes the served file, builds the argument list and
 * records the pid. Stop, which the destructor also calls, ends the process. Requests parses the
 * script's tab-separated log afresh on each call.
 */
#include "tests/support/AuthServer.h"

#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

const char* const PYTHON = "/usr/bin/python3";
const std::string SCRIPT = std::string(BRELLIN_TEST_SUPPORT_DIR) + "/AuthServer.py";

} // namespace

AuthServer::AuthServer(const Options& options) : m_options(options) {}

AuthServer::~AuthServer() {
    Stop();
}

bool AuthServer::Available() {
    // Needs both the interpreter and the ntlm_auth module's des.py; if either file is absent,
    // Start fails early with a message.
    return std::filesystem::exists(PYTHON) &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/ntlm_auth/des.py");
}

bool AuthServer::Start(const std::string& content) {
    if (!Available()) {
        m_error = "python3-ntlm-auth is not installed";
        return false;
    }
    const std::filesystem::path file = m_dir.Path() / "served.bin";
    // The served file is written before launch, so the first request can already be answered.
    std::ofstream(file, std::ios::binary) << content;
    m_port = NginxServer::FreeLoopbackPort();
    std::vector<std::string> words = {PYTHON,       SCRIPT,
                                      "--port",     std::to_string(m_port),
                                      "--scheme",   m_options.scheme,
                                      "--mode",     m_options.mode,
                                      "--user",     m_options.user,
                                      "--password", m_options.password,
                                      "--realm",    m_options.realm,
                                      "--file",     serverPath(file),
                                      "--log",      serverPath(m_dir.Path() / "requests.log")};
    if (m_options.splitBody) {
        words.push_back("--split-body");
    }
    if (m_options.closeAfterChallenge) {
        words.push_back("--close-after-challenge");
    }
    if (m_options.proxy) {
        words.push_back("--proxy");
    }
    // The certificate and key flags are added as a pair whenever a certificate file is set.
    if (!m_options.certificateFile.empty()) {
        words.insert(words.end(), {"--cert", serverPath(m_options.certificateFile), "--key",
                                   serverPath(m_options.keyFile)});
    }
    m_pid = startServerProcess(words, m_port, m_error);
    // A negative pid means the process did not start; the script name is put in front of the
    // reason.
    if (m_pid < 0) {
        m_error = "AuthServer.py: " + m_error;
        return false;
    }
    return true;
}

void AuthServer::Stop() {
    stopServerProcess(m_pid);
}

std::string AuthServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<AuthServer::Request> AuthServer::Requests() const {
    std::vector<Request> list;
    std::istringstream lines(readWholeFile(m_dir.Path() / "requests.log"));
    std::string line;
    // Fields are connection, method, target, status and authorization, split by tabs, with the
    // last one taking the rest of the line. For example, "3\tGET\t/f\t401\t-" gives connection 3
    // and status 401; atoi turns any non-number into 0.
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Request request;
        std::string connection;
        std::string status;
        std::getline(fields, connection, '\t');
        std::getline(fields, request.method, '\t');
        std::getline(fields, request.target, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, request.authorization);
        request.connection = std::atoi(connection.c_str());
        request.status = std::atoi(status.c_str());
        list.push_back(request);
    }
    return list;
}
