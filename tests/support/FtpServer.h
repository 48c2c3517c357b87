#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What the FTP servers the tests run (vsftpd, pyftpdlib) have in common: a folder they serve read-only,
// a free loopback port, a log of what they were asked, and a stop with the test.
class FtpServer {
public:
    FtpServer();
    virtual ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // False (with a reason in Error()) when the server is missing or would not start.
    virtual bool Start() = 0;
    void Stop();
    const std::string& Error() const { return m_error; }
    uint16_t Port() const { return m_port; }
    // Listens on ::1 instead of 127.0.0.1; call before Start.
    void ListenOnIpv6() { m_host = "::1"; }
    // "127.0.0.1" or "::1".
    const std::string& Host() const { return m_host; }
    // The folder served as "/".
    std::filesystem::path Root() const { return m_dir.Path() / "root"; }
    // "ftp://" + userInfo + "127.0.0.1:port" (or "[::1]:port") + path.
    std::string Url(const std::string& path, const std::string& userInfo = "") const;
    // Writes a file of pseudo-random bytes below the root (seeded, so tests are repeatable).
    std::filesystem::path WriteRandomFile(const std::string& relativePath, size_t size, uint32_t seed = 1);
    // The commands the server received, in order, each as "VERB argument" (passwords left out).
    virtual std::vector<std::string> Commands() const = 0;

protected:
    bool Launch(const std::vector<std::string>& argv);
    std::filesystem::path Folder() const { return m_dir.Path(); }

    std::string m_error;

private:
    TempDir m_dir;
    std::string m_host = "127.0.0.1";
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// The commands of a list that begin with the given verb (e.g. "REST").
std::vector<std::string> commandsOf(const std::vector<std::string>& commands, const std::string& verb);
