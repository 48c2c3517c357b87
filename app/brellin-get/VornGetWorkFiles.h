#pragma once

#include <cstdint>
#include <filesystem>

// A stored download's work files: its work folder in the data folder (segment table, log, the streams
// of a pair) and the hidden work file the data is written into, wherever its location file says.
namespace VornGetWorkFiles {

// Deletes them all; the caller holds the work folder's lock. Only a work file with the hidden name the
// engine gives it (".NAME.ID.brellin-part") or one inside the work folder is deleted, whatever a location
// file says. The folder itself stays when keepFolder is set (a restart keeps its lock on it). Answers the
// bytes freed.
uint64_t Remove(const std::filesystem::path& workFolder, bool keepFolder);

} // namespace VornGetWorkFiles
