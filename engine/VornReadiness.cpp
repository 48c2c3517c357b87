#include "engine/VornReadiness.h"

#include <poll.h>

#include <cstddef>

// poll() instead of select(): no limit on the descriptors' numbers, the same sets of at most 64.
void vornWaitForReadiness(const std::vector<int>& readSet, const std::vector<int>& writeSet, int waitSeconds,
                          VornReadiness& ready) {
    std::vector<pollfd> entries;
    entries.reserve(readSet.size() + writeSet.size());
    for (int handle : readSet)
        entries.push_back({handle, POLLIN, 0});
    // Only sockets with a connect in progress are watched for errors.
    for (int handle : writeSet)
        entries.push_back({handle, POLLOUT, 0});
    if (::poll(entries.data(), entries.size(), waitSeconds * 1000) < 1)
        return;
    const size_t readCount = readSet.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const pollfd& entry = entries[i];
        bool reading = i < readCount;
        if (entry.revents & POLLNVAL)
            ready.invalid.push_back(entry.fd);
        else if (reading && (entry.revents & (POLLIN | POLLERR | POLLHUP)))
            ready.readable.push_back(entry.fd);
        else if (!reading && (entry.revents & (POLLERR | POLLHUP)))
            ready.failed.push_back(entry.fd);
        else if (!reading && (entry.revents & POLLOUT))
            ready.writable.push_back(entry.fd);
    }
}
