#include "ui/download/VornDownloadWindowMKV.h"

#include "base/VornFormat.h"
#include "base/VornText.h"
#include "engine/VornDownloadEngine.h"
#include "engine/VornEngineReports.h"
#include "engine/VornSpeedMeter.h"
#include "ui/download/VornConnectionsTable.h"
#include "ui/main/VornMainWindow.h"
#include "ui/toolkit/VornSegmentBar.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <sstream>

VornDownloadWindowMKV::VornDownloadWindowMKV(VornMainWindow* mainWindow, const VornDownloadRecord& record,
                                             const std::wstring& destinationFolder,
                                             const std::wstring& temporaryFolder, bool resume)
    : VornDownloadWindow(mainWindow, record, destinationFolder, temporaryFolder, resume) {}

VornDownloadWindowMKV::~VornDownloadWindowMKV() {
    // Only reached with an engine when the program ends abruptly: end it without further posts.
    if (m_audioEngine != nullptr) {
        m_audioEngine->SetQuit();
        m_audioEngine->Stop();
        m_audioEngine.reset();
    }
}

std::unique_ptr<VornDownloadEngine>
VornDownloadWindowMKV::MakeEngine(bool audio, const std::shared_ptr<VornPairLink>& link, bool alone) {
    VornDownloadRecord record = m_record;
    if (audio) {
        // The audio engine downloads the second URL; it names the muxed file as the video does, should it
        // be the one that muxes.
        record.url = m_record.secondUrl;
        record.fileName = m_record.fileName.empty() ? m_record.DerivedFileName() : m_record.fileName;
    }
    // Both streams merge into the work folder, where the muxer takes them from.
    VornEngineOptions options = EngineOptions();
    options.pairLink = link;
    auto engine = std::make_unique<VornDownloadEngine>(
        Target(), record, m_temporaryFolder + (audio ? L"A/" : L"V/"), m_temporaryFolder, m_resume, options);
    if (alone) {
        // The other stream is complete: this one has the whole speed limit and muxes when it is done.
        engine->LeavePairMode();
    }
    return engine;
}

void VornDownloadWindowMKV::Start() {
    PrepareStart();
    const bool both = !m_video.done && !m_audio.done;
    std::shared_ptr<VornPairLink> link = both ? std::make_shared<VornPairLink>() : nullptr;
    bool started = true;
    try {
        for (bool audio : {false, true}) {
            if (!StreamOf(audio).done) {
                EngineOf(audio) = MakeEngine(audio, link, !both);
            }
        }
        for (bool audio : {false, true}) {
            if (EngineOf(audio) != nullptr && started) {
                started = EngineOf(audio)->Start();
            }
        }
    } catch (const std::exception& failure) {
        QuitEngine(m_engine);
        QuitEngine(m_audioEngine);
        DisableControls();
        RaiseEvent(3, std::string("Creating the download engine failed: ") + failure.what());
        return;
    }
    if (!started) {
        QuitEngine(m_engine);
        QuitEngine(m_audioEngine);
        DisableControls();
        RaiseEvent(3, "The download engine failed to start.");
        return;
    }
    UpdateTitle(true);
}

void VornDownloadWindowMKV::QuitEngine(std::unique_ptr<VornDownloadEngine>& engine) {
    if (engine == nullptr) {
        return;
    }
    // Ends without posting anything more; a thread that never started has nothing to end.
    engine->SetQuit();
    engine->Stop();
    RetireEngine(engine);
}

bool VornDownloadWindowMKV::StopEngines() {
    if (m_muxing) {
        // The mux runs to its end; its result ends the window.
        return true;
    }
    bool stopped = false;
    for (auto* engine : {&m_engine, &m_audioEngine}) {
        if (*engine != nullptr) {
            (*engine)->Stop();
            stopped = true;
        }
    }
    return stopped;
}

void VornDownloadWindowMKV::ApplySpeedLimit() {
    VornDownloadWindow::ApplySpeedLimit();
    if (m_audioEngine != nullptr) {
        // The engine halves it while it shares the download with its partner.
        m_audioEngine->SetSpeedLimit(m_record.bandwidthLimit);
    }
}

void VornDownloadWindowMKV::ApplyConnections() {
    const uint8_t before = m_record.connections;
    VornDownloadWindow::ApplyConnections();
    if (m_record.connections != before && m_audioEngine != nullptr) {
        ShowConnectionsEnabled(false);
        m_audioEngine->SetMaxConnections(m_record.connections);
    }
}

