/*
 * A base class for the FTP test servers. The constructor prepares a world-readable root in a
 * temporary folder. A subclass's Start calls Launch with its command line, in which each "{port}"
 * word becomes a free port on the chosen loopback host. WriteRandomFile fills the root with
 * repeatable content, and commandsOf filters a command log by verb.
 */
#include "tests/support/FtpServer.h"

#include "tests/support/Ipv6Loopback.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ServerProcess.h"

#include <random>

namespace {

// The servers read the folders and files as an unprivileged user.
void readableByAll(const std::filesystem::path& path, bool folder) {
    // Errors go to a discarded error_code, so a failed change never throws.
    std::error_code ignored;
    std::filesystem::permissions(path, folder ? std::filesystem::perms(0755) : std::filesystem::perms(0644),
                                 ignored);
}

} // namespace

FtpServer::FtpServer() {
    std::filesystem::create_directories(Root());
    readableByAll(Folder(), true);
    readableByAll(Root(), true);
}

FtpServer::~FtpServer() {
    Stop();
}

void FtpServer::Stop() {
    stopServerProcess(m_pid);
}

bool FtpServer::Launch(const std::vector<std::string>& argv) {
    // The port is chosen for whichever host is set at this point, so ListenOnIpv6 has to come
    // first.
    m_port = m_host == "::1" ? freeIpv6LoopbackPort(false) : NginxServer::FreeLoopbackPort();
    std::vector<std::string> withPort;
    for (const std::string& argument : argv) {
        withPort.push_back(argument == "{port}" ? std::to_string(m_port) : argument);
    }
    m_pid = startServerProcess(withPort, m_port, m_error, m_host);
    return m_pid > 0;
}

std::string FtpServer::Url(const std::string& path, const std::string& userInfo) const {
    return "ftp://" + userInfo + vornBracketedHost(m_host) + ":" + std::to_string(m_port) + path;
}

std::filesystem::path FtpServer::WriteRandomFile(const std::string& relativePath, size_t size,
                                                 uint32_t seed) {
    const std::filesystem::path path = Root() / relativePath;
    std::filesystem::create_directories(path.parent_path());
    // Opens each folder from the file's parent up to, but not including, the root, which the
    // constructor already opened.
    for (std::filesystem::path folder = path.parent_path(); folder != Root(); folder = folder.parent_path()) {
        readableByAll(folder, true);
    }
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (char& c : data) {
        // Each byte is the low 8 bits of one generator output, so a given seed yields the same
        // bytes every time.
        c = static_cast<char>(generator() & 0xFF);
    }
    writeWholeFile(path, data);
    readableByAll(path, false);
    return path;
}

std::vector<std::string> commandsOf(const std::vector<std::string>& commands, const std::string& verb) {
    std::vector<std::string> found;
    for (const std::string& command : commands) {
        // rfind at position 0 tests for a prefix. With the verb REST, "REST" and "REST 100" match
        // but "RESTART" does not.
        if (command == verb || command.rfind(verb + " ", 0) == 0) {
            found.push_back(command);
        }
    }
    return found;
}
