#include "app/brellin-get/VornGetExitStatus.h"

#include <algorithm>

namespace VornGetExitStatus {

int ForFailure(VornFailureKind kind) {
    switch (kind) {
    case FAILURE_KIND_FILE:
        return kFile;
    case FAILURE_KIND_NETWORK:
        return kNetwork;
    case FAILURE_KIND_TLS:
        return kTls;
    case FAILURE_KIND_AUTH:
        return kAuth;
    case FAILURE_KIND_SERVER:
        return kServer;
    default:
        return kFailed;
    }
}

const char* Name(int status) {
    switch (status) {
    case kComplete:
        return "complete";
    case kUsage:
        return "usage";
    case kFile:
        return "file";
    case kNetwork:
        return "network";
    case kTls:
        return "tls";
    case kAuth:
        return "authentication";
    case kServer:
        return "server";
    case kChecksum:
        return "checksum";
    case kInterrupted:
        return "interrupted";
    default:
        return "failure";
    }
}

int Combined(const std::vector<int>& statuses) {
    if (std::find(statuses.begin(), statuses.end(), kInterrupted) != statuses.end()) {
        return kInterrupted;
    }
    int shared = kComplete;
    for (int status : statuses) {
        if (status == kComplete) {
            continue;
        }
        if (shared != kComplete && shared != status) {
            return kFailed;
        }
        shared = status;
    }
    return shared;
}

} // namespace VornGetExitStatus
