#pragma once

#include "app/brellin-get/VornGetProgress.h"

#include <cstdint>
#include <string>

// What the outputs show of one download while it runs.
struct VornGetView {
    // The database id, as --list, --resume and --remove name it; 0 before the download is stored.
    int32_t id = 0;
    std::string url;
    // UTF-8; empty until the engine named the file.
    std::string name;
    // The folder the download is saved into, UTF-8.
    std::string folder;
    VornGetProgress progress;

    // The name, or the URL while the name is not known.
    const std::string& Title() const { return name.empty() ? url : name; }
};

// A failure the engine tries again: before the first reply (a connection error) or after a wrong reply.
struct VornGetRetry {
    // Shown from 1.
    int connection = 0;
    // This retry's number, from 1, and the most there will be of its kind.
    int attempt = 0;
    int limit = 0;
    // The engine's text for the failure.
    std::string text;
};

// How one download ended.
struct VornGetOutcome {
    // An exit status of VornGetExitStatus.
    int status = 0;
    // The engine's text, or brellin-get's own.
    std::string message;
    // The system's words for a refused or unreachable host, a failed name resolution or a bad port.
    std::string reason;
    // The saved file (also after a checksum mismatch, which keeps it); empty when there is none.
    std::string path;
    int64_t size = 0;
    // Nothing was run: a stored download that was complete already (status 0, the message says so).
    bool nothingToDo = false;
};
