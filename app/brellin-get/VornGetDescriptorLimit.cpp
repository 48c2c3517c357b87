/*
 * Raises the soft open-file limit to the hard limit when the system allows it and returns the soft
 * limit then in force; UINT64_MAX stands for an unknown or unlimited limit, so DownloadsThatFit
 * sees no cap.
 */
#include "app/brellin-get/VornGetDescriptors.h"

#include <sys/resource.h>

uint64_t VornGetDescriptors::RaiseLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return UINT64_MAX;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}
