#include "base/VornTlsContext.h"

#include <openssl/ssl.h>

#include <algorithm>

namespace {

// A connection's session has a ticket the server may take back: the connection's key says where it goes.
int onNewSession(SSL* ssl, SSL_SESSION* session) {
    auto* context = static_cast<VornTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    const auto* key = static_cast<const std::string*>(SSL_get_app_data(ssl));
    if (context == nullptr || key == nullptr || key->empty()) {
        return 0;
    }
    context->Remember(*key, session);
    return 1;
}

} // namespace

VornTlsContext::VornTlsContext(bool verifyPeer) : m_verifyPeer(verifyPeer) {
    m_context = SSL_CTX_new(TLS_client_method());
    if (m_context == nullptr) {
        return;
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    if (m_verifyPeer) {
        // Honours SSL_CERT_FILE and SSL_CERT_DIR, so a private CA can be trusted without touching the system.
        SSL_CTX_set_default_verify_paths(m_context);
        SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    }
    // The sessions are kept here, by host and port; the library's own store keys them by session id only.
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(m_context, this);
    SSL_CTX_sess_set_new_cb(m_context, onNewSession);
}

VornTlsContext::~VornTlsContext() {
    for (auto& entry : m_sessions) {
        SSL_SESSION_free(entry.second);
    }
    SSL_CTX_free(m_context);
}

void VornTlsContext::Remember(const std::string& key, ssl_session_st* session) {
    if (session == nullptr) {
        return;
    }
    if (SSL_SESSION_is_resumable(session) != 1) {
        SSL_SESSION_free(session);
        return;
    }
    Forget(key);
    if (m_sessions.size() >= MAXIMUM_SESSIONS) {
        SSL_SESSION_free(m_sessions.front().second);
        m_sessions.erase(m_sessions.begin());
    }
    m_sessions.emplace_back(key, session);
}

ssl_session_st* VornTlsContext::Recall(const std::string& key) const {
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                              [&key](const auto& entry) { return entry.first == key; });
    if (found == m_sessions.end()) {
        return nullptr;
    }
    SSL_SESSION_up_ref(found->second);
    return found->second;
}

void VornTlsContext::Forget(const std::string& key) {
    auto found = std::find_if(m_sessions.begin(), m_sessions.end(),
                              [&key](const auto& entry) { return entry.first == key; });
    if (found != m_sessions.end()) {
        SSL_SESSION_free(found->second);
        m_sessions.erase(found);
    }
}
