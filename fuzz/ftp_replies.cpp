// FTP control-connection bytes from a server, framed into replies in two different splits, and every
// reply given to the passive, extended passive, position and size parsers: no crash, the same replies
// whatever the split, lines within their bound, and parsed values in their ranges.
#include "protocols/VornFtpReplyText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::vector<std::string> frame(const std::string& wire, size_t step, bool& ok) {
    VornFtpReplyReader reader;
    std::vector<std::string> replies;
    ok = true;
    for (size_t at = 0; at < wire.size() && ok; at += step) {
        const std::string part = wire.substr(at, step);
        ok = reader.Feed(part.data(), part.size());
        for (std::string reply; reader.Next(reply);) {
            check(reply.size() <= FTP_MAX_REPLY_LINE);
            check(reply.find('\n') == std::string::npos);
            replies.push_back(reply);
        }
    }
    check(reader.Partial().size() <= FTP_MAX_REPLY_LINE + 1);
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string wire(reinterpret_cast<const char*>(data), size);
    bool wholeOk = false;
    bool piecesOk = false;
    const std::vector<std::string> whole = frame(wire, wire.empty() ? 1 : wire.size(), wholeOk);
    const std::vector<std::string> pieces = frame(wire, 3, piecesOk);
    check(wholeOk == piecesOk);
    if (wholeOk) {
        check(whole == pieces);
    }
    for (const std::string& reply : whole) {
        const int code = vornFtpReplyCode(reply);
        check(code >= -1 && code <= 999);
        const std::string text = reply.size() > 3 ? reply.substr(3) : std::string();
        in_addr host{};
        uint16_t port = 0;
        if (vornFtpParsePassive(text, host, port)) {
            check(port != 0);
        }
        if (vornFtpParseExtendedPassive(text, port)) {
            check(port != 0);
        }
        int64_t value = 0;
        if (vornFtpFirstNumber(text, value)) {
            check(value >= 0);
        }
        if (vornFtpParseSize(text, value)) {
            check(value >= 0);
        }
        vornFtpUseServerAddress(host, host);
    }
    return 0;
}
