/*
 * Serves scripted HTTP or HTTPS replies on loopback, one request per connection. AcceptLoop runs
 * on its own thread and starts a worker thread for each accepted socket. Serve does the TLS
 * handshake when a context was set, ReadRequest collects the header and any Content-Length body,
 * ReplyFor records the request and asks the handler, and ScriptedStream writes the reply, trickled
 * or cut as the reply asks. m_lock guards the request list, the open sockets and the worker list.
 * m_stopping is read by the accept loop and by every send wait, and Stop sets it first.
 */
#include "tests/support/ScriptedHttpServer.h"

#include "base/VornSocketSystem.h"
#include "tests/support/ScriptedTls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool waitReadable(int fd, int millis) {
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // Returns false on a timeout as well as on a poll error, so callers treat silence like a
    // closed peer.
    return ::poll(&p, 1, millis) > 0;
}

// The served sockets do not block: a send waits for room in steps, so that a client that stops reading
// without closing cannot hold the server's stop (Windows does not wake a blocked send at a shutdown).
bool sendAll(int fd, const char* data, size_t length, const std::atomic<bool>& stopping) {
    while (length > 0) {
        if (stopping) {
            return false;
        }
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        // When there is no room, waits at most 100 ms and loops, so a stop is seen within about
        // that time.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{};
            p.fd = fd;
            p.events = POLLOUT;
            ::poll(&p, 1, 100);
            continue;
        }
        // Any other error, or a zero send, ends the attempt; MSG_NOSIGNAL makes a closed peer such
        // an error instead of a SIGPIPE.
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// A served connection, plain or TLS over memory buffers (so raw records can be trickled on purpose).
class ScriptedStream {
public:
    ScriptedStream(int fd, const std::shared_ptr<ScriptedTlsContext>& tls, std::atomic<uint64_t>& sent,
                   const std::atomic<bool>& stopping)
        : m_fd(fd), m_sent(sent), m_stopping(stopping) {
        if (tls != nullptr) {
            m_tls = std::make_unique<ScriptedTlsSession>(tls);
        }
    }

    bool Handshake() {
        if (m_tls == nullptr) {
            return true;
        }
        for (;;) {
            const int r = m_tls->Handshake();
            // Whatever the step produced is sent before r is checked, so the last handshake flight
            // still leaves on the step that completes it.
            if (!Flush(0, std::chrono::milliseconds(0))) {
                return false;
            }
            if (r == 1) {
                return true;
            }
            // A step that neither completes nor fails needs more bytes from the peer; 30 s of
            // silence or a close ends the handshake.
            if (r < 0 || !FeedFromSocket()) {
                return false;
            }
        }
    }

    // Plain bytes from the peer; 0 when it closed or failed.
    ssize_t Read(char* buffer, size_t size) {
        if (m_tls == nullptr) {
            if (!waitReadable(m_fd, 30000)) {
                return 0;
            }
            // A recv error (-1) becomes 0, the same as a close.
            return std::max<ssize_t>(::recv(m_fd, buffer, size, 0), 0);
        }
        for (;;) {
            const int n = m_tls->Read(buffer, size);
            if (n > 0) {
                return n;
            }
            // 0 from the session means it needs more ciphertext, so it is fed from the socket
            // until it yields plain bytes.
            if (n < 0 || !FeedFromSocket()) {
                return 0;
            }
        }
    }

    bool Write(const ScriptedReply& reply) {
        // npos means the whole reply. With 500 bytes and cutAfter 100, only the first 100 go out,
        // and Serve then closes the connection.
        const size_t cut = std::min(reply.cutAfter, reply.bytes.size());
        if (m_tls == nullptr) {
            m_pending.assign(reply.bytes, 0, cut);
            return Trickle(reply.trickle, reply.pause);
        }
        // Under TLS the cut counts plain bytes before encryption, so more raw bytes than that
        // leave. A cut of 0 writes nothing but still flushes the pending records.
        if (cut > 0) {
            m_tls->Write(reply.bytes.data(), cut);
        }
        return Flush(reply.trickle, reply.pause);
    }

private:
    bool FeedFromSocket() {
        char chunk[16384];
        if (!waitReadable(m_fd, 30000)) {
            return false;
        }
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        m_tls->Feed(chunk, static_cast<size_t>(n));
        return true;
    }

    bool Flush(size_t piece, std::chrono::milliseconds pause) {
        m_pending = m_tls->TakeOutput();
        return Trickle(piece, pause);
    }

    bool Trickle(size_t piece, std::chrono::milliseconds pause) {
        // With 10 pending bytes and piece 4, the pieces are 4, 4 and 2, with a pause after the
        // first two only; piece 0 sends everything in one step.
        const size_t step = piece == 0 ? m_pending.size() : piece;
        for (size_t at = 0; at < m_pending.size(); at += step) {
            const size_t length = std::min(step, m_pending.size() - at);
            if (!sendAll(m_fd, m_pending.data() + at, length, m_stopping)) {
                return false;
            }
            // A piece is counted only after it was sent in full, so BytesSent leaves out a piece
            // that failed.
            m_sent += length;
            if (pause.count() > 0 && at + length < m_pending.size()) {
                std::this_thread::sleep_for(pause);
            }
        }
        return true;
    }

    int m_fd;
    // These refer into the server that owns the stream; a stream lives only inside Serve.
    std::atomic<uint64_t>& m_sent;
    const std::atomic<bool>& m_stopping;
    std::unique_ptr<ScriptedTlsSession> m_tls;
    std::string m_pending;
};

std::optional<std::string> ScriptedRequest::Header(const std::string& name) const {
    const std::string wanted = lower(name) + ":";
    // Header lines start after the request line, and the search stops at the blank line, so the
    // body is never taken for a header.
    size_t at = raw.find("\r\n");
    while (at != std::string::npos) {
        const size_t start = at + 2;
        const size_t end = raw.find("\r\n", start);
        if (end == std::string::npos || end == start) {
            break;
        }
        const std::string line = raw.substr(start, end - start);
        // The colon is part of the match, so "Range" does not match "Range-Unit:". Only spaces are
        // skipped before the value, and trailing blanks stay.
        if (lower(line.substr(0, wanted.size())) == wanted) {
            const size_t value = line.find_first_not_of(' ', wanted.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        at = end;
    }
    return std::nullopt;
}

bool ScriptedRequest::Range(int64_t& first, int64_t& last) const {
    const auto value = Header("Range");
    if (!value || value->rfind("bytes=", 0) != 0) {
        return false;
    }
    // "bytes=100-" gives first 100 and last -1; "bytes=5-9" gives 5 and 9. Text that is not a
    // number reads as 0.
    const std::string rangeText = value->substr(6);
    const size_t dash = rangeText.find('-');
    first = std::strtoll(rangeText.substr(0, dash).c_str(), nullptr, 10);
    const std::string end = dash == std::string::npos ? std::string() : rangeText.substr(dash + 1);
    last = end.empty() ? -1 : std::strtoll(end.c_str(), nullptr, 10);
    return true;
}

ScriptedReply ScriptedReply::Status(int code, const std::string& reason, const std::string& body,
                                    const std::vector<std::string>& headers) {
    ScriptedReply reply;
    reply.bytes = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    for (const std::string& line : headers) {
        reply.bytes += line + "\r\n";
    }
    // Content-Length always matches the body, and the caller's headers come before it.
    reply.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return reply;
}

ScriptedReply ScriptedReply::File(const ScriptedRequest& request, const std::string& content,
                                  const std::vector<std::string>& headers) {
    int64_t first = 0;
    int64_t last = -1;
    const int64_t size = static_cast<int64_t>(content.size());
    std::vector<std::string> lines = headers;
    lines.push_back("Accept-Ranges: bytes");
    if (!request.Range(first, last)) {
        return Status(200, "OK", content, lines);
    }
    if (first >= size) {
        // The 416 reply carries only Content-Range, without the caller's headers or Accept-Ranges.
        return Status(416, "Range Not Satisfiable", "", {"Content-Range: bytes */" + std::to_string(size)});
    }
    // For content of 1000 bytes asked for as "bytes=900-2000", last becomes 999, the reply says
    // "bytes 900-999/1000" and it carries 100 bytes.
    if (last < 0 || last >= size) {
        last = size - 1;
    }
    lines.push_back("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                    std::to_string(size));
    return Status(206, "Partial Content",
                  content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)), lines);
}

ScriptedReply ScriptedReply::QueryRange(const ScriptedRequest& request, const std::string& content,
                                        const std::vector<std::string>& headers) {
    // Only "&range=" is looked for, so a range given as the query's first parameter goes unseen
    // and the whole stream is served.
    const size_t at = request.target.find("&range=");
    if (at == std::string::npos) {
        return Status(200, "OK", content, headers);
    }
    // The parameter's value ends at the next one.
    const std::string range = request.target.substr(at + 7, request.target.find('&', at + 7) - (at + 7));
    // For target "/v?id=1&range=10-19&x=2" and a 15-byte stream, range is "10-19", last is clamped
    // to 14, and bytes 10 to 14 go out.
    const size_t dash = range.find('-');
    const int64_t size = static_cast<int64_t>(content.size());
    int64_t first = std::atoll(range.substr(0, dash).c_str());
    int64_t last = dash == std::string::npos || dash + 1 == range.size()
                       ? size - 1
                       : std::atoll(range.substr(dash + 1).c_str());
    // An end before the start is refused too, and this 416 keeps the caller's headers.
    if (first >= size || last < first) {
        return Status(416, "Range Not Satisfiable", "", headers);
    }
    last = std::min(last, size - 1);
    return Status(200, "OK",
                  content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)), headers);
}

