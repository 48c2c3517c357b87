#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs a program of ours (brellin-get) as a user would, with its output captured in files.
struct ProgramOptions {
    // Written to the program's standard input through a pipe; without it, standard input is /dev/null.
    std::optional<std::string> input;
    // Set in the child only, after the proxy variables of the test's own environment were cleared (a
    // machine's http_proxy must not reroute a loopback test).
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path workingFolder;
    // A disk that fills up after this many bytes in any one file (0: none): writes beyond it fail with
    // EFBIG, as on a full disk, instead of raising SIGXFSZ.
    uint64_t fileSizeLimit = 0;
    // The most descriptors the program may hold open, as "ulimit -n" sets it (0: the test's own limit).
    uint64_t descriptorLimit = 0;
};

struct ProgramProcess {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;
};

struct ProgramOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// The output files go into logs.
ProgramProcess launchProgram(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& logs, const ProgramOptions& options = {});
// The exit status, or 128 + the signal that ended it.
int waitForProgram(const ProgramProcess& process);
ProgramOutcome runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& logs, const ProgramOptions& options = {});
// The lines of a text, without their line ends.
std::vector<std::string> textLines(const std::string& text);
