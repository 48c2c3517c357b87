/*
 * Pins the behaviour of VornSocket and its address helpers against real loopback sockets from the
 * test support code. Each socket test builds a VornSocket and drives it through CreateSocket,
 * Connect, Attach, Send or Close. It then checks the object's accessors and also the underlying
 * descriptor, through fcntl, getsockopt and poll. The listener side of each connection is accepted
 * so that the test can close the peer descriptor itself. The address tests feed text to
 * vornResolveAddress and vornIsDottedIPv4 and compare family, host text and port case by case.
 */
#include "base/VornSocket.h"
#include "base/VornClock.h"
#include "base/VornException.h"
#include "base/VornSocketSystem.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Reads the descriptor's own status flags, so the check does not rely on the object's
// NonBlocking() flag.
bool isNonBlocking(int handle) {
    return ::fcntl(handle, F_GETFL) & O_NONBLOCK;
}

// Even with no descriptor, NonBlocking() is already true. An activity time of 0 counts as not
// idle.
TEST(VornSocket, StartsClosedAndEmpty) {
    VornSocket socket;
    EXPECT_EQ(socket.State(), VORN_SOCKET_CLOSED);
    EXPECT_FALSE(socket.HasSocket());
    EXPECT_EQ(socket.LastActivity(), 0u);
    EXPECT_TRUE(socket.PeerAddress().IsEmpty());
    EXPECT_EQ(socket.LocalAddress().Port(), 0);
    EXPECT_TRUE(socket.NonBlocking());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.IsIdle());
}

// Without a descriptor, SetAsyncMode throws instead of returning an error; the exception carries
// system code 0 and a context naming the call.
TEST(VornSocket, AsyncModeNeedsAnOpenSocket) {
    VornSocket socket;
    VornException e = thrown([&] { socket.SetAsyncMode(true); });
    EXPECT_EQ(e.Code(), 9);
    EXPECT_EQ(e.SystemCode(), 0);
    EXPECT_EQ(e.Context(), "Can't call set_async_mode() on a Closed Socket.");
}

// A fresh descriptor is both non-blocking and close-on-exec. SetAsyncMode(false) returns 0 and
// clears O_NONBLOCK on the descriptor as well as on the object's own flag.
TEST(VornSocket, CreatedSocketsAreNonBlockingAndTheModeCanChange) {
    VornSocket socket;
    socket.CreateSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(socket.HasSocket());
    EXPECT_TRUE(isNonBlocking(socket.Handle()));
    EXPECT_EQ(socket.SetAsyncMode(false), 0);
    EXPECT_FALSE(isNonBlocking(socket.Handle()));
    EXPECT_FALSE(socket.NonBlocking());
    EXPECT_TRUE(::fcntl(socket.Handle(), F_GETFD) & FD_CLOEXEC);
}

// An unknown address family makes socket() fail. The exception keeps errno as its system code,
// names the failing call and this socket source file, and the object is left without a descriptor.
TEST(VornSocket, ARefusedSocketThrowsCodeOneWithItsContext) {
    VornSocket socket;
    VornException e = thrown([&] { socket.CreateSocket(12345, SOCK_STREAM, 0); });
    EXPECT_EQ(e.Code(), 1);
    EXPECT_EQ(e.SystemCode(), EAFNOSUPPORT);
    EXPECT_EQ(e.Context(), "socket()");
    EXPECT_NE(std::string(e.SourceFile()).find("VornSocket"), std::string::npos);
    EXPECT_FALSE(socket.HasSocket());
}

