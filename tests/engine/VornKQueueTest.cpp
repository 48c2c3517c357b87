/*
 * Tests a readiness queue that calls back registered sockets, using real loopback TCP connections.
 * A socket that is still connecting goes in the write set, and a connected one goes in the read
 * set. Each Poll pass then calls OnReadable, OnWritable or OnSocketError on the ready sockets.
 * LoggingSocket writes each callback into a shared log, so tests can compare the exact order of
 * calls. ConnectedSocket builds a socket already in the connected state, and pollUntilLogged
 * repeats passes until an entry appears. The cases cover handle reuse, stale and closed entries,
 * the set's capacity, destruction during a pass, descriptors above 1023, and Drain.
 */
#include "engine/VornKQueue.h"
#include "base/VornClock.h"
#include "base/VornSocketSystem.h"
#include "engine/VornKqSocket.h"
#include "tests/support/LoopbackListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Writes each callback into a shared log and leaves the queue when destroyed, as the engine's
// connections do.
class LoggingSocket : public VornKqSocket {
public:
    // Keeps references to the log and the queue, so both must outlive the socket.
    LoggingSocket(std::string name, Log& log, VornKQueue& queue)
        : m_name(std::move(name)), m_log(log), m_queue(queue) {}
    // Leaving the queue here is what lets a test destroy a socket in the middle of a pass, and
    // what frees a place in a full set.
    ~LoggingSocket() override { m_queue.Unregister(this); }

    // The base handling is where the connect test sees the state become connected and the activity
    // time refresh.
    void OnWritable() override {
        m_log.push_back("W:" + m_name);
        VornKqSocket::OnWritable();
    }
    // Each wide character is narrowed one by one, which keeps ASCII messages such as "Error on
    // Socket." comparable as plain strings.
    void OnSocketError(const std::wstring& text) override {
        m_log.push_back("E:" + m_name + ":" + std::string(text.begin(), text.end()));
    }
    // Without a hook, Drain reads whatever arrived; a hook replaces Drain entirely.
    void OnReadable() override {
        m_log.push_back("R:" + m_name);
        if (m_onReadable)
            m_onReadable();
        else
            Drain();
    }

    // Optional replacement for Drain, used to destroy another socket from inside a callback.
    std::function<void()> m_onReadable;

private:
    std::string m_name;
    Log& m_log;
    VornKQueue& m_queue;
};

// The queue's sets are plain vectors of handles, so membership is a linear search.
bool inSet(const std::vector<int>& set, int handle) {
    return std::find(set.begin(), set.end(), handle) != set.end();
}

// Runs passes until the log holds the entry; false when it never came.
bool pollUntilLogged(VornKQueue& queue, const Log& log, const std::string& entry, int passes = 20) {
    // The log is checked before each pass, so an entry that is already present costs no pass. The
    // last check covers the final pass, for at most 20 Poll calls by default.
    for (int i = 0; i < passes; ++i) {
        if (std::find(log.begin(), log.end(), entry) != log.end())
            return true;
        queue.Poll();
    }
    return std::find(log.begin(), log.end(), entry) != log.end();
}

// A socket of the object in the connected state, on an accepted loopback connection.
struct ConnectedSocket {
    // The client end is attached and forced into the connected state without a connect call, so
    // Register puts it straight into the read set. Registering it is left to each test.
    ConnectedSocket(const std::string& name, Log& log, VornKQueue& queue, LoopbackListener& listener)
        : socket(std::make_unique<LoggingSocket>(name, log, queue)) {
        LoopbackPair pair = makeLoopbackPair(listener);
        peer = pair.server;
        socket->Attach(pair.client, listener.Address());
        socket->SetState(VORN_SOCKET_CONNECTED);
    }
    // Only the peer is closed here; the socket's own destructor leaves the queue.
    ~ConnectedSocket() { vornSocketClose(peer); }
    // ASSERT in a void function returns only from this function. One byte is enough to make the
    // socket readable.
    void PeerSends() const { ASSERT_EQ(::send(peer, "x", 1, MSG_NOSIGNAL), 1); }

