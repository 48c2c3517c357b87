#pragma once

#include "base/VornAddress.h"

#include <cstdint>
#include <string>

// Whether ::1 can be bound and reached on this machine; when not, reason says why (tests skip with it).
bool ipv6LoopbackAvailable(std::string& reason);
// A port that was free on ::1 (and on 127.0.0.1 too when both is set) when asked.
uint16_t freeIpv6LoopbackPort(bool both);

// A port on a loopback address of either family ("127.0.0.1", "::1") that is bound but not listening, so
// connects to it are refused, kept so for the life of the object.
class RefusingLoopbackPort {
public:
    explicit RefusingLoopbackPort(const std::string& host);
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    const VornAddress& Address() const { return m_address; }

private:
    int m_handle = -1;
    VornAddress m_address;
};

// A loopback port whose connects are never answered: a listener with no room in its queue, filled by a
// connection of its own, so the system drops every later handshake and a connect waits until it gives up.
class SilentLoopbackPort {
public:
    explicit SilentLoopbackPort(const std::string& host);
    ~SilentLoopbackPort();
    SilentLoopbackPort(const SilentLoopbackPort&) = delete;
    SilentLoopbackPort& operator=(const SilentLoopbackPort&) = delete;
    const VornAddress& Address() const { return m_address; }

private:
    int m_listener = -1;
    int m_filler = -1;
    VornAddress m_address;
};
