#pragma once

#include "app/brellin-get/VornGetChecksum.h"
#include "app/brellin-get/VornGetProxy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of brellin-get, read once at start. Parse checks every value as it reads it; what
// needs the URL list (read from -i) is checked by the batch.
struct VornGetOptions {
    enum class Command { DOWNLOAD, LIST, RESUME, REMOVE, ALLOW_EXTENSION, FORGET_EXTENSION, HELP, VERSION };

    Command command = Command::DOWNLOAD;
    // --allow-extension and --forget-extension: the browser-extension origin.
    std::string extensionOrigin;
    std::vector<std::string> urls;
    // -i: a file of URLs, one a line; "-" for standard input.
    std::string inputFile;
    // 0: the MaxConnections setting.
    int32_t connections = 0;
    // Empty: the Downloads folder with the category subfolder rule.
    std::string outputFolder;
    // -O: the name the file is saved under (in -o DIR or the current folder).
    std::string outputName;
    // Kilobytes per second; unset: the BandWidthLimit setting; 0: no limit.
    std::optional<int64_t> limitKbps;
    // -j, --max-running: how many downloads run at once; the others wait in the queue.
    int32_t jobs = 1;
    // --global-limit: kilobytes per second all downloads of the run share; unset: the GlobalSpeedLimit
    // setting; 0: none.
    std::optional<int64_t> globalLimitKbps;
    bool restart = false;
    // Complete header lines, "Name: value".
    std::vector<std::string> headers;
    std::optional<std::string> userAgent;
    std::optional<std::string> referer;
    // USER or USER:PASSWORD.
    std::optional<std::string> user;
    std::optional<std::string> postData;
    std::optional<std::string> postFile;
    bool insecure = false;
    std::optional<VornGetProxyChoice> proxy;
    bool noProxy = false;
    std::optional<VornGetChecksum> checksum;
    std::string audioUrl;
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    // --resume ID, --remove ID.
    int32_t storedId = 0;
    std::optional<int64_t> timeoutSeconds;
    // How often a wrong reply that repeats with no byte gained is retried; unset: the engine's default.
    std::optional<int32_t> retries;
    // The URLs are HLS playlists (also assumed for a URL whose path ends in ".m3u8").
    bool hls = false;

    // Fills options from the arguments (without the program name); false with a message on bad input.
    static bool Parse(const std::vector<std::string>& arguments, VornGetOptions& options, std::string& error);
    // --help: every option, one line each.
    static std::string Usage();
    // --version: "Brellin 1.1" and the versions of the libraries.
    static std::string Version();
};
