#include "session/VornEngineMessages.h"

#include "base/VornText.h"

#include <charconv>

namespace {

bool ToNumber(const std::string& text, int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A number, or 0 for text that is not one (the engine never posts such a field).
int64_t Number(const std::string& text) {
    int64_t value = 0;
    return ToNumber(text, value) ? value : 0;
}

// Splits "first@rest" at its first '@'; false without one.
bool SplitFirst(const std::string& text, std::string& first, std::string& rest) {
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    first = text.substr(0, at);
    rest = text.substr(at + 1);
    return true;
}

std::optional<VornEngineUpdate> Retry(const std::string& payload) {
    VornUpdate::Retry retry;
    std::string rest = payload;
    int* const numbers[] = {&retry.connection, &retry.attempt, &retry.limit};
    for (int* number : numbers) {
        std::string field;
        if (!SplitFirst(rest, field, rest)) {
            return std::nullopt;
        }
        *number = static_cast<int>(Number(field));
    }
    retry.text = vornWideToUtf8(vornPercentDecode(rest));
    return retry;
}

std::optional<VornEngineUpdate> Event(int64_t code, const std::string& payload) {
    std::string first;
    std::string rest;
    switch (code) {
    case ENGINE_EVENT_FILE_NAME:
        return VornUpdate::FileName{vornPercentDecode(payload)};
    case ENGINE_EVENT_URL:
        return VornUpdate::Url{payload};
    case ENGINE_EVENT_FILE_SIZE: {
        const int64_t size = Number(payload);
        return VornUpdate::FileSize{size <= 0 || size == UNKNOWN_FILE_SIZE ? -1 : size};
    }
    case ENGINE_EVENT_SERVER_TEXT:
        return VornUpdate::MimeType{payload};
    case ENGINE_EVENT_RESUMABILITY:
        return VornUpdate::Resumability{static_cast<VornResumability>(static_cast<int32_t>(Number(payload)))};
    case ENGINE_EVENT_STATE:
        return VornUpdate::State{payload};
    case ENGINE_EVENT_TS_START:
        if (!SplitFirst(payload, first, rest)) {
            first = payload;
        }
        return VornUpdate::Pieces{Number(first), rest};
    case ENGINE_EVENT_CANCELED:
        return VornUpdate::Canceled{};
    case ENGINE_EVENT_COMPLETED:
        return VornUpdate::Completed{};
    case ENGINE_EVENT_ERROR:
        if (!SplitFirst(payload, first, rest)) {
            rest = payload;
        }
        return VornUpdate::Error{static_cast<int32_t>(Number(first)), vornPercentDecode(rest)};
    case ENGINE_EVENT_CONNECTION_STATUS:
        if (!SplitFirst(payload, first, rest)) {
            return std::nullopt;
        }
        return VornUpdate::ConnectionStatus{VornUpdate::Stream::Main, static_cast<int>(Number(first)), rest};
    case ENGINE_EVENT_SEGMENTS:
        if (!SplitFirst(payload, first, rest)) {
            return VornUpdate::Segments{};
        }
        return VornUpdate::Segments{Number(first), rest};
    case ENGINE_EVENT_SEGMENT_RESTARTED:
        return VornUpdate::SegmentRestarted{};
    case ENGINE_EVENT_CONNECTIONS_APPLIED:
        return VornUpdate::ConnectionsApplied{};
    case ENGINE_EVENT_MERGE_PROGRESS:
        return VornUpdate::MergeProgress{Number(payload)};
    case ENGINE_EVENT_MUX_PROGRESS:
        if (SplitFirst(payload, first, rest)) {
            return VornUpdate::MuxProgress{0, Number(rest)};
        }
        return VornUpdate::MuxProgress{Number(payload), -1};
    case ENGINE_EVENT_MUX_DONE:
        return VornUpdate::MuxDone{};
    case ENGINE_EVENT_TARGET_FOLDER:
        return VornUpdate::TargetFolder{vornPercentDecode(payload)};
    case ENGINE_EVENT_RETRY:
        return Retry(payload);
    default:
        return std::nullopt;
    }
}

} // namespace

namespace VornEngineMessages {

std::optional<VornUpdate::Progress> DecodeProgress(const std::string& report) {
    std::string downloaded;
    std::string speed;
    std::string rest;
    VornUpdate::Progress progress;
    if (!SplitFirst(report, downloaded, rest) || !SplitFirst(rest, speed, rest) ||
        !ToNumber(downloaded, progress.downloaded) || !ToNumber(speed, progress.speed)) {
        return std::nullopt;
    }
    if (!SplitFirst(rest, progress.timeLeft, progress.entries)) {
        progress.timeLeft = rest;
    }
    // A full report measures no speed: its time-left field is the engine's "Unkown".
    progress.full = progress.timeLeft == "Unkown";
    return progress;
}

std::optional<VornEngineUpdate> DecodeEvent(const std::string& text) {
    std::string code;
    std::string payload;
    int64_t number = 0;
    if (!SplitFirst(text, code, payload) || !ToNumber(code, number)) {
        return std::nullopt;
    }
    return Event(number, payload);
}

std::optional<Decoded> Decode(const VornMessage& message) {
    const bool audio = message.id == WM_ENGINE_PROGRESS_AUDIO || message.id == WM_ENGINE_EVENT_AUDIO;
    const VornUpdate::Stream stream = audio ? VornUpdate::Stream::Audio : VornUpdate::Stream::Main;
    if (message.id == WM_ENGINE_PROGRESS || message.id == WM_ENGINE_PROGRESS_AUDIO) {
        std::optional<VornUpdate::Progress> progress = DecodeProgress(message.text);
        if (!progress) {
            return std::nullopt;
        }
        return Decoded{stream, *progress};
    }
    if (message.id != WM_ENGINE_EVENT && message.id != WM_ENGINE_EVENT_AUDIO) {
        return std::nullopt;
    }
    std::optional<VornEngineUpdate> update = DecodeEvent(message.text);
    if (!update) {
        return std::nullopt;
    }
    if (auto* status = std::get_if<VornUpdate::ConnectionStatus>(&*update)) {
        status->stream = stream;
    }
    return Decoded{stream, std::move(*update)};
}

} // namespace VornEngineMessages
