/*
 * Runs a client TLS session over SSPI with the Schannel package. Start acquires credentials, and
 * Advance drives InitializeSecurityContextW over the shared raw input buffer, returning handshake
 * tokens for the caller to send until the context is complete. At that point the stream sizes are
 * read and, when peer verification is on, VerifyServer judges the chain, the host name and the IP
 * entries itself. Encrypt wraps one message into one record sized by those stream sizes. Decrypt
 * appends network bytes to the raw buffer, decrypts whole records into a plain buffer and hands
 * them out, answering post-handshake messages by re-entering Advance and queuing the reply for
 * TakeOutgoing. SystemState owns the SSPI handles and frees them when the session is destroyed.
 */
#include "base/VornTlsSession.h"

#include "base/VornAddress.h"
#include "base/VornTlsContext.h"
#include "base/win32/VornPosixWin32.h"

#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

// TLS over SSPI with the Schannel provider. Schannel is told not to judge the server's certificate; the
// session does that itself once the handshake is done: the chain through CertGetCertificateChain, the
// host name through the SSL policy of CertVerifyCertificateChainPolicy, and an address host against the
// certificate's IP entries. SSL_CERT_FILE, as on Linux, names the only trusted roots when it is set.

namespace {

// The SSL policy's "ignore" bits (wininet.h's names).
constexpr DWORD IGNORE_UNKNOWN_CA = 0x00000100;
constexpr DWORD IGNORE_NAME_MISMATCH = 0x00001000;

// These flags are used for every InitializeSecurityContextW call, in the handshake and at shutdown
// alike. ISC_REQ_ALLOCATE_MEMORY makes SSPI allocate each output token, which is why every
// returned token buffer is released with FreeContextBuffer.
constexpr ULONG CONTEXT_FLAGS = ISC_REQ_REPLAY_DETECT | ISC_REQ_SEQUENCE_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM;

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, and the second fills a
// string of exactly that size. A measured length of 0 or less, as for empty text, yields an empty
// string.
std::wstring wide(const std::string& text) {
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(length, 0)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Formats the value as 0x followed by eight upper-case hex digits, e.g. 255 gives "0x000000FF".
// The 16-byte buffer holds those ten characters and the terminator.
std::string hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

// The certificates of a PEM file (SSL_CERT_FILE), in a memory store; null when the file holds none.
HCERTSTORE pemStore(const std::string& path) {
    // A file that cannot be opened gives null, the same result as a file without certificates.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    const std::string pem = text.str();
    // If the memory store cannot be created, the loop never runs, found stays 0, and the null
    // store is returned.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    size_t found = 0;
    // Each pass takes the next BEGIN marker after the previous one and pairs it with the first END
    // marker after it. A BEGIN with no END after it ends the scan.
    for (size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos && store;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        const size_t end = pem.find("-----END CERTIFICATE-----", at);
        if (end == std::string::npos)
            break;
        // 25 is the length of the END marker, so the block keeps both markers, as
        // CRYPT_STRING_BASE64HEADER expects.
        const std::string block = pem.substr(at, end + 25 - at);
        // The first call only sizes the DER output. A block that does not decode is skipped, and
        // the scan goes on.
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        // The second call decodes into the buffer. CERT_STORE_ADD_ALWAYS accepts duplicates, and
        // found counts only the certificates the store took.
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                 der.data(), &size, nullptr, nullptr) &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_ALWAYS, nullptr))
            ++found;
    }
    // A file with no usable certificate yields null, so the caller sees no roots at all rather
    // than an empty trusted set.
    if (found == 0 && store) {
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

// The user's and the machine's Root stores in one collection.
HCERTSTORE systemRoots() {
    // The collection gathers both system Root stores as siblings. Each sibling handle can be
    // closed once it is added, because the collection holds it.
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        HCERTSTORE store =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location | CERT_STORE_READONLY_FLAG, L"Root");
        // A location whose store cannot be opened is skipped. The result can be an empty
        // collection, or null if the collection itself could not be opened.
        if (store && roots) {
            CertAddStoreToCollection(roots, store, 0, 0);
            CertCloseStore(store, 0);
        }
    }
    return roots;
}

// CERT_FIND_EXISTING looks for the identical certificate. The returned context is freed at once,
// so only the yes/no answer leaves this function.
bool storeHolds(HCERTSTORE store, PCCERT_CONTEXT certificate) {
    PCCERT_CONTEXT match =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr);
    if (match == nullptr)
        return false;
    CertFreeCertificateContext(match);
    return true;
}

