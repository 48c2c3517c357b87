/*
 * Drives a SOCKS 5, 4a or 4 CONNECT handshake as a stage machine over one buffer that holds both
 * the next outgoing message and the bytes received. Step appends what arrived and dispatches on
 * the stage. From the start it builds the SOCKS 5 greeting or a SOCKS 4 or 4a request; the
 * greeting's reply then chooses between credentials and a direct CONNECT. Each Build method clears
 * the buffer, writes its message and moves the stage on, and its success becomes SEND. Reply
 * readers answer MORE until a whole reply is in; on DONE they remove only that reply. Restart
 * resets the stage, buffer, reply code and IPv6 flag, but keeps the version, target and
 * credentials.
 */
#include "protocols/VornSocksHandshake.h"

#include "base/VornSocket.h"

#include <arpa/inet.h>

#include <vector>

namespace {

constexpr unsigned char COMMAND_CONNECT = 1;
constexpr unsigned char METHOD_NONE = 0;
constexpr unsigned char METHOD_USER_PASSWORD = 2;
constexpr unsigned char NO_ACCEPTABLE_METHOD = 0xFF;
constexpr unsigned char SOCKS4_GRANTED = 0x5A;
constexpr size_t MAX_HOST_LENGTH = 255;
constexpr size_t MAX_CREDENTIAL_LENGTH = 255;
constexpr uint32_t SOCKS4_REPLY_LENGTH = 8;

const wchar_t* const FAILED_TO_CONNECT = L"Failed to Establish Connection to Socks-Server.";

} // namespace

const wchar_t* const SOCKS_TEXT_IPV6_NEEDS_SOCKS5 =
    L"SOCKS 4 and 4a cannot carry an IPv6 address. Choose SOCKS 5 in the proxy settings for this server.";

VornSocksHandshake::VornSocksHandshake(const VornUrl& target, const std::string& user,
                                       const std::string& password, int32_t version)
    : m_target(target), m_user(user), m_password(password), m_version(version),
      m_buffer(std::make_unique<VornBuffer<unsigned char>>(SOCKS_BUFFER_CAPACITY)) {}

// Any value at or above the SOCKS 5 selector names SOCKS5; any other value that is not 4a names
// SOCKS4.
const char* VornSocksHandshake::VersionName(int32_t version) {
    if (version >= SOCKS_VERSION_5) {
        return "SOCKS5";
    }
    return version == SOCKS_VERSION_4A ? "SOCKS4a" : "SOCKS4";
}

void VornSocksHandshake::SetCredentials(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
}

void VornSocksHandshake::Restart() {
    m_stage = SOCKS_STAGE_START;
    m_buffer->Clear();
    m_replyCode = -1;
    m_needsSocks5 = false;
}

// Every message byte goes through here, after whatever the buffer holds; each Build method clears
// the buffer first.
void VornSocksHandshake::Put(const void* data, size_t length) {
    m_buffer->Append(static_cast<const unsigned char*>(data), static_cast<uint32_t>(length));
}

// Two bytes in network order: port 8080 (0x1F90) goes as 0x1F then 0x90.
void VornSocksHandshake::AppendPort() {
    const uint16_t port = htons(m_target.Port());
    Put(&port, sizeof port);
}

bool VornSocksHandshake::BuildGreeting() {
    m_buffer->Clear();
    // Version 5 with two methods offered: no authentication and user name with password.
    const unsigned char greeting[] = {5, 2, METHOD_NONE, METHOD_USER_PASSWORD};
    Put(greeting, sizeof greeting);
    m_stage = SOCKS_STAGE_GREETING_SENT;
    return true;
}

