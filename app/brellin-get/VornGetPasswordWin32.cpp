#include "app/brellin-get/VornGetPassword.h"

#include "base/VornText.h"

#include <windows.h>

namespace {

constexpr size_t LONGEST_PASSWORD = 1024;

} // namespace

// Asks on the console itself (CONIN$/CONOUT$, so redirected standard streams do not matter) with its
// echo off; the line comes as UTF-16 and goes on as UTF-8.
bool VornGetPassword::Ask(const std::string& prompt, std::string& password, std::string& error) {
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &saved)) {
        if (input != INVALID_HANDLE_VALUE)
            CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE)
            CloseHandle(output);
        error = "there is no terminal to ask for the password on: give it as --user USER:PASSWORD";
        return false;
    }
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
    const std::wstring shown = vornUtf8ToWide(prompt);
    DWORD written = 0;
    WriteConsoleW(output, shown.data(), static_cast<DWORD>(shown.size()), &written, nullptr);
    std::wstring line;
    bool ok = true;
    for (;;) {
        wchar_t c = 0;
        DWORD got = 0;
        if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0) {
            ok = !line.empty();
            if (!ok)
                error = "no password was given";
            break;
        }
        if (c == L'\n')
            break;
        if (c == L'\r')
            continue;
        if (line.size() >= LONGEST_PASSWORD) {
            error = "the password is longer than " + std::to_string(LONGEST_PASSWORD) + " bytes";
            ok = false;
            break;
        }
        line += c;
    }
    WriteConsoleW(output, L"\r\n", 2, &written, nullptr);
    SetConsoleMode(input, saved);
    CloseHandle(input);
    CloseHandle(output);
    password = ok ? vornWideToUtf8(line) : std::string();
    return ok;
}
