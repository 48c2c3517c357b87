/*
 * Moves bytes from pipes into files at given offsets on one worker thread. Queue adds a job and
 * starts the thread on first use; Run takes jobs in order, and Write empties the pipe through
 * vornEmptyPipe. Each pipe records how many of its bytes are still queued and the file offset of
 * its first loss. WaitFor, Settle and Drain wait on the same condition for those counts; outside
 * Linux nothing is spliced and every job counts as lost.
 */
#include "base/VornPipeWriter.h"

#include <cerrno>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef __linux__

VornPipe::~VornPipe() {
    if (read >= 0)
        ::close(read);
    if (write >= 0)
        ::close(write);
}

// Splices with an explicit offset, so the file position is untouched. moved counts the bytes now
// in the file at offset; refused tells the caller the file system declined splicing.
bool vornEmptyPipe(int pipe, int fd, int64_t offset, size_t pending, size_t& moved, bool& refused) {
    moved = 0;
    refused = false;
    while (pending > 0) {
        loff_t at = static_cast<loff_t>(offset) + static_cast<loff_t>(moved);
        ssize_t put = ::splice(pipe, nullptr, fd, &at, pending, SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
            // This file system takes no spliced writes: the bytes already taken go the ordinary way.
            refused = true;
            // Reads every byte still pending; a short read fails.
            std::vector<char> buffer(pending);
            ssize_t got = ::read(pipe, buffer.data(), pending);
            if (got != static_cast<ssize_t>(pending))
                return false;
            size_t done = 0;
            while (done < pending) {
                // For example, with offset 1000 and 1024 bytes already spliced, the rest goes in
                // from 2024.
                ssize_t n = ::pwrite(fd, buffer.data() + done, pending - done,
                                     static_cast<off_t>(offset) + static_cast<off_t>(moved + done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    moved += done;
                    return false;
                }
                done += static_cast<size_t>(n);
            }
            moved += pending;
            return true;
        }
        if (put <= 0)
            return false;
        moved += static_cast<size_t>(put);
        pending -= static_cast<size_t>(put);
    }
    return true;
}

#else

VornPipe::~VornPipe() = default;

bool vornEmptyPipe(int, int, int64_t, size_t, size_t& moved, bool& refused) {
    moved = 0;
    refused = true;
    return false;
}

#endif

// Lets every queued job finish before the worker is told to stop.
VornPipeWriter::~VornPipeWriter() {
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_done.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
        m_stop = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void VornPipeWriter::Queue(const std::shared_ptr<VornPipe>& pipe, int fd, int64_t offset, size_t length) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counted under the lock before the worker can see the job, so WaitFor and Settle never
        // miss it.
        pipe->queued += length;
        m_jobs.push_back(Job{pipe, fd, offset, length});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_work.notify_one();
}

bool VornPipeWriter::Lost(const VornPipe& pipe) {
    std::lock_guard<std::mutex> lock(m_lock);
    return pipe.lostFrom >= 0;
}

size_t VornPipeWriter::WaitFor(const VornPipe& pipe, size_t atMost) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [&] { return pipe.queued <= atMost; });
    return pipe.queued;
}

// Waits until the pipe has nothing queued, then returns its loss offset or -1, clearing it so
// Drain no longer counts it.
int64_t VornPipeWriter::Settle(VornPipe& pipe) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [&] { return pipe.queued == 0; });
    const int64_t lost = pipe.lostFrom;
    if (lost >= 0) {
        pipe.lostFrom = -1;
        --m_losses;
    }
    return lost;
}

bool VornPipeWriter::Drain() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_done.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    return m_losses == 0;
}

void VornPipeWriter::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        // The queue is empty here only when stopping, because the destructor sets m_stop only
        // after the queue has drained.
        if (m_jobs.empty())
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        const bool dropped = job.pipe->lostFrom >= 0;
        lock.unlock();
        // Once a write failed, the pipe's later bytes are only thrown away: they count as lost from there.
        const int64_t lost = Write(job, dropped);
        lock.lock();
        job.pipe->queued -= job.length;
        if (lost >= 0 && !dropped) {
            job.pipe->lostFrom = lost;
            ++m_losses;
        }
        m_busy = false;
        // The job's pipe reference is released under the lock, before waiters are woken.
        job.pipe.reset();
        m_done.notify_all();
    }
}

// Returns -1 when every byte reached the file; otherwise the file offset of the first byte not
// written, with the rest read out of the pipe on Linux.
int64_t VornPipeWriter::Write(const Job& job, bool dropped) {
    size_t moved = 0;
    bool refused = false;
    if (!dropped && vornEmptyPipe(job.pipe->read, job.fd, job.offset, job.length, moved, refused))
        return -1;
#ifdef __linux__
    // Bytes not written are read away, so the pipe keeps its room and its later jobs stay in line.
    std::vector<char> rest(job.length - moved);
    size_t done = 0;
    while (done < rest.size()) {
        ssize_t n = ::read(job.pipe->read, rest.data() + done, rest.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
#endif
    return job.offset + static_cast<int64_t>(moved);
}
