/*
 * Starts a program as a child process with its standard output and error written to numbered files
 * under a logs folder, and can feed its standard input through a pipe. launchProgram only starts
 * the child and writes the input. waitForProgram reaps the child and turns its wait status into
 * one number. runProgram chains the two and then reads both files, so they are read only after the
 * child has ended.
 */
#include "tests/support/ProgramRun.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

const char* const PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                                       "FTP_PROXY",  "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

} // namespace

ProgramProcess launchProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& logs, const ProgramOptions& options) {
    // Shared by every call and atomic, so concurrent launches never share log files; the third
    // launch in a run writes out2.txt and err2.txt.
    static std::atomic<int> counter{0};
    const int n = counter++;
    ProgramProcess process;
    process.out = logs / ("out" + std::to_string(n) + ".txt");
    process.err = logs / ("err" + std::to_string(n) + ".txt");
    int input[2] = {-1, -1};
    // With O_CLOEXEC the write end closes in the child at exec, so the child sees end of input
    // once the parent closes its copy; dup2 below gives the read end a standard input without that
    // flag. If the pipe fails, pid stays -1, which waitForProgram reports as -1.
    if (options.input && ::pipe2(input, O_CLOEXEC) != 0) {
        return process;
    }
    process.pid = fork();
    if (process.pid == 0) {
        const int out = ::open(process.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(process.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = options.input ? input[0] : ::open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        for (const char* name : PROXY_VARIABLES) {
            unsetenv(name);
        }
        // These are applied after the proxy variables are cleared, so a test can still set one of
        // them on purpose.
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0) {
            // Exits with a status of its own, so a bad working folder is told apart from a failed
            // exec (127).
            _exit(126);
        }
        if (options.fileSizeLimit > 0) {
            // An ignored signal stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            rlimit size{};
            // The limits are read first so only the soft limit changes and the hard limit stays as
            // it was.
            getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = options.fileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &size);
        }
        if (options.descriptorLimit > 0) {
            const rlimit descriptors{options.descriptorLimit, options.descriptorLimit};
            setrlimit(RLIMIT_NOFILE, &descriptors);
        }
        // argv[0] is the program path itself, and execv needs the closing nullptr.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (options.input) {
        ::close(input[0]);
        // The child may stop reading early; a broken pipe must not end the test.
        signal(SIGPIPE, SIG_IGN);
        size_t written = 0;
        // Loops because a write may take only part of the data; a failed or zero write, as when
        // the child has gone, stops the feeding.
        while (written < options.input->size()) {
            const ssize_t put =
                ::write(input[1], options.input->data() + written, options.input->size() - written);
            if (put <= 0) {
                break;
            }
            written += static_cast<size_t>(put);
        }
        ::close(input[1]);
    }
    return process;
}

int waitForProgram(const ProgramProcess& process) {
    int status = 0;
    // Returns -1 when the child never started or waitpid fails; a child ended by SIGKILL (9)
    // yields 137.
    if (process.pid <= 0 || waitpid(process.pid, &status, 0) != process.pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& logs, const ProgramOptions& options) {
    const ProgramProcess process = launchProgram(program, arguments, logs, options);
    ProgramOutcome outcome;
    outcome.status = waitForProgram(process);
    outcome.out = readWholeFile(process.out);
    outcome.err = readWholeFile(process.err);
    return outcome;
}

// "a\n\nb\n" gives {"a", "", "b"}: a final line end adds no empty line, and an empty text gives no
// lines. Only '\n' is cut, so a '\r' stays on its line.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
