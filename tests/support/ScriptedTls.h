#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

struct ScriptedTlsContext;

// The server side of TLS for the scripted servers, over memory buffers so that a server can trickle or
// cut the raw records on purpose. OpenSSL's on Linux; the Windows build has no TLS server of this kind.

// False in the Windows build, whose scripted servers speak plain HTTP only.
bool scriptedTlsAvailable();
// A certificate chain and key; throws std::runtime_error when they cannot be loaded (or TLS is missing).
std::shared_ptr<ScriptedTlsContext> loadScriptedTls(const std::filesystem::path& cert,
                                                    const std::filesystem::path& key);

class ScriptedTlsSession {
public:
    explicit ScriptedTlsSession(const std::shared_ptr<ScriptedTlsContext>& context);
    ~ScriptedTlsSession();
    ScriptedTlsSession(const ScriptedTlsSession&) = delete;
    ScriptedTlsSession& operator=(const ScriptedTlsSession&) = delete;

    // 1 when the handshake is done, 0 when it needs more input (Feed), -1 when it failed.
    int Handshake();
    // Plain bytes read (> 0), 0 when it needs more input, -1 when the session ended or failed.
    int Read(char* buffer, size_t size);
    void Write(const char* data, size_t size);
    // Raw bytes from the peer.
    void Feed(const char* data, size_t size);
    // Raw bytes for the peer, made by the calls before.
    std::string TakeOutput();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