ScriptedHttpServer::ScriptedHttpServer(std::vector<ScriptedReply> replies) {
    m_handler = [replies = std::move(replies)](const ScriptedRequest&, size_t index) {
        // Index 0 takes the first entry and any index past the end takes the last. An empty table
        // gives an empty reply, so the connection closes without a byte.
        return replies.empty() ? ScriptedReply{} : replies[std::min(index, replies.size() - 1)];
    };
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : m_handler(std::move(handler)) {}

ScriptedHttpServer::~ScriptedHttpServer() {
    Stop();
}

void ScriptedHttpServer::UseTls(const std::filesystem::path& cert, const std::filesystem::path& key) {
    m_tls = loadScriptedTls(cert, key);
}

void ScriptedHttpServer::Start() {
    m_listener = vornSocketOpen(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed port lets the system choose a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0) {
        throw std::runtime_error("the scripted server could not listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

void ScriptedHttpServer::Stop() {
    // exchange lets only the first call do the work, so calling Stop before the destructor is
    // harmless.
    if (m_stopping.exchange(true)) {
        return;
    }
    // The acceptor is joined first so that no worker is added to m_workers while the workers are
    // being joined below.
    if (m_acceptor.joinable()) {
        m_acceptor.join();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Shutting the sockets down wakes workers waiting in poll or in the drain loop; each
        // worker closes its own descriptor.
        for (int fd : m_open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    if (m_listener >= 0) {
        vornSocketClose(m_listener);
    }
}

std::string ScriptedHttpServer::Url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<ScriptedRequest> ScriptedHttpServer::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

bool ScriptedHttpServer::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate guards against spurious wakeups; false means the timeout passed with fewer
    // than n requests. ReplyFor signals each arrival.
    return m_arrived.wait_for(guard, timeout, [&] { return m_requests.size() >= n; });
}

void ScriptedHttpServer::AcceptLoop() {
    while (!m_stopping) {
        // The 50 ms poll bounds how long the loop takes to see m_stopping.
        if (!waitReadable(m_listener, 50)) {
            continue;
        }
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // The socket is recorded before its worker starts, so Stop can shut it down at any point
        // after that.
        m_open.push_back(fd);
        m_workers.emplace_back([this, fd] { Serve(fd); });
    }
}

void ScriptedHttpServer::Serve(int fd) {
    // Non-blocking so that sendAll's stepwise wait applies; reads still wait through poll.
    vornSocketSetNonBlocking(fd, true);
    ScriptedStream stream(fd, m_tls, m_bytesSent, m_stopping);
    std::string raw;
    if (stream.Handshake() && ReadRequest(fd, stream, raw)) {
        ScriptedRequest request;
        request.raw = raw;
        const size_t space = raw.find(' ');
        request.method = raw.substr(0, space);
        const size_t second = raw.find(' ', space + 1);
        // "GET /a HTTP/1.1" gives method "GET" and target "/a".
        request.target = raw.substr(space + 1, second - space - 1);
        const ScriptedReply reply = ReplyFor(request);
        // The write's result is not checked, because a failed or cut reply ends in the same
        // half-close.
        stream.Write(reply);
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read the close before the descriptor goes away.
    char sink[4096];
    // Discards whatever the client still sends until it closes, stays quiet for 2 s, or the server
    // stops.
    while (!m_stopping && waitReadable(fd, 2000) && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Erased and closed under the lock, so Stop never shuts down a descriptor number that was
    // closed and then handed out again.
    m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
    vornSocketClose(fd);
}

bool ScriptedHttpServer::ReadRequest(int, ScriptedStream& stream, std::string& raw) {
    char chunk[8192];
    size_t headerEnd;
    while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = stream.Read(chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        raw.append(chunk, static_cast<size_t>(n));
    }
    ScriptedRequest probe;
    probe.raw = raw;
    const auto length = probe.Header("Content-Length");
    // A header that ends at offset 60 with "Content-Length: 10" wants 74 bytes. Without that
    // header no body is awaited, and bytes beyond the count stay in raw.
    const size_t wanted = headerEnd + 4 + (length ? std::strtoul(length->c_str(), nullptr, 10) : 0);
    while (raw.size() < wanted) {
        const ssize_t n = stream.Read(chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        raw.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

ScriptedReply ScriptedHttpServer::ReplyFor(const ScriptedRequest& request) {
    size_t index;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The index counts requests across all connections in the order they were recorded, and
        // that order is what the reply table follows.
        index = m_requests.size();
        m_requests.push_back(request);
    }
    m_arrived.notify_all();
    // The handler is called outside the lock, so it may call Requests() or take its time without
    // blocking other connections.
    return m_handler(request, index);
}
