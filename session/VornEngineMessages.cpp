/*
 * Decodes the texts an engine posts into typed updates. Decode chooses by message id: progress ids
 * go through DecodeProgress, event ids through DecodeEvent, which reads a numeric code and hands
 * the payload to event(), and any other id yields nothing. Fields are separated by '@', and
 * splitFirst cuts only at the first one, so the last field keeps any further '@'. An audio message
 * id marks the result as the AUDIO stream's.
 */
#include "session/VornEngineMessages.h"

#include "base/VornText.h"

#include <charconv>

namespace {

// The whole text must be one decimal number: "12x", an empty text and a value beyond int64_t all
// fail.
bool toNumber(const std::string& text, int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// A number, or 0 for text that is not one (the engine never posts such a field).
int64_t numberIn(const std::string& text) {
    int64_t value = 0;
    return toNumber(text, value) ? value : 0;
}

// Splits "first@rest" at its first '@'; false without one.
bool splitFirst(const std::string& text, std::string& first, std::string& rest) {
    const size_t at = text.find('@');
    if (at == std::string::npos) {
        return false;
    }
    first = text.substr(0, at);
    rest = text.substr(at + 1);
    return true;
}

std::optional<VornEngineUpdate> retryUpdate(const std::string& payload) {
    VornUpdate::Retry retry;
    std::string rest = payload;
    // Each number is cut off the front in turn: "2@1@5@text" gives connection 2, attempt 1, limit
    // 5 and text "text". A payload with fewer than three '@' yields nothing.
    int* const numbers[] = {&retry.connection, &retry.attempt, &retry.limit};
    for (int* number : numbers) {
        std::string field;
        if (!splitFirst(rest, field, rest)) {
            return std::nullopt;
        }
        *number = static_cast<int>(numberIn(field));
    }
    // The remainder after the third '@' is percent-decoded and may itself hold '@'.
    retry.text = vornWideToUtf8(vornPercentDecode(rest));
    return retry;
}

std::optional<VornEngineUpdate> event(int64_t code, const std::string& payload) {
    std::string first;
    std::string rest;
    switch (code) {
    case ENGINE_EVENT_FILE_NAME:
        return VornUpdate::FileName{vornPercentDecode(payload)};
    case ENGINE_EVENT_URL:
        return VornUpdate::Url{payload};
    case ENGINE_EVENT_FILE_SIZE: {
        const int64_t size = numberIn(payload);
        // Zero, a negative size, text that is not a number (which numberIn makes 0) and
        // UNKNOWN_FILE_SIZE all become -1, the "not known" value.
        return VornUpdate::FileSize{size <= 0 || size == UNKNOWN_FILE_SIZE ? -1 : size};
    }
    case ENGINE_EVENT_SERVER_TEXT:
        return VornUpdate::MimeType{payload};
    case ENGINE_EVENT_RESUMABILITY:
        return VornUpdate::Resumability{
            static_cast<VornResumability>(static_cast<int32_t>(numberIn(payload)))};
    case ENGINE_EVENT_STATE:
        return VornUpdate::State{payload};
    case ENGINE_EVENT_TS_START:
        // "count@duration", or a bare count, which leaves the duration empty.
        if (!splitFirst(payload, first, rest)) {
            first = payload;
        }
        return VornUpdate::Pieces{numberIn(first), rest};
    case ENGINE_EVENT_CANCELED:
        return VornUpdate::Canceled{};
    case ENGINE_EVENT_COMPLETED:
        return VornUpdate::Completed{};
    case ENGINE_EVENT_ERROR:
        // Without an '@' the code is read from an empty text, so it is 0, and the whole payload is
        // the error's text.
        if (!splitFirst(payload, first, rest)) {
            rest = payload;
        }
        return VornUpdate::Error{static_cast<int32_t>(numberIn(first)), vornPercentDecode(rest)};
    case ENGINE_EVENT_CONNECTION_STATUS:
        if (!splitFirst(payload, first, rest)) {
            return std::nullopt;
        }
        // MAIN for now; Decode sets the stream from the message id.
        return VornUpdate::ConnectionStatus{VornUpdate::Stream::MAIN, static_cast<int>(numberIn(first)),
                                            rest};
    case ENGINE_EVENT_SEGMENTS:
        if (!splitFirst(payload, first, rest)) {
            // Without an '@' this is the reset form: completed stays -1 and the label is empty.
            return VornUpdate::Segments{};
        }
        return VornUpdate::Segments{numberIn(first), rest};
    case ENGINE_EVENT_SEGMENT_RESTARTED:
        return VornUpdate::SegmentRestarted{};
    case ENGINE_EVENT_CONNECTIONS_APPLIED:
        return VornUpdate::ConnectionsApplied{};
    case ENGINE_EVENT_MERGE_PROGRESS:
        return VornUpdate::MergeProgress{numberIn(payload)};
    case ENGINE_EVENT_MUX_PROGRESS:
        // "x@total" starts a mux, with done 0 and the total taken after the '@' (the part before
        // it is not read). A bare number is the units done, with total -1.
        if (splitFirst(payload, first, rest)) {
            return VornUpdate::MuxProgress{0, numberIn(rest)};
        }
        return VornUpdate::MuxProgress{numberIn(payload), -1};
    case ENGINE_EVENT_MUX_DONE:
        return VornUpdate::MuxDone{};
    case ENGINE_EVENT_TARGET_FOLDER:
        return VornUpdate::TargetFolder{vornPercentDecode(payload)};
    case ENGINE_EVENT_RETRY:
        return retryUpdate(payload);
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
    if (!splitFirst(report, downloaded, rest) || !splitFirst(rest, speed, rest) ||
        !toNumber(downloaded, progress.downloaded) || !toNumber(speed, progress.speed)) {
        return std::nullopt;
    }
    // "1024@512@00:02@0*100@100*50" gives downloaded 1024, speed 512, time left "00:02" and
    // entries "0*100@100*50". With only three fields the entries stay empty. Unlike event fields,
    // a downloaded or speed field that is not a whole number drops the whole report.
    if (!splitFirst(rest, progress.timeLeft, progress.entries)) {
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
    // The code must be a number before an '@', so an event text without any '@' yields nothing,
    // even for a code that takes no payload.
    if (!splitFirst(text, code, payload) || !toNumber(code, number)) {
        return std::nullopt;
    }
    return event(number, payload);
}

std::optional<Decoded> Decode(const VornMessage& message) {
    const bool audio = message.id == WM_ENGINE_PROGRESS_AUDIO || message.id == WM_ENGINE_EVENT_AUDIO;
    const VornUpdate::Stream stream = audio ? VornUpdate::Stream::AUDIO : VornUpdate::Stream::MAIN;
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
    // ConnectionStatus is the only update that carries its own stream.
    if (auto* status = std::get_if<VornUpdate::ConnectionStatus>(&*update)) {
        status->stream = stream;
    }
    return Decoded{stream, std::move(*update)};
}

} // namespace VornEngineMessages
