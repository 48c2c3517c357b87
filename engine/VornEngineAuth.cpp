/*
 * Resets parts of a download's authentication state: a redirect to another origin swaps in new
 * server credentials, and the forget calls drop what was given for the server or the proxy.
 */
#include "engine/VornEngineAuth.h"

#include "base/VornText.h"
#include "base/VornUrl.h"

#include <utility>

VornEngineAuth::VornEngineAuth(std::string user, std::string password, VornCredentialsReader reader)
    : m_credentialsReader(std::move(reader)), m_serverUser(std::move(user)),
      m_serverPassword(std::move(password)) {}

void VornEngineAuth::LeaveOrigin(const VornUrl& url) {
    m_serverHandler.reset();
    m_serverType = AUTH_TYPE_UNSUPPORTED;
    std::string user;
    std::string password;
    // The stored credentials win; with no reader, a failed lookup or an empty user, the
    // percent-decoded user and password in the URL are used instead.
    if (!(m_credentialsReader && m_credentialsReader(url, user, password) && !user.empty())) {
        user = vornWideToUtf8(vornPercentDecode(url.User()));
        password = vornWideToUtf8(vornPercentDecode(url.Password()));
    }
    m_serverUser = user;
    m_serverPassword = password;
}

void VornEngineAuth::ForgetServer() {
    m_serverHandler.reset();
    m_serverType = AUTH_TYPE_UNSUPPORTED;
    m_serverUser.clear();
    m_serverPassword.clear();
}

void VornEngineAuth::ForgetProxy() {
    m_proxyHandler.reset();
    m_proxyType = AUTH_TYPE_UNSUPPORTED;
}
