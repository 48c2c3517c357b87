/*
 * Frames the bytes of an FTP control connection into replies and parses the texts of passive,
 * extended passive, position and size replies. Feed collects bytes into the pending line and hands
 * each finished line to TakeLine. TakeLine either queues the line as a reply or, inside a
 * multi-line reply, counts it and waits for the closing line. Next pops queued replies oldest
 * first, and Clear empties all four fields. The parsers share readNumber, which reads unsigned
 * decimal digits under a bound, and the address helpers decide whether a passive reply's host is
 * used as given.
 */
#include "protocols/VornFtpReplyText.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads digits at `at` into value; false when there are none or the number exceeds `maximum`.
bool readNumber(const std::string& text, size_t& at, int64_t maximum, int64_t& value) {
    const size_t start = at;
    value = 0;
    while (at < text.size() && isDigit(text[at])) {
        const int digit = text[at] - '0';
        // Checks before multiplying, so value never passes maximum: with maximum 255, value 25 and
        // digit 6 gives (255 - 6) / 10 = 24 and is refused, while digit 5 gives 25 and is accepted
        // as 255.
        if (value > (maximum - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
        ++at;
    }
    return at > start;
}

} // namespace

bool VornFtpReplyReader::Feed(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const char byte = data[i];
        if (byte == '\n') {
            if (!m_line.empty() && m_line.back() == '\r') {
                m_line.pop_back();
            }
            TakeLine();
            // Checked after the line is taken, because TakeLine is what adds its bytes to the
            // multi-line count.
            if (m_multiLineBytes > FTP_MAX_MULTILINE_REPLY) {
                return false;
            }
            continue;
        }
        // A CR gets one byte of slack, so a line of exactly the maximum length still fits with its
        // CR before the LF; the CR is removed once the LF arrives.
        if (m_line.size() >= FTP_MAX_REPLY_LINE + (byte == '\r' ? 1 : 0)) {
            return false;
        }
        m_line.push_back(byte);
    }
    return true;
}

void VornFtpReplyReader::TakeLine() {
    std::string line;
    line.swap(m_line);
    if (!m_openCode.empty()) {
        // Each line is counted with two bytes for its line end, whether the server sent CRLF or a
        // bare LF.
        m_multiLineBytes += line.size() + 2;
        // Only "ddd" followed by a blank (or nothing) ends it; lines between may begin with anything.
        const bool last = line.compare(0, 3, m_openCode) == 0 && (line.size() == 3 || line[3] == ' ');
        // Lines inside a multi-line reply are dropped; only the closing line reaches m_replies.
        if (!last) {
            return;
        }
        m_openCode.clear();
        m_multiLineBytes = 0;
        m_replies.push_back(std::move(line));
        return;
    }
    // A line that is not "ddd-" is queued as a reply of its own, even without a valid code;
    // vornFtpReplyCode returns -1 for those.
    if (line.size() >= 4 && line[3] == '-' && vornFtpReplyCode(line) >= 0) {
        m_openCode = line.substr(0, 3);
        m_multiLineBytes = line.size() + 2;
        return;
    }
    m_replies.push_back(std::move(line));
}

bool VornFtpReplyReader::Next(std::string& reply) {
    if (m_replies.empty()) {
        return false;
    }
    reply = std::move(m_replies.front());
    m_replies.pop_front();
    return true;
}

void VornFtpReplyReader::Clear() {
    m_line.clear();
    m_openCode.clear();
    m_multiLineBytes = 0;
    m_replies.clear();
}

int vornFtpReplyCode(const std::string& line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) {
        return -1;
    }
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool vornFtpParsePassive(const std::string& text, in_addr& host, uint16_t& port) {
    size_t at = 0;
    while (at < text.size() && !isDigit(text[at])) {
        ++at;
    }
    int64_t parts[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            // No blanks are allowed around the commas: "1, 2" fails here.
            if (at >= text.size() || text[at] != ',') {
                return false;
            }
            ++at;
        }
        if (!readNumber(text, at, 255, parts[i])) {
            return false;
        }
    }
    // For example, p1 4 and p2 1 give port 4 * 256 + 1 = 1025.
    port = static_cast<uint16_t>(parts[4] * 256 + parts[5]);
    const uint32_t address =
        static_cast<uint32_t>(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
    host.s_addr = htonl(address);
    // host and port are written even when a zero port makes the result false.
    return port != 0;
}

bool vornFtpParseExtendedPassive(const std::string& text, uint16_t& port) {
    const size_t open = text.find('(');
    // open + 5 ensures the opening parenthesis, three delimiters and at least one more character
    // exist before they are read.
    if (open == std::string::npos || open + 5 > text.size()) {
        return false;
    }
    const char delimiter = text[open + 1];
    if (delimiter < 33 || delimiter > 126 || isDigit(delimiter)) {
        return false;
    }
    if (text[open + 2] != delimiter || text[open + 3] != delimiter) {
        return false;
    }
    size_t at = open + 4;
    int64_t value = 0;
    if (!readNumber(text, at, 65535, value) || value == 0) {
        return false;
    }
    // For example, "(|||6446|)" yields 6446.
    if (at + 1 >= text.size() || text[at] != delimiter || text[at + 1] != ')') {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

bool vornFtpFirstNumber(const std::string& text, int64_t& value) {
    size_t at = 0;
    while (at < text.size() && !isDigit(text[at])) {
        ++at;
    }
    return readNumber(text, at, std::numeric_limits<int64_t>::max(), value);
}

bool vornFtpParseSize(const std::string& text, int64_t& size) {
    size_t at = 0;
    // Only spaces are skipped before the number, but spaces and tabs after it; a sign is not a
    // digit, so "-5" fails in readNumber.
    while (at < text.size() && text[at] == ' ') {
        ++at;
    }
    if (!readNumber(text, at, 999999999999999999LL, size)) {
        return false;
    }
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        ++at;
    }
    return at == text.size();
}

bool vornFtpIsUnroutable(in_addr address) {
    const uint32_t a = ntohl(address.s_addr);
    const auto in = [a](uint32_t network, int bits) {
        const uint32_t mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
        return (a & mask) == network;
    };
    return in(0x00000000, 8) ||  // this network
           in(0x0A000000, 8) ||  // 10/8
           in(0x64400000, 10) || // 100.64/10, shared address space
           in(0x7F000000, 8) ||  // loopback
           in(0xA9FE0000, 16) || // link-local
           in(0xAC100000, 12) || // 172.16/12
           in(0xC0000000, 24) || // IETF protocol assignments
           in(0xC0A80000, 16) || // 192.168/16
           in(0xC6120000, 15) || // benchmarking
           in(0xE0000000, 4) ||  // multicast
           in(0xF0000000, 4);    // reserved and broadcast
}

bool vornFtpUseServerAddress(in_addr named, in_addr server) {
    if (!vornFtpIsUnroutable(named)) {
        return false;
    }
    // When the server's own address equals the unroutable named one, the server sits on that
    // network itself and the named address is kept.
    return server.s_addr == 0 || server.s_addr != named.s_addr;
}
