#pragma once

#include "base/VornMessageTarget.h"
#include "engine/VornEngineLog.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// Where an engine's reports go: its window, as posted messages (events, progress texts, errors) on the
// message ids of the video stream (the primary engine, every ordinary download) or of the audio stream,
// and its "LogFile.txt". Nothing is posted once the owner asked the engine to quit.
class VornEngineReporter {
public:
    // quitting: whether the owner asked the engine to quit, read at every post.
    VornEngineReporter(VornMessageTarget* window, bool primary, std::function<bool()> quitting);
    VornEngineReporter(const VornEngineReporter&) = delete;
    VornEngineReporter& operator=(const VornEngineReporter&) = delete;

    // Opens the log for appending (created when missing) at its first write after the opening line, which
    // waits until then (the engine's first loop pass).
    void OpenLog(const std::filesystem::path& path);
    // Writes the last line and the blank lines that end a run, and closes the log.
    void CloseLog();
    // Levels are LOG_LEVEL_DEBUG, LOG_LEVEL_INFO and LOG_LEVEL_ERROR.
    void Log(int32_t level, const std::string& text);
    // Buffered, the log's lines wait for the next FlushLog (or an error line, or the closing): the engine
    // buffers while its thread runs and flushes once a loop pass. Turned off with writeNow false, what
    // waits goes out with the next line.
    void SetLogBuffered(bool buffered, bool writeNow = true);
    void FlushLog();

    void PostProgress(const std::string& text);
    // What the log says of a download's end is on the disk by the time its window hears of the end
    // (cancelled, completed, muxed, failed).
    void PostEvent(int32_t code, const std::string& payload);
    // ENGINE_EVENT_ERROR with the engine's error code and text.
    void PostError(int32_t errorCode, const std::wstring& errorText);
    // ENGINE_EVENT_RETRY: connection id @ attempt @ limit @ the failure's text.
    void PostRetry(const std::string& connectionId, int32_t attempt, int32_t limit, const std::wstring& text);

private:
    void Post(bool progress, std::string text);

    VornMessageTarget* m_window;
    bool m_primary;
    std::function<bool()> m_quitting;
    VornEngineLog m_log;
};