bool VornSocksHandshake::BuildCredentials(std::wstring& message) {
    m_buffer->Clear();
    // Empty credentials are replaced by fixed ones, and the replacements stay in the members, so
    // User() and Password() return them afterwards.
    if (m_user.empty()) {
        m_user = "anonymous";
    }
    if (m_password.empty()) {
        m_password = "XoUkep";
    }
    // A length byte cannot say more; sending the low bits would let the rest run into the next field.
    if (m_user.size() > MAX_CREDENTIAL_LENGTH || m_password.size() > MAX_CREDENTIAL_LENGTH) {
        message = L"Socks User-Name or Password is longer than 255 bytes. Check Socks Setting.";
        return false;
    }
    // Subnegotiation version 1, then the user and the password, each behind its length byte: user
    // "bob" gives 1, 3, 'b', 'o', 'b', followed by the password's length and bytes.
    Put(static_cast<unsigned char>(1));
    Put(static_cast<unsigned char>(m_user.size()));
    Put(m_user.data(), m_user.size());
    Put(static_cast<unsigned char>(m_password.size()));
    Put(m_password.data(), m_password.size());
    m_stage = SOCKS_STAGE_CREDENTIALS_SENT;
    return true;
}

bool VornSocksHandshake::BuildConnect5(std::wstring& message) {
    m_buffer->Clear();
    const std::string& host = m_target.Host();
    // Version 5, CONNECT and a reserved zero; the address type, address and port follow.
    const unsigned char head[] = {5, COMMAND_CONNECT, 0};
    // An IPv6 literal goes as its 16 bytes (address type 4): in brackets it is no name to resolve.
    const VornAddress six = VornAddress::FromLiteral(host, 0);
    if (six.IsIPv6()) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(six.Data());
        Put(head, sizeof head);
        Put(static_cast<unsigned char>(4));
        Put(address->sin6_addr.s6_addr, sizeof address->sin6_addr.s6_addr);
        AppendPort();
        m_stage = SOCKS_STAGE_CONNECT_SENT;
        return true;
    }
    // A name's length goes in one byte.
    if (host.size() > MAX_HOST_LENGTH) {
        message = L"Domain Name is too long for Socks Protocol.";
        return false;
    }
    Put(head, sizeof head);
    in_addr address{};
    // Dotted IPv4 text goes as address type 1 with four bytes; any other host goes as type 3 with
    // a length byte and the name, for the proxy to resolve. For "example.com" on port 80 the
    // request is 3 + 1 + 1 + 11 + 2 = 18 bytes.
    if (vornIsDottedIPv4(host) && inet_pton(AF_INET, host.c_str(), &address) == 1) {
        Put(static_cast<unsigned char>(1));
        Put(&address.s_addr, sizeof address.s_addr);
    } else {
        Put(static_cast<unsigned char>(3));
        Put(static_cast<unsigned char>(host.size()));
        Put(host.data(), host.size());
    }
    AppendPort();
    m_stage = SOCKS_STAGE_CONNECT_SENT;
    return true;
}

namespace {

// SOCKS 4 resolves here and carries four bytes: the first IPv4 address of the host, or 0 with
// onlySix set when the host has IPv6 addresses alone.
in_addr_t socks4Address(const std::string& host, bool& onlySix) {
    onlySix = false;
    // onlySix becomes true only when the lookup found addresses and none of them was IPv4. An
    // empty result returns 0 with onlySix false, which BuildConnect4 reports as a failed lookup.
    const std::vector<VornAddress> found = vornResolveAll(host, 0);
    for (const VornAddress& address : found) {
        if (address.Family() == AF_INET) {
            return address.V4().sin_addr.s_addr;
        }
    }
    onlySix = !found.empty();
    return 0;
}

} // namespace

