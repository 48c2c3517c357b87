/*
 * Plays a SOCKS4, SOCKS4a or SOCKS5 proxy on loopback, with answers that follow a
 * ScriptedSocksBehaviour. Each accepted connection gets its own thread. Serve reads the first byte
 * to pick the protocol, the protocol handler reads the greeting and the request, and Finish either
 * answers with canned bytes or connects to a loopback target and relays in both directions until
 * one side closes. Host names, first bytes and counts are kept for the test to check; m_lock
 * guards the lists, and Stop wakes and joins each thread in turn.
 */
#include "tests/support/ScriptedSocksServer.h"

#include "base/VornSocketSystem.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// This bounds each wait for bytes, not the whole read.
constexpr int READ_TIMEOUT_MS = 10000;

// Appends to out instead of replacing it and never reads past n bytes, so anything the client
// sends after a field is left for the next step or for the relay.
bool readExactly(int fd, size_t n, std::string& out) {
    while (n > 0) {
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        if (::poll(&p, 1, READ_TIMEOUT_MS) <= 0) {
            return false;
        }
        char chunk[512];
        const ssize_t got = ::recv(fd, chunk, std::min(n, sizeof chunk), 0);
        if (got <= 0) {
            return false;
        }
        out.append(chunk, static_cast<size_t>(got));
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Up to and without the next NUL (at most 1024 bytes).
bool readText(int fd, std::string& out) {
    // Reads one byte at a time so nothing after the NUL is consumed; a text that reaches 1024
    // bytes without a NUL fails.
    std::string byte;
    while (out.size() < 1024) {
        byte.clear();
        if (!readExactly(fd, 1, byte)) {
            return false;
        }
        if (byte[0] == '\0') {
            return true;
        }
        out += byte;
    }
    return false;
}

bool sendAll(int fd, const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
        const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        at += static_cast<size_t>(n);
    }
    return true;
}

// Waits for the client's next bytes or its close, so a refusal is read before the connection ends.
void awaitClient(int fd) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    ::poll(&p, 1, 2000);
}

// Host names resolve only to loopback: the tests never reach out further. Names under the reserved
// ".test" domain stand for loopback too, so a test can show that a name reached the proxy unresolved.
uint32_t loopbackAddress(const std::string& host) {
    in_addr address{};
    // The size check keeps ".test" alone out, while "a.test" counts.
    if (host == "localhost" || (host.size() > 5 && host.ends_with(".test"))) {
        return htonl(INADDR_LOOPBACK);
    }
    // A literal 127.x.y.z address is kept as given, in network order. Every other host yields 0,
    // which connectTarget refuses.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127) {
        return address.s_addr;
    }
    return 0;
}

int connectTarget(uint32_t address, uint16_t port) {
    if (address == 0 || (ntohl(address) >> 24) != 127) {
        return -1;
    }
    const int fd = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = address;
    // The port stays in the network byte order it arrived in, which is the order sin_port expects.
    peer.sin_port = port;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
        return fd;
    }
    if (fd >= 0) {
        vornSocketClose(fd);
    }
    return -1;
}

} // namespace

ScriptedSocksServer::ScriptedSocksServer(const ScriptedSocksBehaviour& behaviour) : m_behaviour(behaviour) {}

ScriptedSocksServer::~ScriptedSocksServer() {
    Stop();
}

