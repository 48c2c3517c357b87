#include "app/brellin-get/VornGetProxy.h"

#include "base/VornAddress.h"
#include "base/VornText.h"
#include "storage/VornProxyRecord.h"
#include "storage/VornSettings.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace {

bool ipv4(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
        return false;
    }
    address = ntohl(parsed.s_addr);
    return true;
}

// "a.b.c.d/n" names the host when their first n bits agree.
bool inRange(const std::string& entry, const std::string& host) {
    const size_t slash = entry.find('/');
    uint32_t network = 0;
    uint32_t address = 0;
    int bits = -1;
    const std::string prefix = entry.substr(slash + 1);
    auto [end, failure] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    if (failure != std::errc() || end != prefix.data() + prefix.size() || bits < 0 || bits > 32 ||
        !ipv4(entry.substr(0, slash), network) || !ipv4(host, address)) {
        return false;
    }
    const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (network & mask) == (address & mask);
}

bool control(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace

VornGetProxy::VornGetProxy(std::optional<VornGetProxyChoice> commandLine, bool noProxy)
    : VornGetProxy(
          std::move(commandLine), noProxy,
          [](const std::string& name) -> std::optional<std::string> {
              const char* value = std::getenv(name.c_str());
              return value == nullptr ? std::nullopt : std::optional<std::string>(value);
          },
          // The store's records are read once for the run (its downloads ask for each); the copies are
          // only read afterwards, from any engine's thread.
          [records = std::array<VornGetProxyChoice, 3>{FromSettings(1), FromSettings(2), FromSettings(3)}](
              int32_t kind) {
              return kind >= 1 && kind <= 3 ? records[static_cast<size_t>(kind - 1)] : FromSettings(kind);
          }) {}

VornGetProxy::VornGetProxy(std::optional<VornGetProxyChoice> commandLine, bool noProxy,
                           Environment environment, std::function<VornGetProxyChoice(int32_t)> settings)
    : m_commandLine(std::move(commandLine)), m_noProxy(noProxy), m_environment(std::move(environment)),
      m_settings(std::move(settings)) {}

std::optional<std::string> VornGetProxy::Variable(const std::string& name) const {
    std::optional<std::string> value = m_environment(name);
    // An empty variable is the same as none, as in curl.
    if (value && vornTrimSpace(*value).empty()) {
        return std::nullopt;
    }
    return value;
}

bool VornGetProxy::For(int32_t kind, const std::string& host, VornGetProxyChoice& choice,
                       std::string& error) const {
    choice = VornGetProxyChoice();
    if (m_noProxy) {
        return true;
    }
    if (m_commandLine) {
        choice = *m_commandLine;
        return true;
    }
    std::optional<std::string> noProxy = Variable("no_proxy");
    if (!noProxy) {
        noProxy = Variable("NO_PROXY");
    }
    if (noProxy && Bypassed(*noProxy, host)) {
        return true;
    }
    // HTTP_PROXY in upper case is not read: a CGI program gets the client's "Proxy:" header under that
    // name, so curl (and we) take only the lower-case one.
    std::vector<std::string> names;
    if (kind == 1) {
        names = {"http_proxy"};
    } else if (kind == 2) {
        names = {"https_proxy", "HTTPS_PROXY"};
    } else if (kind == 3) {
        names = {"ftp_proxy", "FTP_PROXY"};
    }
    names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
    for (const std::string& name : names) {
        std::optional<std::string> value = Variable(name);
        if (!value) {
            continue;
        }
        std::string problem;
        if (!ParseUrl(vornTrimSpace(*value), choice, problem)) {
            error = "the " + name + " variable holds a proxy that cannot be used: " + problem;
            return false;
        }
        choice.source = name;
        return true;
    }
    choice = m_settings(kind);
    return true;
}

bool VornGetProxy::ParseUrl(const std::string& text, VornGetProxyChoice& choice, std::string& error) {
    choice = VornGetProxyChoice();
    choice.source = "--proxy";
    if (control(text)) {
        error = "a proxy URL may not hold control characters";
        return false;
    }
    std::string rest = text;
    std::string scheme = "http";
    const size_t separator = rest.find("://");
    if (separator != std::string::npos) {
        scheme = vornToLower(rest.substr(0, separator));
        rest = rest.substr(separator + 3);
    }
    VornEngineProxy& proxy = choice.proxy;
    proxy.enabled = true;
    choice.socksFallback = false;
    if (scheme == "http") {
        proxy.type = VornProxyRecord::TYPE_HTTP;
    } else if (scheme == "socks5" || scheme == "socks5h") {
        // SOCKS 5 always hands the host name to the proxy, so the two forms behave alike.
        proxy.type = VornProxyRecord::TYPE_SOCKS;
        choice.socksSelector = 2;
    } else if (scheme == "socks4a") {
        proxy.type = VornProxyRecord::TYPE_SOCKS;
        choice.socksSelector = 1;
    } else if (scheme == "socks4") {
        proxy.type = VornProxyRecord::TYPE_SOCKS;
        choice.socksSelector = 0;
    } else {
        error = "unsupported proxy scheme \"" + scheme +
                "://\": use http://, socks5://, socks5h://, socks4a:// or socks4://";
        return false;
    }
    if (const size_t slash = rest.find('/'); slash != std::string::npos) {
        if (rest.find_first_not_of('/', slash) != std::string::npos) {
            error = "a proxy URL names a host and port, not a path (got \"" + text + "\")";
            return false;
        }
        rest.erase(slash);
    }
    if (const size_t at = rest.rfind('@'); at != std::string::npos) {
        const std::string userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        const size_t colon = userInfo.find(':');
        proxy.user = vornPercentDecodeBytes(userInfo.substr(0, colon));
        if (colon != std::string::npos) {
            proxy.password = vornPercentDecodeBytes(userInfo.substr(colon + 1));
        }
    }
    std::string portText;
    if (!rest.empty() && rest.front() == '[') {
        // An IPv6 address in brackets, as a URL writes it; the proxy record keeps it without them.
        const size_t close = rest.find(']');
        if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') {
            portText = rest.substr(close + 2);
            rest.erase(close + 1);
        } else if (close == std::string::npos || close + 1 != rest.size()) {
            rest.clear();
        }
        if (!vornIsIPv6Literal(rest)) {
            rest.clear();
        }
        rest = vornUnbracketedHost(rest);
    } else {
        if (const size_t colon = rest.rfind(':'); colon != std::string::npos) {
            portText = rest.substr(colon + 1);
            rest.erase(colon);
        }
        if (rest.find_first_of("[]:") != std::string::npos) {
            rest.clear();
        }
    }
    if (rest.empty()) {
        error = "a proxy URL needs a host name, an IPv4 address or an IPv6 address in brackets (got \"" +
                text + "\")";
        return false;
    }
    proxy.host = rest;
    int port = 1080;
    if (!portText.empty()) {
        auto [end, failure] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (failure != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
            error = "the proxy port must be a number from 1 to 65535 (got \"" + portText + "\")";
            return false;
        }
    }
    proxy.port = static_cast<uint16_t>(port);
    return true;
}