bool VornSocksHandshake::BuildConnect4(std::wstring& message) {
    m_buffer->Clear();
    const std::string& host = m_target.Host();
    in_addr_t address = 0;
    // An IPv6 literal fails at once under both 4 and 4a, and sets the flag that TargetNeedsSocks5
    // reports.
    if (vornIsIPv6Literal(host)) {
        m_needsSocks5 = true;
        message = SOCKS_TEXT_IPV6_NEEDS_SOCKS5;
        return false;
    }
    if (m_version == SOCKS_VERSION_4) {
        bool onlySix = false;
        address = socks4Address(host, onlySix);
        if (onlySix) {
            m_needsSocks5 = true;
            message = SOCKS_TEXT_IPV6_NEEDS_SOCKS5;
            return false;
        }
        if (address == 0 || address == INADDR_NONE || m_target.Port() == 0) {
            message = L"can not Resolve Address (Socks-4) .DNS Failed or Network is not Connected. ";
            return false;
        }
    } else {
        // Every version other than 4 that reaches here is stored as 4a, so Version() and Step's
        // choice of reply reader see 4a from now on.
        m_version = SOCKS_VERSION_4A;
        if (host.size() > MAX_HOST_LENGTH) {
            message = L"Domain Name is too long for SOCKS Protocol.";
            return false;
        }
    }
    // The user id ends at its NUL, and the whole request must fit the buffer.
    const size_t hostPart = m_version == SOCKS_VERSION_4 ? 0 : host.size() + 1;
    // For 4a with user "bob" and host "example.com", the request is 8 fixed bytes + 3 + 1 + 12 =
    // 24, well within the buffer.
    if (m_user.find('\0') != std::string::npos ||
        SOCKS4_REPLY_LENGTH + m_user.size() + 1 + hostPart > SOCKS_BUFFER_CAPACITY) {
        message = L"Socks User-Name is too long for Socks-4 Protocol. Check Socks Setting.";
        return false;
    }
    // Version 4 and CONNECT, then the port before the address, unlike SOCKS 5.
    const unsigned char head[] = {4, COMMAND_CONNECT};
    Put(head, sizeof head);
    AppendPort();
    if (m_version == SOCKS_VERSION_4) {
        Put(&address, sizeof address);
    } else {
        // 0.0.0.x with x not 0: the proxy resolves the name that follows the user id.
        const unsigned char invalid[] = {0, 0, 0, 1};
        Put(invalid, sizeof invalid);
    }
    Put(m_user.data(), m_user.size());
    Put(static_cast<unsigned char>(0));
    if (m_version != SOCKS_VERSION_4) {
        Put(host.data(), host.size());
        Put(static_cast<unsigned char>(0));
    }
    m_stage = SOCKS_STAGE_CONNECT_SENT;
    return true;
}

int VornSocksHandshake::Step(const VornBuffer<char>& received, std::wstring& message) {
    // Bytes are appended before the stage is read; at the start, any bytes fed in are dropped by
    // the Build call's clear. Stages without a case, such as DONE, answer MORE.
    m_buffer->Append(reinterpret_cast<const unsigned char*>(received.Data()), received.Length());
    switch (m_stage) {
    case SOCKS_STAGE_START:
        if (m_version >= SOCKS_VERSION_5) {
            BuildGreeting();
            return SOCKS_VERDICT_SEND;
        }
        return BuildConnect4(message) ? SOCKS_VERDICT_SEND : SOCKS_VERDICT_FAILED;
    case SOCKS_STAGE_GREETING_SENT:
        return GreetingReply(message);
    case SOCKS_STAGE_CREDENTIALS_SENT:
        return CredentialsReply(message);
    case SOCKS_STAGE_CONNECT_SENT:
        return m_version >= SOCKS_VERSION_5 ? Connect5Reply(message) : Connect4Reply(message);
    default:
        return SOCKS_VERDICT_MORE;
    }
}

