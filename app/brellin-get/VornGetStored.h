#pragma once

#include <cstdint>
#include <string>

class VornDatabase;

// The stored-download commands: --list and --remove ID (--resume runs a download and lives with the
// others).
namespace VornGetStored {

// Prints id, status, size, name and folder of every stored download, newest first; with json one object
// a line. Answers the exit status.
int List(VornDatabase& database, bool json);
// Forgets the download and deletes its work files (never a finished file). Answers the exit status.
int Remove(VornDatabase& database, int32_t id, bool quiet);

// "Running" for a download whose work folder another process holds, else the stored status, or
// "Unfinished" for one that was started and never stopped (its process was killed).
std::string StatusOf(int32_t id, const std::string& storedStatus);

} // namespace VornGetStored
