#pragma once

#include <filesystem>
#include <string>
#include <vector>

// HLS streams made by ffmpeg's HLS muxer for the download tests, and the checks on a joined result.
namespace hlsfix {

struct Stream {
    std::filesystem::path folder;
    std::string playlist = "index.m3u8";
    // The piece files in playlist order, as the playlist names them.
    std::vector<std::string> pieces;
    double seconds = 0;
};

struct StreamOptions {
    double seconds = 4;
    // Pieces of this many bytes a second, roughly (noise keeps the encoder from doing better).
    int kilobitsPerSecond = 300;
    // Further options for the HLS muxer (a key info file, a master playlist name).
    std::string muxerOptions;
};

// A stream of a small test picture with a tone, one piece a second, in the folder (created). False,
// with ffmpeg's messages in error, when ffmpeg failed.
bool makeStream(const std::filesystem::path& folder, const StreamOptions& options, Stream& stream,
                std::string& error);
// A stream encrypted with AES-128 (its key "key.bin" beside it).
bool makeEncryptedStream(const std::filesystem::path& folder, Stream& stream, std::string& error);

// The URI lines of a playlist file.
std::vector<std::string> uriLines(const std::filesystem::path& playlist);
// The pieces' bytes one after the other, as a file (for its digest).
std::filesystem::path joinPieces(const Stream& stream, const std::filesystem::path& target);
// ffprobe's duration of a file in seconds, -1 when it cannot read it.
double probeDuration(const std::filesystem::path& file);
// What `ffmpeg -v error -i FILE -f null -` prints (empty for a file that decodes cleanly), or a note
// when ffmpeg did not run to its end.
std::string decodeMessages(const std::filesystem::path& file);

} // namespace hlsfix
