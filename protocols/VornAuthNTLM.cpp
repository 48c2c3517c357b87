/*
 * Answers NTLM challenges over two rounds. Round 0, or a call without a challenge line, sends the
 * negotiate message. Round 1 takes the Base64 token after the NTLM word, decodes it, and builds
 * the authenticate message. That message uses the stored credentials, fixed domain and workstation
 * names, two 8-byte client challenges and the current time, all drawn from the base class's
 * replaceable sources. Round 2 or later is refused.
 */
#include "protocols/VornAuthNTLM.h"

#include "base/VornText.h"
#include "protocols/VornNtlmMessages.h"

namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

} // namespace

VornAuthNTLM::VornAuthNTLM(const std::string& uri, VornAuthKind kind, const std::string& user,
                           const std::string& password)
    : VornAuth(AUTH_TYPE_NTLM, kind, std::string(), uri, user, password) {}

std::string VornAuthNTLM::ChallengeToken(const std::string& challengeLine) {
    const std::string upper = vornToUpper(challengeLine);
    const size_t colon = upper.find(':');
    // The search starts after the colon so that a header name is never taken for the scheme word.
    size_t at = colon == std::string::npos ? 0 : colon + 1;
    while ((at = upper.find("NTLM", at)) != std::string::npos) {
        // NTLM must start a word and be followed by a blank: "XNTLM" is passed over, and a bare
        // "NTLM" with no token yields an empty string.
        const bool wordStart = at == 0 || upper[at - 1] == ' ' || upper[at - 1] == '\t' ||
                               upper[at - 1] == ',' || upper[at - 1] == ':';
        size_t token = at + 4;
        if (wordStart && token < upper.size() && (upper[token] == ' ' || upper[token] == '\t')) {
            token = challengeLine.find_first_not_of(" \t", token);
            if (token == std::string::npos) {
                return {};
            }
            size_t end = token;
            // The token ends at the first character outside the Base64 alphabet, such as a comma
            // before another scheme.
            while (end < challengeLine.size() && isBase64Character(challengeLine[end])) {
                ++end;
            }
            return challengeLine.substr(token, end - token);
        }
        at += 4;
    }
    return {};
}

std::string VornAuthNTLM::ClientChallenge() {
    std::string bytes;
    for (int i = 0; i < 8; ++i) {
        // Each byte lies in 1..254, so a byte is never zero or 255; a draw of 253 gives 254.
        bytes += static_cast<char>(NextRandom() % 254 + 1);
    }
    return bytes;
}

bool VornAuthNTLM::BuildHeader(int32_t round, const std::string& challengeLine, std::string& headerLine) {
    if (round >= 2) {
        return false;
    }
    const std::string prefix = HeaderPrefix("NTLM");
    if (round <= 0 || challengeLine.empty()) {
        headerLine = prefix + vornBase64Encode(vornNtlmNegotiateMessage());
        return true;
    }
    VornNtlmChallenge challenge;
    if (!vornNtlmReadChallenge(vornBase64Decode(ChallengeToken(challengeLine)), challenge)) {
        return false;
    }
    VornNtlmClient client;
    client.domain = "MYDOMAIN";
    client.user = m_user;
    client.password = m_password;
    client.workstation = "MYMAC";
    client.clientChallengeA = ClientChallenge();
    client.clientChallengeB = ClientChallenge();
    client.unixSeconds = NowSeconds();
    std::string message;
    if (!vornNtlmAuthenticateMessage(challenge, client, message)) {
        return false;
    }
    headerLine = prefix + vornBase64Encode(message);
    return true;
}
