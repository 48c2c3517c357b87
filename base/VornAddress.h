#pragma once

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

// One IPv4 or IPv6 socket address. Family 0 means none (a name that did not resolve).
class VornAddress {
public:
    VornAddress() = default;
    // The operating system's address of either family converts as it is.
    VornAddress(const sockaddr_in& address);  // NOLINT(google-explicit-constructor)
    VornAddress(const sockaddr_in6& address); // NOLINT(google-explicit-constructor)
    // From an address the system filled in (accept, getpeername); another family gives an empty address.
    static VornAddress FromSystem(const sockaddr* address, socklen_t length);
    // A numeric host: dotted IPv4, or IPv6 with or without its brackets. Empty when the text is not one.
    static VornAddress FromLiteral(const std::string& host, uint16_t port);

    int Family() const { return m_storage.ss_family; }
    bool IsEmpty() const { return Family() != AF_INET && Family() != AF_INET6; }
    bool IsIPv6() const { return Family() == AF_INET6; }
    // In host byte order (an empty address keeps the port a failed resolve was given).
    uint16_t Port() const;
    void SetPort(uint16_t port);
    // Nothing to connect to: the unspecified address (0.0.0.0, ::) or the IPv4 broadcast address.
    bool IsUnusable() const;

    const sockaddr* Data() const { return reinterpret_cast<const sockaddr*>(&m_storage); }
    // The length the system calls expect: 16 for IPv4, 28 for IPv6, 0 when empty.
    socklen_t Length() const;
    // The IPv4 form (zero for an IPv6 address).
    sockaddr_in V4() const;

    // "127.0.0.1", "::1" (with "%zone" when scoped); empty when empty.
    std::string HostText() const;
    // As a URL writes it: "127.0.0.1", "[::1]".
    std::string BracketedHost() const;
    // "127.0.0.1:80", "[::1]:80": the form log lines show.
    std::string Text() const;

    bool operator==(const VornAddress& other) const;
    bool operator!=(const VornAddress& other) const { return !(*this == other); }

private:
    sockaddr_storage m_storage{};
};

// Turns a host and port into the addresses to try, in order: an empty list when nothing resolved.
using VornResolveFunction = std::function<std::vector<VornAddress>(const std::string& host, uint16_t port)>;

// The most addresses a name contributes; a resolver that returns hundreds is not tried to the end.
constexpr size_t VORN_MAX_ADDRESSES = 16;

// The addresses of a host (bracketed IPv6 literals too) with the port set. A literal gives itself
// alone; a name gives what the system resolver returns for both families, in its order. When nothing
// resolved and reason is given, it receives the resolver's words ("Name or service not known").
std::vector<VornAddress> vornResolveAll(const std::string& host, uint16_t port,
                                        std::string* reason = nullptr);
// "host[:port]" or "[v6]:port" to one address. "*" is any IPv4 address; a bare IPv6 literal has no
// port. The port is the value of the leading digits after the colon (0 when none or above 65535). A host
// that cannot be resolved leaves the family 0, with only the port set.
VornAddress vornResolveAddress(const std::string& text);
// The address without port: dotted IPv4 or IPv6 text; empty for an empty address.
std::string vornAddressText(const VornAddress& address);
// Four dot-separated numbers after trimming spaces and tabs: the first 1 to 255, the others 0 to 255,
// 7 to 15 characters of digits and dots in all; anything after the fourth number is not read.
bool vornIsDottedIPv4(const std::string& text);
// True for an IPv6 literal, with or without its brackets.
bool vornIsIPv6Literal(const std::string& host);
// The host without the brackets of an IPv6 literal ("[::1]" → "::1"); other hosts unchanged.
std::string vornUnbracketedHost(const std::string& host);
// A host as it goes before ":port": an IPv6 literal in brackets ("::1" → "[::1]"), others unchanged.
std::string vornBracketedHost(const std::string& host);