// Whether the certificate names the address among its IP entries (the SSL policy compares names only).
bool namesAddress(PCCERT_CONTEXT certificate, const VornAddress& address) {
    // Without a subject-alternative-name extension there are no IP entries, so an address host
    // cannot match.
    PCERT_EXTENSION extension = CertFindExtension(szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension,
                                                  certificate->pCertInfo->rgExtension);
    if (extension == nullptr)
        return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate names itself; that memory is released
    // with LocalFree below.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    // The address bytes sit inside the socket address structure: sin_addr for IPv4 (4 bytes) or
    // sin6_addr for IPv6 (16 bytes).
    const auto* raw = reinterpret_cast<const BYTE*>(address.Data());
    const BYTE* bytes =
        address.IsIPv6() ? raw + offsetof(sockaddr_in6, sin6_addr) : raw + offsetof(sockaddr_in, sin_addr);
    const DWORD length = address.IsIPv6() ? 16 : 4;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // An entry matches only when it is an IP entry of the same length with equal bytes, so an
        // IPv4 address never matches a 16-byte entry.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == length &&
                std::memcmp(entry.IPAddress.pbData, bytes, length) == 0;
    }
    LocalFree(names);
    return found;
}

// What makes a chain untrustworthy whatever the policy says (revocation is not asked for).
constexpr DWORD CHAIN_FAULTS = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                               CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
                               CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_CYCLIC;

// Maps the masked chain status to one message by testing bits in a fixed order, so the first match
// wins. For example, PARTIAL_CHAIN together with NOT_TIME_VALID reports the missing issuer.
// Signature and cycle faults fall through to the hex text.
std::string chainFaultText(DWORD faults) {
    if (faults & CERT_TRUST_IS_PARTIAL_CHAIN)
        return "unable to get local issuer certificate";
    if (faults & CERT_TRUST_IS_UNTRUSTED_ROOT)
        return "self-signed or untrusted root certificate";
    if (faults & CERT_TRUST_IS_NOT_TIME_VALID)
        return "certificate has expired or is not yet valid";
    if (faults & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        return "unsupported certificate purpose";
    return "invalid certificate chain " + hex(faults);
}

// Maps the SSL policy's error code to a message; any code not listed is shown in hex.
std::string chainErrorText(DWORD status) {
    switch (status) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        return "self-signed or untrusted root certificate";
    case static_cast<DWORD>(CERT_E_CHAINING):
        return "unable to get local issuer certificate";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        return "hostname mismatch";
    case static_cast<DWORD>(CERT_E_EXPIRED):
        return "certificate has expired";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        return "unsupported certificate purpose";
    default:
        return "error " + hex(status);
    }
}

} // namespace

// Holds the Schannel credential and context handles, a flag for each saying whether it was
// created, the stream sizes read at the end of the handshake, and two buffers. One holds decrypted
// bytes not yet handed out; the other holds handshake answers produced inside Decrypt until
// TakeOutgoing collects them.
struct VornTlsSession::SystemState {
    CredHandle credentials{};
    CtxtHandle context{};
    bool haveCredentials = false;
    bool haveContext = false;
    SecPkgContext_StreamSizes sizes{};
    // Decrypted bytes not yet delivered: plain[plainStart, end).
    std::string plain;
    size_t plainStart = 0;
    std::string outgoing;

    // The have-flags make sure only handles that were actually created get released.
    ~SystemState() {
        if (haveContext)
            DeleteSecurityContext(&context);
        if (haveCredentials)
            FreeCredentialsHandle(&credentials);
    }
};

std::string vornTlsLibraryName() {
    return "Schannel (SSPI)";
}

// This convenience form makes a context of its own that carries only the verify setting, and
// passes no session key.
VornTlsSession::VornTlsSession(const std::string& hostName, bool verifyPeer)
    : VornTlsSession(std::make_shared<VornTlsContext>(verifyPeer), hostName, std::string()) {}

// A URL keeps an IPv6 literal in brackets; the server name and the certificate know the address without.
VornTlsSession::VornTlsSession(std::shared_ptr<VornTlsContext> context, const std::string& hostName,
                               const std::string& sessionKey)
    : m_context(std::move(context)), m_system(std::make_unique<SystemState>()),
      m_hostName(vornUnbracketedHost(hostName)), m_sessionKey(sessionKey),
      m_verifyPeer(m_context->VerifiesPeer()) {}

// The destructor is defaulted here, where SystemState is complete, so the unique_ptr can destroy
// it.
VornTlsSession::~VornTlsSession() = default;

