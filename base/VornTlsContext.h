#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ssl_ctx_st;
struct ssl_session_st;

// The client settings TLS sessions share: one trust store read once (reading the system's takes about
// 20 ms, too much for every connection) and the servers' session tickets, so that the connections after
// the first resume their session instead of a full handshake. Sessions are kept per host and port, and a
// context either verifies every server or none: a session made without verification is never offered
// where verification is on. Used from one thread.
class VornTlsContext {
public:
    explicit VornTlsContext(bool verifyPeer);
    ~VornTlsContext();
    VornTlsContext(const VornTlsContext&) = delete;
    VornTlsContext& operator=(const VornTlsContext&) = delete;

    ssl_ctx_st* Handle() const { return m_context; }
    bool VerifiesPeer() const { return m_verifyPeer; }

    // Keeps the server's newest resumable session for the key (the context takes the reference).
    void Remember(const std::string& key, ssl_session_st* session);
    // The session to resume for the key, with a reference of the caller's own; null when there is none.
    ssl_session_st* Recall(const std::string& key) const;
    // Forgets the key's session, after a server refused it or the connection failed.
    void Forget(const std::string& key);

    // A download talks to few servers; the oldest session goes first.
    static constexpr size_t MAXIMUM_SESSIONS = 8;

private:
    ssl_ctx_st* m_context = nullptr;
    bool m_verifyPeer = true;
    std::vector<std::pair<std::string, ssl_session_st*>> m_sessions;
};
