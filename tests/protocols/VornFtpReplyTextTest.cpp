#include "protocols/VornFtpReplyText.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

in_addr address(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

std::string text(in_addr a) {
    char buffer[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

// Feeds the bytes in pieces of the given size (0: at once) and collects every reply.
std::vector<std::string> frame(const std::string& bytes, size_t piece, bool* ok = nullptr) {
    VornFtpReplyReader reader;
    std::vector<std::string> replies;
    bool fed = true;
    const size_t step = piece == 0 ? bytes.size() : piece;
    for (size_t at = 0; at < bytes.size() && fed; at += step) {
        const std::string part = bytes.substr(at, step);
        fed = reader.Feed(part.data(), part.size());
        for (std::string reply; reader.Next(reply);) {
            replies.push_back(reply);
        }
    }
    if (ok != nullptr) {
        *ok = fed;
    }
    return replies;
}

TEST(VornFtpReplyReader, FramesEveryReplyOfAReadWhateverTheSplit) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"one line", "220 Ready.\r\n", {"220 Ready."}},
        {"two replies in one read", "331 Password.\r\n230 In.\r\n", {"331 Password.", "230 In."}},
        {"multi-line banner as pure-ftpd sends it",
         "220---------- Welcome ----------\r\n220-You are user number 1 of 50.\r\n220 Bye after 15 min.\r\n",
         {"220 Bye after 15 min."}},
        {"lines inside that start with digits or another code",
         "230-Welcome\r\n200 is not the end\r\n230-\r\n  indented\r\n230 Done.\r\n",
         {"230 Done."}},
        {"a bare code ends the reply", "211-Status\r\n211\r\n", {"211"}},
        {"line feed alone ends a line", "220 Ready.\n331 Pw\n", {"220 Ready.", "331 Pw"}},
        {"reply after a multi-line one in the same read",
         "150-Opening\r\n150 Go\r\n226 Done\r\n",
         {"150 Go", "226 Done"}},
        {"an empty line is handed on", "\r\n220 x\r\n", {"", "220 x"}},
        {"an unfinished line waits", "220 Rea", {}},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{5}}) {
            EXPECT_EQ(frame(c.bytes, piece), c.replies) << c.name << " in pieces of " << piece;
        }
    }
}