// Sessions here never report resumption, and ForgetResumption has nothing to clear.
bool VornTlsSession::IsResumed() const {
    return false;
}

void VornTlsSession::ForgetResumption() {}

VornTlsStatus VornTlsSession::Start(std::string& token) {
    token.clear();
    // SCH_CRED_NO_DEFAULT_CREDS keeps Schannel from offering a client certificate on its own.
    SCHANNEL_CRED settings{};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    // The program judges the certificate itself, after the handshake.
    settings.dwFlags =
        SCH_CRED_NO_DEFAULT_CREDS | SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_SERVERNAME_CHECK;
    TimeStamp expiry{};
    // The provider name is copied into a writable array because the SSPI call takes a non-const
    // name.
    wchar_t provider[] = UNISP_NAME_W;
    if (AcquireCredentialsHandleW(nullptr, provider, SECPKG_CRED_OUTBOUND, nullptr, &settings, nullptr,
                                  nullptr, &m_system->credentials, &expiry) != SEC_E_OK) {
        m_failureReason = "the TLS library could not create a session";
        return VornTlsStatus::FAILED;
    }
    m_system->haveCredentials = true;
    // The raw buffer is emptied so that the first Advance starts with no peer input.
    m_rawStart = m_rawEnd = 0;
    // The first Advance passes no input, and its token is the client's opening handshake message.
    return Advance(token);
}

// Appends peer bytes to the raw buffer and continues the handshake. It is refused before Start has
// succeeded and after the session is established.
VornTlsStatus VornTlsSession::HandshakeStep(const char* input, size_t length, std::string& token) {
    token.clear();
    if (!m_system->haveCredentials || m_established)
        return VornTlsStatus::FAILED;
    AppendInput(input, length);
    return Advance(token);
}

// One or more calls of InitializeSecurityContextW over the raw input, until it wants more from the peer,
// fails, or is done (the certificate is then checked).
VornTlsStatus VornTlsSession::Advance(std::string& token) {
    // The target name is given to Schannel as the server name. An empty host passes null instead.
    std::wstring target = wide(m_hostName);
    for (;;) {
        // The first call has no context yet, so it passes a null context and no input, and
        // Schannel creates the output handle.
        const bool first = !m_system->haveContext;
        // Input buffer 0 exposes all pending raw bytes. Buffer 1 starts EMPTY so that Schannel can
        // turn it into SECBUFFER_EXTRA for the bytes past the message it consumed.
        SecBuffer in[2] = {};
        in[0].BufferType = SECBUFFER_TOKEN;
        in[0].pvBuffer = m_raw.data() + m_rawStart;
        in[0].cbBuffer = static_cast<unsigned long>(PendingInput());
        in[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
        SecBuffer out[1] = {};
        out[0].BufferType = SECBUFFER_TOKEN;
        SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
        ULONG attributes = 0;
        TimeStamp expiry{};
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &m_system->credentials, first ? nullptr : &m_system->context,
            target.empty() ? nullptr : target.data(), CONTEXT_FLAGS, 0, SECURITY_NATIVE_DREP,
            first ? nullptr : &inDesc, 0, &m_system->context, &outDesc, &attributes, &expiry);
        // The context handle counts as existing only after the first call succeeds; later calls
        // pass it as both the input and the output context.
        if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK))
            m_system->haveContext = true;
        // Each token is appended to what earlier passes produced, so one Advance call can return
        // several messages at once.
        if (out[0].pvBuffer != nullptr) {
            token.append(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
            FreeContextBuffer(out[0].pvBuffer);
        }
        // A partial record: the raw bytes stay where they are until more arrive through
        // HandshakeStep.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            return VornTlsStatus::CONTINUE_NEEDED;
        // Any status other than OK or CONTINUE_NEEDED ends the handshake, and the SSPI code is
        // reported in hex.
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            m_failureReason = "TLS handshake failed: " + hex(static_cast<unsigned long>(status));
            return VornTlsStatus::FAILED;
        }
        // What the call did not read stays for the next message, or, after the last, for decryption.
        if (!first) {
            // Example: with 300 pending bytes and 40 reported as extra, m_rawStart moves forward
            // by 260, leaving the 40 bytes for the next pass.
            if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0)
                m_rawStart = m_rawEnd - in[1].cbBuffer;
            else
                m_rawStart = m_rawEnd;
        }
        // The stream sizes must be read here, because Encrypt and Decrypt rely on them.
        if (status == SEC_E_OK) {
            QueryContextAttributesW(&m_system->context, SECPKG_ATTR_STREAM_SIZES, &m_system->sizes);
            if (m_verifyPeer && !VerifyServer())
                return VornTlsStatus::FAILED;
            m_established = true;
            return VornTlsStatus::OK;
        }
        // The loop runs again only when unread bytes remain after a non-first call; otherwise the
        // peer must send more.
        if (first || PendingInput() == 0)
            return VornTlsStatus::CONTINUE_NEEDED;
    }
}

