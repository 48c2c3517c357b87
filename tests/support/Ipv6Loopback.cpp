#include "tests/support/Ipv6Loopback.h"

#include "base/VornSocketSystem.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket bound to the host's loopback address on the port (0: the system picks); -1 on failure.
int boundSocket(const std::string& host, uint16_t port, VornAddress& address) {
    // A literal that cannot be parsed leaves the address empty, and -1 comes back before any
    // socket is opened.
    address = VornAddress::FromLiteral(host, port);
    if (address.IsEmpty()) {
        return -1;
    }
    const int fd = vornSocketOpen(address.Family(), SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    // On a failed bind the descriptor is closed here, so callers only ever have to close a result
    // that is 0 or more.
    if (::bind(fd, address.Data(), address.Length()) != 0) {
        vornSocketClose(fd);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    // Replaces the requested address with the bound one; for example, ::1 with port 0 comes back
    // as ::1 with the port the system picked.
    address = VornAddress::FromSystem(reinterpret_cast<sockaddr*>(&bound), length);
    return fd;
}

} // namespace

bool ipv6LoopbackAvailable(std::string& reason) {
    VornAddress address;
    const int listener = boundSocket("::1", 0, address);
    // Listening is needed for the connect below to succeed, because a socket that is only bound
    // refuses connections.
    if (listener < 0 || ::listen(listener, 1) != 0) {
        reason = std::string("::1 cannot be bound on this machine (") + std::strerror(errno) + ")";
        if (listener >= 0) {
            vornSocketClose(listener);
        }
        return false;
    }
    const int client = vornSocketOpen(AF_INET6, SOCK_STREAM, 0);
    // The backlog of 1 lets the loopback handshake complete without any accept, so a successful
    // connect proves ::1 is reachable.
    const bool reached = client >= 0 && ::connect(client, address.Data(), address.Length()) == 0;
    if (!reached) {
        reason = std::string("::1 cannot be reached on this machine (") + std::strerror(errno) + ")";
    }
    if (client >= 0) {
        vornSocketClose(client);
    }
    vornSocketClose(listener);
    return reached;
}

uint16_t freeIpv6LoopbackPort(bool both) {
    // Up to 50 rounds, and each round starts from a fresh IPv6 port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        VornAddress six;
        const int fd = boundSocket("::1", 0, six);
        if (fd < 0) {
            return 0;
        }
        // The port is known to be free only at this moment; once the socket is closed, another
        // process can still take it before the caller binds.
        vornSocketClose(fd);
        if (!both) {
            return six.Port();
        }
        VornAddress four;
        // Tries the same port number on 127.0.0.1. If that fails, the loop draws a new IPv6 port,
        // and 0 comes back after 50 failed rounds or as soon as ::1 cannot be bound.
        const int other = boundSocket("127.0.0.1", six.Port(), four);
        if (other >= 0) {
            vornSocketClose(other);
            return six.Port();
        }
    }
    return 0;
}

RefusingLoopbackPort::RefusingLoopbackPort(const std::string& host) {
    // Bound but never listened on, so connects are refused for as long as the descriptor stays
    // open.
    m_handle = boundSocket(host, 0, m_address);
    if (m_handle < 0) {
        throw std::runtime_error("refusing port on " + host + " failed");
    }
}

RefusingLoopbackPort::~RefusingLoopbackPort() {
    if (m_handle >= 0) {
        vornSocketClose(m_handle);
    }
}

SilentLoopbackPort::SilentLoopbackPort(const std::string& host) {
    m_listener = boundSocket(host, 0, m_address);
    if (m_listener < 0 || ::listen(m_listener, 0) != 0) {
        throw std::runtime_error("silent port on " + host + " failed");
    }
    // The one connection the queue holds; it is never accepted.
    m_filler = vornSocketOpen(m_address.Family(), SOCK_STREAM, 0);
    if (m_filler < 0 || ::connect(m_filler, m_address.Data(), m_address.Length()) != 0) {
        throw std::runtime_error("silent port on " + host + " could not be filled");
    }
}

SilentLoopbackPort::~SilentLoopbackPort() {
    if (m_filler >= 0) {
        vornSocketClose(m_filler);
    }
    if (m_listener >= 0) {
        vornSocketClose(m_listener);
    }
}
