#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// The longest reply line the control connection accepts.
constexpr size_t FTP_MAX_REPLY_LINE = 32767;
// A multi-line reply (a banner, a greeting) may hold at most this many bytes in all.
constexpr size_t FTP_MAX_MULTILINE_REPLY = 1 << 20;

// Frames the bytes of an FTP control connection into replies. Every complete line of a read counts; a
// multi-line reply ("220-..." up to the line that starts "220 ") is one reply, handed on as its last line.
// A line ends at LF, with or without a CR before it.
class VornFtpReplyReader {
public:
    // False when a line or a multi-line reply grew past its bound: the server misbehaves.
    bool Feed(const char* data, size_t length);
    // Takes the next complete reply, oldest first.
    bool Next(std::string& reply);
    void Clear();
    // Bytes of a line that has not ended yet.
    const std::string& Partial() const { return m_line; }
    bool InsideMultiLine() const { return !m_openCode.empty(); }

private:
    void TakeLine();

    std::string m_line;
    // The code of the multi-line reply being read, empty outside one.
    std::string m_openCode;
    size_t m_multiLineBytes = 0;
    std::deque<std::string> m_replies;
};

// The reply code of a line: its first three characters as a number; -1 when they are not three digits.
int vornFtpReplyCode(const std::string& line);

// The address of a 227 reply's text: from its first digit, six comma-separated numbers h1,h2,h3,h4,p1,p2,
// each 0 to 255; the port is p1 * 256 + p2 and must not be 0.
bool vornFtpParsePassive(const std::string& text, in_addr& host, uint16_t& port);

// The port of a 229 reply's text: "(<d><d><d>port<d>)" with one delimiter character d (33 to 126).
bool vornFtpParseExtendedPassive(const std::string& text, uint16_t& port);

// The first run of decimal digits in the text (the position a 350 reply confirms); false when none or
// when it does not fit 63 bits.
bool vornFtpFirstNumber(const std::string& text, int64_t& value);

// The size of a 213 reply's text: a decimal number of at most 18 digits after optional blanks, nothing but
// blanks after it. A negative size is malformed.
bool vornFtpParseSize(const std::string& text, int64_t& size);

// True for addresses a client elsewhere cannot reach: "this network", private ranges, shared address
// space, loopback, link-local, multicast and reserved.
bool vornFtpIsUnroutable(in_addr address);

// Whether a data connection goes to the server's own address instead of the one its passive reply named:
// when the named address is unroutable and is not the server's. server.s_addr 0 means the server's
// address is not known here (a SOCKS proxy resolves its name).
bool vornFtpUseServerAddress(in_addr named, in_addr server);
