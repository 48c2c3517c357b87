/*
 * Starts a program with fork and execv, sends its standard output and error to numbered files in a
 * log folder, and waits for it to end. runChild chains Launch, Wait and reading both files.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

ChildProcess ChildProcess::Launch(const std::string& program, const std::vector<std::string>& arguments,
                                  const std::filesystem::path& logs) {
    // A shared atomic count numbers each launch, so children started from different threads get
    // distinct log files.
    static std::atomic<int> counter{0};
    const int number = counter++;
    ChildProcess child;
    child.out = logs / ("child-out" + std::to_string(number) + ".txt");
    child.err = logs / ("child-err" + std::to_string(number) + ".txt");
    // The argument array is built before fork, ending with the null that execv requires.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    child.pid = fork();
    if (child.pid == 0) {
        const int out = ::open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; 127 marks a program that could not be run.
        _exit(127);
    }
    return child;
}

int ChildProcess::Wait() const {
    int status = 0;
    waitpid(pid, &status, 0);
    // For example, a child killed by signal 9 reports 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ChildOutcome runChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& logs) {
    const ChildProcess child = ChildProcess::Launch(program, arguments, logs);
    ChildOutcome outcome;
    outcome.status = child.Wait();
    outcome.out = readWholeFile(child.out);
    outcome.err = readWholeFile(child.err);
    return outcome;
}
