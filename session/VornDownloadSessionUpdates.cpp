// What a session does with its engines' updates: what it stores, how a pair's two streams become one
// download, and how a run ends.
#include "session/VornDownloadSession.h"

#include "base/VornText.h"
#include "engine/VornEngineReports.h"
#include "engine/VornSpeedMeter.h"
#include "session/VornSessionObserver.h"
#include "session/VornWorkFolder.h"
#include "storage/VornDatabase.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

constexpr size_t MAIN = 0;
constexpr size_t AUDIO = 1;

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
template <typename... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The audio stream's ranges follow the video's on the pair's one bar.
std::string shiftedEntries(const std::string& entries, int64_t offset) {
    std::string shifted;
    std::istringstream items(entries);
    std::string item;
    while (std::getline(items, item, '@')) {
        const size_t star = item.find('*');
        if (star == std::string::npos) {
            continue;
        }
        shifted += (shifted.empty() ? "" : "@") +
                   std::to_string(std::atoll(item.substr(0, star).c_str()) + offset) + item.substr(star);
    }
    return shifted;
}

} // namespace

void VornDownloadSession::Apply(size_t stream, VornEngineUpdate update) {
    const bool main = stream == MAIN;
    std::visit(Overloaded{
                   [&](VornUpdate::FileName& name) { OnFileName(stream, name.name); },
                   [&](VornUpdate::Url& url) {
                       if (!main) {
                           return;
                       }
                       try {
                           m_record.url = VornUrl(url.text);
                       } catch (const std::exception&) {
                           // The engine follows it; the record keeps the last one it could read.
                       }
                       Tell(url);
                   },
                   [&](VornUpdate::FileSize& size) { OnFileSize(stream, size.size); },
                   [&](VornUpdate::MimeType& type) {
                       if (main) {
                           m_record.mimeType = type.type;
                           m_store.SetText("mimetype", vornUtf8ToWide(type.type));
                           Tell(type);
                       }
                   },
                   [&](VornUpdate::Resumability& resumability) {
                       if (main) {
                           m_store.SetNumber("resumable", static_cast<int32_t>(resumability.value));
                           Tell(resumability);
                       }
                   },
                   [&](VornUpdate::State& state) { OnState(stream, state.label); },
                   [&](VornUpdate::Pieces& pieces) {
                       // An HLS download's size is its number of pieces, stored negative.
                       m_hls = true;
                       m_total = pieces.count;
                       m_record.fileSize = -pieces.count;
                       m_store.SetNumber("filesize", -pieces.count);
                       Tell(pieces);
                   },
                   [&](VornUpdate::Progress& progress) { OnProgress(stream, std::move(progress)); },
                   [&](VornUpdate::ConnectionStatus& status) { Tell(status); },
                   [&](VornUpdate::Segments& segments) {
                       if (m_hls && segments.completed >= 0) {
                           SetPosition(segments.completed);
                       }
                       Tell(segments);
                   },
                   [&](VornUpdate::SegmentRestarted& restarted) { Tell(restarted); },
                   [&](VornUpdate::ConnectionsApplied& applied) { Tell(applied); },
                   [&](VornUpdate::MergeProgress& merged) {
                       if (!IsPair()) {
                           SetPosition(merged.position);
                       }
                       Tell(merged);
                   },
                   [&](VornUpdate::MuxProgress& muxed) {
                       if (muxed.total >= 0) {
                           m_total = muxed.total;
                           SetPosition(0);
                       } else {
                           SetPosition(muxed.done);
                       }
                       Tell(muxed);
                   },
                   [&](VornUpdate::MuxDone&) { OnMuxDone(); },
                   [&](VornUpdate::TargetFolder& folder) {
                       m_targetFolder = folder.folder;
                       m_store.SetText("folderpath", folder.folder);
                       Tell(folder);
                   },
                   [&](VornUpdate::Retry& retry) { Tell(retry); },
                   [&](VornUpdate::Canceled&) { OnCanceled(stream); },
                   [&](VornUpdate::Completed&) { OnCompleted(stream); },
                   [&](VornUpdate::Error& error) { OnError(stream, error); },
               },
               update);
}

