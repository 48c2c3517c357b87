#include "base/VornTlsContext.h"

// Schannel keeps the client's sessions itself, per credentials and server name, and resumes them on its
// own: the context only carries the verification mode.

VornTlsContext::VornTlsContext(bool verifyPeer) : m_verifyPeer(verifyPeer) {}

VornTlsContext::~VornTlsContext() = default;

void VornTlsContext::Remember(const std::string&, ssl_session_st*) {}

ssl_session_st* VornTlsContext::Recall(const std::string&) const {
    return nullptr;
}

void VornTlsContext::Forget(const std::string&) {}
