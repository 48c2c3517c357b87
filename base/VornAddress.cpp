/*
 * Converts between host text and socket addresses kept in one sockaddr_storage. Literals are
 * parsed numerically: inet_pton for dotted IPv4, and getaddrinfo with AI_NUMERICHOST for IPv6, a
 * "%25" zone included. Names go through getaddrinfo for both families, and addresses come back out
 * as numeric text through getnameinfo. vornResolveAddress splits "host:port" text, resolves it
 * through vornResolveAll, keeps the first address and sets the port even when nothing resolved.
 * The family decides every read: IPv6 fields are used only for AF_INET6, while the IPv4 layout
 * serves both AF_INET and an empty address.
 */
#include "base/VornAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

VornAddress::VornAddress(const sockaddr_in& address) {
    // The rest of m_storage stays zero from its initializer, so only the family's own struct
    // carries data.
    std::memcpy(&m_storage, &address, sizeof address);
}

VornAddress::VornAddress(const sockaddr_in6& address) {
    std::memcpy(&m_storage, &address, sizeof address);
}

VornAddress VornAddress::FromSystem(const sockaddr* address, socklen_t length) {
    if (address == nullptr) {
        return {};
    }
    // The length check keeps the copy within what the caller's buffer holds; a known family with
    // too short a length gives an empty address.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return v4;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        return v6;
    }
    return {};
}

namespace {

// "fe80::1%25eth0" as a URL carries a zone: its "%25" is the '%' the system expects.
std::string zoneDecoded(std::string host) {
    const size_t percent = host.find("%25");
    if (percent != std::string::npos) {
        // Removes the "25" and keeps the '%': "fe80::1%25eth0" becomes "fe80::1%eth0". Only the
        // first "%25" is decoded.
        host.erase(percent + 1, 2);
    }
    return host;
}

bool numericSixAddress(const std::string& host, sockaddr_in6& out) {
    // Requiring a colon keeps names and dotted IPv4 from reaching getaddrinfo; an embedded NUL
    // would cut the C string short.
    if (host.empty() || host.find('\0') != std::string::npos || host.find(':') == std::string::npos) {
        return false;
    }
    const std::string text = zoneDecoded(host);
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return false;
    }
    // Copying only when ai_addrlen equals sizeof out means the memcpy reads exactly one
    // sockaddr_in6.
    const bool ok = found->ai_family == AF_INET6 && found->ai_addrlen == sizeof out;
    if (ok) {
        std::memcpy(&out, found->ai_addr, sizeof out);
    }
    freeaddrinfo(found);
    return ok;
}

} // namespace

VornAddress VornAddress::FromLiteral(const std::string& host, uint16_t port) {
    const std::string bare = vornUnbracketedHost(host);
    // Brackets hold IPv6 only.
    const bool bracketed = bare.size() != host.size();
    VornAddress address;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (!bracketed && bare.find('\0') == std::string::npos &&
        inet_pton(AF_INET, bare.c_str(), &v4.sin_addr) == 1) {
        // inet_pton fills sin_addr alone; the family is set by hand, and the port is set by
        // SetPort below once the family decides which field it goes in.
        v4.sin_family = AF_INET;
        address = v4;
    } else if (numericSixAddress(bare, v6)) {
        address = v6;
    } else {
        return {};
    }
    address.SetPort(port);
    return address;
}

uint16_t VornAddress::Port() const {
    if (Family() == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_port);
}

void VornAddress::SetPort(uint16_t port) {
    // An empty address keeps the port where an IPv4 one has it, so a failed resolve still tells it.
    if (Family() == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&m_storage)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&m_storage)->sin_port = htons(port);
    }
}

bool VornAddress::IsUnusable() const {
    if (Family() == AF_INET) {
        const in_addr_t value = reinterpret_cast<const sockaddr_in*>(&m_storage)->sin_addr.s_addr;
        return value == INADDR_ANY || value == INADDR_NONE;
    }
    if (Family() == AF_INET6) {
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&m_storage)->sin6_addr);
    }
    return true;
}

socklen_t VornAddress::Length() const {
    if (Family() == AF_INET) {
        return sizeof(sockaddr_in);
    }
    if (Family() == AF_INET6) {
        return sizeof(sockaddr_in6);
    }
    return 0;
}

sockaddr_in VornAddress::V4() const {
    sockaddr_in v4{};
    if (Family() == AF_INET) {
        std::memcpy(&v4, &m_storage, sizeof v4);
    }
    return v4;
}

