#include "tests/support/Unprivileged.h"

// Windows has no root that overrides file permissions the way the tests mean: the check runs as it is.
int runUnprivileged(const std::function<int()>& check) {
    return check();
}
