/*
 * Sets up process-wide state in a fixed order: locale, error strings, then the socket layer. The
 * object is marked initialised only after all three steps, so the destructor undoes the last two
 * only after a complete Initialise.
 */
#include "base/VornBaseLib.h"

#include "base/VornError.h"
#include "base/VornException.h"
#include "base/VornSocketSystem.h"

#include <clocale>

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
    // Set last: if a step above throws, the flag stays false and the destructor tears nothing
    // down.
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
    vornStartSocketLibrary();
}

void VornBaseLib::UnloadErrorStringsAndStopSockets() {
    UnloadErrorStrings();
    StopSockets();
    m_initialised = false;
}

void VornBaseLib::UnloadErrorStrings() {
    vornUnloadErrorStrings();
}

void VornBaseLib::StopSockets() {
    vornStopSocketLibrary();
}