void VornDownloadSession::OnFileName(size_t stream, const std::wstring& name) {
    // A pair's name is the video stream's, and once both are in, the muxer's (it may pick a unique one).
    if (IsPair() && stream == AUDIO && !(m_streams[MAIN].done && m_streams[AUDIO].done)) {
        return;
    }
    if (name != m_record.fileName) {
        m_record.fileName = name;
        m_store.Rename(name);
    }
    Tell(VornUpdate::FileName{name});
}

void VornDownloadSession::OnFileSize(size_t stream, int64_t size) {
    // An HLS download is measured in pieces; the sizes its engine sets are those of single pieces.
    if (m_hls) {
        return;
    }
    if (!IsPair()) {
        if (size >= 0) {
            m_record.fileSize = size;
            m_total = size;
            m_store.SetNumber("filesize", size);
        }
        Tell(VornUpdate::FileSize{size});
        return;
    }
    m_streams[stream].size = size;
    if (m_streams[MAIN].size < 0 || m_streams[AUDIO].size < 0) {
        Tell(VornUpdate::FileSize{-1});
        return;
    }
    const int64_t total = m_streams[MAIN].size + m_streams[AUDIO].size;
    if (total == m_record.fileSize && total == m_total) {
        return;
    }
    m_total = total;
    m_record.fileSize = total;
    m_store.SetNumber("filesize", total);
    Tell(VornUpdate::FileSize{total});
}

void VornDownloadSession::OnState(size_t stream, const std::string& label) {
    if (!IsPair()) {
        if (label == VornEngineReports::MergingLabel()) {
            SetPosition(0);
        } else if (label == VornEngineReports::DownloadingLabel()) {
            m_handOvers.Replied();
        }
        Tell(VornUpdate::State{label});
        return;
    }
    // The pair shows the state of a stream still under way.
    m_streams[stream].state = label;
    // A pair has replied well once both streams have.
    if (label == VornEngineReports::DownloadingLabel() &&
        (m_streams[MAIN].done || m_streams[MAIN].state == label) &&
        (m_streams[AUDIO].done || m_streams[AUDIO].state == label)) {
        m_handOvers.Replied();
    }
    if (!m_muxing && !m_streams[stream].done) {
        Tell(VornUpdate::State{label});
    }
}

void VornDownloadSession::OnProgress(size_t stream, VornUpdate::Progress progress) {
    if (!IsPair()) {
        if (!m_hls) {
            SetPosition(progress.downloaded);
        }
        Tell(progress);
        return;
    }
    if (m_muxing) {
        return;
    }
    Stream& current = m_streams[stream];
    current.downloaded = progress.downloaded;
    if (!progress.full) {
        current.speed = progress.speed;
        current.timeLeft = progress.timeLeft;
    }
    VornUpdate::Progress combined;
    combined.full = progress.full;
    if (stream == MAIN) {
        combined.entries = progress.entries;
    } else if (m_streams[MAIN].size >= 0) {
        combined.entries = shiftedEntries(progress.entries, m_streams[MAIN].size);
    }
    for (const Stream& each : m_streams) {
        combined.downloaded += each.done && each.size >= 0 ? each.size : each.downloaded;
        combined.speed += each.done ? 0 : each.speed;
    }
    const bool sizesKnown = m_streams[MAIN].size >= 0 && m_streams[AUDIO].size >= 0;
    if (progress.full) {
        combined.timeLeft = "Unkown";
    } else if (sizesKnown && combined.speed > 0) {
        const int64_t remaining =
            std::max<int64_t>(0, m_streams[MAIN].size + m_streams[AUDIO].size - combined.downloaded);
        combined.timeLeft = VornSpeedMeter::FormatSeconds(remaining / combined.speed);
    } else {
        combined.timeLeft = (m_streams[MAIN].done ? m_streams[AUDIO] : m_streams[MAIN]).timeLeft;
    }
    SetPosition(combined.downloaded);
    Tell(combined);
}

