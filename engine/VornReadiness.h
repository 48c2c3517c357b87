#pragma once

#include <vector>

// What one wait of the system's readiness call found among a read set and a write set.
struct VornReadiness {
    std::vector<int> readable; // of the read set: data, or the peer closed or failed
    std::vector<int> writable; // of the write set: the connect succeeded
    std::vector<int> failed;   // of the write set: the connect failed
    std::vector<int> invalid;  // handles the system no longer knows (closed behind the caller's back)
};

// Waits up to waitSeconds for any socket of the sets (poll() on Linux, select() on Windows) and fills ready;
// it stays empty when nothing happened in time.
void vornWaitForReadiness(const std::vector<int>& readSet, const std::vector<int>& writeSet, int waitSeconds,
                          VornReadiness& ready);
