// What the engines post: the figures the outputs show and the columns each event stores, as the
// download window stores them for the desktop program's list.
#include "app/brellin-get/VornGetSession.h"

#include "app/brellin-get/VornGetOutput.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineTypes.h"
#include "engine/VornSpeedMeter.h"
#include "storage/VornDatabase.h"

#include <cmath>
#include <cstdlib>

namespace {

std::wstring Quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

} // namespace

void VornGetSession::Handle(const VornMessage& message) {
    const bool audio = message.id == WM_ENGINE_PROGRESS_AUDIO || message.id == WM_ENGINE_EVENT_AUDIO;
    const size_t stream = audio ? kAudio : kVideo;
    if (message.id == WM_ENGINE_PROGRESS || message.id == WM_ENGINE_PROGRESS_AUDIO) {
        m_streams[stream].OnProgress(message.text);
        UpdateView();
        return;
    }
    if (message.id != WM_ENGINE_EVENT && message.id != WM_ENGINE_EVENT_AUDIO) {
        return;
    }
    const size_t at = message.text.find('@');
    if (at == std::string::npos) {
        return;
    }
    HandleEvent(stream, std::atoi(message.text.substr(0, at).c_str()), message.text.substr(at + 1));
}

void VornGetSession::HandleEvent(size_t stream, int code, const std::string& payload) {
    // Once both streams of a pair are in, what follows comes from the mux, whichever engine runs it.
    const bool muxing = IsPair() && m_ends[kVideo] == End::Completed && m_ends[kAudio] == End::Completed;
    const bool primary = stream == kVideo || muxing;
    switch (code) {
    case ENGINE_EVENT_FILE_NAME:
        if (primary) {
            m_record.fileName = vornPercentDecode(payload);
            m_database.Rename(m_record.id, m_record.fileName);
            m_view.name = vornWideToUtf8(m_record.fileName);
        }
        break;
    case ENGINE_EVENT_FILE_SIZE:
        m_streams[stream].SetFileSize(std::atoll(payload.c_str()));
        UpdateView();
        if (m_view.progress.FileSize() > 0) {
            m_database.SetColumn(m_record.id, "filesize", std::to_wstring(m_view.progress.FileSize()));
        }
        break;
    case ENGINE_EVENT_SERVER_TEXT:
        if (stream == kVideo && !IsPair()) {
            m_database.SetColumn(m_record.id, "mimetype", Quoted(vornUtf8ToWide(payload)));
        }
        break;
    case ENGINE_EVENT_RESUMABILITY:
        if (stream == kVideo) {
            m_database.SetColumn(m_record.id, "resumable", vornUtf8ToWide(payload));
        }
        break;
    case ENGINE_EVENT_RETRY:
        OnRetry(payload);
        break;
    case ENGINE_EVENT_TS_START:
        // The list shows an HLS download's size as its number of pieces, stored negative.
        if (!IsPair()) {
            const int64_t pieces = std::atoll(payload.substr(0, payload.find('@')).c_str());
            m_database.SetColumn(m_record.id, "filesize", std::to_wstring(-pieces));
        }
        break;
    case ENGINE_EVENT_TARGET_FOLDER:
        m_targetFolder = vornPercentDecode(payload);
        m_database.SetColumn(m_record.id, "folderpath", Quoted(m_targetFolder));
        m_view.folder = vornWideToUtf8(m_targetFolder);
        break;
    case ENGINE_EVENT_CANCELED:
        m_ends[stream] = End::Canceled;
        break;
    case ENGINE_EVENT_COMPLETED:
        m_ends[stream] = End::Completed;
        if (IsPair()) {
            EndPair(stream);
        } else {
            m_streams[kVideo].SetFigures(m_streams[kVideo].FileSize(), m_streams[kVideo].Speed(), "");
            UpdateView();
        }
        break;
    case ENGINE_EVENT_ERROR:
        if (muxing) {
            m_mux = Mux::Failed;
        } else {
            m_ends[stream] = End::Failed;
        }
        OnError(stream, payload);
        break;
    case ENGINE_EVENT_MUX_DONE:
        m_mux = Mux::Done;
        break;
    default:
        break;
    }
}

void VornGetSession::OnError(size_t stream, const std::string& payload) {
    if (m_failedStream) {
        return;
    }
    m_failedStream = stream;
    const size_t at = payload.find('@');
    m_errorCode = std::atoi(payload.substr(0, at).c_str());
    m_errorText = vornPercentDecode(at == std::string::npos ? payload : payload.substr(at + 1));
    // One stream of a pair is of no use without the other.
    Stop();
}

// "connection@attempt@limit@text": a failure the engine tries again, before the first reply or after a
// wrong one.
void VornGetSession::OnRetry(const std::string& payload) {
    VornGetRetry retry;
    size_t from = 0;
    int* const numbers[] = {&retry.connection, &retry.attempt, &retry.limit};
    for (int* number : numbers) {
        const size_t at = payload.find('@', from);
        if (at == std::string::npos) {
            return;
        }
        *number = std::atoi(payload.substr(from, at - from).c_str());
        from = at + 1;
    }
    retry.text = vornWideToUtf8(vornPercentDecode(payload.substr(from)));
    m_context.output->Retrying(m_view, retry);
}

void VornGetSession::UpdateView() {
    if (!IsPair()) {
        m_view.progress = m_streams[kVideo];
        return;
    }
    const VornGetProgress& video = m_streams[kVideo];
    const VornGetProgress& audio = m_streams[kAudio];
    VornGetProgress both;
    both.SetFileSize(video.FileSize() > 0 && audio.FileSize() > 0 ? video.FileSize() + audio.FileSize() : -1);
    both.SetFigures(video.Downloaded() + audio.Downloaded(), video.Speed() + audio.Speed(), "");
    if (both.SecondsLeft() >= 0) {
        both.SetFigures(both.Downloaded(), both.Speed(), VornSpeedMeter::FormatSeconds(both.SecondsLeft()));
    }
    m_view.progress = both;
}

void VornGetSession::StoreStatus(const std::string& word) {
    const double percentage = m_view.progress.Percentage();
    const int whole = percentage < 0 ? 0 : static_cast<int>(std::floor(percentage));
    m_database.SetColumn(m_record.id, "status",
                         Quoted(vornUtf8ToWide(word + " (" + std::to_string(whole) + "% )")));
}
