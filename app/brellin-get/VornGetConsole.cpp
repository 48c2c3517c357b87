/*
 * Sets up POSIX signal handling and reads the terminal width. Install routes SIGINT and SIGTERM to
 * a handler that only raises VornGetBatch's stop flag, which the batch's loop polls, and ignores
 * SIGPIPE. Columns asks the terminal first, then COLUMNS, then falls back to 80.
 */
#include "app/brellin-get/VornGetConsole.h"

#include "app/brellin-get/VornGetBatch.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

// Only stores to a sig_atomic_t flag, which stays valid inside a signal handler.
void requestStop(int) {
    VornGetBatch::s_stopRequested = 1;
}

} // namespace

void VornGetConsole::Install() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

int VornGetConsole::Columns() {
    winsize size{};
    // The ioctl fails when standard output is not a terminal, such as a pipe.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0) {
            return value;
        }
    }
    return 80;
}
