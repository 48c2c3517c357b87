/*
 * Is one thread's readiness loop over sockets it does not own. Register files a socket under its
 * handle and puts the handle in the write set while it connects, and in the read set otherwise.
 * Poll waits through vornWaitForReadiness and then calls each ready socket back. The read and
 * write sets are capped at VORN_KQUEUE_SET_SIZE, hold each handle at most once and keep the order
 * handles were added in. The working lists are copies, so callbacks can change the sets during a
 * pass.
 */
#include "engine/VornKQueue.h"

#include "engine/VornKqSocket.h"
#include "engine/VornReadiness.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace {

void removeHandle(std::vector<int>& set, int handle) {
    auto at = std::find(set.begin(), set.end(), handle);
    if (at != set.end())
        set.erase(at); // the later handles move down and keep their order
}

void addHandle(std::vector<int>& set, int handle) {
    // A duplicate is ignored, and a handle beyond the cap is silently left unwatched.
    if (std::find(set.begin(), set.end(), handle) == set.end() && set.size() < VORN_KQUEUE_SET_SIZE)
        set.push_back(handle);
}

bool contains(const std::vector<int>& set, int handle) {
    return std::find(set.begin(), set.end(), handle) != set.end();
}

} // namespace

VornKQueue::VornKQueue(int waitSeconds) : m_waitSeconds(waitSeconds) {}

VornKQueue::~VornKQueue() {
    // Only the map is cleared; the sockets belong to their owners.
    m_sockets.clear();
}

void VornKQueue::Register(VornKqSocket* socket) {
    if (!socket)
        return;
    // Any earlier entry of this socket is dropped first, so a socket sits under one handle at
    // most.
    Forget(socket);
    if (!socket->HasSocket() || socket->State() == VORN_SOCKET_CLOSED)
        return;
    int handle = socket->Handle();
    // The handle is this socket's now: an entry left by an earlier owner of the number must not stay.
    m_sockets[handle] = socket;
    if (socket->State() == VORN_SOCKET_CONNECTING) {
        removeHandle(m_readSet, handle);
        addHandle(m_writeSet, handle);
    } else {
        removeHandle(m_writeSet, handle);
        addHandle(m_readSet, handle);
    }
}

void VornKQueue::Unregister(VornKqSocket* socket) {
    if (!socket)
        return;
    if (IsRegistered(socket)) {
        Forget(socket);
    } else if (socket->HasSocket()) {
        removeHandle(m_readSet, socket->Handle());
        removeHandle(m_writeSet, socket->Handle());
    }
}

bool VornKQueue::IsRegistered(const VornKqSocket* socket) const {
    return std::any_of(m_sockets.begin(), m_sockets.end(),
                       [socket](const auto& entry) { return entry.second == socket; });
}

void VornKQueue::Forget(const VornKqSocket* socket) {
    for (auto entry = m_sockets.begin(); entry != m_sockets.end();) {
        if (entry->second != socket) {
            ++entry;
            continue;
        }
        removeHandle(m_readSet, entry->first);
        removeHandle(m_writeSet, entry->first);
        entry = m_sockets.erase(entry);
    }
}

VornKqSocket* VornKQueue::Find(int handle) const {
    auto entry = m_sockets.find(handle);
    return entry == m_sockets.end() ? nullptr : entry->second;
}

void VornKQueue::MoveToReadSet(int handle) {
    removeHandle(m_writeSet, handle);
    addHandle(m_readSet, handle);
}

bool VornKQueue::Poll() {
    WaitForReadiness();
    if (m_workingRead.empty() && m_workingWrite.empty() && m_workingError.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return false;
    }
    // Callbacks may register, unregister, close or destroy sockets: each handle is looked up afresh, and
    // one whose registration has gone meanwhile is skipped.
    for (int handle : m_workingRead) {
        if (VornKqSocket* socket = Find(handle))
            socket->OnReadable();
    }
    for (int handle : m_workingWrite) {
        // A callback earlier in the pass may already have moved or removed this handle. Only a
        // handle still in the write set is acted on.
        if (!contains(m_writeSet, handle))
            continue;
        // The handle moves to the read set before the callback, so the socket is watched for data
        // once connected.
        MoveToReadSet(handle);
        if (VornKqSocket* socket = Find(handle))
            socket->OnWritable();
    }
    for (int handle : m_workingError) {
        if (!contains(m_writeSet, handle))
            continue;
        removeHandle(m_writeSet, handle);
        removeHandle(m_readSet, handle);
        // The map entry stays, so the socket can still be found for its error callback.
        if (VornKqSocket* socket = Find(handle))
            socket->OnSocketError(L"Error on Socket.");
    }
    return true;
}

void VornKQueue::WaitForReadiness() {
    VornReadiness ready;
    vornWaitForReadiness(m_readSet, m_writeSet, m_waitSeconds, ready);
    m_workingRead = std::move(ready.readable);
    m_workingWrite = std::move(ready.writable);
    m_workingError = std::move(ready.failed);
    // A handle closed behind the queue's back would be reported on every pass: it is dropped.
    for (int handle : ready.invalid) {
        removeHandle(m_readSet, handle);
        removeHandle(m_writeSet, handle);
        m_sockets.erase(handle);
    }
}
