/*
 * Starts, stops and runs Linux server programs and tools as silenced child processes through fork
 * and exec. startServerProcess polls with test connections until the child listens, and
 * stopServerProcess escalates from SIGTERM to SIGKILL, reaps the child and sets the pid to -1, so
 * a second stop does nothing.
 */
#include "tests/support/ServerProcess.h"

#include "base/VornAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

bool accepts(const std::string& host, uint16_t port) {
    const VornAddress address = VornAddress::FromLiteral(host, port);
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, address.Data(), address.Length()) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

} // namespace

pid_t startServerProcess(const std::vector<std::string>& argv, uint16_t port, std::string& error,
                         const std::string& host) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = ::fork();
    // execv does not search PATH, so argv[0] must be a path; if exec fails, the child exits with
    // 127.
    if (pid == 0) {
        // The servers' chatter would mix with the test's output.
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execv(arguments[0], arguments.data());
        ::_exit(127);
    }
    if (pid < 0) {
        error = "fork failed";
        return -1;
    }
    // 400 rounds of 25 ms allow about ten seconds; each round tries to connect first, then checks
    // whether the child died, which also reaps it.
    for (int i = 0; i < 400; ++i) {
        if (accepts(host, port)) {
            return pid;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            error = argv[0] + " exited at start";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    error = argv[0] + " did not listen";
    stopServerProcess(pid);
    return -1;
}

void stopServerProcess(pid_t& pid) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    // Waits up to 500 × 10 ms, or five seconds, and leaves once waitpid stops returning 0.
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that was already reaped makes waitpid return -1, not 0, so only a child that is
    // still running gets SIGKILL and a blocking wait.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

int runServerTool(const std::vector<std::string>& argv) {
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // stdin is /dev/null too, so a tool that prompts reads end of file instead of waiting.
        const int quiet = ::open("/dev/null", O_RDWR);
        ::dup2(quiet, STDIN_FILENO);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execvp(arguments[0], arguments.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A child ended by a signal has no exit status and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runServerShell(const std::string& command, std::string& output) {
    output.clear();
    // 2>&1 sends the error stream into the pipe as well; pclose returns a status in waitpid's
    // form.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        output.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int serverUserId() {
    return static_cast<int>(::geteuid());
}

std::string serverPath(const std::filesystem::path& path) {
    return path.string();
}
