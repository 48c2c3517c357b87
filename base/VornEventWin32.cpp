/*
 * Implements the same event interface over a Win32 event handle that this object owns from
 * construction until destruction. The handle is closed in the destructor. Both waits turn
 * WAIT_FAILED into a VornException with code 107 that carries GetLastError.
 */
#include "base/VornEvent.h"

#include "base/VornException.h"

#include <windows.h>

#include <algorithm>

// TRUE asks for manual reset and FALSE for an initial non-signalled state, which is what the
// header promises.
VornEvent::VornEvent() : m_handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (m_handle == nullptr) {
        VORN_THROW(106, static_cast<int32_t>(GetLastError()), "CreateEvent");
    }
}

VornEvent::~VornEvent() {
    CloseHandle(m_handle);
}

void VornEvent::Signal() {
    SetEvent(m_handle);
}

void VornEvent::Reset() {
    ResetEvent(m_handle);
}

bool VornEvent::IsSignalled() const {
    // A zero-timeout wait polls without blocking. Because the event is manual-reset, the poll does
    // not consume the signal.
    return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
}

void VornEvent::Wait() const {
    if (WaitForSingleObject(m_handle, INFINITE) == WAIT_FAILED) {
        VORN_THROW(107, static_cast<int32_t>(GetLastError()), "WAIT_FAILED");
    }
}

// A negative timeout is clamped to 0, which makes this a poll; 60000 ms passes through unchanged.
bool VornEvent::Wait(std::chrono::milliseconds timeout) const {
    // Below INFINITE, which would wait for ever; a longer wait is cut to about 49 days.
    const auto millis = static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, static_cast<int64_t>(INFINITE) - 1));
    const DWORD result = WaitForSingleObject(m_handle, millis);
    if (result == WAIT_FAILED) {
        VORN_THROW(107, static_cast<int32_t>(GetLastError()), "WAIT_FAILED");
    }
    // WAIT_TIMEOUT, and any other result except WAIT_OBJECT_0, reports false.
    return result == WAIT_OBJECT_0;
}
