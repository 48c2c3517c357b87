// Addresses of either family: literals with and without brackets, the texts log lines and URLs show, and
// the ordered list a host resolves to.
#include "base/VornAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

namespace {

TEST(VornAddress, LiteralsOfBothFamilies) {
    struct Case {
        const char* host;
        int family;
        const char* hostText;
        const char* bracketed;
        const char* text;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", "127.0.0.1", "127.0.0.1:8080"},
        {"::1", AF_INET6, "::1", "[::1]", "[::1]:8080"},
        {"[::1]", AF_INET6, "::1", "[::1]", "[::1]:8080"},
        {"[2001:DB8:0:0::1]", AF_INET6, "2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:8080"},
        {"[::ffff:10.0.0.1]", AF_INET6, "::ffff:10.0.0.1", "[::ffff:10.0.0.1]", "[::ffff:10.0.0.1]:8080"},
        // A URL writes a zone's '%' as "%25".
        {"[fe80::1%25lo]", AF_INET6, "fe80::1%lo", "[fe80::1%lo]", "[fe80::1%lo]:8080"},
        // Brackets hold IPv6 only; names and partial forms are no literals.
        {"[127.0.0.1]", 0, "", "", ""},
        {"[::1", 0, "", "", ""},
        {"::1]", 0, "", "", ""},
        {"[]", 0, "", "", ""},
        {"[localhost]", 0, "", "", ""},
        {"localhost", 0, "", "", ""},
        {"1.2.3", 0, "", "", ""},
        {"1::2::3", 0, "", "", ""},
        {"", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        const VornAddress address = VornAddress::FromLiteral(c.host, 8080);
        EXPECT_EQ(address.Family(), c.family) << c.host;
        EXPECT_EQ(address.HostText(), c.hostText) << c.host;
        EXPECT_EQ(address.BracketedHost(), c.bracketed) << c.host;
        EXPECT_EQ(address.Text(), c.text) << c.host;
        // A rejected host keeps no port, so Port() must be 0 even though 8080 was passed.
        EXPECT_EQ(address.Port(), c.family == 0 ? 0 : 8080) << c.host;
        // vornIsIPv6Literal must accept bare and bracketed IPv6 alike and reject everything the
        // table rejects, IPv4 included.
        EXPECT_EQ(vornIsIPv6Literal(c.host), c.family == AF_INET6) << c.host;
    }
}

TEST(VornAddress, AHostWithANulIsNoLiteralAndResolvesToNothing) {
    const std::string host("127.0.0.1\0.evil", 15);
    EXPECT_TRUE(VornAddress::FromLiteral(host, 80).IsEmpty());
    EXPECT_TRUE(vornResolveAll(host, 80).empty());
    EXPECT_TRUE(vornResolveAll(std::string("::1\0x", 5), 80).empty());
}

TEST(VornAddress, LengthsAndPortsAreThoseTheSystemExpects) {
    const VornAddress four = VornAddress::FromLiteral("10.1.2.3", 21);
    // Length() must match the system structure of the address's family, so it can be passed with
    // Data() to socket calls.
    EXPECT_EQ(four.Length(), sizeof(sockaddr_in));
    // The port is kept in network byte order, as sin_port holds it.
    EXPECT_EQ(four.V4().sin_port, htons(21));
    const VornAddress six = VornAddress::FromLiteral("::1", 21);
    EXPECT_EQ(six.Length(), sizeof(sockaddr_in6));
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6*>(six.Data())->sin6_port, htons(21));
    // V4() of an IPv6 address returns a structure whose family is 0.
    EXPECT_EQ(six.V4().sin_family, 0) << "an IPv6 address has no IPv4 form";
    // SetPort on the copy must leave the original unchanged, and the inequality shows the port
    // takes part in equality.
    VornAddress changed = six;
    changed.SetPort(65535);
    EXPECT_EQ(changed.Port(), 65535);
    EXPECT_NE(changed, six);
    EXPECT_EQ(VornAddress().Length(), 0u);
}

TEST(VornAddress, UnusableAddressesAreThoseNothingListensOn) {
    struct Case {
        const char* host;
        bool unusable;
    } cases[] = {
        {"0.0.0.0", true}, {"255.255.255.255", true}, {"::", true}, {"127.0.0.1", false},
        {"::1", false},    {"::ffff:0.0.0.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VornAddress::FromLiteral(c.host, 80).IsUnusable(), c.unusable) << c.host;
    }
    EXPECT_TRUE(VornAddress().IsUnusable());
}

TEST(VornAddress, EqualityComparesFamilyAddressAndPort) {
    // Equality compares the parsed address, not the text, so "[0:0::1]" equals "::1".
    EXPECT_EQ(VornAddress::FromLiteral("::1", 80), VornAddress::FromLiteral("[0:0::1]", 80));
    EXPECT_NE(VornAddress::FromLiteral("::1", 80), VornAddress::FromLiteral("::1", 81));
    // An IPv4-mapped IPv6 address and the plain IPv4 one differ, because the family differs.
    EXPECT_NE(VornAddress::FromLiteral("::ffff:127.0.0.1", 80), VornAddress::FromLiteral("127.0.0.1", 80));
    EXPECT_EQ(VornAddress(), VornAddress());
}

TEST(VornAddress, TheSystemsAddressesConvertByFamily) {
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(443);
    inet_pton(AF_INET6, "::1", &six.sin6_addr);
    // A sockaddr_in6 of its full size converts, with Text() joining the bracketed host and the
    // port.
    const VornAddress fromSix = VornAddress::FromSystem(reinterpret_cast<sockaddr*>(&six), sizeof six);
    EXPECT_EQ(fromSix.Text(), "[::1]:443");
    // Too short for its family, or a family of another kind: nothing.
    EXPECT_TRUE(VornAddress::FromSystem(reinterpret_cast<sockaddr*>(&six), sizeof(sockaddr_in)).IsEmpty());
    sockaddr_storage local{};
    // AF_UNIX is neither family, so the structure converts to an empty address despite its full
    // length.
    local.ss_family = AF_UNIX;
    EXPECT_TRUE(VornAddress::FromSystem(reinterpret_cast<sockaddr*>(&local), sizeof local).IsEmpty());
    EXPECT_TRUE(VornAddress::FromSystem(nullptr, 0).IsEmpty());
}

// vornBracketedHost adds brackets only to an IPv6 literal, and vornUnbracketedHost removes them
// only from one. Other text, names included, passes through unchanged.
TEST(VornAddress, HostsGoBeforeAPortInBrackets) {
    struct Case {
        const char* host;
        const char* bracketed;
        const char* unbracketed;
    } cases[] = {
        {"::1", "[::1]", "::1"},
        {"[::1]", "[::1]", "::1"},
        {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"proxy.example", "proxy.example", "proxy.example"},
        // Not an address: left as it is, so nothing is made to look like one.
        {"host:8080", "host:8080", "host:8080"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornBracketedHost(c.host), c.bracketed) << c.host;
        EXPECT_EQ(vornUnbracketedHost(c.host), c.unbracketed) << c.host;
    }
}

TEST(VornAddress, ALiteralResolvesToItselfAlone) {
    // A literal must come back as exactly one address, equal to what FromLiteral builds for the
    // same port.
    for (const char* host : {"[::1]", "::1", "127.0.0.1"}) {
        const std::vector<VornAddress> found = vornResolveAll(host, 8080);
        ASSERT_EQ(found.size(), 1u) << host;
        EXPECT_EQ(found.front(), VornAddress::FromLiteral(host, 8080)) << host;
    }
    EXPECT_TRUE(vornResolveAll("", 80).empty());
    EXPECT_TRUE(vornResolveAll("[localhost]", 80).empty());
}

// This depends on how the running system resolves "localhost". It therefore checks only the port,
// loopback hosts, at most VORN_MAX_ADDRESSES results, and that std::count finds each address
// exactly once.
TEST(VornAddress, ANameResolvesToLoopbackAddressesEachOnceWithThePort) {
    const std::vector<VornAddress> found = vornResolveAll("localhost", 8080);
    ASSERT_FALSE(found.empty());
    EXPECT_LE(found.size(), VORN_MAX_ADDRESSES);
    for (const VornAddress& address : found) {
        EXPECT_EQ(address.Port(), 8080);
        EXPECT_TRUE(address.HostText() == "127.0.0.1" || address.HostText() == "::1") << address.Text();
        EXPECT_EQ(std::count(found.begin(), found.end(), address), 1) << address.Text();
    }
}

} // namespace
