/*
 * Builds HLS test streams with ffmpeg through webmfix::run, and inspects files with ffprobe and
 * ffmpeg. makeStream encodes a stream, then takes the piece list from the playlist it wrote.
 * makeEncryptedStream writes a key and a key info file before calling makeStream. joinPieces
 * concatenates the pieces in playlist order.
 */
#include "tests/support/HlsFixtures.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebmFixtures.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hlsfix {

namespace {

std::string quoted(const std::filesystem::path& path) {
    // Single quotes keep a path containing spaces as one word of the command.
    return "'" + serverPath(path) + "'";
}

} // namespace

bool makeStream(const std::filesystem::path& folder, const StreamOptions& options, Stream& stream,
                std::string& error) {
    std::filesystem::create_directories(folder);
    const std::string seconds = std::to_string(options.seconds);
    const std::string bitrate = std::to_string(options.kilobitsPerSecond) + "k";
    // Equal target, minimum, maximum and buffer rates hold the bitrate near constant. A keyframe
    // every 25 frames at 25 frames a second lets -hls_time 1 cut one-second pieces, and
    // -hls_list_size 0 keeps every piece in the playlist. The defaults give -t 4.000000 and -b:v
    // 300k.
    const std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i 'testsrc=size=160x120:rate=25,noise=alls=40:allf=t' "
        "-f lavfi -i sine=frequency=440:sample_rate=22050 -t " +
        seconds + " -c:v mpeg2video -g 25 -b:v " + bitrate + " -minrate " + bitrate + " -maxrate " + bitrate +
        " -bufsize " + bitrate + " -c:a mp2 -b:a 64k -f hls -hls_time 1 -hls_list_size 0 " +
        options.muxerOptions + " -hls_segment_filename " + quoted(folder / "seg%03d.ts") + " " +
        quoted(folder / "index.m3u8");
    const webmfix::CommandResult result = webmfix::run(command);
    if (result.status != 0) {
        error = result.output;
        return false;
    }
    stream.folder = folder;
    stream.playlist = "index.m3u8";
    // The pieces are taken from the playlist, not the folder, so they come in playlist order.
    stream.pieces = uriLines(folder / "index.m3u8");
    stream.seconds = options.seconds;
    if (stream.pieces.empty()) {
        error = "ffmpeg wrote no pieces";
        return false;
    }
    return true;
}

bool makeEncryptedStream(const std::filesystem::path& folder, Stream& stream, std::string& error) {
    std::filesystem::create_directories(folder);
    writeWholeFile(folder / "key.bin", std::string("0123456789abcdef"));
    // The first line is the key URI written into the playlist (relative here); the second is the
    // key file's path for ffmpeg to read.
    writeWholeFile(folder / "key.info", "key.bin\n" + serverPath(folder / "key.bin") + "\n");
    StreamOptions options;
    options.seconds = 2;
    options.muxerOptions = "-hls_key_info_file " + quoted(folder / "key.info");
    return makeStream(folder, options, stream, error);
}

std::vector<std::string> uriLines(const std::filesystem::path& playlist) {
    std::vector<std::string> uris;
    std::istringstream lines(readWholeFile(playlist));
    std::string line;
    while (std::getline(lines, line)) {
        // Dropping a trailing carriage return makes CRLF playlists read like LF ones. Blank lines
        // and lines starting with # are skipped.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty() && line[0] != '#') {
            uris.push_back(line);
        }
    }
    return uris;
}

std::filesystem::path joinPieces(const Stream& stream, const std::filesystem::path& target) {
    std::string joined;
    for (const std::string& piece : stream.pieces) {
        joined += readWholeFile(stream.folder / piece);
    }
    writeWholeFile(target, joined);
    return target;
}

double probeDuration(const std::filesystem::path& file) {
    const webmfix::CommandResult result =
        webmfix::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file));
    // A failed run or empty output gives -1; otherwise atof reads the number printed.
    if (result.status != 0 || result.output.empty()) {
        return -1;
    }
    return std::atof(result.output.c_str());
}

std::string decodeMessages(const std::filesystem::path& file) {
    const webmfix::CommandResult result =
        webmfix::run("ffmpeg -nostdin -v error -i " + quoted(file) + " -f null -");
    if (result.status != 0) {
        return "ffmpeg ended with status " + std::to_string(result.status) + ": " + result.output;
    }
    return result.output;
}

} // namespace hlsfix