void ScriptedSocksServer::Start() {
    m_listener = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted SOCKS server could not listen");
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

void ScriptedSocksServer::Stop() {
    if (m_stopping.exchange(true)) {
        return;
    }
    // Wakes the acceptor's poll at once instead of after its 200 ms timeout.
    if (m_listener >= 0) {
        ::shutdown(m_listener, SHUT_RDWR);
    }
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Wakes workers waiting in reads or in Relay; each worker closes its own descriptor.
        for (int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    if (m_listener >= 0) {
        vornSocketClose(m_listener);
        m_listener = -1;
    }
}

bool ScriptedSocksServer::WaitForConnections(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_arrived.wait_for(guard, timeout, [&] { return m_connections >= n; });
}

void ScriptedSocksServer::AcceptLoop() {
    while (!m_stopping) {
        pollfd p{};
        p.fd = m_listener;
        p.events = POLLIN;
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        // SOCK_CLOEXEC keeps the socket out of any program exec'd from this process.
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_open.push_back(fd);
        // Counted at accept time, before any byte is read, so a connection that never speaks still
        // counts.
        ++m_connections;
        m_arrived.notify_all();
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

std::string ScriptedSocksServer::FirstBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_firstBytes;
}

void ScriptedSocksServer::Serve(int fd) {
    std::string first;
    // The first byte of each connection is appended, so two SOCKS5 connections and one SOCKS4
    // connection leave three bytes.
    const bool spoke = readExactly(fd, 1, first);
    if (spoke) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_firstBytes += first;
    }
    if (m_behaviour.silent) {
        // Holds the connection open without a word until the client gives up.
        while (spoke && !m_stopping && readExactly(fd, 1, first)) {
        }
    } else if (spoke) {
        // Any first byte other than 5 or 4 closes the connection without an answer.
        if (first[0] == 5) {
            ServeSocks5(fd);
        } else if (first[0] == 4) {
            ServeSocks4(fd);
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Closed and erased under the lock, so Stop never shuts down a descriptor number that was
    // closed and then reused.
    vornSocketClose(fd);
    m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
}

void ScriptedSocksServer::ServeSocks5(int fd) {
    std::string greeting;
    // The count byte is read into greeting, and the bytes it counts are appended after it.
    if (!readExactly(fd, 1, greeting) ||
        !readExactly(fd, static_cast<unsigned char>(greeting[0]), greeting)) {
        return;
    }
    const size_t number = ++m_greetings;
    // With socks5Greetings at 1, the first greeting is served and each later one gets
    // greetingRefusal.
    if (!m_behaviour.socks5 || number > m_behaviour.socks5Greetings) {
        sendAll(fd, m_behaviour.greetingRefusal);
        awaitClient(fd);
        return;
    }
    sendAll(fd, std::string{'\x05', static_cast<char>(m_behaviour.method)});
    if (m_behaviour.method == 2) {
        std::string auth;
        std::string user;
        std::string password;
        // auth[0] and auth[1] are read first, and auth[1] gives the user's length; the next byte
        // is appended as auth[2] and gives the password's length.
        if (!readExactly(fd, 2, auth) || !readExactly(fd, static_cast<unsigned char>(auth[1]), user) ||
            !readExactly(fd, 1, auth) || !readExactly(fd, static_cast<unsigned char>(auth[2]), password)) {
            return;
        }
        const bool good = user == m_behaviour.user && password == m_behaviour.password;
        sendAll(fd, std::string{'\x01', good ? '\x00' : '\x01'});
        if (!good) {
            // awaitClient lets the client read the failure before Serve closes the connection.
            awaitClient(fd);
            return;
        }
    }
    std::string request;
    if (!readExactly(fd, 4, request)) {
        return;
    }
    uint32_t address = 0;
    // request[3] selects the address form. 1 means four raw bytes kept in network order. 3 means a
    // length-prefixed name, resolved by loopbackAddress and recorded. Any other value drops the
    // connection without an answer.
    if (request[3] == 1) {
        std::string raw;
        if (!readExactly(fd, 4, raw)) {
            return;
        }
        std::memcpy(&address, raw.data(), 4);
    } else if (request[3] == 3) {
        std::string length;
        std::string host;
        if (!readExactly(fd, 1, length) || !readExactly(fd, static_cast<unsigned char>(length[0]), host)) {
            return;
        }
        address = loopbackAddress(host);
        RecordHostName(host);
    } else {
        return;
    }
    std::string rawPort;
    if (!readExactly(fd, 2, rawPort)) {
        return;
    }
    // The request is counted only once all of it, the port included, has arrived.
    ++m_requests[KIND_SOCKS5];
    uint16_t port = 0;
    std::memcpy(&port, rawPort.data(), 2);
    // The reply is chosen by replyWithHostName and handed to Finish, which may send it with extra
    // bytes or split it.
    std::string reply = m_behaviour.replyWithHostName
                            ? std::string("\x05\x00\x00\x03\x0bproxy.local\x04\x38", 18)
                            : std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38", 10);
    Finish(fd, reply, address, port);
}

void ScriptedSocksServer::ServeSocks4(int fd) {
    std::string request;
    std::string user;
    // After the version byte, request[0] holds the command, bytes 1 and 2 the port, and bytes 3 to
    // 6 the address; the user text that follows is read and ignored.
    if (!readExactly(fd, 7, request) || !readText(fd, user)) {
        return;
    }
    uint16_t port = 0;
    uint32_t address = 0;
    std::memcpy(&port, request.data() + 1, 2);
    std::memcpy(&address, request.data() + 3, 4);
    const bool named = (ntohl(address) >> 8) == 0 && address != 0;
    bool served = m_behaviour.socks4;
    if (named) {
        std::string host;
        if (!readText(fd, host)) {
            return;
        }
        address = loopbackAddress(host);
        RecordHostName(host);
        served = m_behaviour.socks4a;
    }
    // Counted whether or not the request is then served.
    ++m_requests[named ? KIND_SOCKS4A : KIND_SOCKS4];
    if (!served) {
        // The refusal carries socks4Refusal as its second byte.
        sendAll(fd, std::string{'\0', static_cast<char>(m_behaviour.socks4Refusal), 0, 0, 0, 0, 0, 0});
        awaitClient(fd);
        return;
    }
    Finish(fd, std::string("\x00\x5a\x00\x00\x00\x00\x00\x00", 8), address, port);
}

void ScriptedSocksServer::RecordHostName(const std::string& host) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hostNames.push_back(host);
}

std::vector<std::string> ScriptedSocksServer::HostNames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hostNames;
}

void ScriptedSocksServer::Finish(int fd, const std::string& reply, uint32_t address, uint16_t port) {
    // When extra bytes are set, they are sent right after the reply and no target is contacted.
    if (!m_behaviour.sentWithReply.empty()) {
        sendAll(fd, reply + m_behaviour.sentWithReply);
        awaitClient(fd);
        return;
    }
    const int target = connectTarget(address, port);
    if (target < 0) {
        // A target that is not loopback, or that refuses the connection, gets a fixed failure
        // reply shaped for the protocol of the prepared reply. A SOCKS4 reply starts with 0, so it
        // takes the second reply.
        sendAll(fd, reply[0] == 5 ? std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)
                                  : std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
        return;
    }
    // A 10-byte reply with splitReplyAfter 3 goes out as 3 bytes, a pause, then 7 bytes; a split
    // at or past the end sends it all and then pauses.
    const size_t split = std::min(m_behaviour.splitReplyAfter, reply.size());
    if (split > 0) {
        sendAll(fd, reply.substr(0, split));
        std::this_thread::sleep_for(m_behaviour.splitPause);
        sendAll(fd, reply.substr(split));
    } else {
        sendAll(fd, reply);
    }
    Relay(fd, target);
    // Only the target is closed here, because Serve closes the client.
    vornSocketClose(target);
}

void ScriptedSocksServer::Relay(int client, int target) {
    char chunk[65536];
    while (!m_stopping) {
        pollfd p[2]{};
        p[0].fd = client;
        p[1].fd = target;
        p[0].events = p[1].events = POLLIN;
        // The 200 ms poll bounds how long the relay takes to see a stop.
        if (::poll(p, 2, 200) < 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a recv, whose 0 or error ends the relay in both
            // directions.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const ssize_t n = ::recv(i == 0 ? client : target, chunk, sizeof chunk, 0);
            if (n <= 0 || !sendAll(i == 0 ? target : client, std::string(chunk, static_cast<size_t>(n)))) {
                return;
            }
        }
    }
}