// The server's chain and name, judged by the system's chain engine with the SSL policy.
bool VornTlsSession::VerifyServer() {
    // The remote certificate context is freed at the end, whatever the outcome.
    PCCERT_CONTEXT server = nullptr;
    if (QueryContextAttributesW(&m_system->context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &server) != SEC_E_OK ||
        server == nullptr) {
        m_failureReason = "certificate verification failed: the server sent no certificate";
        return false;
    }
    const char* certFile = std::getenv("SSL_CERT_FILE");
    // The trusted roots: those of SSL_CERT_FILE when it is set, else the user's and the machine's Root
    // stores as they are now (a chain engine may not know a root the user added since it started; wine's
    // never reads the user's store).
    const bool ownRoots = certFile && *certFile;
    // If SSL_CERT_FILE is set but yields no certificates, roots is null, so the chain's end is not
    // in any trusted store and the check fails below.
    HCERTSTORE roots = ownRoots ? pemStore(certFile) : systemRoots();
    // The server's own intermediates and the trusted roots are where the chain may be built from.
    HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    // If the collection cannot be opened, the chain is built without these extra stores.
    if (extra) {
        CertAddStoreToCollection(extra, server->hCertStore, 0, 0);
        if (roots)
            CertAddStoreToCollection(extra, roots, 0, 0);
    }
    // The chain must allow the server-auth extended key usage; a certificate meant for another
    // purpose shows up as NOT_VALID_FOR_USAGE.
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
    // An engine of its own reads the Root stores as they are now: the process's default one keeps what it
    // read first, so a CA the user added since would not count.
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof config;
    HCERTCHAINENGINE engine = nullptr;
    // If engine creation fails, the null engine makes CertGetCertificateChain use the default
    // engine.
    if (!CertCreateCertificateChainEngine(&config, &engine))
        engine = nullptr;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool ok = CertGetCertificateChain(engine, server, nullptr, extra, &para, 0, nullptr, &chain) && chain;
    // FromLiteral gives an empty address for a DNS name, which selects the name check below. A
    // literal address selects the IP-entry check instead.
    const VornAddress address = VornAddress::FromLiteral(m_hostName, 0);
    if (!ok) {
        m_failureReason = "certificate verification failed: no chain could be built";
    } else {
        DWORD ignore = 0;
        // rgpChain[0] is the simple chain that starts at the server's certificate. Its last
        // element is the top of what could be built.
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
        PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
        // A top certificate found in the chosen roots counts as trusted even when the engine calls
        // its root unknown, hence IGNORE_UNKNOWN_CA.
        if (roots && storeHolds(roots, root))
            ignore |= IGNORE_UNKNOWN_CA;
        else if (ownRoots)
            // SSL_CERT_FILE replaces the system's roots: its own root must end the chain.
            ok = false;
        // The chain's own verdict first: some policy modules (wine's) let a chain through that ends at an
        // unknown issuer.
        DWORD chainErrors = chain->TrustStatus.dwErrorStatus & CHAIN_FAULTS;
        // For the same reason, UNTRUSTED_ROOT is dropped from the chain's own faults; a status of
        // UNTRUSTED_ROOT alone then leaves 0.
        if (ignore & IGNORE_UNKNOWN_CA)
            chainErrors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
        // Only the first failure's text is kept. If ok is already false from the root check, this
        // step is skipped.
        if (ok && chainErrors != 0) {
            ok = false;
            m_failureReason = "certificate verification failed: " + chainFaultText(chainErrors);
        }
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = ignore;
        // name must outlive the policy call, because the policy structure keeps a pointer into it.
        std::wstring name = wide(m_hostName);
        // An address is no DNS name: the policy checks the chain, and its IP entries are checked below.
        if (address.IsEmpty())
            ssl.pwszServerName = name.data();
        else
            ssl.fdwChecks |= IGNORE_NAME_MISMATCH;
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // A failure found earlier skips the policy call. The fallback text covers the case where
        // the chain does not end at an SSL_CERT_FILE root, which sets no message of its own.
        if (!ok) {
            if (m_failureReason.empty())
                m_failureReason =
                    "certificate verification failed: self-signed or untrusted root certificate";
        } else if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            ok = false;
            m_failureReason = "certificate verification failed: the system could not check the chain";
        } else if (status.dwError != 0) {
            ok = false;
            m_failureReason = "certificate verification failed: " + chainErrorText(status.dwError);
        } else if (!address.IsEmpty() && !namesAddress(server, address)) {
            // Address hosts are matched against the IP entries here, because the policy's name
            // check was switched off for them.
            ok = false;
            m_failureReason = "certificate verification failed: IP address mismatch";
        }
    }
    // Each handle is released only if it was obtained, and each path through the checks above
    // reaches this cleanup.
    if (chain)
        CertFreeCertificateChain(chain);
    if (engine)
        CertFreeCertificateChainEngine(engine);
    if (extra)
        CertCloseStore(extra, 0);
    if (roots)
        CertCloseStore(roots, 0);
    CertFreeCertificateContext(server);
    return ok;
}

