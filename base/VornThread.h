#pragma once

#include "base/VornEvent.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

constexpr int32_t VORN_THREAD_NEVER_STARTED = 0;
constexpr int32_t VORN_THREAD_RUNNING = 1;
constexpr int32_t VORN_THREAD_FINISHED = 2;

class VornIdleThreads;
class VornThread;

// What the current thread's slot holds: the VornThread running on it, if any.
struct VornThreadCell {
    VornThread* thread = nullptr;
};

// Base of the worker threads. Its done event is signalled whenever no thread runs the object, and its
// destructor waits for it. A derived class whose body uses its own members calls WaitUntilDone() first
// in its own destructor, so that the body never runs on a half-destroyed object.
class VornThread {
public:
    VornThread();
    virtual ~VornThread();
    VornThread(const VornThread&) = delete;
    VornThread& operator=(const VornThread&) = delete;

    // Asks the body to end; the body has to notice and return.
    virtual void Stop() { OnStop(); }
    // The system's id of the running thread, 0 before the first start.
    virtual uint32_t ThreadId() const { return m_threadId; }
    virtual void Run() = 0;
    virtual void OnStop() = 0;
    // Called on the thread when Run() ends by an exception, with its what() text.
    virtual void OnException(const std::string& text) = 0;

    // Starts the thread once, on one of threads' waiting ones when given, else on a thread of its own;
    // false when it could not be created (the done event is then signalled).
    bool Start(VornIdleThreads* threads = nullptr);
    void WaitUntilDone() { m_done.Wait(); }

    int32_t RunState() const { return m_runState; }
    bool Quit() const { return m_quit; }
    void SetQuit(bool quit) { m_quit = quit; }
    // For the derived class; the base never takes it.
    std::mutex& Lock() { return m_lock; }
    const VornEvent& DoneEvent() const { return m_done; }

    // The current thread's cell; throws code 109 when there is none and create is false.
    static VornThreadCell* CurrentThread(bool create);

private:
    void StartRoutine();
    void RunBody();

    VornEvent m_done;
    std::mutex m_lock;
    std::atomic<uint32_t> m_threadId{0};
    std::atomic<int32_t> m_runState{VORN_THREAD_NEVER_STARTED};
    std::atomic<bool> m_quit{false};
    pthread_t m_threadHandle{};
    std::atomic<bool> m_started{false};
    // The thread of its own, when no waiting threads were given; joined at the end.
    std::thread m_thread;
};
