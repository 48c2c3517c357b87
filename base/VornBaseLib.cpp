#include "base/VornBaseLib.h"

#include "base/VornError.h"
#include "base/VornException.h"

#include <clocale>
#include <csignal>

VornBaseLib::~VornBaseLib() {
    if (m_initialised)
        UnloadErrorStringsAndStopSockets();
}

void VornBaseLib::Initialise() {
    SetLocale();
    try {
        LoadErrorStrings();
    } catch (VornException&) {
        throw;
    }
    StartSockets();
    m_initialised = true;
}

void VornBaseLib::SetLocale() {
    // A fresh machine may have only C.UTF-8; no conversion in the program depends on the locale.
    if (!std::setlocale(LC_ALL, "en_US.UTF-8"))
        std::setlocale(LC_ALL, "C.UTF-8");
}

void VornBaseLib::LoadErrorStrings() {
    vornLoadErrorStrings();
}

void VornBaseLib::StartSockets() {
    // A peer that closes its end must never kill the process through SIGPIPE.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0)
        VORN_THROW_SYSTEM(1, "WSAStartup() failed");
}

void VornBaseLib::UnloadErrorStringsAndStopSockets() {
    UnloadErrorStrings();
    StopSockets();
    m_initialised = false;
}

void VornBaseLib::UnloadErrorStrings() {
    vornUnloadErrorStrings();
}

void VornBaseLib::StopSockets() {}
