#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// A program run by a test as a user would run it, its output streams written to files in a folder.
struct ChildProcess {
    pid_t pid = -1;
    std::filesystem::path out;
    std::filesystem::path err;

    // Starts the program with the arguments; its standard output and error go to new files in logs.
    static ChildProcess Launch(const std::string& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& logs);
    // Waits for its end: the exit status, or 128 + the signal that ended it.
    int Wait() const;
};

struct ChildOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end.
ChildOutcome runChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& logs);