    std::unique_ptr<LoggingSocket> socket;
    int peer = -1;
};

TEST(VornKQueue, AnEmptyPassPausesAndReportsNothing) {
    // With nothing registered, a pass reports nothing but still waits at least 40 ms, so a loop of
    // empty passes does not spin.
    VornKQueue queue(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Poll());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
}

TEST(VornKQueue, ASuccessfulConnectIsWritableOnceThenReadableOnly) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    LoggingSocket socket("a", log, queue);
    // A nonblocking loopback connect is normally still in progress here. If it completed at once,
    // the write-set path cannot be exercised, so the test is skipped.
    ASSERT_TRUE(socket.Connect(SOCK_STREAM, listener.Address()));
    if (socket.State() == VORN_SOCKET_CONNECTED)
        GTEST_SKIP() << "the connect completed at once";
    // While connecting, the socket is watched for writability only.
    queue.Register(&socket);
    EXPECT_TRUE(inSet(queue.WriteSet(), socket.Handle()));
    EXPECT_FALSE(inSet(queue.ReadSet(), socket.Handle()));
    int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    // Setting the activity time to 1 lets the check after the pass prove that the writable
    // callback refreshed it.
    socket.SetLastActivity(1);
    ASSERT_TRUE(pollUntilLogged(queue, log, "W:a"));
    EXPECT_EQ(socket.State(), VORN_SOCKET_CONNECTED);
    EXPECT_GT(socket.LastActivity(), 1u);
    // Once connected, the socket moves from the write set to the read set.
    EXPECT_FALSE(inSet(queue.WriteSet(), socket.Handle()));
    EXPECT_TRUE(inSet(queue.ReadSet(), socket.Handle()));

    ASSERT_EQ(::send(peer, "hello", 5, MSG_NOSIGNAL), 5);
    ASSERT_TRUE(pollUntilLogged(queue, log, "R:a"));
    // Writable is reported exactly once, even after the later passes that delivered "hello".
    EXPECT_EQ(std::count(log.begin(), log.end(), "W:a"), 1);
    vornSocketClose(peer);
}

TEST(VornKQueue, AFailedConnectIsReportedAsAnErrorAndLeavesBothSets) {
    RefusingPort refusing;
    VornKQueue queue(1);
    Log log;
    LoggingSocket socket("a", log, queue);
    // RefusingPort rejects connections. A refusal reported synchronously makes Connect return
    // false, which skips the test.
    if (!socket.Connect(SOCK_STREAM, refusing.Address()))
        GTEST_SKIP() << "the connect was refused at once";
    queue.Register(&socket);
    ASSERT_TRUE(pollUntilLogged(queue, log, "E:a:Error on Socket."));
    // A failed connect surfaces only as an error, never as a writable call.
    EXPECT_EQ(log, Log{"E:a:Error on Socket."});
    EXPECT_TRUE(queue.ReadSet().empty());
    EXPECT_TRUE(queue.WriteSet().empty());
    // Nothing more arrives for it.
    queue.Poll();
    // The one extra pass adds nothing to the log.
    EXPECT_EQ(log.size(), 1u);
}

