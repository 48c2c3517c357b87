#include "app/brellin-get/VornGetSession.h"

#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetOutput.h"
#include "base/VornText.h"
#include "base/VornUrl.h"
#include "engine/VornDownloadEngine.h"
#include "storage/VornDatabase.h"

#include <filesystem>

VornGetSession::VornGetSession(VornGetContext& context, int tag, std::string url, std::string audioUrl,
                               int32_t storedId)
    : m_context(context), m_options(*context.options), m_database(*context.database), m_tag(tag),
      m_url(std::move(url)), m_audioUrl(std::move(audioUrl)), m_storedId(storedId) {
    // Shown and printed without a password the URL may carry.
    m_view.url = m_url.empty() ? std::string() : vornUrlWithoutPassword(m_url);
}

VornGetSession::~VornGetSession() {
    // A run that ends early (an error of the run itself) still must not leave engines running.
    for (auto& engine : m_engines) {
        if (engine) {
            engine->SetQuit();
            engine->Stop();
        }
    }
    for (auto& engine : m_engines) {
        engine.reset();
    }
}

bool VornGetSession::Start() {
    if (!Prepare()) {
        return false;
    }
    m_slot = std::make_unique<VornGetMailbox::Slot>(*m_context.mailbox, m_tag);
    if (!StartEngines()) {
        StoreStatus(VornDatabase::kStatusError);
        m_database.SetColumn(m_record.id, "errortext", L"'" + vornUtf8ToWide(m_outcome.message) + L"'");
        return false;
    }
    m_started = true;
    m_context.output->Started(m_view);
    return true;
}

void VornGetSession::Poll() {
    for (VornGetLogTail& log : m_logs) {
        for (const std::string& line : log.NewLines()) {
            m_context.output->LogLine(m_view, line);
        }
    }
}

void VornGetSession::Stop() {
    for (size_t stream = 0; stream < m_engines.size(); ++stream) {
        if (m_engines[stream] && m_ends[stream] == End::None) {
            m_engines[stream]->Stop();
        }
    }
}

bool VornGetSession::Ended() const {
    if (!m_started) {
        return true;
    }
    if (!IsPair()) {
        return m_ends[kVideo] != End::None;
    }
    if (m_ends[kVideo] == End::None || m_ends[kAudio] == End::None) {
        return false;
    }
    if (m_ends[kVideo] == End::Completed && m_ends[kAudio] == End::Completed) {
        return m_mux != Mux::None;
    }
    return true;
}

const VornGetOutcome& VornGetSession::Finish() {
    if (m_finished) {
        return m_outcome;
    }
    m_finished = true;
    if (!m_started) {
        return m_outcome;
    }
    for (auto& engine : m_engines) {
        if (engine) {
            engine->WaitFinished(600000);
        }
    }
    DecideOutcome();
    // Destroying a completed engine deletes its work files.
    for (auto& engine : m_engines) {
        engine.reset();
    }
    Poll();
    if (m_outcome.status == VornGetExitStatus::kComplete) {
        DropPairStreams();
        VerifyChecksum();
    }
    StoreOutcome();
    m_workLock.Unlock();
    return m_outcome;
}

// Once muxed, the pair's two streams and their tables are of no use: only the logs stay, as for any
// finished download.
void VornGetSession::DropPairStreams() {
    if (!IsPair()) {
        return;
    }
    const std::filesystem::path work = vornWideToUtf8(m_workFolder);
    std::error_code ignored;
    for (const char* name : {"Video.webm", "Audio.webm"}) {
        std::filesystem::remove(work / name, ignored);
    }
    for (const char* stream : {"V", "A"}) {
        for (const auto& entry : std::filesystem::directory_iterator(work / stream, ignored)) {
            if (entry.path().filename() != "LogFile.txt") {
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }
}
