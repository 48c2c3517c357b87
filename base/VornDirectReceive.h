#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class VornFile;
class VornPipeWriter;
struct VornPipe;

// Moves bytes from a connected socket into a file without passing them through the program's memory. On
// Linux the bytes go through a pipe of the object's own with splice(); where the platform cannot do that,
// Move() answers DIRECT_UNSUPPORTED before taking anything from the socket, and the caller reads as usual.
class VornDirectReceive {
public:
    enum Result {
        DIRECT_MOVED,        // moved bytes reached the file
        DIRECT_PENDING,      // nothing waiting on the socket
        DIRECT_CLOSED,       // the peer closed the connection
        DIRECT_SOCKET_ERROR, // receiving failed
        DIRECT_FILE_ERROR,   // writing failed (a full disk); moved bytes reached the file, the rest is lost
        DIRECT_UNSUPPORTED,  // nothing was taken; read the socket the ordinary way
    };

    VornDirectReceive() = default;
    ~VornDirectReceive();
    VornDirectReceive(const VornDirectReceive&) = delete;
    VornDirectReceive& operator=(const VornDirectReceive&) = delete;

    // Takes at most limit bytes from the socket and writes them at the file's position, which advances by
    // what was written; moved receives that count.
    Result Move(int socket, VornFile& file, size_t limit, size_t& moved);
    // The same into a descriptor at the given offset; the descriptor's own position is neither used nor
    // changed, so several connections may write one file at their ranges' offsets.
    Result MoveAt(int socket, int fd, int64_t offset, size_t limit, size_t& moved);
    // As MoveAt, but the bytes are left to the writer's thread, which writes them at offset; moved counts
    // them once they are in the pipe. A write that failed shows at a later step as DIRECT_FILE_ERROR with
    // nothing moved: Settle then tells from where the bytes were lost. The writer must outlive this object.
    Result QueueAt(int socket, VornPipeWriter& writer, int fd, int64_t offset, size_t limit, size_t& moved);
    // Waits until every queued byte is written; the file offset from which they were not (the pipe is then
    // replaced), -1 when all were.
    int64_t Settle();
    // Bytes one move can take at most.
    size_t Quantum() const;

private:
    bool OpenPipe();
    void ClosePipe();
    // Takes at most limit bytes from the socket into the pipe.
    Result Take(int socket, size_t limit, size_t& taken);
    // Whether the pipe has room for another buffer (splice then waits on the socket alone).
    bool PipeHasRoom() const;

    std::shared_ptr<VornPipe> m_pipe;
    VornPipeWriter* m_writer = nullptr;
    bool m_unsupported = false;
};
