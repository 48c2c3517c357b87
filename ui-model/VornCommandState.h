#pragma once

#include <vector>

// What the main window knows about one selected download when it decides which commands to offer.
struct VornSelectedDownload {
    bool hasWindow = false;
    // The window's engine runs.
    bool running = false;
    // The window shows a wait or authentication prompt; it is neither stopped nor resumed meanwhile.
    bool prompting = false;
    // The window's own stop command is available (not while the end step runs).
    bool stopAvailable = false;
    // The stored status is "Complete".
    bool completed = false;
    // The server has not refused ranges (an undetermined resumability counts as resumable).
    bool resumable = true;
};

// Which of the selection's commands are enabled, in toolbar and context menu alike.
struct VornCommandStates {
    bool resume = false;
    bool stop = false;
    bool remove = false;
    bool downloadAgain = false;
    bool showWindow = false;
    bool openFolder = false;
    bool openFile = false;
    bool properties = false;

    bool operator==(const VornCommandStates&) const = default;
};

// The command states of a selection (in table order); a pure function of what the selection shows.
VornCommandStates vornCommandStates(const std::vector<VornSelectedDownload>& selection);
