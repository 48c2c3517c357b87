#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// A pipe that carries received bytes on their way to a file. Writes queued on it hold it, so it stays open
// until they are done even when its owner has let go of it.
struct VornPipe {
    VornPipe() = default;
    ~VornPipe();
    VornPipe(const VornPipe&) = delete;
    VornPipe& operator=(const VornPipe&) = delete;

    int read = -1;
    int write = -1;
    size_t capacity = 65536;
    // Guarded by the lock of the writer the pipe's bytes are queued with.
    size_t queued = 0;
    // File offset of the first queued byte that could not be written, -1 while none failed. Every later
    // byte queued on the pipe is dropped too: the pipe no longer lines up with its offsets.
    int64_t lostFrom = -1;
};

// Writes pending bytes the pipe holds at offset of fd; the ordinary way (refused then tells so) where the
// file takes no spliced writes. moved receives what reached the file; false when some did not.
bool vornEmptyPipe(int pipe, int fd, int64_t offset, size_t pending, size_t& moved, bool& refused);

// Empties pipes into a file on a thread of its own, so the copy into the file runs beside the thread that
// receives instead of taking turns with it. Writes run in the order they were queued.
class VornPipeWriter {
public:
    VornPipeWriter() = default;
    // Finishes what is queued, then ends the thread.
    ~VornPipeWriter();
    VornPipeWriter(const VornPipeWriter&) = delete;
    VornPipeWriter& operator=(const VornPipeWriter&) = delete;

    // Writes the next length bytes the pipe holds at offset of fd.
    void Queue(const std::shared_ptr<VornPipe>& pipe, int fd, int64_t offset, size_t length);
    // Whether a write of the pipe's failed and Settle has not taken the loss yet.
    bool Lost(const VornPipe& pipe);
    // Waits until at most atMost of the pipe's bytes are still queued; answers how many are.
    size_t WaitFor(const VornPipe& pipe, size_t atMost);
    // Waits until the pipe's bytes are all written or dropped, and takes its loss: the file offset from
    // which its bytes were not written, -1 when all were.
    int64_t Settle(VornPipe& pipe);
    // Waits until every queued write is done. False while a pipe's loss has not been taken by Settle: the
    // file then lacks bytes that were counted as received.
    bool Drain();

private:
    struct Job {
        std::shared_ptr<VornPipe> pipe;
        int fd;
        int64_t offset;
        size_t length;
    };

    void Run();
    // Writes one job's bytes (or reads them away, dropped); the offset of the first byte not written, -1
    // when all were.
    static int64_t Write(const Job& job, bool dropped);

    std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    int m_losses = 0;
    std::thread m_thread;
};
