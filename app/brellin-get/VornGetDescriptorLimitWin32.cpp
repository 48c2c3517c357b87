#include "app/brellin-get/VornGetDescriptors.h"

// Sockets take no runtime descriptor on Windows; the work files and logs do, and the runtime's table of
// them holds 2048 (msvcrt's fixed size, which nothing raises).
uint64_t VornGetDescriptors::RaiseLimit() {
    return 2048;
}