// Copies the sizes read at the end of the handshake; they are all zero before then.
VornTlsStreamSizes VornTlsSession::StreamSizes() const {
    VornTlsStreamSizes sizes;
    sizes.header = m_system->sizes.cbHeader;
    sizes.trailer = m_system->sizes.cbTrailer;
    sizes.maximumMessage = m_system->sizes.cbMaximumMessage;
    sizes.buffers = m_system->sizes.cBuffers;
    sizes.blockSize = m_system->sizes.cbBlockSize;
    return sizes;
}

// Encrypts one message into a single record laid out as header, data, trailer in one string.
// Messages longer than cbMaximumMessage are refused, so callers must split them first.
VornTlsStatus VornTlsSession::Encrypt(const char* data, size_t length, std::string& records) {
    records.clear();
    const SecPkgContext_StreamSizes& sizes = m_system->sizes;
    if (!m_established || length > sizes.cbMaximumMessage)
        return VornTlsStatus::FAILED;
    if (length == 0)
        return VornTlsStatus::OK;
    // Example: a header of 5, 100 data bytes and a trailer of 36 give a 141-byte string, with the
    // data copied to offset 5.
    std::string record(sizes.cbHeader + length + sizes.cbTrailer, '\0');
    std::memcpy(record.data() + sizes.cbHeader, data, length);
    SecBuffer buffers[4] = {};
    buffers[0] = {sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()};
    buffers[1] = {static_cast<unsigned long>(length), SECBUFFER_DATA, record.data() + sizes.cbHeader};
    buffers[2] = {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes.cbHeader + length};
    buffers[3].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    // EncryptMessage works in place and rewrites the sizes of the three buffers.
    if (EncryptMessage(&m_system->context, 0, &desc, 0) != SEC_E_OK)
        return VornTlsStatus::FAILED;
    // The trailer may come out shorter than its room.
    record.resize(buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    records = std::move(record);
    return VornTlsStatus::OK;
}

// Returns up to size plaintext bytes: leftover plain first, then records decrypted one at a time
// from the raw buffer. The result is OK whenever anything was delivered; otherwise it is CLOSED
// after the peer's close, or INCOMPLETE_MESSAGE while a record is still partial.
VornTlsStatus VornTlsSession::Decrypt(const char* input, size_t length, char* destination, size_t size,
                                      size_t& delivered) {
    delivered = 0;
    if (!m_established)
        return VornTlsStatus::FAILED;
    AppendInput(input, length);
    std::string& plain = m_system->plain;
    bool closed = false;
    for (;;) {
        // Hand over what is decrypted first.
        const size_t ready = std::min(plain.size() - m_system->plainStart, size - delivered);
        if (ready > 0) {
            std::memcpy(destination + delivered, plain.data() + m_system->plainStart, ready);
            m_system->plainStart += ready;
            delivered += ready;
        }
        // Once all plain bytes are handed out, the buffer is reset so it does not grow across
        // calls.
        if (m_system->plainStart == plain.size()) {
            plain.clear();
            m_system->plainStart = 0;
        }
        // The loop stops when the destination is full, no raw bytes remain, or the peer has
        // closed; any bytes past a close stay in the raw buffer.
        if (delivered == size || PendingInput() == 0 || closed)
            break;
        SecBuffer buffers[4] = {};
        // All pending raw bytes go in as one DATA buffer. DecryptMessage decrypts the first whole
        // record in place and marks whatever follows it as EXTRA.
        buffers[0] = {static_cast<unsigned long>(PendingInput()), SECBUFFER_DATA, m_raw.data() + m_rawStart};
        buffers[1].BufferType = buffers[2].BufferType = buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = DecryptMessage(&m_system->context, &desc, 0, nullptr);
        // A partial record stays in the raw buffer for the next call.
        if (status == SEC_E_INCOMPLETE_MESSAGE)
            break;
        if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED && status != SEC_I_RENEGOTIATE) {
            // An error after some bytes were delivered is not reported yet; m_rawStart has not
            // moved, so the same record is tried again on the next call.
            if (delivered > 0)
                return VornTlsStatus::OK;
            m_failureReason = "TLS decryption failed: " + hex(static_cast<unsigned long>(status));
            return VornTlsStatus::FAILED;
        }
        // The decrypted data points into the raw buffer, so it is copied into plain before
        // m_rawStart moves or later input reuses that space.
        const SecBuffer* extra = nullptr;
        for (const SecBuffer& buffer : buffers) {
            if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0)
                plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
            if (buffer.BufferType == SECBUFFER_EXTRA && buffer.cbBuffer > 0)
                extra = &buffer;
        }
        // Example: of 200 raw bytes, a complete 120-byte record leaves 80 as EXTRA, so m_rawStart
        // becomes m_rawEnd minus 80.
        m_rawStart = extra ? m_rawEnd - extra->cbBuffer : m_rawEnd;
        // SEC_I_CONTEXT_EXPIRED marks the peer's close: what was decrypted is still delivered, and
        // then the loop stops.
        if (status == SEC_I_CONTEXT_EXPIRED)
            closed = true;
        if (status == SEC_I_RENEGOTIATE) {
            // A message of the handshake protocol after the handshake (a new session ticket): answered by
            // the context, the answer sent by the caller.
            std::string answer;
            // The nested Advance reads the raw bytes left after this record as handshake input. If
            // it completes with verification on, the certificate is checked again. An OK or
            // CONTINUE_NEEDED result restores the established state; any other result fails
            // Decrypt.
            m_established = false;
            const VornTlsStatus again = Advance(answer);
            m_established = again == VornTlsStatus::OK || again == VornTlsStatus::CONTINUE_NEEDED;
            m_system->outgoing += answer;
            if (!m_established)
                return VornTlsStatus::FAILED;
        }
    }
    if (delivered > 0)
        return VornTlsStatus::OK;
    return closed ? VornTlsStatus::CLOSED : VornTlsStatus::INCOMPLETE_MESSAGE;
}

