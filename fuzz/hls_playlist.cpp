// A server's playlist text to the playlist reader, line by line as the playlist connection hands it on:
// no crash, never more pieces than the limit, a duration and its text that stay sane, and a variant
// chosen only from what the playlist listed.
#include "protocols/VornHlsPlaylist.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The connection drops carriage returns wherever they stand.
    std::string lines;
    for (char c : text) {
        if (c != '\r') {
            lines.push_back(c);
        }
    }
    VornHlsPlaylist playlist;
    std::string line;
    bool reading = true;
    for (char c : lines) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        reading = playlist.ReadLine(line);
        line.clear();
        if (!reading) {
            break;
        }
    }
    if (reading && !line.empty()) {
        playlist.ReadLine(line);
    }
    const bool finished = playlist.Finish();
    check(finished != playlist.Refused());
    check(!playlist.Refused() || !playlist.RefusalText().empty());
    check(playlist.PieceUrls().size() <= VornHlsPlaylist::MAX_PIECES);
    for (const std::string& piece : playlist.PieceUrls()) {
        check(!piece.empty() && piece[0] != '#' && piece.find('\n') == std::string::npos);
        check(lines.find(piece) != std::string::npos);
    }
    check(playlist.Duration() >= 0);
    const std::string duration = playlist.DurationText();
    check(!duration.empty() && duration.size() < 32);
    check(playlist.Identity().size() == 16);
    if (finished && playlist.IsMaster()) {
        std::string uri;
        uint64_t bandwidth = 0;
        if (playlist.ChooseVariant(uri, bandwidth)) {
            check(!uri.empty() && lines.find(uri) != std::string::npos);
        } else {
            check(!playlist.RefusalText().empty());
        }
    }
    return 0;
}
