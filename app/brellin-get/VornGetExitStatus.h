#pragma once

#include "engine/VornEngineTypes.h"

#include <string>
#include <vector>

// brellin-get's exit statuses, one per kind of failure, so scripts can tell them apart.
namespace VornGetExitStatus {

constexpr int kComplete = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kFile = 3;
constexpr int kNetwork = 4;
constexpr int kTls = 5;
constexpr int kAuth = 6;
constexpr int kServer = 8;
constexpr int kChecksum = 9;
constexpr int kInterrupted = 130;

// The status for a failure kind the engine reported.
int ForFailure(VornFailureKind kind);
// "network", "tls", ... as the JSON output names the status.
const char* Name(int status);
// The status of a run of several downloads: 0 when all completed, 130 when it was interrupted, the
// shared status when every failure was of one kind, else 1.
int Combined(const std::vector<int>& statuses);

} // namespace VornGetExitStatus
