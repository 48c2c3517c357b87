/*
 * Runs a download engine to its end for tests and collects what it reported. runEngine builds a
 * download record and engine options from EngineRunOptions, starts the engine, and pumps its
 * message queue until a completed, canceled or error event arrives or three minutes pass. On the
 * way it acts on progress messages to stop the engine or change its connection maximum. note
 * parses each event message into the result's flags, names and error fields, and every message is
 * kept in arrival order. folderEntries lists a folder's file names in sorted order.
 */
#include "tests/engine/support/EngineRun.h"

#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineTypes.h"

#include <algorithm>
#include <chrono>
#include <memory>

// Event texts have the form "code@payload". Matching on the code plus '@' keeps code 1 from also
// matching code 12. For code 3 and a text "3@a@b", the prefix is "3@" and the payload kept is
// "a@b".
std::vector<std::string> EngineRunResult::Events(int32_t code) const {
    std::string prefix = std::to_string(code) + "@";
    std::vector<std::string> payloads;
    for (const VornMessage& message : messages) {
        if (message.id == WM_ENGINE_EVENT && message.text.rfind(prefix, 0) == 0) {
            payloads.push_back(message.text.substr(prefix.size()));
        }
    }
    return payloads;
}

std::filesystem::path EngineRunResult::SavedFile() const {
    return std::filesystem::path(vornWideToUtf8(targetFolder)) / vornWideToUtf8(fileName);
}

namespace {

// Makes sure the text ends in '/', and adds one to an empty path too. "/tmp/x" becomes L"/tmp/x/",
// while "/tmp/x/" stays as it is.
std::wstring folderText(const std::filesystem::path& folder) {
    std::wstring text = vornUtf8ToWide(folder.string());
    if (text.empty() || text.back() != L'/') {
        text += L'/';
    }
    return text;
}

// Splits at the first '@' only. A text without '@' gives an empty payload, and atoi gives 0 for a
// code that is not a number. An error payload carries a second '@': in "404@Not%20Found", 404 goes
// to errorCode and the percent-decoded "Not Found" goes to errorText.
void note(EngineRunResult& result, const VornMessage& message) {
    size_t at = message.text.find('@');
    int code = std::atoi(message.text.substr(0, at).c_str());
    std::string payload = at == std::string::npos ? std::string() : message.text.substr(at + 1);
    if (code == ENGINE_EVENT_FILE_NAME) {
        result.fileName = vornPercentDecode(payload);
    } else if (code == ENGINE_EVENT_TARGET_FOLDER) {
        result.targetFolder = vornPercentDecode(payload);
    } else if (code == ENGINE_EVENT_COMPLETED) {
        result.completed = true;
    } else if (code == ENGINE_EVENT_CANCELED) {
        result.canceled = true;
    } else if (code == ENGINE_EVENT_ERROR) {
        result.failed = true;
        size_t second = payload.find('@');
        result.errorCode = std::atoi(payload.substr(0, second).c_str());
        result.errorText = vornPercentDecode(second == std::string::npos ? "" : payload.substr(second + 1));
    }
}

} // namespace

