#pragma once

#include "base/VornAddress.h"
#include "base/VornMessageTarget.h"
#include "storage/VornDownloadRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VornDownloadEngine;
class VornSharedLimit;

// Runs one download engine to its end on a message queue, as a download window would, and keeps
// what it reported.
struct EngineRunResult {
    bool completed = false;
    bool canceled = false;
    bool failed = false;
    int32_t errorCode = -1;
    std::wstring errorText;
    std::wstring fileName;
    std::wstring targetFolder;
    std::vector<VornMessage> messages;

    // The payloads of one event code, in order.
    std::vector<std::string> Events(int32_t code) const;
    std::filesystem::path SavedFile() const;
};

struct EngineRunOptions {
    uint8_t connections = 8;
    int64_t limit = 0;
    bool categoryFolders = false;
    bool connectionsAtOnce = true;
    bool resume = false;
    // Stops the engine after this many progress reports (0: never).
    int stopAfterProgress = 0;
    // Stops the engine once a progress report counts at least this many bytes (0: never).
    int64_t stopAfterBytes = 0;
    // Sets a new maximum connection count after this many progress reports (0: never).
    int changeMaximumAfterProgress = 0;
    // Or once a progress report counts at least this many bytes (0: never).
    int64_t changeMaximumAfterBytes = 0;
    uint8_t newMaximum = 0;
    std::string linkType = "normal";
    // Header lines added to the record's, and the server credentials the window would give.
    std::vector<std::string> requestHeaders;
    std::string user;
    std::string password;
    // A SOCKS 5 proxy on this loopback port (0: none).
    uint16_t socksPort = 0;
    // An HTTP proxy on this loopback port (0: none).
    uint16_t httpProxyPort = 0;
    // The proxy's host as the settings name it.
    std::string proxyHost = "127.0.0.1";
    // The SOCKS version selector the window would set: 2 SOCKS 5, 1 SOCKS 4a.
    int32_t socksVersion = 2;
    // Names resolved by the test instead of the system (empty: the system's resolver).
    VornResolveFunction resolver;
    // How often a failure that gains nothing is tried again (-1: the engine's own number).
    int32_t protocolRetries = -1;
    // A speed limit shared with other engines (null: none).
    std::shared_ptr<VornSharedLimit> sharedLimit;
    // Told the bytes received at every progress report, on the thread that runs the engine.
    std::function<void(int64_t received)> onProgress;
};

EngineRunResult runEngine(const std::string& url, const std::filesystem::path& workFolder,
                          const std::filesystem::path& destination, const EngineRunOptions& options = {});

// Names of the files a folder holds (not recursive); empty when it does not exist.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);