TEST(VornKQueue, EachPassCallsReadableThenWritableThenErrorsInSetOrder) {
    LoopbackListener listener;
    RefusingPort refusing;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket first("first", log, queue, listener);
    ConnectedSocket second("second", log, queue, listener);
    // Registration order is second, then first. The log expects reads in that same order.
    queue.Register(second.socket.get());
    queue.Register(first.socket.get());
    LoggingSocket connecting("connecting", log, queue);
    LoggingSocket failing("failing", log, queue);
    ASSERT_TRUE(connecting.Connect(SOCK_STREAM, listener.Address()));
    ASSERT_TRUE(failing.Connect(SOCK_STREAM, refusing.Address()));
    if (connecting.State() != VORN_SOCKET_CONNECTING)
        GTEST_SKIP() << "the connect completed at once";
    // failing is registered before connecting, yet its error is logged after connecting's writable
    // call: errors come after every writable call of the pass.
    queue.Register(&failing);
    queue.Register(&connecting);
    int accepted = listener.Accept();
    ASSERT_GE(accepted, 0);

    // Make every socket ready before the one pass that reports them all.
    first.PeerSends();
    second.PeerSends();
    // Waiting until each socket shows its event lets the single Poll below see all four at once.
    ASSERT_TRUE(waitForEvents(first.socket->Handle(), POLLIN));
    ASSERT_TRUE(waitForEvents(second.socket->Handle(), POLLIN));
    ASSERT_EQ(waitForEvents(connecting.Handle(), POLLOUT), POLLOUT);
    // The refused connect shows POLLERR alongside POLLOUT.
    ASSERT_TRUE(waitForEvents(failing.Handle(), POLLOUT) & POLLERR);

    EXPECT_TRUE(queue.Poll());
    EXPECT_EQ(log, (Log{"R:second", "R:first", "W:connecting", "E:failing:Error on Socket."}));
    vornSocketClose(accepted);
}

TEST(VornKQueue, RegisteringAgainWithANewHandleDropsTheOldOne) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket connected("a", log, queue, listener);
    queue.Register(connected.socket.get());
    int oldHandle = connected.socket->Handle();
    int spare = ::dup(oldHandle); // keeps the old number taken, so the new socket gets another
    LoopbackPair pair = makeLoopbackPair(listener);
    // The socket now holds a new handle while the queue still lists the old one. Registering it
    // again must replace that entry, not add a second one.
    connected.socket->Attach(pair.client, listener.Address());
    connected.socket->SetState(VORN_SOCKET_CONNECTING);
    queue.Register(connected.socket.get());
    EXPECT_EQ(queue.ReadSet(), std::vector<int>{});
    EXPECT_EQ(queue.WriteSet(), std::vector<int>{pair.client});

    // A state change followed by Register moves the handle from the write set to the read set.
    connected.socket->SetState(VORN_SOCKET_CONNECTED);
    queue.Register(connected.socket.get());
    EXPECT_EQ(queue.ReadSet(), std::vector<int>{pair.client});
    EXPECT_TRUE(queue.WriteSet().empty());
    vornSocketClose(spare);
    vornSocketClose(pair.server);
}

// A socket closed without leaving the queue gives its number up; the next socket with that number is
// the one called back.
TEST(VornKQueue, ANewSocketOnAReusedNumberReplacesTheStaleEntry) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket stale("stale", log, queue, listener);
    queue.Register(stale.socket.get());
    int number = stale.socket->Handle();
    // Close without Unregister frees the descriptor number while the queue still has an entry for
    // it.
    stale.socket->Close();
    ConnectedSocket fresh("fresh", log, queue, listener);
    // The number is usually reused, because the system hands out the lowest free descriptor. When
    // it is not, there is nothing to test.
    if (fresh.socket->Handle() != number)
        GTEST_SKIP() << "the number was not reused";
    queue.Register(fresh.socket.get());
    fresh.PeerSends();
    ASSERT_TRUE(pollUntilLogged(queue, log, "R:fresh"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "R:stale"), 0);
    // The stale object is no longer registered, even though it never called Unregister.
    EXPECT_FALSE(queue.IsRegistered(stale.socket.get()));
}

TEST(VornKQueue, AClosedOrNullSocketIsForgotten) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket connected("a", log, queue, listener);
    // Null is ignored by both calls.
    queue.Register(nullptr);
    queue.Unregister(nullptr);
    queue.Register(connected.socket.get());
    ASSERT_TRUE(queue.IsRegistered(connected.socket.get()));
    connected.socket->SetState(VORN_SOCKET_CLOSED);
    // Registering a socket in the closed state removes it instead of watching it.
    queue.Register(connected.socket.get());
    EXPECT_FALSE(queue.IsRegistered(connected.socket.get()));
    EXPECT_TRUE(queue.ReadSet().empty());
}

