#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VornTlsContext;

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

// The TLS library and its version, as the program's version text names it ("OpenSSL 3.0.x ...").
std::string vornTlsLibraryName();

// Results of the session's steps.
enum class VornTlsStatus {
    OK,                 // the step is done (handshake complete, record decrypted, token produced)
    CONTINUE_NEEDED,    // the handshake needs the peer's next message; send the token if one came out
    INCOMPLETE_MESSAGE, // the input does not yet hold a whole record
    CLOSED,             // the peer sent its close notification
    FAILED,
};

// Sizes of the stream the session protects, filled once the handshake completes.
struct VornTlsStreamSizes {
    uint32_t header = 0;
    uint32_t trailer = 0;
    uint32_t maximumMessage = 0;
    uint32_t buffers = 4;
    uint32_t blockSize = 16;
};

// One client-side TLS session over memory buffers: the caller moves raw records between the socket and the
// session, so the session never touches a socket. Verifies the server's chain against the system trust store
// (or SSL_CERT_FILE) and its host name unless verification is turned off. OpenSSL on Linux, SSPI/Schannel
// on Windows (with the certificate checked by the program itself after the handshake).
class VornTlsSession {
public:
    // A session of its own context, resuming nothing.
    VornTlsSession(const std::string& hostName, bool verifyPeer);
    // A session of a shared context: it resumes the context's session for the key (host and port) when
    // there is one, and leaves its own there for the next.
    VornTlsSession(std::shared_ptr<VornTlsContext> context, const std::string& hostName,
                   const std::string& sessionKey);
    ~VornTlsSession();
    VornTlsSession(const VornTlsSession&) = delete;
    VornTlsSession& operator=(const VornTlsSession&) = delete;

    // The first handshake token (the client hello); ContinueNeeded on success.
    VornTlsStatus Start(std::string& token);
    // Hands the peer's handshake bytes to the session; the token to send comes out. Bytes that arrive after
    // the handshake's last message stay inside the session for Decrypt.
    VornTlsStatus HandshakeStep(const char* input, size_t length, std::string& token);
    VornTlsStreamSizes StreamSizes() const;

    // Protects at most maximumMessage bytes into records ready to send.
    VornTlsStatus Encrypt(const char* data, size_t length, std::string& records);
    // Takes raw bytes from the socket (may be empty) and delivers up to size plain bytes. Plain bytes not
    // delivered stay inside the session for the next call.
    VornTlsStatus Decrypt(const char* input, size_t length, char* destination, size_t size,
                          size_t& delivered);
    // Room for raw bytes from the socket inside the session, at least wanted bytes: receiving straight
    // into it saves copying every byte once more. InputAdded then counts what was put there.
    char* InputSpace(size_t wanted, size_t& room);
    void InputAdded(size_t count);
    // Raw bytes inside the session not yet decrypted.
    size_t PendingInput() const { return m_rawEnd - m_rawStart; }
    // Bytes inside the session that a Decrypt without new input may turn into plain bytes: decrypted
    // ones not yet delivered and raw ones not yet decrypted.
    size_t PendingPlain() const;
    // Records the session produced on its own after the handshake (a key update answer), to be sent.
    std::string TakeOutgoing();
    // The close notification to send, when the session is established.
    VornTlsStatus Shutdown(std::string& token);

    // Why the handshake failed, for the connection's error text; empty when it did not.
    const std::string& FailureReason() const { return m_failureReason; }
    bool IsEstablished() const { return m_established; }
    // True when the handshake resumed an earlier session instead of a full one.
    bool IsResumed() const;
    // The context no longer offers this session's key after a failed handshake.
    void ForgetResumption();

private:
    // The library reads the raw input through a source of the session's own over m_raw.
    static int ReadInput(bio_st* bio, char* destination, int size);
    static long InputControl(bio_st* bio, int command, long number, void* pointer);
    static int CreateInput(bio_st* bio);
    void AppendInput(const char* input, size_t length);

    VornTlsStatus Advance(std::string& token);
    // Schannel only: the server's chain and name, judged after the handshake.
    bool VerifyServer();
    void TakeOutput(std::string& out);
    void RecordFailure(int sslResult);

    std::shared_ptr<VornTlsContext> m_context;
    // What the platform's TLS library keeps beside the members here (Schannel's handles and buffers).
    struct SystemState;
    std::unique_ptr<SystemState> m_system;
    ssl_st* m_ssl = nullptr;
    bio_st* m_input = nullptr;
    // Raw bytes not yet read by the library: m_raw[m_rawStart, m_rawEnd).
    std::vector<char> m_raw;
    size_t m_rawStart = 0;
    size_t m_rawEnd = 0;
    bio_st* m_output = nullptr;
    std::string m_hostName;
    std::string m_sessionKey;
    bool m_verifyPeer = true;
    bool m_established = false;
    std::string m_failureReason;
};