TEST(VornFtpReplyReader, RefusesALineWithoutEndAndAnEndlessMultiLineReply) {
    bool ok = true;
    frame(std::string(FTP_MAX_REPLY_LINE, 'x'), 4096, &ok);
    EXPECT_TRUE(ok) << "a line of the largest length may still end";
    frame(std::string(FTP_MAX_REPLY_LINE, 'x') + "\r\n", 0, &ok);
    EXPECT_TRUE(ok);
    frame(std::string(FTP_MAX_REPLY_LINE + 1, 'x'), 4096, &ok);
    EXPECT_FALSE(ok);

    std::string endless = "220-Hello\r\n";
    while (endless.size() <= FTP_MAX_MULTILINE_REPLY) {
        endless += "220-more of the same banner, line after line\r\n";
    }
    EXPECT_TRUE(frame(endless, 8192, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST(VornFtpReplyReader, ClearForgetsAnOpenReplyAndItsPartialLine) {
    VornFtpReplyReader reader;
    const std::string first = "220-Welcome\r\n220-still";
    ASSERT_TRUE(reader.Feed(first.data(), first.size()));
    EXPECT_TRUE(reader.InsideMultiLine());
    EXPECT_EQ(reader.Partial(), "220-still");
    reader.Clear();
    const std::string next = "220 Fresh\r\n";
    ASSERT_TRUE(reader.Feed(next.data(), next.size()));
    std::string reply;
    ASSERT_TRUE(reader.Next(reply));
    EXPECT_EQ(reply, "220 Fresh");
}

TEST(VornFtpReplyText, ReplyCodes) {
    EXPECT_EQ(vornFtpReplyCode("227 Entering"), 227);
    EXPECT_EQ(vornFtpReplyCode("530"), 530);
    EXPECT_EQ(vornFtpReplyCode("53"), -1);
    EXPECT_EQ(vornFtpReplyCode("5x0 no"), -1);
    EXPECT_EQ(vornFtpReplyCode(" 220 x"), -1);
}

TEST(VornFtpReplyText, PassiveReplies) {
    struct Case {
        std::string text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    const Case cases[] = {
        {" Entering Passive Mode (10,0,0,1,19,137)", true, "10.0.0.1", 5001},
        {" Entering Passive Mode (127,0,0,1,255,255).", true, "127.0.0.1", 65535},
        {" =192,168,1,20,4,0", true, "192.168.1.20", 1024},
        {" 127,0,0,1,0,21 trailing text", true, "127.0.0.1", 21},
        {" (256,0,0,1,19,137)", false, "", 0},
        {" (10,0,0,1,19,999)", false, "", 0},
        {" (10,0,0,1,19)", false, "", 0},
        {" (10,0,0,1,0,0)", false, "", 0},
        {" (10,0,0,,19,137)", false, "", 0},
        {" no address at all", false, "", 0},
        {" (99999999999999999999,0,0,1,19,137)", false, "", 0},
    };
    for (const Case& c : cases) {
        in_addr host{};
        uint16_t port = 0;
        EXPECT_EQ(vornFtpParsePassive(c.text, host, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(text(host), c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(VornFtpReplyText, ExtendedPassiveReplies) {
    struct Case {
        std::string text;
        bool ok;
        uint16_t port;
    };
    const Case cases[] = {
        {" Entering Extended Passive Mode (|||6446|)", true, 6446},
        {" Extended Passive mode OK (|||30011|)", true, 30011},
        {" (!!!65535!)", true, 65535},
        {" (|||65536|)", false, 0},
        {" (|||0|)", false, 0},
        {" (|||6446)", false, 0},
        {" (||6446|)", false, 0},
        {" (1116446|)", false, 0},
        {" (|||6446!)", false, 0},
        {" (|||abc|)", false, 0},
        {" no parenthesis |||6446|", false, 0},
        {" (|||", false, 0},
    };
    for (const Case& c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(vornFtpParseExtendedPassive(c.text, port), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

TEST(VornFtpReplyText, RestPositionsAndSizes) {
    int64_t value = -1;
    EXPECT_TRUE(vornFtpFirstNumber(" Restarting at position 1234.", value));
    EXPECT_EQ(value, 1234);
    EXPECT_TRUE(vornFtpFirstNumber(" Restart position accepted (9876543210).", value));
    EXPECT_EQ(value, 9876543210);
    EXPECT_FALSE(vornFtpFirstNumber(" Restart position accepted.", value));
    EXPECT_FALSE(vornFtpFirstNumber(" 99999999999999999999", value));

    struct SizeCase {
        std::string text;
        bool ok;
        int64_t size;
    };
    const SizeCase sizes[] = {
        {"100000", true, 100000}, {"1073741824\t", true, 1073741824},
        {" 42", true, 42},        {"0", true, 0},
        {"-5", false, 0},         {"12abc", false, 0},
        {"", false, 0},           {"1234567890123456789", false, 0},
        {"12 34", false, 0},
    };
    for (const SizeCase& c : sizes) {
        int64_t size = -1;
        EXPECT_EQ(vornFtpParseSize(c.text, size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
}

TEST(VornFtpReplyText, DataConnectionGoesToTheServerWhenTheNamedAddressCannotBeReached) {
    struct Case {
        const char* named;
        const char* server; // "0.0.0.0": the server's address is unknown (a SOCKS proxy resolves its name)
        bool useServer;
    };
    const Case cases[] = {
        {"10.0.0.1", "203.0.113.5", true},      // NAT: a private address from a public server
        {"10.0.0.1", "10.0.0.1", false},        // a server on the same private network
        {"192.168.1.20", "198.51.100.9", true}, //
        {"172.16.0.3", "198.51.100.9", true},   //
        {"172.32.0.3", "198.51.100.9", false},  // just outside 172.16/12
        {"100.64.1.1", "198.51.100.9", true},   // shared address space
        {"169.254.7.7", "198.51.100.9", true},  // link-local
        {"0.0.0.0", "198.51.100.9", true},      //
        {"224.0.0.1", "198.51.100.9", true},    // multicast
        {"255.255.255.255", "198.51.100.9", true},
        {"127.0.0.2", "127.0.0.1", true},       // another loopback address
        {"127.0.0.1", "127.0.0.1", false},      // the server itself
        {"198.51.100.7", "203.0.113.5", false}, // a public address is used as named
        {"10.0.0.1", "0.0.0.0", true},
        {"198.51.100.7", "0.0.0.0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vornFtpUseServerAddress(address(c.named), address(c.server)), c.useServer)
            << c.named << " from " << c.server;
    }
}

} // namespace
