#pragma once

#include <cstdint>
#include <string>

// The engine's own copy of a proxy record: type 0 HTTP proxy, 1 SOCKS proxy.
struct VornEngineProxy {
    int32_t type = 0;
    bool enabled = false;
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};
