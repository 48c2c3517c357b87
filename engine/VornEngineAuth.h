#pragma once

#include "engine/VornEngineOptions.h"
#include "protocols/VornAuth.h"

#include <cstdint>
#include <memory>
#include <string>

class VornUrl;

// A download's authentication state: the user name and password given for its server, and for the
// server and for the proxy the scheme their last challenge named and the handler that answers it, made
// by the first connection that meets the challenge and used by all of them. The proxy's credentials come
// with its record. Owned by the engine, used on its thread.
class VornEngineAuth {
public:
    VornEngineAuth(std::string user, std::string password, VornCredentialsReader reader);
    VornEngineAuth(const VornEngineAuth&) = delete;
    VornEngineAuth& operator=(const VornEngineAuth&) = delete;

    const std::string& ServerUser() const { return m_serverUser; }
    const std::string& ServerPassword() const { return m_serverPassword; }
    std::unique_ptr<VornAuth>& ProxyHandler() { return m_proxyHandler; }
    std::unique_ptr<VornAuth>& ServerHandler() { return m_serverHandler; }
    // AUTH_TYPE_*: the scheme of the last challenge, AUTH_TYPE_UNSUPPORTED until one came.
    VornAuthType& ProxyType() { return m_proxyType; }
    VornAuthType& ServerType() { return m_serverType; }

    // A redirect left the scheme, host and port the server credentials were given for: they and the
    // server's handler stay behind, and the new host's stored credentials (or those url carries) take
    // their place.
    void LeaveOrigin(const VornUrl& url);
    // Nothing given for the server (credentials, an answered challenge) goes to the next one.
    void ForgetServer();
    // The proxy changed: its answered challenge is not the new one's.
    void ForgetProxy();

private:
    VornCredentialsReader m_credentialsReader;
    std::string m_serverUser;
    std::string m_serverPassword;
    std::unique_ptr<VornAuth> m_proxyHandler;
    std::unique_ptr<VornAuth> m_serverHandler;
    VornAuthType m_proxyType = AUTH_TYPE_UNSUPPORTED;
    VornAuthType m_serverType = AUTH_TYPE_UNSUPPORTED;
};
