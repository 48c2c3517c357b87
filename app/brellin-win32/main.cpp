// brellin.exe: the Windows edition's desktop program; its entry point only starts the Win32 front end.
#include "ui-win32/main/VornApplication.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    return VornApplication::Run(commandLine != nullptr ? commandLine : L"");
}
