/*
 * Runs the TLS side of an engine socket: StartTls builds a session for the URL's host and sends
 * its first token, and TlsHandshakeReadable feeds each read to TlsHandshakeStep until the
 * handshake ends or fails. After the handshake, TlsEncryptSend and TlsDecrypt carry the transfer,
 * and TlsShutdown ends it. m_tlsInput holds raw bytes from the socket only until the session takes
 * them, and m_streamSizes keeps the record sizes that the send path splits by. DrainBeforeSend
 * clears stale input before a request. On an encrypted connection it passes that input through the
 * session, so the session stays in step with the stream.
 */
#include "base/VornClock.h"
#include "base/VornText.h"
#include "base/VornTlsContext.h"
#include "base/VornTlsSession.h"
#include "engine/VornConnectionHost.h"
#include "engine/VornEngineSocket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

bool VornEngineSocket::StartTls() {
    Log(LOG_LEVEL_INFO, "Initializing SslHandShake for Socket (" + IdText() + " )");
    // The input buffer is fitted to the URL and emptied, so no bytes left from an earlier
    // connection reach the new session.
    MatchTlsInputToUrl();
    m_tlsInput->Clear();
    const bool verify = m_engine->VerifiesCertificates();
    // Connections to one server share its session: those after the first resume it.
    m_tls = std::make_unique<VornTlsSession>(m_engine->TlsContext(verify), m_url.Host(),
                                             m_url.Host() + ":" + std::to_string(m_url.Port()));
    std::string token;
    // Any first status but CONTINUE_NEEDED fails at once. The session is dropped, so
    // m_tlsContextExists stays false.
    if (m_tls->Start(token) != VornTlsStatus::CONTINUE_NEEDED) {
        Log(LOG_LEVEL_ERROR, "SSL-HandShake Failed At First Try.");
        m_tls.reset();
        return false;
    }
    m_tlsContextExists = true;
    // With no token to send yet, the socket only waits for the server's first bytes.
    if (token.empty()) {
        SetState(SOCKET_STATE_TLS_HANDSHAKE);
        return true;
    }
    // Whatever already waits on the socket is discarded before the first token goes out. A false
    // result means the peer closed the connection.
    if (!Drain()) {
        Log(LOG_LEVEL_ERROR, "SSL-HandShake Failed At First Try. (Connection is Closed)");
        return false;
    }
    int error = 0;
    if (VornSocket::Send(token.data(), token.size(), error) != static_cast<int64_t>(token.size())) {
        Log(LOG_LEVEL_ERROR, "SSL-HandShake Failed At First Try. (SendRaw Failed)");
        return false;
    }
    SetState(SOCKET_STATE_TLS_HANDSHAKE);
    return true;
}

void VornEngineSocket::TlsHandshakeReadable() {
    // The read appends to any bytes already held and is bounded by the buffer's free space.
    const int32_t n =
        RawReceive(m_tlsInput->Data() + m_tlsInput->Length(), static_cast<int32_t>(m_tlsInput->FreeSpace()));
    if (n == SOCKET_RECEIVE_PENDING) {
        return;
    }
    // A read of 0 or less (closed or failed) skips the step and goes straight to the failure
    // handling below.
    if (n > 0) {
        m_tlsInput->Grow(static_cast<uint32_t>(n));
        const int result = TlsHandshakeStep();
        // TlsHandshakeStep returns 0 when the handshake is done, 1 when more bytes are needed, and
        // 2 when it failed.
        if (result == 0) {
            Log(LOG_LEVEL_INFO, "SslHandShake OK for Socket ( " + IdText() + " )");
            if (m_tls && m_tls->IsResumed()) {
                Log(LOG_LEVEL_DEBUG, "Socket ( " + IdText() + " ) resumed the server's TLS session.");
            }
            SetState(SOCKET_STATE_TLS);
            return;
        }
        if (result == 1) {
            return;
        }
        Log(LOG_LEVEL_INFO, "SslHandShake Failed for Socket ( " + IdText() + " )");
    }
    if (m_tls) {
        // The next connection starts afresh rather than offering a session this server may not take.
        m_tls->ForgetResumption();
    }
    // A refused certificate is named, so the user sees why instead of a bare handshake error.
    const std::string reason = m_tls ? m_tls->FailureReason() : std::string();
    if (!reason.empty()) {
        Log(LOG_LEVEL_ERROR, "Socket ( " + IdText() + " ) TLS: " + reason);
    }
    if (reason.find("certificate verification failed") != std::string::npos) {
        // Retrying cannot change the certificate: the download ends with the reason.
        m_engine->FailDownload(L"SSL HandShake Error. The server's " + vornUtf8ToWide(reason) + L".",
                               FAILURE_KIND_TLS);
        return;
    }
    // Other failures go to the engine's connection error handling, which receives the reason
    // beside the text.
    m_engine->HandleConnectionError(this, false, L"SSL HandShake Error.", FAILURE_KIND_TLS, reason);
}

