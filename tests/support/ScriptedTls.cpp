/*
 * Runs the server end of TLS without sockets: the caller passes the peer's raw bytes to Feed,
 * drives Handshake, Read and Write, and collects the records they produced with TakeOutput to send
 * however it likes. Every session keeps a reference to the shared context, so the SSL_CTX lives as
 * long as any session.
 */
#include "tests/support/ScriptedTls.h"

#include <openssl/ssl.h>

#include <stdexcept>

struct ScriptedTlsContext {
    SSL_CTX* context = nullptr;
    ~ScriptedTlsContext() { SSL_CTX_free(context); }
};

bool scriptedTlsAvailable() {
    return true;
}

std::shared_ptr<ScriptedTlsContext> loadScriptedTls(const std::filesystem::path& cert,
                                                    const std::filesystem::path& key) {
    auto tls = std::make_shared<ScriptedTlsContext>();
    tls->context = SSL_CTX_new(TLS_server_method());
    // When either file fails to load, the throw drops the only reference, and the destructor frees
    // the half-set context.
    if (SSL_CTX_use_certificate_file(tls->context, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls->context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("the test certificate could not be loaded");
    }
    return tls;
}

struct ScriptedTlsSession::State {
    std::shared_ptr<ScriptedTlsContext> context;
    SSL* ssl = nullptr;
    BIO* in = nullptr;
    BIO* out = nullptr;
    // SSL_set_bio handed both memory buffers to the SSL object, so freeing it frees them too.
    ~State() { SSL_free(ssl); }

    // 0 when the call only waits for input.
    int Outcome(int result) const { return SSL_get_error(ssl, result) == SSL_ERROR_WANT_READ ? 0 : -1; }
};

ScriptedTlsSession::ScriptedTlsSession(const std::shared_ptr<ScriptedTlsContext>& context)
    : m_state(std::make_unique<State>()) {
    m_state->context = context;
    m_state->ssl = SSL_new(context->context);
    m_state->in = BIO_new(BIO_s_mem());
    m_state->out = BIO_new(BIO_s_mem());
    // An empty input buffer then reads as "retry" rather than end of stream, so a call with
    // nothing fed yet gets SSL_ERROR_WANT_READ and returns 0.
    BIO_set_mem_eof_return(m_state->in, -1);
    SSL_set_bio(m_state->ssl, m_state->in, m_state->out);
    SSL_set_accept_state(m_state->ssl);
}

ScriptedTlsSession::~ScriptedTlsSession() = default;

int ScriptedTlsSession::Handshake() {
    const int result = SSL_do_handshake(m_state->ssl);
    return result == 1 ? 1 : m_state->Outcome(result);
}

int ScriptedTlsSession::Read(char* buffer, size_t size) {
    const int n = SSL_read(m_state->ssl, buffer, static_cast<int>(size));
    return n > 0 ? n : m_state->Outcome(n);
}

void ScriptedTlsSession::Write(const char* data, size_t size) {
    SSL_write(m_state->ssl, data, static_cast<int>(size));
}

void ScriptedTlsSession::Feed(const char* data, size_t size) {
    BIO_write(m_state->in, data, static_cast<int>(size));
}

std::string ScriptedTlsSession::TakeOutput() {
    std::string output;
    char chunk[16384];
    int n;
    // Drains all queued output; an empty buffer makes BIO_read return 0 or less.
    while ((n = BIO_read(m_state->out, chunk, sizeof chunk)) > 0) {
        output.append(chunk, static_cast<size_t>(n));
    }
    return output;
}
