#include "tests/support/ScriptedTls.h"

#include <stdexcept>

// The Windows build has no OpenSSL, and Schannel's server side would need the key in a certificate
// store: the scripted servers speak plain HTTP there, and the tests of TLS faults stay on Linux.

struct ScriptedTlsContext {};

bool scriptedTlsAvailable() {
    return false;
}

std::shared_ptr<ScriptedTlsContext> loadScriptedTls(const std::filesystem::path&,
                                                    const std::filesystem::path&) {
    throw std::runtime_error("the scripted servers speak no TLS in the Windows build");
}

struct ScriptedTlsSession::State {};

ScriptedTlsSession::ScriptedTlsSession(const std::shared_ptr<ScriptedTlsContext>&) {}

ScriptedTlsSession::~ScriptedTlsSession() = default;

int ScriptedTlsSession::Handshake() {
    return -1;
}

int ScriptedTlsSession::Read(char*, size_t) {
    return -1;
}

void ScriptedTlsSession::Write(const char*, size_t) {}

void ScriptedTlsSession::Feed(const char*, size_t) {}

std::string ScriptedTlsSession::TakeOutput() {
    return {};
}