void VornDownloadWindowMKV::OnEngineProgress(const std::string& text) {
    StreamProgress(false, text);
}

void VornDownloadWindowMKV::OnAudioEngineProgress(const std::string& text) {
    StreamProgress(true, text);
}

void VornDownloadWindowMKV::OnEngineEvent(const std::string& text) {
    StreamEvent(false, text);
}

void VornDownloadWindowMKV::OnAudioEngineEvent(const std::string& text) {
    StreamEvent(true, text);
}

void VornDownloadWindowMKV::StreamProgress(bool audio, const std::string& text) {
    ProgressReport report;
    if (m_muxing || !ParseProgress(text, report)) {
        return;
    }
    Stream& stream = StreamOf(audio);
    stream.downloaded = report.downloaded;
    if (!report.full) {
        stream.speed = report.speed;
        stream.timeLeft = report.timeLeft;
    }
    // One bar for both: the audio stream's bytes follow the video's.
    std::string entries = report.entries;
    if (audio) {
        entries.clear();
        if (m_video.size >= 0) {
            std::istringstream items(report.entries);
            std::string item;
            while (std::getline(items, item, '@')) {
                size_t star = item.find('*');
                if (star != std::string::npos) {
                    entries += (entries.empty() ? "" : "@") +
                               std::to_string(Number(item.substr(0, star)) + m_video.size) +
                               item.substr(star);
                }
            }
        }
    }
    size_t before = m_segmentBar->SegmentCount();
    m_segmentBar->Update(entries);
    if (m_segmentBar->SegmentCount() != before) {
        ShowSegmentCount(m_segmentBar->SegmentCount());
    }
    ShowCombinedProgress(report.full);
}

void VornDownloadWindowMKV::ShowCombinedProgress(bool full) {
    ProgressReport combined;
    combined.full = full;
    for (const Stream* stream : {&m_video, &m_audio}) {
        combined.downloaded += stream->done && stream->size >= 0 ? stream->size : stream->downloaded;
        combined.speed += stream->done ? 0 : stream->speed;
    }
    const bool sizesKnown = m_video.size >= 0 && m_audio.size >= 0;
    if (sizesKnown && combined.speed > 0) {
        int64_t remaining = std::max<int64_t>(0, m_video.size + m_audio.size - combined.downloaded);
        combined.timeLeft = VornSpeedMeter::FormatSeconds(remaining / combined.speed);
    } else {
        combined.timeLeft = (m_video.done ? m_audio : m_video).timeLeft;
    }
    if (full) {
        combined.timeLeft = "Unkown";
    }
    ShowProgress(combined);
}

void VornDownloadWindowMKV::StreamEvent(bool audio, const std::string& text) {
    std::string codeText;
    std::string payload;
    if (!SplitFirst(text, codeText, payload)) {
        return;
    }
    const int code = static_cast<int>(Number(codeText));
    switch (code) {
    case ENGINE_EVENT_FILE_NAME:
        // The name shown is the video stream's, and, once muxing, the muxer's (a unique name).
        if (audio && !m_muxing) {
            m_audioFileName = vornPercentDecode(payload);
        } else {
            HandleEngineEvent(code, payload);
        }
        break;
    case ENGINE_EVENT_URL:
    case ENGINE_EVENT_SERVER_TEXT:
        if (!audio) {
            HandleEngineEvent(code, payload);
        }
        break;
    case ENGINE_EVENT_FILE_SIZE:
        StreamSize(audio, payload);
        break;
    case ENGINE_EVENT_STATE:
        StreamOf(audio).state = payload;
        if (!m_muxing && !StreamOf(audio).done) {
            ShowState(payload);
        }
        break;
    case ENGINE_EVENT_CANCELED:
        StreamCanceled(audio);
        break;
    case ENGINE_EVENT_COMPLETED:
        StreamCompleted(audio);
        break;
    case ENGINE_EVENT_ERROR:
        StreamFailed(audio, payload);
        break;
    case ENGINE_EVENT_CONNECTION_STATUS: {
        std::string number;
        std::string status;
        if (SplitFirst(payload, number, status)) {
            m_connectionsTable->SetConnectionStatus(static_cast<int>(Number(number)),
                                                    QString::fromStdString(status),
                                                    QString::fromLatin1(audio ? "A" : "V"));
        }
        break;
    }
    case ENGINE_EVENT_SEGMENTS:
    case ENGINE_EVENT_SEGMENT_RESTARTED:
    case ENGINE_EVENT_MERGE_PROGRESS:
        m_segmentBar->update();
        break;
    case ENGINE_EVENT_MUX_PROGRESS:
        MuxProgress(payload);
        break;
    case ENGINE_EVENT_MUX_DONE:
        MuxDone();
        break;
    case ENGINE_EVENT_TARGET_FOLDER:
        // Posted by the engine that muxes, first thing: the file gets that engine's name.
        if (audio && m_muxing && !m_audioFileName.empty() && m_audioFileName != m_record.fileName) {
            AdoptFileName(m_audioFileName);
        }
        HandleEngineEvent(code, payload);
        break;
    default:
        HandleEngineEvent(code, payload);
        break;
    }
}

