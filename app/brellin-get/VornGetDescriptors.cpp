#include "app/brellin-get/VornGetDescriptors.h"

#include <sys/resource.h>

#include <algorithm>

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

int VornGetDescriptors::DownloadsThatFit(int wanted, int connections, uint64_t limit) {
    const uint64_t each = PER_DOWNLOAD + PER_CONNECTION * static_cast<uint64_t>(std::max(connections, 1));
    const uint64_t room = limit > RESERVE ? limit - RESERVE : 0;
    const uint64_t fit = room / each;
    return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(std::max(wanted, 1))));
}
