#include "base/VornDirectReceive.h"

#include "base/VornException.h"
#include "base/VornFile.h"
#include "base/VornPipeWriter.h"

#include <cerrno>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

VornDirectReceive::~VornDirectReceive() {
    // Queued writes keep the pipe themselves; the wait is for the writer's sake, which must not be left
    // a loss nobody takes.
    Settle();
    ClosePipe();
}

size_t VornDirectReceive::Quantum() const {
    return m_pipe ? m_pipe->capacity : static_cast<size_t>(1) << 20;
}

int64_t VornDirectReceive::Settle() {
    if (m_writer == nullptr || !m_pipe)
        return -1;
    const int64_t lost = m_writer->Settle(*m_pipe);
    if (lost >= 0)
        ClosePipe();
    return lost;
}

void VornDirectReceive::ClosePipe() {
    m_pipe.reset();
}

#ifdef __linux__

namespace {

// A larger pipe takes more per call; the system may refuse the size, and the default then serves.
constexpr int WANTED_PIPE_SIZE = 1 << 20;

bool unsupportedError(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

bool VornDirectReceive::OpenPipe() {
    if (m_pipe)
        return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto pipe = std::make_shared<VornPipe>();
    pipe->read = ends[0];
    pipe->write = ends[1];
    ::fcntl(pipe->write, F_SETPIPE_SZ, WANTED_PIPE_SIZE);
    int size = ::fcntl(pipe->write, F_GETPIPE_SZ);
    pipe->capacity = size > 0 ? static_cast<size_t>(size) : 65536;
    m_pipe = std::move(pipe);
    return true;
}

bool VornDirectReceive::PipeHasRoom() const {
    pollfd entry{m_pipe->write, POLLOUT, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLOUT) != 0;
}

VornDirectReceive::Result VornDirectReceive::Move(int socket, VornFile& file, size_t limit, size_t& moved) {
    moved = 0;
    if (!file.IsOpen())
        return DIRECT_UNSUPPORTED;
    Result result = MoveAt(socket, file.Handle(), static_cast<int64_t>(file.Position()), limit, moved);
    if (moved > 0) {
        try {
            file.Seek(static_cast<int64_t>(moved), 1);
        } catch (const VornException&) {
            return DIRECT_FILE_ERROR;
        }
    }
    return result;
}

VornDirectReceive::Result VornDirectReceive::Take(int socket, size_t limit, size_t& taken) {
    taken = 0;
    if (limit > m_pipe->capacity)
        limit = m_pipe->capacity;
    ssize_t n;
    do {
        n = ::splice(socket, nullptr, m_pipe->write, nullptr, limit, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (n < 0 && errno == EINTR);
    if (n == 0)
        return DIRECT_CLOSED;
    if (n < 0) {
        if (errno == EAGAIN)
            return DIRECT_PENDING;
        if (unsupportedError(errno)) {
            m_unsupported = true;
            return DIRECT_UNSUPPORTED;
        }
        return DIRECT_SOCKET_ERROR;
    }
    taken = static_cast<size_t>(n);
    return DIRECT_MOVED;
}

VornDirectReceive::Result VornDirectReceive::MoveAt(int socket, int fd, int64_t offset, size_t limit,
                                                    size_t& moved) {
    moved = 0;
    // Bytes queued before are written first: a failed one is reported here, as a later queued step would.
    if (Settle() >= 0)
        return DIRECT_FILE_ERROR;
    if (m_unsupported || limit == 0 || fd < 0 || offset < 0 || !OpenPipe())
        return DIRECT_UNSUPPORTED;
    size_t taken = 0;
    const Result result = Take(socket, limit, taken);
    if (result != DIRECT_MOVED)
        return result;
    bool refused = false;
    const bool written = vornEmptyPipe(m_pipe->read, fd, offset, taken, moved, refused);
    if (refused)
        m_unsupported = true;
    if (!written) {
        // What stays in the pipe belongs to no file now: a fresh pipe for the next move.
        ClosePipe();
        return DIRECT_FILE_ERROR;
    }
    return DIRECT_MOVED;
}

VornDirectReceive::Result VornDirectReceive::QueueAt(int socket, VornPipeWriter& writer, int fd,
                                                     int64_t offset, size_t limit, size_t& moved) {
    moved = 0;
    if (m_writer != nullptr && m_writer != &writer && Settle() >= 0)
        return DIRECT_FILE_ERROR;
    m_writer = &writer;
    if (m_pipe && writer.Lost(*m_pipe))
        return DIRECT_FILE_ERROR;
    if (m_unsupported || limit == 0 || fd < 0 || offset < 0 || !OpenPipe())
        return DIRECT_UNSUPPORTED;
    // The socket is read on while at most half the pipe waits for the writer, so the two overlap.
    size_t queued = writer.WaitFor(*m_pipe, m_pipe->capacity / 2);
    size_t taken = 0;
    Result result = Take(socket, std::min(limit, m_pipe->capacity - queued), taken);
    if (result == DIRECT_PENDING && queued > 0 && !PipeHasRoom()) {
        // The pipe was full, not the socket empty.
        writer.WaitFor(*m_pipe, 0);
        result = Take(socket, limit, taken);
    }
    if (result != DIRECT_MOVED)
        return result;
    writer.Queue(m_pipe, fd, offset, taken);
    moved = taken;
    return DIRECT_MOVED;
}

#else

bool VornDirectReceive::OpenPipe() {
    return false;
}

bool VornDirectReceive::PipeHasRoom() const {
    return false;
}

VornDirectReceive::Result VornDirectReceive::Take(int, size_t, size_t& taken) {
    taken = 0;
    return DIRECT_UNSUPPORTED;
}

VornDirectReceive::Result VornDirectReceive::Move(int, VornFile&, size_t, size_t& moved) {
    moved = 0;
    return DIRECT_UNSUPPORTED;
}

VornDirectReceive::Result VornDirectReceive::MoveAt(int, int, int64_t, size_t, size_t& moved) {
    moved = 0;
    return DIRECT_UNSUPPORTED;
}

VornDirectReceive::Result VornDirectReceive::QueueAt(int, VornPipeWriter&, int, int64_t, size_t,
                                                     size_t& moved) {
    moved = 0;
    return DIRECT_UNSUPPORTED;
}

#endif
