#pragma once

#include "base/VornAddress.h"
#include "base/VornSocket.h"
#include "engine/VornEngineTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class VornUrl;
class VornSharedLimit;
class VornIdleThreads;

// The engine's own copy of a proxy record: type 0 HTTP proxy, 1 SOCKS proxy.
struct VornEngineProxy {
    int32_t type = 0;
    bool enabled = false;
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
};

// The two engines of an audio and video pair count their finished streams here, so that exactly the
// engine that finishes second joins the streams, whatever the order in which their window hears of it.
class VornPairLink {
public:
    // True for the second stream to finish.
    bool StreamFinished() { return m_finished.fetch_add(1) == 1; }

private:
    std::atomic<int> m_finished{0};
};

// Reads the stored site credentials of a host a redirect led to: false when none are stored. Called on
// the engine thread.
using VornCredentialsReader =
    std::function<bool(const VornUrl& url, std::string& user, std::string& password)>;

// What the owner settles for a download before its engine starts, given at construction.
struct VornEngineOptions {
    // The proxy record for the URL's kind, and where the engine reads the one for another kind after a
    // redirect changed the kind (without a reader the proxy stays).
    VornEngineProxy proxy;
    std::function<VornEngineProxy(int32_t kind)> proxyReloader;
    // The SOCKS version tried first: 2 SOCKS 5, 1 SOCKS 4a, 0 SOCKS 4 (the "SocksVersion" setting).
    int32_t socksVersionSelector = 2;
    // Whether a refused SOCKS handshake is tried again with the next older version; a proxy asked for
    // one version explicitly gets only that one.
    bool socksFallback = true;
    // The server's user name and password, and where those of a host a redirect led to are read.
    std::string user;
    std::string password;
    VornCredentialsReader credentialsReader;
    // The "ConnectionsAtOnce" setting: the connections start together on even shares once ranges work.
    bool connectionsAtOnce = true;
    // How often a wrong reply that repeats with no byte gained is retried before the download ends.
    int32_t protocolRetries = ENGINE_PROTOCOL_RETRIES;
    // How long a connection may stay without activity before it times out (connecting or receiving).
    int64_t idleTimeout = static_cast<int64_t>(VORN_SOCKET_IDLE_MS);
    // Certificate checks off for this engine only, whatever the "VerifyCertificates" setting says.
    bool insecure = false;
    // Replaces the system resolver (tests give names addresses of their own).
    VornResolveFunction resolver;
    // Where the engine reads the "CategoryFolders" setting (1 on, 2 off); without a reader it is on.
    std::function<int()> categoryFoldersReader;
    // The download is saved under this name, whatever the server's reply suggests.
    std::wstring fixedFileName;
    // Where the Matroska file of a pair goes instead of the Downloads folder's video folder.
    std::wstring pairTargetFolder;
    // Shared by both engines of a pair. Without a link (a stream resumed alone, its partner finished
    // before) the engine joins the streams when it left pair mode before it finished.
    std::shared_ptr<VornPairLink> pairLink;
    // A limit that the engine's body reads share with other engines' (the process's "GlobalSpeedLimit"),
    // drawn from beside its own.
    std::shared_ptr<VornSharedLimit> sharedLimit;
    // Threads that wait for the next engine, kept by the front end until its last engine is gone; a small
    // download then pays for no thread of its own. Without them the engine starts a thread of its own.
    VornIdleThreads* threads = nullptr;
    // For tests: called on whichever thread changes the state, with the state it found and the one it is
    // about to store, before the change is made; so a test can make a stop land at an exact moment.
    std::function<void(VornEngineState from, VornEngineState to)> stateChangeSeam;
};
