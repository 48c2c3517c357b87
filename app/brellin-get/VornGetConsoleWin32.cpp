#include "app/brellin-get/VornGetConsole.h"

#include "app/brellin-get/VornGetBatch.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Runs on a thread of the system's: it only raises the flag the batch polls.
BOOL WINAPI RequestStop(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        VornGetBatch::s_stopRequested = 1;
        // A closing console waits for this handler only a while: give the batch that while.
        if (event == CTRL_CLOSE_EVENT)
            Sleep(4000);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void VornGetConsole::Install() {
    SetConsoleCtrlHandler(RequestStop, TRUE);
    // Texts are UTF-8, and the progress lines move the cursor with the terminal's escape sequences.
    SetConsoleOutputCP(CP_UTF8);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode))
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int VornGetConsole::Columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        const int value = std::atoi(columns);
        if (value > 0)
            return value;
    }
    return 80;
}