EngineRunResult runEngine(const std::string& url, const std::filesystem::path& workFolder,
                          const std::filesystem::path& destination, const EngineRunOptions& options) {
    VornMessageQueue queue;
    VornDownloadRecord record(1, url, "", options.connections, options.limit, options.linkType);
    // The options' header lines go after any lines the record already holds.
    record.requestHeaders.insert(record.requestHeaders.end(), options.requestHeaders.begin(),
                                 options.requestHeaders.end());
    VornEngineOptions engineOptions;
    bool categories = options.categoryFolders;
    // The lambda captures a copy of the flag, so it does not refer to options after runEngine
    // returns. It reports 1 when category folders are on and 2 when they are off.
    engineOptions.categoryFoldersReader = [categories] { return categories ? 1 : 2; };
    engineOptions.connectionsAtOnce = options.connectionsAtOnce;
    engineOptions.user = options.user;
    engineOptions.password = options.password;
    // A proxy is configured only when a port is given. If both ports are set, SOCKS wins: type 1
    // with the SOCKS port. The SOCKS version selector is set only on this path.
    if (options.socksPort != 0 || options.httpProxyPort != 0) {
        VornEngineProxy& proxy = engineOptions.proxy;
        proxy.enabled = true;
        proxy.type = options.socksPort != 0 ? 1 : 0;
        proxy.host = options.proxyHost;
        proxy.port = options.socksPort != 0 ? options.socksPort : options.httpProxyPort;
        engineOptions.socksVersionSelector = options.socksVersion;
    }
    engineOptions.resolver = options.resolver;
    // -1 or any other negative value leaves the engine's own retry count in place.
    if (options.protocolRetries >= 0) {
        engineOptions.protocolRetries = options.protocolRetries;
    }
    engineOptions.sharedLimit = options.sharedLimit;
    auto engine =
        std::make_unique<VornDownloadEngine>(&queue, record, folderText(workFolder), folderText(destination),
                                             options.resume, std::move(engineOptions));
    EngineRunResult result;
    // Seeded with the destination so that SavedFile works even if no target-folder event arrives;
    // such an event overwrites it.
    result.targetFolder = folderText(destination);
    engine->Start();
    int progress = 0;
    bool maximumChanged = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (!result.completed && !result.canceled && !result.failed &&
           std::chrono::steady_clock::now() < deadline) {
        // The 200 ms wait lets the loop check the deadline again even when the engine stays
        // silent.
        std::optional<VornMessage> message = queue.Wait(std::chrono::milliseconds(200));
        if (!message) {
            continue;
        }
        result.messages.push_back(*message);
        if (message->id == WM_ENGINE_PROGRESS) {
            ++progress;
            if (options.onProgress) {
                // A progress message's text is the number of bytes received so far.
                options.onProgress(std::atoll(message->text.c_str()));
            }
        }
        // progress counts progress messages. The equality test makes this fire on exactly one
        // report.
        if (message->id == WM_ENGINE_PROGRESS && options.stopAfterProgress > 0 &&
            progress == options.stopAfterProgress) {
            engine->Stop();
        }
        // Unlike the count-based stop, this condition stays true for every later report at or
        // above the limit.
        if (message->id == WM_ENGINE_PROGRESS && options.stopAfterBytes > 0 &&
            std::atoll(message->text.c_str()) >= options.stopAfterBytes) {
            engine->Stop();
        }
        if (message->id == WM_ENGINE_PROGRESS && options.changeMaximumAfterProgress > 0 &&
            progress == options.changeMaximumAfterProgress) {
            engine->SetMaxConnections(options.newMaximum);
        }
        // maximumChanged keeps the byte-based change to one call, since later reports stay above
        // the threshold.
        if (message->id == WM_ENGINE_PROGRESS && options.changeMaximumAfterBytes > 0 && !maximumChanged &&
            std::atoll(message->text.c_str()) >= options.changeMaximumAfterBytes) {
            maximumChanged = true;
            engine->SetMaxConnections(options.newMaximum);
        }
        if (message->id == WM_ENGINE_EVENT) {
            note(result, *message);
        }
    }
    // Stop is called even after a normal completion. The engine is waited for and destroyed before
    // the queue is drained, so no further messages can be posted during the drain.
    engine->Stop();
    engine->WaitFinished(60000);
    engine.reset();
    // Messages posted during shutdown are kept in messages but not passed to note, so they do not
    // change the result's flags.
    while (std::optional<VornMessage> late = queue.TryTake()) {
        result.messages.push_back(*late);
    }
    return result;
}

// The error_code overload makes a missing folder yield an empty list instead of throwing. Sorting
// lets tests compare against a fixed list.
std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
