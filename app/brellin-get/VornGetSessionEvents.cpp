// brellin-get's side of the engine's messages: the progress line and the columns each event stores.
#include "app/brellin-get/VornGetSession.h"

#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineTypes.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBatchPauseMs = 5;

std::wstring Quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

int64_t SteadyMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The window shows a credentials dialog for the authentication failures; a terminal user gets the
// realm and a hint instead of the text the dialog splits at its '@'.
std::wstring ErrorForTerminal(int errorCode, const std::wstring& text) {
    if (errorCode != ENGINE_ERROR_SERVER_AUTH && errorCode != ENGINE_ERROR_PROXY_AUTH) {
        return text;
    }
    size_t at = text.find(L'@');
    std::wstring message = text.substr(0, at);
    if (at != std::wstring::npos && at + 1 < text.size()) {
        message += L" (realm: " + text.substr(at + 1) + L")";
    }
    return message + (errorCode == ENGINE_ERROR_SERVER_AUTH
                          ? L" Give the user name and password in the URL (http://user:password@host/...)."
                          : L" Check the proxy user name and password in the settings.");
}

} // namespace

int VornGetSession::Drive() {
    bool stopSent = false;
    while (m_outcome < 0) {
        if (s_stopRequested && !stopSent) {
            stopSent = true;
            m_engine->Stop();
        }
        std::optional<VornMessage> message = m_queue.Wait(std::chrono::milliseconds(100));
        while (message) {
            Handle(*message);
            message = m_queue.TryTake();
        }
        DrawProgress(false);
        // Messages come in bursts (a merge posts one per block): taking them a batch at a time spares the
        // engine a wake-up per message. The pause is far below what a person notices.
        if (m_outcome < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kBatchPauseMs));
        }
    }
    m_engine->WaitFinished(600000);
    // Destroying the engine deletes the segment files of a completed download.
    m_engine.reset();
    EndProgressLine();
    if (m_outcome == kComplete) {
        Say(vornWideToUtf8(m_targetFolder + m_record.fileName));
        return kComplete;
    }
    if (m_outcome == kInterrupted) {
        if (!m_options.quiet) {
            std::cerr << "brellin-get: stopped; run the same command again to resume" << std::endl;
        }
        return kInterrupted;
    }
    std::cerr << "brellin-get: " << vornWideToUtf8(m_errorText) << std::endl;
    return kFailed;
}

bool VornGetSession::Handle(const VornMessage& message) {
    if (message.id == WM_ENGINE_PROGRESS) {
        m_progress.OnProgress(message.text);
        return true;
    }
    if (message.id != WM_ENGINE_EVENT) {
        return false;
    }
    size_t at = message.text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    int code = std::atoi(message.text.substr(0, at).c_str());
    return HandleEvent(code, message.text.substr(at + 1));
}

int VornGetSession::PercentageWhole() const {
    double percentage = m_progress.Percentage();
    return percentage < 0 ? 0 : static_cast<int>(std::floor(percentage));
}

void VornGetSession::StoreStatus(const std::string& word) {
    m_database.SetColumn(m_record.id, "status",
                         Quoted(vornUtf8ToWide(word + " (" + std::to_string(PercentageWhole()) + "% )")));
}

bool VornGetSession::HandleEvent(int code, const std::string& payload) {
    switch (code) {
    case ENGINE_EVENT_FILE_NAME:
        m_record.fileName = vornPercentDecode(payload);
        m_database.Rename(m_record.id, m_record.fileName);
        break;
    case ENGINE_EVENT_FILE_SIZE: {
        int64_t size = std::atoll(payload.c_str());
        if (size != UNKNOWN_FILE_SIZE) {
            m_record.fileSize = size;
            m_progress.SetFileSize(size);
            m_database.SetColumn(m_record.id, "filesize", std::to_wstring(size));
        }
        break;
    }
    case ENGINE_EVENT_TS_START: {
        // The list shows an HLS download's size as its number of pieces, stored negative.
        int64_t pieces = std::atoll(payload.substr(0, payload.find('@')).c_str());
        m_database.SetColumn(m_record.id, "filesize", std::to_wstring(-pieces));
        break;
    }
    case ENGINE_EVENT_SERVER_TEXT:
        m_database.SetColumn(m_record.id, "mimetype", Quoted(vornUtf8ToWide(payload)));
        break;
    case ENGINE_EVENT_RESUMABILITY:
        m_database.SetColumn(m_record.id, "resumable", vornUtf8ToWide(payload));
        break;
    case ENGINE_EVENT_TARGET_FOLDER:
        m_targetFolder = vornPercentDecode(payload);
        m_database.SetColumn(m_record.id, "folderpath", Quoted(m_targetFolder));
        break;
    case ENGINE_EVENT_CANCELED:
        StoreStatus(VornDatabase::kStatusPaused);
        m_outcome = kInterrupted;
        break;
    case ENGINE_EVENT_COMPLETED:
        if (m_record.fileSize > 0) {
            m_progress.OnProgress(std::to_string(m_record.fileSize) + "@0@ ");
        }
        m_database.SetColumn(m_record.id, "status", Quoted(vornUtf8ToWide(VornDatabase::kStatusComplete)));
        m_outcome = kComplete;
        break;
    case ENGINE_EVENT_RETRY:
        SayRetry(payload);
        break;
    case ENGINE_EVENT_ERROR: {
        size_t at = payload.find('@');
        int errorCode = std::atoi(payload.substr(0, at).c_str());
        m_errorText = vornPercentDecode(at == std::string::npos ? payload : payload.substr(at + 1));
        m_errorText = ErrorForTerminal(errorCode, m_errorText);
        StoreStatus(VornDatabase::kStatusError);
        m_database.SetColumn(m_record.id, "errortext", Quoted(m_errorText));
        m_outcome = kFailed;
        break;
    }
    default:
        return false;
    }
    return true;
}

// "connection@attempt@limit@text": one line on the error stream, so a script sees why nothing moves.
void VornGetSession::SayRetry(const std::string& payload) const {
    if (m_options.quiet) {
        return;
    }
    std::vector<std::string> parts;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        size_t at = payload.find('@', from);
        if (at == std::string::npos) {
            return;
        }
        parts.push_back(payload.substr(from, at - from));
        from = at + 1;
    }
    if (m_lineDrawn) {
        std::cout << "\r\x1b[K" << std::flush;
    }
    std::cerr << "brellin-get: retry " << parts[1] << " of " << parts[2] << " (connection " << parts[0]
              << "): " << vornWideToUtf8(vornPercentDecode(payload.substr(from))) << std::endl;
}

void VornGetSession::DrawProgress(bool force) {
    if (!m_terminal || m_engine == nullptr) {
        return;
    }
    int64_t now = SteadyMillis();
    if (!force && now - m_lastDraw < 250) {
        return;
    }
    m_lastDraw = now;
    m_progress.SetConnections(m_engine->ReceivingCount());
    std::cout << "\r" << m_progress.Line() << "\x1b[K" << std::flush;
    m_lineDrawn = true;
}

void VornGetSession::EndProgressLine() {
    if (m_lineDrawn) {
        std::cout << "\r" << m_progress.Line() << "\x1b[K" << std::endl;
        m_lineDrawn = false;
    }
}
