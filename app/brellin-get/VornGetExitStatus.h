#pragma once

#include "engine/VornEngineTypes.h"

#include <string>
#include <vector>

// brellin-get's exit statuses, one per kind of failure, so scripts can tell them apart.
namespace VornGetExitStatus {

constexpr int EXIT_COMPLETE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_FILE = 3;
constexpr int EXIT_NETWORK = 4;
constexpr int EXIT_TLS = 5;
constexpr int EXIT_AUTH = 6;
constexpr int EXIT_SERVER = 8;
constexpr int EXIT_CHECKSUM = 9;
constexpr int EXIT_INTERRUPTED = 130;

// The status for a failure kind the engine reported.
int ForFailure(VornFailureKind kind);
// "network", "tls", ... as the JSON output names the status.
const char* Name(int status);
// The status of a run of several downloads: 0 when all completed, 130 when it was interrupted, the
// shared status when every failure was of one kind, else 1.
int Combined(const std::vector<int>& statuses);

} // namespace VornGetExitStatus
