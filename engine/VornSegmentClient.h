#pragma once

#include <cstdint>
#include <string>

// The side of a connection that a segment talks to: the engine socket implements it, tests fake it.
class VornSegmentClient {
public:
    virtual ~VornSegmentClient() = default;

    // The connection's number + 1 as text, as log lines show it.
    virtual std::string IdText() const = 0;
    virtual bool IsReceivingBody() const = 0;
    virtual bool Reset(bool restart, bool keepSlot) = 0;
    // The segment lets go of the connection: close its segment file and forget the segment.
    virtual void ReleaseSegment() = 0;
    // Body bytes that are on their way to this connection or soon will be (what waits unread, what the
    // server's buffers may hold, what comes shortly at its pace): a split leaves them to it.
    virtual int64_t BytesOnTheWay() const { return 0; }
    // The last byte the connection's request asked for, -1 when it asked to the end of the file.
    virtual int64_t RequestedEnd() const { return -1; }
};
