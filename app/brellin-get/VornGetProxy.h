#pragma once

#include "engine/VornDownloadEngine.h"

#include <functional>
#include <optional>
#include <string>

// The proxy one download goes through, and how the engine is to speak to it.
struct VornGetProxyChoice {
    // Not enabled: a direct connection.
    VornEngineProxy proxy;
    // The engine's SOCKS version selector: 2 SOCKS 5, 1 SOCKS 4a, 0 SOCKS 4.
    int32_t socksSelector = 2;
    // Only the settings store's proxy, whose version is a preference, falls back to older versions.
    bool socksFallback = true;
    // Where it came from ("--proxy", "https_proxy", "the settings"), for the verbose output.
    std::string source;
};

// Picks the proxy for each URL as a terminal user expects: --proxy for this run; else the proxy
// variables of the environment with curl's precedence (http_proxy in lower case only, https_proxy and
// ftp_proxy in either case, then all_proxy) and no_proxy; else the settings store. --no-proxy turns all
// of them off.
class VornGetProxy {
public:
    using Environment = std::function<std::optional<std::string>(const std::string&)>;

    // The process environment and the settings store.
    VornGetProxy(std::optional<VornGetProxyChoice> commandLine, bool noProxy);
    VornGetProxy(std::optional<VornGetProxyChoice> commandLine, bool noProxy, Environment environment,
                 std::function<VornGetProxyChoice(int32_t)> settings);

    // The choice for a URL of the kind (1 http, 2 https, 3 ftp) and host; false with a message when a
    // proxy variable cannot be read.
    bool For(int32_t kind, const std::string& host, VornGetProxyChoice& choice, std::string& error) const;

    // "socks5h://user:password@host:port"; a text without a scheme is an HTTP proxy, a missing port is
    // 1080. False with a message for another scheme, a missing host or a bad port.
    static bool ParseUrl(const std::string& text, VornGetProxyChoice& choice, std::string& error);
    // Whether the no_proxy list (names, ".domain", "*", addresses, IPv4 ranges as a.b.c.d/n) names the
    // host: a name matches itself and its subdomains, case aside.
    static bool Bypassed(const std::string& noProxy, const std::string& host);
    // The settings store's proxy record for the kind, with its SOCKS version setting.
    static VornGetProxyChoice FromSettings(int32_t kind);

private:
    std::optional<std::string> Variable(const std::string& name) const;

    std::optional<VornGetProxyChoice> m_commandLine;
    bool m_noProxy;
    Environment m_environment;
    std::function<VornGetProxyChoice(int32_t)> m_settings;
};
