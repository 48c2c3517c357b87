#include "base/VornDirectReceive.h"
#include "base/VornFileWindows.h"
#include "base/VornPipeWriter.h"
#include "base/VornText.h"
#include "tests/support/FullDisk.h"
#include "tests/support/LoopbackListener.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::string randomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A loopback TCP connection: the receiving end is non-blocking like an engine connection, the sending
// end is the test's server; and a file opened for writing the way a segment file is.
class DirectReceiveFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_receiver = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = m_listener.Address();
        ASSERT_EQ(::connect(m_receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        m_sender = m_listener.Accept();
        ASSERT_GE(m_sender, 0);
        ::fcntl(m_receiver, F_SETFL, ::fcntl(m_receiver, F_GETFL) | O_NONBLOCK);
        m_file.Open(vornUtf8ToWide(Path().string()), VORN_FILE_WRITE | VORN_FILE_CREATE);
    }
    void TearDown() override {
        if (m_sender >= 0)
            ::close(m_sender);
        ::close(m_receiver);
    }

    std::filesystem::path Path() const { return m_dir / "seg.x0"; }

    // False when the receiver went away first.
    bool SendAll(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(m_sender, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Queues at offset until the wanted count is taken or the socket stops delivering.
    VornDirectReceive::Result QueueUntil(int64_t offset, size_t wanted, size_t& total) {
        VornDirectReceive::Result result = VornDirectReceive::DIRECT_PENDING;
        while (total < wanted) {
            if (waitForEvents(m_receiver, POLLIN) == 0)
                return VornDirectReceive::DIRECT_PENDING;
            size_t moved = 0;
            result = m_direct.QueueAt(m_receiver, m_writer, m_file.Handle(),
                                      offset + static_cast<int64_t>(total), wanted - total, moved);
            total += moved;
            if (result != VornDirectReceive::DIRECT_MOVED)
                return result;
        }
        return result;
    }

    // After a disk that filled at 200000 bytes and 1000 more written once there was room: the server's
    // remaining bytes are not wanted (closing the receiver ends its sending), and the file holds exactly
    // the start of what was sent and the 1000.
    void ExpectWhatFittedAndTheRest(std::thread& server, const std::string& body) {
        ::close(m_receiver);
        m_receiver = ::socket(AF_INET, SOCK_STREAM, 0);
        server.join();
        m_file.Close();
        const std::string written = readWholeFile(Path());
        ASSERT_EQ(written.size(), 201000u);
        EXPECT_TRUE(written.substr(0, 200000) == body.substr(0, 200000));
    }

    // Moves until the file holds the wanted count or the socket stops delivering.
    VornDirectReceive::Result MoveUntil(size_t wanted, size_t& total, size_t limit = 1 << 20) {
        VornDirectReceive::Result result = VornDirectReceive::DIRECT_PENDING;
        while (total < wanted) {
            if (waitForEvents(m_receiver, POLLIN) == 0)
                return VornDirectReceive::DIRECT_PENDING;
            size_t moved = 0;
            result = m_direct.Move(m_receiver, m_file, std::min(limit, wanted - total), moved);
            total += moved;
            if (result != VornDirectReceive::DIRECT_MOVED)
                return result;
        }
        return result;
    }

    TempDir m_dir;
    LoopbackListener m_listener;
    int m_receiver = -1;
    int m_sender = -1;
    VornFileWindows m_file;
    // Outlives m_direct, which may have bytes queued with it.
    VornPipeWriter m_writer;
    VornDirectReceive m_direct;
};

TEST_F(DirectReceiveFixture, BytesLandAfterOrdinaryWritesAndThePositionFollows) {
    const std::string body = randomBytes(3 * 1024 * 1024 + 17, 1);
    m_file.Write("head", 4);
    bool sent = false;
    std::thread server([&] { sent = SendAll(body); });
    size_t total = 0;
    EXPECT_EQ(MoveUntil(body.size(), total), VornDirectReceive::DIRECT_MOVED);
    server.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(total, body.size());
    EXPECT_EQ(m_file.Position(), 4 + body.size());
    m_file.Write("tail", 4);
    m_file.Close();
    EXPECT_TRUE(readWholeFile(Path()) == "head" + body + "tail");
}

TEST_F(DirectReceiveFixture, TakesNoMoreThanTheLimitAndLeavesTheRestOnTheSocket) {
    const std::string body = randomBytes(1000, 2);
    ASSERT_TRUE(SendAll(body));
    ASSERT_NE(waitForEvents(m_receiver, POLLIN), 0);
    size_t moved = 0;
    ASSERT_EQ(m_direct.Move(m_receiver, m_file, 100, moved), VornDirectReceive::DIRECT_MOVED);
    EXPECT_EQ(moved, 100u);
    // The next bytes are still the socket's: the ones of the following range.
    char next[900];
    size_t got = 0;
    while (got < sizeof next && waitForEvents(m_receiver, POLLIN) != 0) {
        ssize_t n = ::recv(m_receiver, next + got, sizeof next - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(next, got), body.substr(100));
    m_file.Close();
    EXPECT_EQ(readWholeFile(Path()), body.substr(0, 100));
}

TEST_F(DirectReceiveFixture, QuietClosedAndResetSocketsAreToldApart) {
    size_t moved = 7;
    EXPECT_EQ(m_direct.Move(m_receiver, m_file, 4096, moved), VornDirectReceive::DIRECT_PENDING);
    EXPECT_EQ(moved, 0u);
    // A reset: the peer closes with unread data and lingering off.
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(m_sender, SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    ::close(m_sender);
    m_sender = -1;
    ASSERT_NE(waitForEvents(m_receiver, POLLIN), 0);
    EXPECT_EQ(m_direct.Move(m_receiver, m_file, 4096, moved), VornDirectReceive::DIRECT_SOCKET_ERROR);
}

TEST_F(DirectReceiveFixture, AnOrderlyCloseEndsAfterTheLastByte) {
    ASSERT_TRUE(SendAll("last bytes"));
    ::shutdown(m_sender, SHUT_WR);
    size_t total = 0;
    EXPECT_EQ(MoveUntil(1000, total), VornDirectReceive::DIRECT_CLOSED);
    EXPECT_EQ(total, 10u);
}

TEST_F(DirectReceiveFixture, NothingIsTakenWithoutALimitOrAnOpenFile) {
    ASSERT_TRUE(SendAll("abc"));
    ASSERT_NE(waitForEvents(m_receiver, POLLIN), 0);
    size_t moved = 5;
    EXPECT_EQ(m_direct.Move(m_receiver, m_file, 0, moved), VornDirectReceive::DIRECT_UNSUPPORTED);
    m_file.Close();
    EXPECT_EQ(m_direct.Move(m_receiver, m_file, 100, moved), VornDirectReceive::DIRECT_UNSUPPORTED);
    EXPECT_EQ(moved, 0u);
    char bytes[3];
    EXPECT_EQ(::recv(m_receiver, bytes, 3, 0), 3);
}

// A file the system cannot splice into (an append-mode descriptor refuses, like some file systems): the
// bytes already taken from the socket still reach the file, and later moves leave the socket to the caller.
TEST_F(DirectReceiveFixture, AFileThatRefusesSplicedWritesStillGetsTheBytesTaken) {
    ASSERT_EQ(::fcntl(m_file.Handle(), F_SETFL, ::fcntl(m_file.Handle(), F_GETFL) | O_APPEND), 0);
    ASSERT_TRUE(SendAll("first piece"));
    size_t total = 0;
    EXPECT_EQ(MoveUntil(11, total), VornDirectReceive::DIRECT_MOVED);
    EXPECT_EQ(total, 11u);
    ASSERT_TRUE(SendAll("second"));
    ASSERT_NE(waitForEvents(m_receiver, POLLIN), 0);
    size_t moved = 9;
    EXPECT_EQ(m_direct.Move(m_receiver, m_file, 100, moved), VornDirectReceive::DIRECT_UNSUPPORTED);
    EXPECT_EQ(moved, 0u);
    char rest[6];
    EXPECT_EQ(::recv(m_receiver, rest, sizeof rest, 0), 6);
    m_file.Close();
    EXPECT_EQ(readWholeFile(Path()), "first piece");
}

// A full disk, made with the file-size limit: what reached the file is reported and is exactly the start of
// what was sent; after room is made the next move writes on at the file's end.
TEST_F(DirectReceiveFixture, AFullDiskReportsWhatReachedTheFile) {
    const std::string body = randomBytes(600000, 3);
    std::thread server([&] { SendAll(body); });
    FullDisk disk(200000);
    ASSERT_TRUE(disk.Active());
    size_t total = 0;
    VornDirectReceive::Result result = MoveUntil(body.size(), total);
    disk.Lift();
    EXPECT_EQ(result, VornDirectReceive::DIRECT_FILE_ERROR);
    EXPECT_EQ(total, 200000u);
    EXPECT_EQ(m_file.Position(), total);
    size_t more = 0;
    EXPECT_EQ(MoveUntil(1000, more), VornDirectReceive::DIRECT_MOVED);
    EXPECT_EQ(more, 1000u);
    ExpectWhatFittedAndTheRest(server, body);
}

// Queued bytes are written by the writer's thread at their offsets, in pieces as they came off the socket;
// once settled the file holds them all and the file's own position is untouched.
TEST_F(DirectReceiveFixture, QueuedBytesLandAtTheirOffsetsOnceSettled) {
    const std::string body = randomBytes(5 * 1024 * 1024 + 17, 4);
    std::thread server([&] { SendAll(body); });
    size_t total = 0;
    EXPECT_EQ(QueueUntil(4096, body.size(), total), VornDirectReceive::DIRECT_MOVED);
    server.join();
    EXPECT_EQ(total, body.size());
    EXPECT_EQ(m_direct.Settle(), -1);
    EXPECT_TRUE(m_writer.Drain());
    EXPECT_EQ(m_file.Position(), 0u);
    m_file.Close();
    const std::string written = readWholeFile(Path());
    ASSERT_EQ(written.size(), 4096 + body.size());
    EXPECT_EQ(written.substr(0, 4096), std::string(4096, '\0'));
    EXPECT_TRUE(written.substr(4096) == body);
}

// Two connections queue into one file through one writer, each at its own range, turn about: neither
// range takes a byte of the other.
TEST_F(DirectReceiveFixture, TwoPipesQueuedTurnAboutKeepTheirRanges) {
    const std::string first = randomBytes(3 * 1024 * 1024, 5);
    const std::string second = randomBytes(2 * 1024 * 1024 + 9, 6);
    int otherReceiver = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = m_listener.Address();
    ASSERT_EQ(::connect(otherReceiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int otherSender = m_listener.Accept();
    ASSERT_GE(otherSender, 0);
    ::fcntl(otherReceiver, F_SETFL, ::fcntl(otherReceiver, F_GETFL) | O_NONBLOCK);
    std::thread server([&] {
        SendAll(first);
        size_t done = 0;
        while (done < second.size()) {
            ssize_t n = ::send(otherSender, second.data() + done, second.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    });
    VornDirectReceive otherDirect;
    const int64_t secondAt = static_cast<int64_t>(first.size());
    size_t took[2] = {0, 0};
    const size_t wanted[2] = {first.size(), second.size()};
    while (took[0] < wanted[0] || took[1] < wanted[1]) {
        for (int i = 0; i < 2; ++i) {
            const int socket = i == 0 ? m_receiver : otherReceiver;
            if (took[i] == wanted[i] || waitForEvents(socket, POLLIN, std::chrono::milliseconds(5)) == 0)
                continue;
            VornDirectReceive& direct = i == 0 ? m_direct : otherDirect;
            size_t moved = 0;
            const VornDirectReceive::Result result = direct.QueueAt(
                socket, m_writer, m_file.Handle(), (i == 0 ? 0 : secondAt) + static_cast<int64_t>(took[i]),
                std::min<size_t>(wanted[i] - took[i], 300000), moved);
            ASSERT_TRUE(result == VornDirectReceive::DIRECT_MOVED ||
                        result == VornDirectReceive::DIRECT_PENDING)
                << result;
            took[i] += moved;
        }
    }
    server.join();
    EXPECT_EQ(m_direct.Settle(), -1);
    EXPECT_EQ(otherDirect.Settle(), -1);
    ::close(otherReceiver);
    ::close(otherSender);
    m_file.Close();
    EXPECT_TRUE(readWholeFile(Path()) == first + second);
}

// A full disk under the writer: the loss shows at a later step, the writer will not call the file complete
// until the loss is taken, and Settle names the offset from which bytes are missing: exactly where the
// file ends. Afterwards a fresh pipe writes on.
TEST_F(DirectReceiveFixture, AFullDiskUnderTheWriterNamesWhereTheBytesStopped) {
    const std::string body = randomBytes(1200000, 7);
    std::thread server([&] { SendAll(body); });
    VornDirectReceive::Result result = VornDirectReceive::DIRECT_MOVED;
    size_t total = 0;
    {
        FullDisk disk(200000);
        ASSERT_TRUE(disk.Active());
        result = QueueUntil(0, 1000000, total);
        // Every queued write is done here, under the limit.
        EXPECT_FALSE(m_writer.Drain());
    }
    EXPECT_TRUE(result == VornDirectReceive::DIRECT_FILE_ERROR || result == VornDirectReceive::DIRECT_MOVED);
    EXPECT_EQ(m_direct.Settle(), 200000);
    EXPECT_TRUE(m_writer.Drain());
    size_t more = 0;
    EXPECT_EQ(QueueUntil(200000, 1000, more), VornDirectReceive::DIRECT_MOVED);
    EXPECT_EQ(m_direct.Settle(), -1);
    ExpectWhatFittedAndTheRest(server, body);
}

} // namespace