TEST(VornSocket, ConnectStartsAndCompletesAgainstAListener) {
    LoopbackListener listener;
    VornSocket socket;
    uint64_t before = vornNowMs();
    ASSERT_TRUE(socket.Connect(SOCK_STREAM, listener.Address()));
    // On loopback a non-blocking connect may finish at once or still be under way, so either state
    // is accepted.
    EXPECT_TRUE(socket.State() == VORN_SOCKET_CONNECTING || socket.State() == VORN_SOCKET_CONNECTED);
    EXPECT_GE(socket.LastActivity(), before);
    EXPECT_EQ(socket.PeerAddress().Port(), listener.Port());
    EXPECT_TRUE(isNonBlocking(socket.Handle()));
    // A small message right after another (a TLS handshake's last, then the request) must not wait for
    // the peer's delayed acknowledgement of the first: 40 ms a connection.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(socket.Handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    // Waiting for POLLOUT lets the connect complete before the listener side accepts it.
    EXPECT_TRUE(waitForEvents(socket.Handle(), POLLOUT) & POLLOUT);
    int accepted = listener.Accept();
    EXPECT_GE(accepted, 0);
    vornSocketClose(accepted);
}

TEST(VornSocket, ARefusedConnectIsReportedOnceItsOutcomeIsKnown) {
    RefusingPort refusing;
    VornSocket socket;
    // The refusal can surface in two ways, and both are checked. Either connect() fails at once,
    // leaving the object closed with ECONNREFUSED in errno, or the connect is still in progress
    // and the refusal later shows up in poll and SO_ERROR.
    if (!socket.Connect(SOCK_STREAM, refusing.Address())) {
        EXPECT_EQ(errno, ECONNREFUSED);
        EXPECT_EQ(socket.State(), VORN_SOCKET_CLOSED);
        EXPECT_FALSE(socket.HasSocket());
        return;
    }
    ASSERT_EQ(socket.State(), VORN_SOCKET_CONNECTING);
    EXPECT_TRUE(waitForEvents(socket.Handle(), POLLOUT) & (POLLERR | POLLHUP));
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.Handle(), SOL_SOCKET, SO_ERROR, &error, &length);
    EXPECT_EQ(error, ECONNREFUSED);
}

TEST(VornSocket, AnAddressThatNeverResolvedFailsToConnectWithoutThrowing) {
    VornSocket socket;
    // ":80" has no host, so it resolves to an empty address. Connect then returns false with
    // EAFNOSUPPORT in errno rather than throwing.
    VornAddress unresolved = vornResolveAddress(":80");
    ASSERT_TRUE(unresolved.IsEmpty());
    EXPECT_FALSE(socket.Connect(SOCK_STREAM, unresolved));
    EXPECT_EQ(errno, EAFNOSUPPORT);
    EXPECT_EQ(socket.State(), VORN_SOCKET_CLOSED);
}

// A second Connect on a socket that already holds a descriptor closes the old one. The first
// accepted peer sees end of stream (recv returns 0), while the object holds a new descriptor.
TEST(VornSocket, ConnectClosesTheSocketItHeld) {
    LoopbackListener listener;
    VornSocket socket;
    ASSERT_TRUE(socket.Connect(SOCK_STREAM, listener.Address()));
    int first = listener.Accept();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(socket.Connect(SOCK_STREAM, listener.Address()));
    int second = listener.Accept();
    ASSERT_GE(second, 0);
    char byte;
    ASSERT_TRUE(waitForEvents(first, POLLIN) & POLLIN);
    EXPECT_EQ(::recv(first, &byte, 1, 0), 0) << "the first connection should have been closed";
    EXPECT_TRUE(socket.HasSocket());
    vornSocketClose(first);
    vornSocketClose(second);
}

