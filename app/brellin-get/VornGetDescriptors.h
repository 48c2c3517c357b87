#pragma once

#include <cstdint>

// How many downloads brellin-get runs at once within the descriptors the process may hold open: every
// connection holds a socket and a pipe (an FTP one a second socket), every download its log, work file and
// table beside them. Downloads beyond what fits wait for their turn instead of failing for want of
// descriptors.
class VornGetDescriptors {
public:
    // What one connection and one download hold at most, and what the run itself keeps open (standard
    // streams, the database and its journal).
    static constexpr uint64_t PER_CONNECTION = 4;
    static constexpr uint64_t PER_DOWNLOAD = 6;
    static constexpr uint64_t RESERVE = 24;

    // Raises the process's limit as far as the system lets it; the limit in force.
    static uint64_t RaiseLimit();
    // How many of the wanted downloads of the given connections each fit into the limit; at least one (its
    // connections wait for descriptors in the engine when even that one does not fit).
    static int DownloadsThatFit(int wanted, int connections, uint64_t limit);
};