void VornDownloadSession::OnCompleted(size_t stream) {
    if (!IsPair()) {
        // The engine's end removes the record of the finished file that a crash before the row says
        // "Complete" resumes from: it goes after End has stored that.
        Retire(stream, false);
        m_percentage = 100;
        End(VornUpdate::Ended{VornUpdate::EndKind::COMPLETED, {}, FAILURE_KIND_NONE, {}});
        return;
    }
    Stream& current = m_streams[stream];
    current.done = true;
    if (current.size >= 0) {
        current.downloaded = current.size;
    }
    Stream& other = m_streams[stream == MAIN ? AUDIO : MAIN];
    if (!other.done) {
        // The first stream in: the other has the whole speed limit now, and muxes when it is done.
        Retire(stream);
        if (other.engine) {
            other.engine->LeavePairMode();
            Tell(VornUpdate::State{other.state});
        } else if (!IsRunning()) {
            // The other stream was stopped meanwhile: a stopped pair with one half complete.
            End(VornUpdate::Ended{VornUpdate::EndKind::STOPPED, {}, FAILURE_KIND_NONE, {}});
            return;
        }
        VornUpdate::Progress nothingNew;
        nothingNew.downloaded = current.downloaded;
        OnProgress(stream, nothingNew);
        return;
    }
    // Both streams are in; the engine that finished last muxes them and stays until the mux has ended.
    m_muxing = true;
    m_total = 0;
    Tell(VornUpdate::State{MUXING_LABEL});
}

void VornDownloadSession::OnCanceled(size_t stream) {
    Retire(stream);
    if (!IsRunning()) {
        End(VornUpdate::Ended{VornUpdate::EndKind::STOPPED, {}, FAILURE_KIND_NONE, {}});
    }
}

void VornDownloadSession::OnError(size_t stream, const VornUpdate::Error& error) {
    VornUpdate::Ended ended;
    ended.text = error.text;
    // The mux of a pair fails in an engine that may have been let go already: a failure of its own kind.
    ended.failure = FAILURE_KIND_GENERIC;
    if (const VornDownloadEngine* engine = m_streams[stream].engine.get()) {
        ended.failure = engine->FailureKind();
        ended.reason = engine->FailureReason();
    }
    switch (error.code) {
    case ENGINE_ERROR_SERVER_AUTH:
        ended.kind = VornUpdate::EndKind::SERVER_CREDENTIALS;
        break;
    case ENGINE_ERROR_PROXY_AUTH:
        ended.kind = VornUpdate::EndKind::PROXY_CREDENTIALS;
        break;
    case ENGINE_ERROR_RENEW:
        ended.kind = VornUpdate::EndKind::FRESH_URL;
        break;
    default:
        ended.kind = VornUpdate::EndKind::FAILED;
        break;
    }
    Retire(stream);
    // A pair fails or asks as one download: the other stream stops without a word.
    QuitEngine(stream == MAIN ? AUDIO : MAIN);
    m_muxing = false;
    End(ended);
}

void VornDownloadSession::OnMuxDone() {
    m_muxing = false;
    for (Stream& each : m_streams) {
        each.done = true;
    }
    // Kept until "Complete" is stored, as a single download's engine is.
    Retire(MAIN, false);
    Retire(AUDIO, false);
    m_record.mimeType = MATROSKA_TYPE;
    m_store.SetText("mimetype", vornUtf8ToWide(MATROSKA_TYPE));
    Tell(VornUpdate::MimeType{MATROSKA_TYPE});
    m_percentage = 100;
    End(VornUpdate::Ended{VornUpdate::EndKind::COMPLETED, {}, FAILURE_KIND_NONE, {}});
}

