/*
 * Maps engine failure kinds to exit statuses, names each status for the output, and folds the
 * statuses of several downloads into the exit status of a run.
 */
#include "app/brellin-get/VornGetExitStatus.h"

#include <algorithm>

namespace VornGetExitStatus {

// A kind not listed here falls to EXIT_FAILED (1).
int ForFailure(VornFailureKind kind) {
    switch (kind) {
    case FAILURE_KIND_FILE:
        return EXIT_FILE;
    case FAILURE_KIND_NETWORK:
        return EXIT_NETWORK;
    case FAILURE_KIND_TLS:
        return EXIT_TLS;
    case FAILURE_KIND_AUTH:
        return EXIT_AUTH;
    case FAILURE_KIND_SERVER:
        return EXIT_SERVER;
    default:
        return EXIT_FAILED;
    }
}

const char* Name(int status) {
    switch (status) {
    case EXIT_COMPLETE:
        return "complete";
    case EXIT_USAGE:
        return "usage";
    case EXIT_FILE:
        return "file";
    case EXIT_NETWORK:
        return "network";
    case EXIT_TLS:
        return "tls";
    case EXIT_AUTH:
        return "authentication";
    case EXIT_SERVER:
        return "server";
    case EXIT_CHECKSUM:
        return "checksum";
    case EXIT_INTERRUPTED:
        return "interrupted";
    default:
        return "failure";
    }
}

// Examples: {0, 4, 4} gives 4, {4, 3} gives 1, an empty list gives 0, and any 130 gives 130 before
// the rest is looked at.
int Combined(const std::vector<int>& statuses) {
    if (std::find(statuses.begin(), statuses.end(), EXIT_INTERRUPTED) != statuses.end()) {
        return EXIT_INTERRUPTED;
    }
    int shared = EXIT_COMPLETE;
    for (int status : statuses) {
        if (status == EXIT_COMPLETE) {
            continue;
        }
        if (shared != EXIT_COMPLETE && shared != status) {
            return EXIT_FAILED;
        }
        shared = status;
    }
    return shared;
}

} // namespace VornGetExitStatus
