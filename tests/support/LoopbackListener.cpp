#include "tests/support/LoopbackListener.h"

#include "base/VornSocketSystem.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Takes the port in host order and converts it, so loopback(0) asks the system for any free port.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

LoopbackListener::LoopbackListener() {
    // A test without an engine has not started Winsock yet (on Linux: SIGPIPE ignored).
    static const bool started = (vornStartSocketLibrary(), true);
    (void)started;
    m_handle = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // Any failing step throws; short-circuit evaluation skips every call after the first one that
    // fails.
    if (m_handle < 0 || ::bind(m_handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_handle, 128) != 0 ||
        ::getsockname(m_handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback listener failed");
    // getsockname has written the chosen port into address; for example, the requested 0 becomes
    // something like 40123.
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (m_handle >= 0)
        vornSocketClose(m_handle);
}

sockaddr_in LoopbackListener::Address() const {
    return loopback(m_port);
}

int LoopbackListener::Accept(std::chrono::milliseconds timeout) {
    // Gives -1 on timeout or poll error, and also when poll reports only an error or hangup
    // without POLLIN.
    if (!(waitForEvents(m_handle, POLLIN, timeout) & POLLIN))
        return -1;
    // SOCK_CLOEXEC keeps the accepted descriptor out of any program the process executes later.
    return ::accept4(m_handle, nullptr, nullptr, SOCK_CLOEXEC);
}

RefusingPort::RefusingPort() {
    m_handle = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    m_address = loopback(0);
    socklen_t length = sizeof m_address;
    if (m_handle < 0 || ::bind(m_handle, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) != 0 ||
        ::getsockname(m_handle, reinterpret_cast<sockaddr*>(&m_address), &length) != 0)
        throw std::runtime_error("refusing port failed");
}

RefusingPort::~RefusingPort() {
    if (m_handle >= 0)
        vornSocketClose(m_handle);
}

short waitForEvents(int handle, short events, std::chrono::milliseconds timeout) {
    pollfd entry{};
    // A Winsock handle is a SOCKET there, an int here.
    entry.fd = handle;
    entry.events = events;
    // A zero timeout checks once without waiting; a timeout and a poll error both give 0.
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
        return 0;
    return entry.revents;
}

LoopbackPair makeLoopbackPair(LoopbackListener& listener) {
    LoopbackPair pair;
    pair.client = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = listener.Address();
    // A loopback connect to a listening socket completes before accept, so connecting first and
    // accepting second in one thread does not block forever.
    if (pair.client < 0 || ::connect(pair.client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("loopback connect failed");
    pair.server = listener.Accept();
    if (pair.server < 0)
        throw std::runtime_error("loopback accept failed");
    return pair;
}

LoopbackPair makeStreamPair() {
    LoopbackPair pair;
#ifdef _WIN32
    LoopbackListener listener;
    pair = makeLoopbackPair(listener);
    const int on = 1;
    for (int end : {pair.client, pair.server})
        ::setsockopt(end, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#else
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socket pair failed");
    pair.client = fds[0];
    pair.server = fds[1];
#endif
    // Only the client end becomes non-blocking; the server end stays blocking as the scripted
    // peer.
    if (!vornSocketSetNonBlocking(pair.client, true))
        throw std::runtime_error("socket pair: no non-blocking mode");
    return pair;
}