void VornDownloadSession::End(VornUpdate::Ended ended) {
    m_ended = true;
    if (ended.kind == VornUpdate::EndKind::COMPLETED) {
        m_handOvers.Replied();
    } else if (ended.kind != VornUpdate::EndKind::SERVER_CREDENTIALS &&
               ended.kind != VornUpdate::EndKind::PROXY_CREDENTIALS) {
        m_handOvers.RunEnded();
    }
    switch (ended.kind) {
    case VornUpdate::EndKind::COMPLETED:
        m_store.SetText("status", vornUtf8ToWide(VornDatabase::STATUS_COMPLETE));
        if (IsPair()) {
            VornWorkFolder::DropPairStreams(vornWideToUtf8(m_workFolder), m_options.keepStreamLogs);
        }
        break;
    case VornUpdate::EndKind::STOPPED:
        StoreStatus(VornDatabase::STATUS_PAUSED);
        // The next start goes on from the table the engine left.
        m_resume = true;
        break;
    case VornUpdate::EndKind::FAILED:
        StoreStatus(VornDatabase::STATUS_ERROR);
        m_store.SetText("errortext", ended.text);
        break;
    default:
        // The front end asks for credentials or a fresh URL; what it decides is stored then.
        break;
    }
    m_store.Write();
    m_lastEnd = ended;
    Tell(ended);
}

void VornDownloadSession::Tell(const VornDownloadUpdate& update) {
    if (m_observer != nullptr) {
        m_observer->OnSessionUpdate(*this, update);
    }
}

void VornDownloadSession::SetPosition(int64_t position) {
    // Nothing is measured against a total that is not known yet.
    if (m_total <= 0) {
        m_percentage = 0;
        return;
    }
    m_percentage = std::clamp(static_cast<double>(position) / static_cast<double>(m_total), 0.0, 1.0) * 100.0;
}

double VornDownloadSession::Percentage() const {
    return m_percentage;
}

std::wstring VornDownloadSession::TargetFolder() const {
    return m_targetFolder.empty() ? m_destination : m_targetFolder;
}

void VornDownloadSession::StoreStatus(const char* word) {
    const int whole = static_cast<int>(std::floor(std::max(0.0, m_percentage)));
    m_store.SetText("status", vornUtf8ToWide(std::string(word) + " (" + std::to_string(whole) + "% )"));
}

void VornDownloadSession::StoreStopped() {
    m_handOvers.RunEnded();
    StoreStatus(VornDatabase::STATUS_PAUSED);
    m_store.Write();
}

void VornDownloadSession::StoreFailure(const std::wstring& text) {
    m_handOvers.RunEnded();
    StoreStatus(VornDatabase::STATUS_ERROR);
    m_store.SetText("errortext", text);
    m_store.Write();
}

void VornDownloadSession::SetConnections(uint8_t count, bool remember) {
    m_record.connections = count;
    for (Stream& stream : m_streams) {
        if (stream.engine) {
            stream.engine->SetMaxConnections(count);
        }
    }
    if (remember) {
        m_store.SetNumber("connections", count);
    }
}

void VornDownloadSession::RememberConnections(bool remember) {
    m_store.SetNumber("connections", remember ? m_record.connections : 0);
}

void VornDownloadSession::SetSpeedLimit(int64_t limit, bool remember) {
    m_record.bandwidthLimit = limit;
    for (Stream& stream : m_streams) {
        if (stream.engine) {
            // An engine halves it while it shares the download with its partner.
            stream.engine->SetSpeedLimit(limit);
        }
    }
    if (remember) {
        m_store.SetNumber("bandwidthlimit", limit);
    }
}

void VornDownloadSession::RememberSpeedLimit(bool remember) {
    m_store.SetNumber("bandwidthlimit", remember ? m_record.bandwidthLimit : 0);
}

void VornDownloadSession::Renew(const VornDownloadRecord& fresh) {
    m_record = fresh;
    m_resume = true;
}
