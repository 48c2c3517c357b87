#pragma once

#include "engine/VornEngineTypes.h"

#include <cstdint>
#include <string>
#include <variant>

// What a download's engines report, decoded once from the texts they post (VornEngineMessages) into typed
// updates. The session turns the engines' updates into the download's (a pair's two streams shown as one,
// the end of a run as one Ended) and hands those to its front end.
namespace VornUpdate {

// Which engine an update came from: the download's own (the video stream's, for a pair) or a pair's audio
// stream's.
enum class Stream { MAIN = 0, AUDIO = 1 };

struct FileName {
    std::wstring name;
};
struct Url {
    std::string text;
};
// -1 while the size is not known.
struct FileSize {
    int64_t size = -1;
};
// The content type of the server's reply.
struct MimeType {
    std::string type;
};
struct Resumability {
    VornResumability value = RESUMABILITY_UNKOWN;
};
// The state label an engine shows ("Downloading", "Starting ( 2 )", ...), or the session's own
// "Muxing MKV..." while a pair's streams are joined.
struct State {
    std::string label;
};
// An HLS download's number of pieces and its playlist's duration text.
struct Pieces {
    int64_t count = 0;
    std::string duration;
};
struct Progress {
    int64_t downloaded = 0;
    // Bytes a second; 0 in a full report.
    int64_t speed = 0;
    // The engine's time-left text; "Unkown" in a full report.
    std::string timeLeft;
    // The segment entries ("start*received@..." or, for HLS, "index*received*length@...").
    std::string entries;
    // A full report (after a start, on merging): it lists every range and measures no speed.
    bool full = false;
};
// connection is 1-based.
struct ConnectionStatus {
    Stream stream = Stream::MAIN;
    int connection = 0;
    std::string status;
};
// The segment table was reset or completed (completed -1, the next full report lists it again), or an
// HLS download's completed pieces with the label that counts them.
struct Segments {
    int64_t completed = -1;
    std::string label;
};
struct SegmentRestarted {};
struct ConnectionsApplied {};
// Bytes joined so far (pieces, for HLS).
struct MergeProgress {
    int64_t position = 0;
};
// Muxing a pair: total set (done 0) when it starts, then the units done.
struct MuxProgress {
    int64_t done = 0;
    int64_t total = -1;
};
struct MuxDone {};
// The folder the file goes to.
struct TargetFolder {
    std::wstring folder;
};
// A failure the engine tries again: connection (1-based), this retry's number and the most there will be.
struct Retry {
    int connection = 0;
    int attempt = 0;
    int limit = 0;
    std::string text;
};
struct Canceled {};
struct Completed {};
// code: ENGINE_ERROR_*.
struct Error {
    int32_t code = ENGINE_ERROR_NONE;
    std::wstring text;
};

// How a run of a download ended.
enum class EndKind {
    COMPLETED,
    // Stopped by its front end; it resumes from where it stood.
    STOPPED,
    FAILED,
    // A server or the proxy refused the credentials: the front end may ask for others and start again.
    SERVER_CREDENTIALS,
    PROXY_CREDENTIALS,
    // The server no longer serves the download under its URL: a fresh one may continue it.
    FRESH_URL,
};
struct Ended {
    EndKind kind = EndKind::STOPPED;
    // The engine's text for a failure, a refusal or a renewal.
    std::wstring text;
    VornFailureKind failure = FAILURE_KIND_NONE;
    // The system's words for a refused or unreachable host or a failed name resolution, when it gave any.
    std::string reason;
};

} // namespace VornUpdate

// One report of one engine.
using VornEngineUpdate =
    std::variant<VornUpdate::FileName, VornUpdate::Url, VornUpdate::FileSize, VornUpdate::MimeType,
                 VornUpdate::Resumability, VornUpdate::State, VornUpdate::Pieces, VornUpdate::Progress,
                 VornUpdate::ConnectionStatus, VornUpdate::Segments, VornUpdate::SegmentRestarted,
                 VornUpdate::ConnectionsApplied, VornUpdate::MergeProgress, VornUpdate::MuxProgress,
                 VornUpdate::MuxDone, VornUpdate::TargetFolder, VornUpdate::Retry, VornUpdate::Canceled,
                 VornUpdate::Completed, VornUpdate::Error>;

// What a session tells its front end about the download.
using VornDownloadUpdate =
    std::variant<VornUpdate::FileName, VornUpdate::Url, VornUpdate::FileSize, VornUpdate::MimeType,
                 VornUpdate::Resumability, VornUpdate::State, VornUpdate::Pieces, VornUpdate::Progress,
                 VornUpdate::ConnectionStatus, VornUpdate::Segments, VornUpdate::SegmentRestarted,
                 VornUpdate::ConnectionsApplied, VornUpdate::MergeProgress, VornUpdate::MuxProgress,
                 VornUpdate::TargetFolder, VornUpdate::Retry, VornUpdate::Ended>;