TEST(VornSocket, SendReportsTheErrorAfterEveryCall) {
    LoopbackListener listener;
    VornSocket socket;
    ASSERT_TRUE(socket.Connect(SOCK_STREAM, listener.Address()));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(waitForEvents(socket.Handle(), POLLOUT) & POLLOUT);
    // State and activity are set by hand so that a successful Send can be seen to move
    // LastActivity past 1.
    socket.SetState(VORN_SOCKET_CONNECTED);
    socket.SetLastActivity(1);
    int error = -1;
    EXPECT_EQ(socket.Send("hi", 2, error), 2);
    EXPECT_EQ(error, 0);
    EXPECT_GT(socket.LastActivity(), 1u);
    char received[2];
    EXPECT_EQ(::recv(peer, received, 2, MSG_WAITALL), 2);

    // A peer that went away: the sends fail with an error and no signal ends the process.
    vornSocketClose(peer);
    ssize_t result = 0;
    // Right after the peer closes, sends can still succeed into the local buffer. Up to 100 tries,
    // each followed by a wait of up to 50 ms for an error, give the reset time to arrive. The
    // failing send must return -1 with EPIPE or ECONNRESET.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = socket.Send("data", 4, error);
        if (result >= 0)
            waitForEvents(socket.Handle(), POLLERR | POLLHUP, std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(VornSocket, SendOnAClosedSocketFails) {
    VornSocket socket;
    int error = 0;
    // With no descriptor, Send returns -1 and reports EBADF through its error argument.
    EXPECT_EQ(socket.Send("x", 1, error), -1);
    EXPECT_EQ(error, EBADF);
}

// Close releases the descriptor, so fcntl on the old number then fails, and it resets state and
// activity. A second Close, with no descriptor, still resets the state and activity that were set
// by hand.
TEST(VornSocket, CloseClearsStateAndActivityEveryTime) {
    LoopbackListener listener;
    VornSocket socket;
    ASSERT_TRUE(socket.Connect(SOCK_STREAM, listener.Address()));
    int handle = socket.Handle();
    socket.Close();
    EXPECT_FALSE(socket.HasSocket());
    EXPECT_EQ(socket.State(), VORN_SOCKET_CLOSED);
    EXPECT_EQ(socket.LastActivity(), 0u);
    EXPECT_EQ(::fcntl(handle, F_GETFD), -1);
    socket.SetState(VORN_SOCKET_LISTENING);
    socket.SetLastActivity(5);
    socket.Close();
    EXPECT_EQ(socket.State(), VORN_SOCKET_CLOSED);
    EXPECT_EQ(socket.LastActivity(), 0u);
}

// Attach adopts an already connected descriptor, switches it to non-blocking mode and stores the
// given peer address. Closing the object closes that descriptor, so the client end reads end of
// stream.
TEST(VornSocket, AttachTakesOverAnAcceptedSocketInNonBlockingMode) {
    LoopbackListener listener;
    LoopbackPair pair = makeLoopbackPair(listener);
    sockaddr_in peer = listener.Address();
    VornSocket socket;
    socket.Attach(pair.server, peer);
    EXPECT_EQ(socket.Handle(), pair.server);
    EXPECT_TRUE(isNonBlocking(pair.server));
    EXPECT_EQ(socket.PeerAddress(), VornAddress(peer));
    socket.Close();
    char byte;
    EXPECT_EQ(::recv(pair.client, &byte, 1, 0), 0);
    vornSocketClose(pair.client);
}

// Idle means more than 26000 ms since the last activity: at now - 26000 the socket is not idle,
// and at now - 26001 it is. An activity of 0 counts as never active. An activity later than now,
// as after the clock stepped back, is not idle either.
TEST(VornSocket, IdleMeansMoreThanTheLimitSinceRealActivity) {
    const uint64_t now = 1'700'000'000'000;
    struct Case {
        uint64_t lastActivity;
        bool idle;
    } cases[] = {
        {0, false},       {now - 26000, false}, {now - 26001, true},
        {now - 1, false}, {now + 60000, false}, // the clock went back
    };
    for (const Case& c : cases) {
        VornSocket socket;
        socket.SetLastActivity(c.lastActivity);
        EXPECT_EQ(socket.IsIdleAt(now), c.idle) << now - c.lastActivity;
    }
    VornSocket old;
    // IsIdle reads the real clock, and 30000 ms ago is past the limit.
    old.SetLastActivity(vornNowMs() - 30000);
    EXPECT_TRUE(old.IsIdle());
}

// Only the codes meaning the operation has not finished yet count as in progress; 0 and real
// failures do not.
TEST(VornSocket, InProgressErrorsAreTheNotYetOnes) {
    for (int error : {EINTR, EAGAIN, EWOULDBLOCK, EINPROGRESS, EALREADY}) {
        EXPECT_TRUE(vornIsInProgressError(error)) << error;
    }
    for (int error : {0, ECONNREFUSED, ECONNRESET, EPIPE, EBADF, ETIMEDOUT}) {
        EXPECT_FALSE(vornIsInProgressError(error)) << error;
    }
}

// The cases pin these rules. "*" means the any address. A non-numeric port gives 0, while digits
// followed by other text keep the digits. A port above 65535, even one too large for any integer
// type, gives 0. An IPv6 literal takes a port only inside brackets. An empty host leaves family 0
// but keeps the port.
TEST(VornAddresses, ResolveSplitsHostAndPort) {
    struct Case {
        const char* text;
        sa_family_t family;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"*:8080", AF_INET, "0.0.0.0", 8080},
        {"127.0.0.1:80", AF_INET, "127.0.0.1", 80},
        {"10.1.2.3", AF_INET, "10.1.2.3", 0},
        {"127.0.0.1:abc", AF_INET, "127.0.0.1", 0},
        {"127.0.0.1:8080abc", AF_INET, "127.0.0.1", 8080},
        {"127.0.0.1:65535", AF_INET, "127.0.0.1", 65535},
        {"127.0.0.1:65536", AF_INET, "127.0.0.1", 0},
        {"127.0.0.1:99999999999999999999", AF_INET, "127.0.0.1", 0},
        {"[::1]:8080", AF_INET6, "::1", 8080},
        {"[::1]", AF_INET6, "::1", 0},
        {"::1", AF_INET6, "::1", 0}, // a bare IPv6 literal has no port
        {"[::ffff:127.0.0.1]:21", AF_INET6, "::ffff:127.0.0.1", 21},
        {"[::1]:abc", AF_INET6, "::1", 0},
        {":80", 0, "", 80},
        {"", 0, "", 0},
    };
    for (const Case& c : cases) {
        VornAddress address = vornResolveAddress(c.text);
        EXPECT_EQ(address.Family(), c.family) << c.text;
        EXPECT_EQ(vornAddressText(address), c.address) << c.text;
        EXPECT_EQ(address.Port(), c.port) << c.text;
    }
}

TEST(VornAddresses, ResolveTakesANameOfEitherFamily) {
    // Debian's hosts file names both loopback addresses "localhost"; other systems only 127.0.0.1.
    VornAddress address = vornResolveAddress("localhost:21");
    ASSERT_FALSE(address.IsEmpty());
    // Either loopback address is accepted, and the port is kept as given.
    EXPECT_TRUE(address.HostText() == "127.0.0.1" || address.HostText() == "::1") << address.HostText();
    EXPECT_EQ(address.Port(), 21);
}

// The cases pin these rules. A first number of 0 is refused, and each number must be at most 255
// without wrapping. After four valid numbers, a further dot or number is allowed, but a blank
// followed by more text is not. Surrounding blanks and tabs are ignored, and empty or blank-only
// text is refused.
TEST(VornAddresses, DottedIPv4FollowsItsFourNumbers) {
    struct Case {
        const char* text;
        bool dotted;
    } cases[] = {
        {"1.2.3.4", true},      {"0.1.2.3", false},
        {"1.2.3.256", false},   {"1.2.3", false},
        {"1.2.3.4.5", true},    {" 10.0.0.1 ", true},
        {"\t10.0.0.1\t", true}, {"1.2.3.a", false},
        {"a1.2.3.4", false},    {"255.255.255.255", true},
        {"256.1.1.1", false},   {"65537.1.1.1", false}, // would wrap to 1 in a 16-bit number
        {"1..2.3.4", false},    {"1.2.3.4.", true},
        {"1.2.3.", false},      {"100.100.100.1000", false},
        {"1.2.3.4 5", false},   {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornIsDottedIPv4(c.text), c.dotted) << '"' << c.text << '"';
    }
}

} // namespace
