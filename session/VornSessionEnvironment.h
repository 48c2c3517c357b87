#pragma once

#include "base/VornMessageTarget.h"
#include "engine/VornDownloadEngine.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class VornDatabase;

// How a download's engines reach a server: the proxy for a URL's kind and host, with the SOCKS version to
// ask for first and whether an older one may be tried when it is refused.
struct VornSessionProxy {
    VornEngineProxy proxy;
    int32_t socksSelector = 2;
    bool socksFallback = true;
};

// What a front end gives its sessions: where they store, where their engines post, and the few choices
// that differ between front ends. Every session of a front end shares one.
struct VornSessionEnvironment {
    using EngineFactory = std::function<std::unique_ptr<VornDownloadEngine>(
        VornMessageTarget* target, const VornDownloadRecord& record, const std::wstring& workFolder,
        const std::wstring& destinationFolder, bool resume, VornEngineOptions options)>;

    // Used on the front end's thread only, as the sessions are.
    VornDatabase* database = nullptr;
    // Where the engines post. The front end hands what arrives back to the session's Handle, on its own
    // thread; a front end with several sessions tells them apart by giving each a target of its own.
    VornMessageTarget* target = nullptr;
    // The proxy for a URL kind and host; false, with the reason, refuses the start. Also asked again on
    // the engine thread when a redirect changes the URL's kind. Without it: the stored proxy records.
    std::function<bool(int32_t kind, const std::string& host, VornSessionProxy& proxy, std::string& error)>
        proxyFor;
    // Makes an engine with the options the session settled for it; without it, the real one (tests give
    // engines that play a script).
    EngineFactory makeEngine;
    // Takes an engine that posted its last message, to destroy it once its thread has returned; without
    // it the engine is destroyed at once (its thread ends moments after its last message).
    std::function<void(std::unique_ptr<VornDownloadEngine>)> retire;
    // Anything more a front end settles for each engine, before the engine is made with the options.
    std::function<void(VornEngineOptions&)> configure;
};

// Choices for one download's runs beyond its record.
struct VornSessionOptions {
    // Saved under this name whatever the server suggests.
    std::wstring fixedName;
    // How often a wrong reply is asked for again while nothing is gained.
    std::optional<int32_t> protocolRetries;
    // Certificate checks off for this download.
    bool insecure = false;
    std::optional<int64_t> idleTimeoutMillis;
    // Category folders below the destination; unset: the setting, read whenever the engine asks.
    std::optional<bool> categoryFolders;
    // Connections that start together share the file at once; unset: the setting.
    std::optional<bool> connectionsAtOnce;
    // Where a pair's Matroska file goes instead of the Downloads folder's video folder.
    std::wstring pairTargetFolder;
    // A muxed pair keeps its streams' logs in "V/" and "A/" rather than taking the video stream's up.
    bool keepStreamLogs = false;
};