// Counts both decrypted bytes not yet handed out and raw bytes not yet decrypted. It is nonzero
// while a Decrypt call could still yield data, or while a partial record waits.
size_t VornTlsSession::PendingPlain() const {
    return m_system->plain.size() - m_system->plainStart + PendingInput();
}

// Hands the queued handshake answers to the caller and leaves the queue empty.
std::string VornTlsSession::TakeOutgoing() {
    return std::exchange(m_system->outgoing, std::string());
}

// The session is marked closed before anything else, so Encrypt and Decrypt are refused from here
// on even if ApplyControlToken fails.
VornTlsStatus VornTlsSession::Shutdown(std::string& token) {
    token.clear();
    if (!m_established)
        return VornTlsStatus::FAILED;
    m_established = false;
    // SCHANNEL_SHUTDOWN, given as a control token, makes the next InitializeSecurityContextW call,
    // made with no input, produce the close message.
    DWORD code = SCHANNEL_SHUTDOWN;
    SecBuffer in = {sizeof code, SECBUFFER_TOKEN, &code};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    if (ApplyControlToken(&m_system->context, &inDesc) != SEC_E_OK)
        return VornTlsStatus::FAILED;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    ULONG attributes = 0;
    TimeStamp expiry{};
    std::wstring target = wide(m_hostName);
    InitializeSecurityContextW(
        &m_system->credentials, &m_system->context, target.empty() ? nullptr : target.data(), CONTEXT_FLAGS,
        0, SECURITY_NATIVE_DREP, nullptr, 0, &m_system->context, &outDesc, &attributes, &expiry);
    // The caller sends this token to the peer. The result is OK even when no token came out.
    if (out.pvBuffer != nullptr) {
        token.assign(static_cast<const char*>(out.pvBuffer), out.cbBuffer);
        FreeContextBuffer(out.pvBuffer);
    }
    return VornTlsStatus::OK;
}
