#pragma once

#include <cstdint>
#include <filesystem>

// A stored download's work files: its work folder in the data folder (segment table, log, the streams
// of a pair) and the hidden work file the data is written into, wherever its location file says.
namespace VornWorkFolder {

// Deletes them all; the caller holds the work folder's lock. Only a work file with the hidden name the
// engine gives it (".NAME.ID.brellin-part") or one inside the work folder is deleted, whatever a location
// file says. The folder itself stays when keepFolder is set (a restart keeps its lock on it). Answers the
// bytes freed.
uint64_t Remove(const std::filesystem::path& workFolder, bool keepFolder);

// A completed audio and video pair: the streams merged into the work folder ("Video.webm", "Audio.webm")
// and what the stream folders "V/" and "A/" hold are of no use once muxed. Without keepStreamLogs the
// video stream's log becomes the download's ("LogFile.txt") and both folders are emptied; with it the
// streams' logs stay where they are.
void DropPairStreams(const std::filesystem::path& workFolder, bool keepStreamLogs);

} // namespace VornWorkFolder
