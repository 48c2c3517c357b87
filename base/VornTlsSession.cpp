/*
 * Runs a client TLS handshake and protects records with OpenSSL entirely in memory. The caller's
 * socket bytes go into m_raw, and the library pulls them through a BIO of the session's own, whose
 * read callback consumes m_raw. Whatever the library writes lands in a memory BIO, which
 * TakeOutput drains into the caller's token or records. The handshake runs through Start and then
 * HandshakeStep calls until one returns OK. Encrypt, Decrypt and Shutdown fail until that has set
 * m_established. A shared VornTlsContext supplies the settings and, under the session key, an
 * earlier session to resume.
 */
#include "base/VornTlsSession.h"

#include "base/VornAddress.h"
#include "base/VornTlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

// The session's platform state: OpenSSL keeps all of it in its own objects.
struct VornTlsSession::SystemState {};

namespace {

// The largest record payload and the most a record adds around it (TLS 1.2 with every option).
constexpr uint32_t RECORD_HEADER = 5;
// RECORD_PAYLOAD bounds one Encrypt call, so every call fits in a single record.
constexpr uint32_t RECORD_PAYLOAD = 16384;
constexpr uint32_t RECORD_OVERHEAD = 256;

// The method of the session's input source: made once, never changed, shared by every session.
const BIO_METHOD* inputMethod(int (*read)(BIO*, char*, int), long (*control)(BIO*, int, long, void*),
                              int (*create)(BIO*)) {
    // The lambda runs only on the first call: function pointers passed later are ignored, and a
    // failed creation stays null for every later session.
    static const BIO_METHOD* const method = [&] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "Brellin TLS input");
        if (made != nullptr) {
            BIO_meth_set_read(made, read);
            BIO_meth_set_ctrl(made, control);
            BIO_meth_set_create(made, create);
        }
        return made;
    }();
    return method;
}

// Sixteen bytes hold either an IPv4 or an IPv6 address. The answer chooses between SNI with a
// host-name check and an IP address check.
bool isIpLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

std::string vornTlsLibraryName() {
    return OpenSSL_version(OPENSSL_VERSION);
}

VornTlsSession::VornTlsSession(const std::string& hostName, bool verifyPeer)
    : VornTlsSession(std::make_shared<VornTlsContext>(verifyPeer), hostName, std::string()) {}

// A URL keeps an IPv6 literal in brackets; SNI and the certificate know the address without them.
VornTlsSession::VornTlsSession(std::shared_ptr<VornTlsContext> context, const std::string& hostName,
                               const std::string& sessionKey)
    : m_context(std::move(context)), m_hostName(vornUnbracketedHost(hostName)), m_sessionKey(sessionKey),
      m_verifyPeer(m_context->VerifiesPeer()) {
    // On any failure below, the session keeps a null m_ssl; Start then reports why and every other
    // step fails.
    if (m_context->Handle() == nullptr) {
        return;
    }
    m_ssl = SSL_new(m_context->Handle());
    if (m_ssl == nullptr) {
        return;
    }
    const BIO_METHOD* method = inputMethod(ReadInput, InputControl, CreateInput);
    m_input = method != nullptr ? BIO_new(method) : nullptr;
    m_output = BIO_new(BIO_s_mem());
    if (m_input == nullptr || m_output == nullptr) {
        // Neither BIO belongs to the SSL object yet, since SSL_set_bio has not run, so each is
        // freed here.
        BIO_free(m_input);
        BIO_free(m_output);
        SSL_free(m_ssl);
        m_ssl = nullptr;
        m_input = m_output = nullptr;
        return;
    }
    // ReadInput and InputControl find the session through this pointer, so it must be set before
    // the library can read.
    BIO_set_data(m_input, this);
    // An empty output means "nothing yet", never end of stream.
    BIO_set_mem_eof_return(m_output, -1);
    SSL_set_bio(m_ssl, m_input, m_output);
    SSL_set_connect_state(m_ssl);
    // The context files the server's tickets under this key; the string lives as long as the session.
    SSL_set_app_data(m_ssl, &m_sessionKey);
    if (!m_sessionKey.empty()) {
        // Recall hands over a reference of the caller's own, and SSL_set_session takes its own, so
        // the recalled reference is released straight after.
        if (SSL_SESSION* earlier = m_context->Recall(m_sessionKey)) {
            SSL_set_session(m_ssl, earlier);
            SSL_SESSION_free(earlier);
        }
    }
    const bool ipHost = isIpLiteral(m_hostName);
    // SNI is sent only for names, never for addresses, and an empty host sends none.
    if (!ipHost && !m_hostName.empty()) {
        SSL_set_tlsext_host_name(m_ssl, m_hostName.c_str());
    }
    if (m_verifyPeer) {
        X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
        // Partial wildcards such as "w*.example.com" are refused; only whole-label wildcards
        // match.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (ipHost) {
            X509_VERIFY_PARAM_set1_ip_asc(param, m_hostName.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, m_hostName.c_str(), m_hostName.size());
        }
    }
}