TEST(VornKQueue, UnregisterFindsTheSocketEvenAfterItClosed) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket connected("a", log, queue, listener);
    queue.Register(connected.socket.get());
    connected.PeerSends();
    connected.socket->Close();
    // After Close, the socket's handle is gone, so Unregister has to find the entry by the object
    // itself.
    queue.Unregister(connected.socket.get());
    EXPECT_FALSE(queue.IsRegistered(connected.socket.get()));
    EXPECT_TRUE(queue.ReadSet().empty());
    // The byte sent before Close is not reported.
    EXPECT_FALSE(queue.Poll());
    EXPECT_TRUE(log.empty());
}

TEST(VornKQueue, ASixtyFifthSocketIsLeftUnwatched) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    std::vector<std::unique_ptr<ConnectedSocket>> sockets;
    for (int i = 0; i < 65; ++i) {
        sockets.push_back(std::make_unique<ConnectedSocket>(std::to_string(i), log, queue, listener));
        queue.Register(sockets.back()->socket.get());
    }
    // The 65th registration, at index 64, finds the read set full at VORN_KQUEUE_SET_SIZE and is
    // left out without an error.
    ASSERT_EQ(queue.ReadSet().size(), VORN_KQUEUE_SET_SIZE);
    EXPECT_FALSE(inSet(queue.ReadSet(), sockets[64]->socket->Handle()));
    for (auto& socket : sockets)
        socket->PeerSends();
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(pollUntilLogged(queue, log, "R:" + std::to_string(i)));
    }
    queue.Poll();
    EXPECT_EQ(std::count(log.begin(), log.end(), "R:64"), 0);

    // Once a place is free, registering it again makes it watched.
    sockets[0].reset();
    // A free place is not filled by itself; the left-out socket has to register again.
    queue.Register(sockets[64]->socket.get());
    ASSERT_TRUE(pollUntilLogged(queue, log, "R:64"));
}

TEST(VornKQueue, ACallbackMayDestroyASocketThatIsReadyInTheSamePass) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket first("first", log, queue, listener);
    ConnectedSocket second("second", log, queue, listener);
    queue.Register(first.socket.get());
    queue.Register(second.socket.get());
    // Both sockets are ready, and first's callback destroys second before second's turn comes in
    // the same pass.
    first.socket->m_onReadable = [&] { second.socket.reset(); };
    first.PeerSends();
    second.PeerSends();
    ASSERT_TRUE(waitForEvents(first.socket->Handle(), POLLIN));
    ASSERT_TRUE(waitForEvents(second.socket->Handle(), POLLIN));
    EXPECT_TRUE(queue.Poll());
    // No call reaches the destroyed socket.
    EXPECT_EQ(log, Log{"R:first"});
    EXPECT_EQ(queue.ReadSet(), std::vector<int>{first.socket->Handle()});
}

TEST(VornKQueue, AHandleClosedBehindItsBackIsDropped) {
    LoopbackListener listener;
    VornKQueue queue(0);
    Log log;
    ConnectedSocket connected("a", log, queue, listener);
    ConnectedSocket other("b", log, queue, listener);
    // dup gives a second number for the same connection. The queue knows only this number, and it
    // is closed below.
    int stray = ::dup(connected.socket->Handle());
    // Registered under a number that is then closed without the queue knowing.
    connected.socket->Attach(stray, listener.Address());
    connected.socket->SetState(VORN_SOCKET_CONNECTED);
    queue.Register(connected.socket.get());
    queue.Register(other.socket.get());
    vornSocketClose(stray);
    other.PeerSends();
    ASSERT_TRUE(waitForEvents(other.socket->Handle(), POLLIN));
    // The pass still serves b and drops the entry whose number is no longer open.
    EXPECT_TRUE(queue.Poll());
    EXPECT_EQ(log, Log{"R:b"});
    EXPECT_EQ(queue.ReadSet(), std::vector<int>{other.socket->Handle()});
    // Detaching leaves the socket holding no number, so its own cleanup does not touch the closed
    // one.
    connected.socket->Attach(VornSocket::NO_SOCKET, listener.Address());
}