int VornSocksHandshake::GreetingReply(std::wstring& message) {
    const unsigned char* reply = m_buffer->Data();
    // Both bytes of the method reply must be in before either is judged.
    if (m_buffer->Length() < 2) {
        return SOCKS_VERDICT_MORE;
    }
    // 0xFF is tested before the version, so a proxy that refuses both methods gets a message of
    // its own.
    if (reply[1] == NO_ACCEPTABLE_METHOD) {
        message = L"Auth Problem - Socks-V5 Server did not Accep Current Auth-Mode.";
        return SOCKS_VERDICT_FAILED;
    }
    // A method we did not offer is as much a failed greeting as a wrong version.
    if (reply[0] != 5 || (reply[1] != METHOD_USER_PASSWORD && reply[1] != METHOD_NONE)) {
        message = L"HandShake Failed in Socks-V5 Greeting";
        return SOCKS_VERDICT_FAILED;
    }
    // If the proxy chose user name and password, the credentials go next; if it chose no
    // authentication, the CONNECT goes at once.
    if (reply[1] == METHOD_USER_PASSWORD) {
        return BuildCredentials(message) ? SOCKS_VERDICT_SEND : SOCKS_VERDICT_FAILED;
    }
    return BuildConnect5(message) ? SOCKS_VERDICT_SEND : SOCKS_VERDICT_FAILED;
}

int VornSocksHandshake::CredentialsReply(std::wstring& message) {
    const unsigned char* reply = m_buffer->Data();
    if (m_buffer->Length() < 2) {
        return SOCKS_VERDICT_MORE;
    }
    // The subnegotiation version must be 1 and the status 0. Anything else is AUTH_REFUSED, a
    // verdict apart from FAILED.
    if (reply[0] != 1 || reply[1] != 0) {
        message = L"Socks Auth Failed.";
        return SOCKS_VERDICT_AUTH_REFUSED;
    }
    return BuildConnect5(message) ? SOCKS_VERDICT_SEND : SOCKS_VERDICT_FAILED;
}

int VornSocksHandshake::Connect5Reply(std::wstring& message) {
    const unsigned char* reply = m_buffer->Data();
    const uint32_t have = m_buffer->Length();
    // A reply of another version is judged at once: a proxy that sent it may never send more.
    if (have >= 1 && reply[0] != 5) {
        message = FAILED_TO_CONNECT;
        return SOCKS_VERDICT_FAILED;
    }
    if (have < 4) {
        return SOCKS_VERDICT_MORE;
    }
    // Reply length by address type: IPv4 10 bytes (4 head + 4 address + 2 port), IPv6 22, and a
    // name 7 plus its length byte's value, so a 9-byte bound name makes 16.
    uint32_t length = 10;
    if (reply[3] == 4) {
        length = 22;
    } else if (reply[3] == 3) {
        // The bound name is the proxy's, of its own length: the request's host says nothing about it.
        if (have < 5) {
            return SOCKS_VERDICT_MORE;
        }
        length = 7 + reply[4];
    }
    if (have < length) {
        return SOCKS_VERDICT_MORE;
    }
    // The status is read only once the whole reply is in; a non-zero code is kept for ReplyCode.
    if (reply[1] != 0) {
        m_replyCode = reply[1];
        message = FAILED_TO_CONNECT;
        return SOCKS_VERDICT_FAILED;
    }
    m_stage = SOCKS_STAGE_DONE;
    // Only the reply is removed; bytes the target sent after it stay for the owner.
    m_buffer->RemoveFront(length);
    return SOCKS_VERDICT_DONE;
}

int VornSocksHandshake::Connect4Reply(std::wstring& message) {
    const unsigned char* reply = m_buffer->Data();
    // A SOCKS 4 reply starts with 0; any other first byte fails without waiting for the rest.
    if (m_buffer->Length() >= 1 && reply[0] != 0) {
        message = FAILED_TO_CONNECT;
        return SOCKS_VERDICT_FAILED;
    }
    if (m_buffer->Length() < SOCKS4_REPLY_LENGTH) {
        return SOCKS_VERDICT_MORE;
    }
    if (reply[1] != SOCKS4_GRANTED) {
        m_replyCode = reply[1];
        message = FAILED_TO_CONNECT;
        return SOCKS_VERDICT_FAILED;
    }
    m_stage = SOCKS_STAGE_DONE;
    // The reply is always 8 bytes; whatever follows it is the target's data.
    m_buffer->RemoveFront(SOCKS4_REPLY_LENGTH);
    return SOCKS_VERDICT_DONE;
}