VornTlsSession::~VornTlsSession() {
    // The session owns both memory buffers since SSL_set_bio.
    SSL_free(m_ssl);
}

// m_established covers full and resumed handshakes alike, so this is false until either completes.
bool VornTlsSession::IsResumed() const {
    return m_ssl != nullptr && m_established && SSL_session_reused(m_ssl) == 1;
}

// After this the next session with the same key makes a full handshake.
void VornTlsSession::ForgetResumption() {
    if (!m_sessionKey.empty()) {
        m_context->Forget(m_sessionKey);
    }
}

VornTlsStatus VornTlsSession::Start(std::string& token) {
    token.clear();
    if (m_ssl == nullptr) {
        m_failureReason = "the TLS library could not create a session";
        return VornTlsStatus::FAILED;
    }
    return Advance(token);
}

VornTlsStatus VornTlsSession::HandshakeStep(const char* input, size_t length, std::string& token) {
    token.clear();
    if (m_ssl == nullptr) {
        return VornTlsStatus::FAILED;
    }
    AppendInput(input, length);
    return Advance(token);
}

// Errors are cleared first, so RecordFailure reads only this step's. Output is taken before the
// result is checked, so the token carries the client hello, the finished messages or an alert even
// when the step fails.
VornTlsStatus VornTlsSession::Advance(std::string& token) {
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    TakeOutput(token);
    if (result == 1) {
        m_established = true;
        return VornTlsStatus::OK;
    }
    const int error = SSL_get_error(m_ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        return VornTlsStatus::CONTINUE_NEEDED;
    }
    RecordFailure(error);
    return VornTlsStatus::FAILED;
}

// A failed verification wins over the generic error. With verification on and an expired
// certificate, the text reads "certificate verification failed: certificate has expired".
void VornTlsSession::RecordFailure(int sslError) {
    const long verify = SSL_get_verify_result(m_ssl);
    if (m_verifyPeer && verify != X509_V_OK) {
        m_failureReason =
            std::string("certificate verification failed: ") + X509_verify_cert_error_string(verify);
        return;
    }
    // Otherwise the text is the newest queued library error, a closed-connection text, or the bare
    // code, such as "TLS error 1".
    const unsigned long code = ERR_peek_last_error();
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        m_failureReason = text;
    } else if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) {
        m_failureReason = "the server ended the TLS session";
    } else {
        m_failureReason = "TLS error " + std::to_string(sslError);
    }
}