void VornDownloadWindowMKV::AdoptFileName(const std::wstring& name) {
    HandleEngineEvent(ENGINE_EVENT_FILE_NAME, VornEngineReports::EncodeText(name));
}

void VornDownloadWindowMKV::StreamSize(bool audio, const std::string& payload) {
    int64_t size = Number(payload);
    StreamOf(audio).size = size == UNKNOWN_FILE_SIZE ? -1 : size;
    if (m_video.size < 0 || m_audio.size < 0) {
        m_sizeValue->setText(QStringLiteral("Not yet determined"));
        return;
    }
    const int64_t total = m_video.size + m_audio.size;
    if (total == m_total) {
        return;
    }
    m_total = total;
    m_record.fileSize = total;
    m_sizeValue->setText(QString::fromStdString(vornSizeText(total)));
    SetProgressTotal(total);
    m_segmentBar->SetTotal(total);
    RaiseEvent(8, std::to_string(total));
}

void VornDownloadWindowMKV::StreamCompleted(bool audio) {
    Stream& stream = StreamOf(audio);
    stream.done = true;
    if (stream.size >= 0) {
        stream.downloaded = stream.size;
    }
    const Stream& other = StreamOf(!audio);
    if (!other.done) {
        RetireEngine(EngineOf(audio));
        if (EngineOf(!audio) != nullptr) {
            EngineOf(!audio)->LeavePairMode();
            ShowState(other.state);
        } else if (!IsRunning()) {
            // The other stream was stopped meanwhile: a paused pair whose one half is complete.
            FinishStop();
        }
        ShowCombinedProgress(false);
        return;
    }
    // Both streams are complete; the engine that finished last muxes them. This engine stays until the
    // mux reports its end, so that closing the window waits for it.
    m_muxing = true;
    DisableControls();
    ShowState(kMuxingLabel);
    m_segmentLabel->setText(QString::fromLatin1(kMuxingLabel));
    SetProgressTotal(0);
    m_progressBar->setValue(0);
}

void VornDownloadWindowMKV::StreamCanceled(bool audio) {
    RetireEngine(EngineOf(audio));
    if (m_engine == nullptr && m_audioEngine == nullptr && !m_muxing) {
        FinishStop();
    }
}

void VornDownloadWindowMKV::StreamFailed(bool audio, const std::string& payload) {
    std::string codeText;
    std::string message;
    if (!SplitFirst(payload, codeText, message)) {
        message = payload;
    }
    RetireEngine(EngineOf(audio));
    // The pair fails or asks as one download: the other stream stops without a word.
    QuitEngine(EngineOf(!audio));
    m_muxing = false;
    HandleEngineError(static_cast<int>(Number(codeText)), vornWideToUtf8(vornPercentDecode(message)));
}

void VornDownloadWindowMKV::MuxProgress(const std::string& payload) {
    std::string first;
    std::string total;
    if (SplitFirst(payload, first, total)) {
        SetProgressTotal(Number(total));
        SetProgressPosition(0);
    } else {
        SetProgressPosition(Number(payload));
    }
    UpdateTitle(false);
}

void VornDownloadWindowMKV::MuxDone() {
    m_muxing = false;
    RetireEngine(m_engine);
    RetireEngine(m_audioEngine);
    m_record.mimeType = kMimeType;
    RaiseEvent(9, kMimeType);
    m_percentage = 100;
    RaiseEvent(2);
}