// A program with many downloads goes past descriptor 1023, where select() would fail.
TEST(VornKQueue, DescriptorsAbove1023AreServed) {
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct rlimit raised = limit;
    // The soft limit is raised toward 4096, capped by the hard limit. At least 2100 is needed to
    // place handles at 1500 and 2000.
    raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    if (raised.rlim_cur < 2100)
        GTEST_SKIP() << "the descriptor limit cannot be raised";
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    {
        LoopbackListener listener;
        VornKQueue queue(1);
        Log log;
        LoopbackPair pair = makeLoopbackPair(listener);
        // This duplicates onto the lowest free number at or above 1500, and the original is then
        // closed.
        int high = ::fcntl(pair.client, F_DUPFD_CLOEXEC, 1500);
        vornSocketClose(pair.client);
        ASSERT_GE(high, 1500);
        LoggingSocket reader("reader", log, queue);
        reader.Attach(high, listener.Address());
        reader.SetState(VORN_SOCKET_CONNECTED);
        queue.Register(&reader);

        int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address = listener.Address();
        ::connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The nonblocking connect is still in progress, so the high number enters the write set.
        int highConnecting = ::fcntl(raw, F_DUPFD_CLOEXEC, 2000);
        vornSocketClose(raw);
        ASSERT_GE(highConnecting, 2000);
        LoggingSocket connecting("connecting", log, queue);
        connecting.Attach(highConnecting, address);
        connecting.SetState(VORN_SOCKET_CONNECTING);
        queue.Register(&connecting);
        int accepted = listener.Accept();

        ASSERT_EQ(::send(pair.server, "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(pollUntilLogged(queue, log, "R:reader"));
        EXPECT_TRUE(pollUntilLogged(queue, log, "W:connecting"));
        vornSocketClose(pair.server);
        vornSocketClose(accepted);
    }
    // Restores the limit that the test found.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST(VornKqSocket, DrainEmptiesALiveConnectionAndNoticesAClosedOne) {
    LoopbackListener listener;
    VornKQueue queue(1);
    Log log;
    ConnectedSocket connected("a", log, queue, listener);
    std::string burst(100000, 'b');
    ASSERT_EQ(::send(connected.peer, burst.data(), burst.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(burst.size()));
    ASSERT_TRUE(waitForEvents(connected.socket->Handle(), POLLIN));
    connected.socket->SetLastActivity(1);
    // Drain reports a live connection as true and reads the whole 100000-byte burst; the
    // zero-timeout wait afterwards confirms nothing is left.
    EXPECT_TRUE(connected.socket->Drain());
    EXPECT_GT(connected.socket->LastActivity(), 1u);
    EXPECT_FALSE(waitForEvents(connected.socket->Handle(), POLLIN, std::chrono::milliseconds(0)));
    // Draining when no data is waiting still counts as live.
    EXPECT_TRUE(connected.socket->Drain());

    ::shutdown(connected.peer, SHUT_WR);
    ASSERT_TRUE(waitForEvents(connected.socket->Handle(), POLLIN));
    // After the peer shuts its write side, Drain sees the end of the stream and reports false.
    EXPECT_FALSE(connected.socket->Drain());
}

TEST(VornKqSocket, DrainOfAClosedSocketReportsItDead) {
    Log log;
    VornKQueue queue(1);
    LoggingSocket socket("a", log, queue);
    // A socket that was never attached has nothing to read and is reported dead.
    EXPECT_FALSE(socket.Drain());
}

} // namespace
