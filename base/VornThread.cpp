#include "base/VornThread.h"

#include "base/VornException.h"
#include "base/VornIdleThreads.h"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Plain values without a destructor: mingw's emulated thread-local storage may free a thread's storage
// before it runs the destructors of its thread-local objects, which then read freed memory as the thread
// ends.
thread_local VornThreadCell t_cell;
thread_local bool t_hasCell = false;

} // namespace

VornThread::VornThread() {
    m_done.Signal();
}

// The routine touches nothing of the object after its signal (the signal is its last step), so the
// done event alone tells that the thread has left it; a waiting thread goes back to wait for the next body.
// A thread of its own is joined, so that it has ended (its thread-local state freed) when the owner goes.
VornThread::~VornThread() {
    WaitUntilDone();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

bool VornThread::Start(VornIdleThreads* threads) {
    if (m_started.exchange(true))
        return false;
    // Reset before the thread exists, so an owner that destroys the object at once still waits for it.
    m_done.Reset();
    bool started = true;
    if (threads != nullptr) {
        started = threads->Run([this] { StartRoutine(); });
    } else {
        try {
            m_thread = std::thread([this] { StartRoutine(); });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (!started) {
        m_done.Signal();
    }
    return started;
}

VornThreadCell* VornThread::CurrentThread(bool create) {
    if (!t_hasCell) {
        if (!create)
            VORN_THROW(109, 0, nullptr);
        t_cell = VornThreadCell{};
        t_hasCell = true;
    }
    return &t_cell;
}

void VornThread::StartRoutine() {
    CurrentThread(true)->thread = this;
    m_threadId = static_cast<uint32_t>(gettid());
    m_threadHandle = pthread_self();
    m_runState = VORN_THREAD_RUNNING;
    RunBody();
    m_runState = VORN_THREAD_FINISHED;
    t_hasCell = false;
    t_cell = VornThreadCell{};
    m_done.Signal();
}

void VornThread::RunBody() {
    // Nothing may leave the thread: an escaping exception would end the whole process.
    try {
        try {
            Run();
        } catch (const std::exception& e) {
            OnException(e.what());
        } catch (...) {
            OnException("Unknown exception.");
        }
    } catch (...) {
    }
}
