/*
 * Turns a descriptor limit into a count of downloads to run at once, never below one and never
 * above the wanted count.
 */
#include "app/brellin-get/VornGetDescriptors.h"

#include <algorithm>

int VornGetDescriptors::DownloadsThatFit(int wanted, int connections, uint64_t limit) {
    const uint64_t each = PER_DOWNLOAD + PER_CONNECTION * static_cast<uint64_t>(std::max(connections, 1));
    const uint64_t room = limit > RESERVE ? limit - RESERVE : 0;
    // Example: 3 wanted, 4 connections, limit 64: each needs 6 + 16 = 22, room is 40, 1 fits, so 1
    // runs.
    const uint64_t fit = room / each;
    return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(std::max(wanted, 1))));
}
