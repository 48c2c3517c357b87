/*
 * Routes an engine's reports to two places: log lines go to its own VornEngineLog, and texts go to
 * the window as posted messages. The message id depends on whether this is the primary engine and
 * whether the text is progress. Posts are dropped when there is no window or the quitting callback
 * returns true. End events and errors flush the log before posting, so the log's account is on
 * disk before the window hears of the end.
 */
#include "engine/VornEngineReporter.h"

#include "engine/VornEngineReports.h"
#include "engine/VornEngineTypes.h"

#include <utility>

VornEngineReporter::VornEngineReporter(VornMessageTarget* window, bool primary,
                                       std::function<bool()> quitting)
    : m_window(window), m_primary(primary), m_quitting(std::move(quitting)) {}

void VornEngineReporter::OpenLog(const std::filesystem::path& path) {
    // The engine's thread opens the file at its first loop pass, where it writes the first lines.
    m_log.OpenAtFirstWrite(path, LOG_LEVEL_INFO, "Opening LogFile...");
}

void VornEngineReporter::CloseLog() {
    Log(LOG_LEVEL_INFO, "Closing LogFile.");
    // The six CR LF pairs follow any pending lines, and Close writes whatever remains before
    // closing the descriptor.
    m_log.WriteRaw("\r\n\r\n\r\n\r\n\r\n\r\n");
    m_log.Close();
}

void VornEngineReporter::Log(int32_t level, const std::string& text) {
    m_log.Log(level, text);
}

void VornEngineReporter::SetLogBuffered(bool buffered, bool writeNow) {
    m_log.SetBuffered(buffered, writeNow);
}

void VornEngineReporter::FlushLog() {
    m_log.Flush();
}

void VornEngineReporter::Post(bool progress, std::string text) {
    // The quitting callback is optional, and an empty one never suppresses a post.
    if (m_window == nullptr || (m_quitting && m_quitting())) {
        return;
    }
    uint32_t id = progress ? (m_primary ? WM_ENGINE_PROGRESS : WM_ENGINE_PROGRESS_AUDIO)
                           : (m_primary ? WM_ENGINE_EVENT : WM_ENGINE_EVENT_AUDIO);
    m_window->Post(id, std::move(text));
}

void VornEngineReporter::PostProgress(const std::string& text) {
    Post(true, text);
}

void VornEngineReporter::PostEvent(int32_t code, const std::string& payload) {
    if (code == ENGINE_EVENT_CANCELED || code == ENGINE_EVENT_COMPLETED || code == ENGINE_EVENT_MUX_DONE) {
        m_log.Flush();
    }
    Post(false, VornEngineReports::EventText(code, payload));
}

void VornEngineReporter::PostError(int32_t errorCode, const std::wstring& errorText) {
    m_log.Flush();
    Post(false, VornEngineReports::ErrorEventText(errorCode, errorText));
}

void VornEngineReporter::PostRetry(const std::string& connectionId, int32_t attempt, int32_t limit,
                                   const std::wstring& text) {
    // Connection "2" on attempt 1 of 5 gives the payload "2@1@5@" followed by the encoded text.
    // PostEvent then adds the code in front.
    PostEvent(ENGINE_EVENT_RETRY, connectionId + "@" + std::to_string(attempt) + "@" + std::to_string(limit) +
                                      "@" + VornEngineReports::EncodeText(text));
}