// A handshake step sends any token the session produced before it acts on the status. A send that
// falls short counts as failure (2) even when the status was CONTINUE_NEEDED.
int VornEngineSocket::TlsHandshakeStep() {
    std::string token;
    const VornTlsStatus status = m_tls->HandshakeStep(m_tlsInput->Data(), m_tlsInput->Length(), token);
    // The session keeps whatever it did not need yet, so the input buffer starts empty each time.
    m_tlsInput->Clear();
    if (!token.empty()) {
        int error = 0;
        if (VornSocket::Send(token.data(), token.size(), error) != static_cast<int64_t>(token.size())) {
            return 2;
        }
    }
    if (status == VornTlsStatus::CONTINUE_NEEDED) {
        return 1;
    }
    if (status != VornTlsStatus::OK) {
        return 2;
    }
    const VornTlsStreamSizes sizes = m_tls->StreamSizes();
    m_streamSizes.header = sizes.header;
    m_streamSizes.trailer = sizes.trailer;
    m_streamSizes.maximumMessage = sizes.maximumMessage;
    m_streamSizes.buffers = sizes.buffers;
    m_streamSizes.blockSize = sizes.blockSize;
    // Once the handshake succeeds, the input buffer is sized for whole records. With a header of
    // 5, a message of 16384 and a trailer of 32, one record is 16421 bytes, and the buffer holds
    // ENGINE_SOCKET_TLS_RECORDS_PER_READ of them.
    const uint32_t capacity =
        (sizes.header + sizes.maximumMessage + sizes.trailer) * ENGINE_SOCKET_TLS_RECORDS_PER_READ;
    m_tlsInput->Reallocate(capacity);
    // The receive buffer only grows, and only while it holds no data.
    if (m_receiveBuffer->Empty() && m_receiveBuffer->Capacity() < ENGINE_SOCKET_TLS_RECEIVE_CAPACITY) {
        m_receiveBuffer->Reallocate(ENGINE_SOCKET_TLS_RECEIVE_CAPACITY);
    }
    Log(LOG_LEVEL_DEBUG,
        "Socket ( " + IdText() + " ) SSLBuffer Reassigned , New Buffer Size = " + std::to_string(capacity));
    return 0;
}

int32_t VornEngineSocket::TlsEncryptSend(const char* data, int32_t length) {
    // Without a session or known record sizes, nothing can be encrypted.
    if (!m_tls || length < 0 || m_streamSizes.maximumMessage == 0) {
        return -1;
    }
    // A request larger than one record (a long POST body) goes out as several records in one send.
    std::string records;
    // Example: 40000 bytes with a maximum message of 16384 become records of 16384, 16384 and 7232
    // bytes.
    for (int32_t at = 0; at < length;) {
        const int32_t piece =
            std::min<int32_t>(length - at, static_cast<int32_t>(m_streamSizes.maximumMessage));
        std::string record;
        if (m_tls->Encrypt(data + at, static_cast<size_t>(piece), record) != VornTlsStatus::OK) {
            return -1;
        }
        records += record;
        at += piece;
    }
    int error = 0;
    const int64_t sent = VornSocket::Send(records.data(), records.size(), error);
    SetLastActivity(vornNowMs());
    // The caller gets the plaintext length only when every encrypted byte went out, and -1
    // otherwise.
    return sent == static_cast<int64_t>(records.size()) ? length : -1;
}

int32_t VornEngineSocket::TlsDecrypt(char* destination, int32_t size) {
    size_t delivered = 0;
    const VornTlsStatus status = m_tls->Decrypt(m_tlsInput->Data(), m_tlsInput->Length(), destination,
                                                static_cast<size_t>(std::max(size, 0)), delivered);
    m_tlsInput->Clear();
    // Anything the session queued for sending while it decrypted goes out right away; a failed
    // send of it is not reported.
    const std::string outgoing = m_tls->TakeOutgoing();
    if (!outgoing.empty()) {
        int error = 0;
        VornSocket::Send(outgoing.data(), outgoing.size(), error);
    }
    // OK returns the bytes delivered, INCOMPLETE_MESSAGE reads as pending, CLOSED reads as end of
    // stream (0), and any other status reads as -1.
    switch (status) {
    case VornTlsStatus::OK:
        return static_cast<int32_t>(delivered);
    case VornTlsStatus::INCOMPLETE_MESSAGE:
        return SOCKET_RECEIVE_PENDING;
    case VornTlsStatus::CLOSED:
        return 0;
    default:
        return -1;
    }
}

void VornEngineSocket::TlsShutdown() {
    if (m_tls) {
        std::string token;
        // The closing token is sent only when the session made one and the socket still has a
        // handle. The session is dropped in any case.
        if (m_tls->Shutdown(token) == VornTlsStatus::OK && !token.empty() && HasSocket()) {
            int error = 0;
            VornSocket::Send(token.data(), token.size(), error);
        }
    }
    m_tls.reset();
    m_tlsContextExists = false;
}

bool VornEngineSocket::DrainBeforeSend() {
    // A plain socket, or one still in its handshake, discards raw bytes. An encrypted one must
    // pass them through the session instead.
    if (!m_tls || !UsesTlsNow() || m_socketState == SOCKET_STATE_TLS_HANDSHAKE) {
        return Drain();
    }
    char chunk[16384];
    for (;;) {
        const int32_t n = RawReceive(chunk, sizeof chunk);
        if (n == SOCKET_RECEIVE_PENDING) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        size_t delivered = 0;
        // Decrypting into no destination with a size of 0 discards the plaintext while the session
        // still consumes the records.
        if (m_tls->Decrypt(chunk, static_cast<size_t>(n), nullptr, 0, delivered) == VornTlsStatus::FAILED) {
            return false;
        }
    }
}
