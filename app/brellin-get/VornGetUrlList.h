#pragma once

#include <istream>
#include <string>
#include <vector>

// The URLs of a run: those on the command line, then those of -i FILE (one a line; blank lines and
// lines starting with '#' are skipped), each checked before anything is fetched.
namespace VornGetUrlList {

// Reads the lines of a list; false with a message naming the line that is too long, or the list that
// has too many URLs.
bool Read(std::istream& input, const std::string& name, std::vector<std::string>& urls, std::string& error);
// "-" is standard input.
bool ReadFile(const std::string& path, std::vector<std::string>& urls, std::string& error);
// Whether brellin-get can fetch the URL: http://, https:// or ftp:// (naming a file) with a host and a
// port from 1 to 65535, without line breaks. False with a message.
bool Check(const std::string& url, std::string& error);
// Whether the URL is fetched as an HLS playlist: an http:// or https:// URL given with --hls, or one whose
// path ends in ".m3u8" (the engine's mode is fixed before any reply, so the name decides).
bool IsPlaylist(const std::string& url, bool hlsOption);

} // namespace VornGetUrlList