bool VornGetProxy::Bypassed(const std::string& noProxy, const std::string& host) {
    std::string name = vornToLower(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    size_t at = 0;
    while (at <= noProxy.size()) {
        size_t end = noProxy.find_first_of(", ", at);
        if (end == std::string::npos) {
            end = noProxy.size();
        }
        std::string entry = vornToLower(vornTrimSpace(noProxy.substr(at, end - at)));
        at = end + 1;
        if (entry == "*") {
            return true;
        }
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
            entry = entry.substr(1, entry.size() - 2);
        }
        if (entry.find('/') != std::string::npos) {
            if (inRange(entry, name)) {
                return true;
            }
            continue;
        }
        while (!entry.empty() && entry.front() == '.') {
            entry.erase(entry.begin());
        }
        while (!entry.empty() && entry.back() == '.') {
            entry.pop_back();
        }
        if (entry.empty()) {
            continue;
        }
        if (name == entry || (name.size() > entry.size() && name.ends_with(entry) &&
                              name[name.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

VornGetProxyChoice VornGetProxy::FromSettings(int32_t kind) {
    const VornProxyRecord record = VornProxyRecord::Read(kind);
    VornGetProxyChoice choice;
    choice.proxy.type = record.proxyType;
    choice.proxy.enabled = record.enabled != 0;
    choice.proxy.host = record.address;
    choice.proxy.port = record.port;
    choice.proxy.user = record.userName;
    choice.proxy.password = record.password;
    choice.socksSelector = VornSettings::SocksVersion() == 4 ? 1 : 2;
    choice.socksFallback = true;
    choice.source = "the settings";
    return choice;
}