void VornTlsSession::TakeOutput(std::string& out) {
    char chunk[16384];
    int n;
    // The memory BIO returns -1 once empty, as set in the constructor, which ends the loop after
    // all pending output is appended.
    while ((n = BIO_read(m_output, chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(n));
    }
}

// Fixed values from the record limits; buffers and blockSize keep their defaults.
VornTlsStreamSizes VornTlsSession::StreamSizes() const {
    VornTlsStreamSizes sizes;
    sizes.header = RECORD_HEADER;
    sizes.trailer = RECORD_OVERHEAD;
    sizes.maximumMessage = RECORD_PAYLOAD;
    return sizes;
}

VornTlsStatus VornTlsSession::Encrypt(const char* data, size_t length, std::string& records) {
    records.clear();
    // Anything above one record's payload is refused: 20000 bytes fails while 16384 succeeds.
    if (!m_established || length > RECORD_PAYLOAD) {
        return VornTlsStatus::FAILED;
    }
    // A zero length returns OK with no records and never reaches SSL_write.
    if (length == 0) {
        return VornTlsStatus::OK;
    }
    ERR_clear_error();
    // Memory output never blocks, so the whole message is taken at once.
    if (SSL_write(m_ssl, data, static_cast<int>(length)) != static_cast<int>(length)) {
        return VornTlsStatus::FAILED;
    }
    TakeOutput(records);
    return VornTlsStatus::OK;
}

VornTlsStatus VornTlsSession::Decrypt(const char* input, size_t length, char* destination, size_t size,
                                      size_t& delivered) {
    delivered = 0;
    if (!m_established) {
        return VornTlsStatus::FAILED;
    }
    AppendInput(input, length);
    // Reads until the destination is full or the library needs more raw input. Example: with size
    // 4096 and a record that decrypts to 10000 bytes, SSL_read fills 4096 and the loop ends. The
    // other 5904 stay in the library for the next call, and PendingPlain counts them.
    while (delivered < size) {
        ERR_clear_error();
        const int n = SSL_read(m_ssl, destination + delivered, static_cast<int>(size - delivered));
        if (n > 0) {
            delivered += static_cast<size_t>(n);
            continue;
        }
        const int error = SSL_get_error(m_ssl, n);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            break;
        }
        if (delivered > 0) {
            // Hand over what came before the close or the fault; the next call reports it.
            return VornTlsStatus::OK;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            return VornTlsStatus::CLOSED;
        }
        RecordFailure(error);
        return VornTlsStatus::FAILED;
    }
    // INCOMPLETE_MESSAGE means no plain bytes yet: more raw bytes from the socket are needed.
    return delivered > 0 ? VornTlsStatus::OK : VornTlsStatus::INCOMPLETE_MESSAGE;
}

size_t VornTlsSession::PendingPlain() const {
    if (m_ssl == nullptr) {
        return 0;
    }
    // SSL_pending counts decrypted bytes held in the library. The raw bytes are added as they are,
    // even though they may not yet form a whole record.
    return static_cast<size_t>(SSL_pending(m_ssl)) + PendingInput();
}

// Called by the library through the input BIO. Example: with 100 raw bytes pending and size 5, it
// copies 5 and m_rawStart advances by 5.
int VornTlsSession::ReadInput(BIO* bio, char* destination, int size) {
    auto* session = static_cast<VornTlsSession*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const size_t count = std::min(session->PendingInput(), static_cast<size_t>(std::max(size, 0)));
    if (count == 0) {
        // Nothing yet means "wait for more", never end of stream.
        BIO_set_retry_read(bio);
        return -1;
    }
    std::memcpy(destination, session->m_raw.data() + session->m_rawStart, count);
    session->m_rawStart += count;
    return static_cast<int>(count);
}

// PENDING reports the raw bytes not yet read. FLUSH succeeds because the BIO holds nothing to
// write. Every other command answers 0.
long VornTlsSession::InputControl(BIO* bio, int command, long, void*) {
    auto* session = static_cast<VornTlsSession*>(BIO_get_data(bio));
    switch (command) {
    case BIO_CTRL_PENDING:
        return session != nullptr ? static_cast<long>(session->PendingInput()) : 0;
    case BIO_CTRL_FLUSH:
        return 1;
    default:
        return 0;
    }
}

// Marks the BIO initialised; the library reads only from a BIO marked so.
int VornTlsSession::CreateInput(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

std::string VornTlsSession::TakeOutgoing() {
    std::string out;
    // m_output is null when construction failed, so nothing is read from it then.
    if (m_output != nullptr) {
        TakeOutput(out);
    }
    return out;
}

VornTlsStatus VornTlsSession::Shutdown(std::string& token) {
    token.clear();
    if (!m_established) {
        return VornTlsStatus::FAILED;
    }
    ERR_clear_error();
    // The result is ignored: one call queues the close notification into the output buffer without
    // waiting for the server's reply. Clearing m_established afterwards makes later Encrypt,
    // Decrypt and Shutdown calls fail.
    SSL_shutdown(m_ssl);
    TakeOutput(token);
    m_established = false;
    return VornTlsStatus::OK;
}
