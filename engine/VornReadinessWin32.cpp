#include "engine/VornReadiness.h"

#include <sys/socket.h>

#include <chrono>
#include <thread>

// Winsock's select() with its sets of 64 handles: the read set for reading, the write set for writing and,
// for the same sockets, the error set, where a failed non-blocking connect shows.

namespace {

void fill(fd_set& set, const std::vector<int>& handles) {
    FD_ZERO(&set);
    for (int handle : handles) {
        if (set.fd_count < FD_SETSIZE)
            set.fd_array[set.fd_count++] = static_cast<SOCKET>(handle);
    }
}

bool isSocket(int handle) {
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(static_cast<SOCKET>(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type),
                        &length) == 0;
}

} // namespace

void vornWaitForReadiness(const std::vector<int>& readSet, const std::vector<int>& writeSet, int waitSeconds,
                          VornReadiness& ready) {
    // select() refuses three empty sets at once; an empty wait still lasts its time, as poll()'s does.
    if (readSet.empty() && writeSet.empty()) {
        std::this_thread::sleep_for(std::chrono::seconds(waitSeconds));
        return;
    }
    fd_set reading, writing, failing;
    fill(reading, readSet);
    fill(writing, writeSet);
    fill(failing, writeSet);
    timeval wait{waitSeconds, 0};
    const int count = ::select(0, &reading, writeSet.empty() ? nullptr : &writing,
                               writeSet.empty() ? nullptr : &failing, &wait);
    if (count == SOCKET_ERROR && WSAGetLastError() == WSAENOTSOCK) {
        // One of the handles was closed behind the caller's back: name it, so that it is dropped.
        for (const std::vector<int>* set : {&readSet, &writeSet}) {
            for (int handle : *set) {
                if (!isSocket(handle))
                    ready.invalid.push_back(handle);
            }
        }
        return;
    }
    if (count < 1)
        return;
    for (int handle : readSet) {
        if (FD_ISSET(static_cast<SOCKET>(handle), &reading))
            ready.readable.push_back(handle);
    }
    for (int handle : writeSet) {
        if (FD_ISSET(static_cast<SOCKET>(handle), &failing))
            ready.failed.push_back(handle);
        else if (FD_ISSET(static_cast<SOCKET>(handle), &writing))
            ready.writable.push_back(handle);
    }
}