std::string VornAddress::HostText() const {
    if (IsEmpty()) {
        return {};
    }
    // NI_NUMERICHOST gives digits without a reverse lookup. A failure gives an empty string, not
    // an error.
    char text[NI_MAXHOST] = {};
    if (getnameinfo(Data(), Length(), text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return text;
}

std::string VornAddress::BracketedHost() const {
    return IsIPv6() ? "[" + HostText() + "]" : HostText();
}

std::string VornAddress::Text() const {
    if (IsEmpty()) {
        return {};
    }
    // For example ::1 with port 80 gives "[::1]:80".
    return BracketedHost() + ":" + std::to_string(Port());
}

// Only port, address and, for IPv6, scope id are compared; flowinfo is ignored. Two empty
// addresses compare equal.
bool VornAddress::operator==(const VornAddress& other) const {
    if (Family() != other.Family()) {
        return false;
    }
    if (Family() == AF_INET) {
        const sockaddr_in a = V4();
        const sockaddr_in b = other.V4();
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (Family() == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&m_storage);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.m_storage);
        return a->sin6_port == b->sin6_port && a->sin6_scope_id == b->sin6_scope_id &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
    }
    return true;
}

std::vector<VornAddress> vornResolveAll(const std::string& host, uint16_t port, std::string* reason) {
    std::vector<VornAddress> addresses;
    // These inputs return an empty list without filling reason.
    if (host.empty() || host.find('\0') != std::string::npos) {
        return addresses;
    }
    // A numeric host is answered without a lookup and gives exactly one address.
    VornAddress literal = VornAddress::FromLiteral(host, port);
    if (!literal.IsEmpty()) {
        addresses.push_back(literal);
        return addresses;
    }
    if (!host.empty() && host.front() == '[') {
        // Brackets that hold no IPv6 address hold nothing to look up either.
        return addresses;
    }
    // Both families, and no AI_ADDRCONFIG: that flag counts only non-loopback addresses, so on a
    // machine whose IPv6 is loopback alone a name of ::1 would not resolve at all. The resolver's own
    // order already puts addresses without a route last, and a connect that fails goes on to the next.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // No service is passed, so each result's port is set from the argument below.
    const int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        if (reason != nullptr) {
            // The category's message is thread-safe, unlike strerror.
            *reason = result == EAI_SYSTEM ? std::system_category().message(errno) : gai_strerror(result);
        }
        return addresses;
    }
    // The cap counts kept addresses, so duplicates skipped below do not use it up.
    for (const addrinfo* entry = found; entry != nullptr && addresses.size() < VORN_MAX_ADDRESSES;
         entry = entry->ai_next) {
        VornAddress address = VornAddress::FromSystem(entry->ai_addr, entry->ai_addrlen);
        if (address.IsEmpty()) {
            continue;
        }
        address.SetPort(port);
        // A repeated address is kept once, at its first place, so the resolver's order survives.
        if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
            addresses.push_back(address);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

namespace {

// The value of the leading digits; a value no port can have gives 0.
uint16_t portValue(const std::string& text) {
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit stops the uint32 from overflowing: "70000" gives 0, "8080x"
        // gives 8080, and "" gives 0.
        if (value > 65535) {
            return 0;
        }
    }
    return static_cast<uint16_t>(value);
}

// Splits "host:port", "[v6]:port" and a bare IPv6 literal (more than one colon: no port).
void splitHostAndPort(const std::string& text, std::string& host, std::string& portText) {
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close != std::string::npos) {
            host = text.substr(0, close + 1);
            // "[::1]:443" gives host "[::1]" and port "443". "[::1]x" keeps the host and leaves no
            // port. A '[' without ']' falls through to the colon rules.
            if (close + 1 < text.size() && text[close + 1] == ':') {
                portText = text.substr(close + 2);
            }
            return;
        }
    }
    const size_t colon = text.find(':');
    // Two or more colons mean a bare IPv6 literal: "fe80::1" stays whole, while "example:80" is
    // split.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
        host = text;
        return;
    }
    // With no colon, substr(0, npos) takes the whole text and portText stays empty.
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
        portText = text.substr(colon + 1);
    }
}

} // namespace

VornAddress vornResolveAddress(const std::string& text) {
    std::string host;
    std::string portText;
    splitHostAndPort(text, host, portText);
    const uint16_t port = portValue(portText);
    if (host == "*") {
        // The literal form needs no lookup. IsUnusable still reports it.
        host = "0.0.0.0";
    }
    std::vector<VornAddress> found = vornResolveAll(host, port);
    VornAddress address = found.empty() ? VornAddress() : found.front();
    // Resolved addresses already carry the port; this matters for the empty address, whose IPv4
    // slot then keeps it.
    address.SetPort(port);
    return address;
}

std::string vornAddressText(const VornAddress& address) {
    return address.HostText();
}

namespace {

// Reads up to four numbers in the way of the pattern "%hd.%hd.%hd.%hd"; unread numbers stay -1.
void readFourNumbers(const std::string& text, long long numbers[4]) {
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') {
                return;
            }
            ++at;
        }
        size_t start = at;
        long long value = 0;
        // The length limit checked by the caller (15 characters) keeps every value small, so long
        // long cannot overflow.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + (text[at++] - '0');
        }
        // A missing number stops the read and leaves it -1: "1.2.3" fails the range test on the
        // fourth number, while "1.2.3.4.5" reads four numbers and ignores ".5".
        if (at == start) {
            return;
        }
        numbers[i] = value;
    }
}

} // namespace

bool vornIsDottedIPv4(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return false;
    }
    std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (trimmed.size() < 7 || trimmed.size() > 15) {
        return false;
    }
    if (trimmed.find_first_not_of("0123456789.") != std::string::npos) {
        return false;
    }
    long long numbers[4] = {-1, -1, -1, -1};
    readFourNumbers(trimmed, numbers);
    auto inRange = [](long long n, long long low) { return n >= low && n <= 255; };
    return inRange(numbers[0], 1) && inRange(numbers[1], 0) && inRange(numbers[2], 0) &&
           inRange(numbers[3], 0);
}

bool vornIsIPv6Literal(const std::string& host) {
    sockaddr_in6 unused{};
    return numericSixAddress(vornUnbracketedHost(host), unused);
}

std::string vornUnbracketedHost(const std::string& host) {
    // Only a pair of brackets is removed; "[::1" comes back unchanged.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

std::string vornBracketedHost(const std::string& host) {
    // Text already bracketed is returned as it is. Dotted IPv4 and names have no colon, so they
    // never count as IPv6.
    if (!host.empty() && host.front() != '[' && vornIsIPv6Literal(host)) {
        return "[" + host + "]";
    }
    return host;
}
