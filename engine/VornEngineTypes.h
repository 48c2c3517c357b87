#pragma once

#include "base/VornStoredValues.h"

#include <cstdint>

// The constants every part of a download engine shares: its states, modes, resumability values and the
// event codes it posts to its window (the placeholder for a size not yet known is a stored value, in
// base/VornStoredValues.h). The state families are enum class types; their enumerators carry the
// family's prefix and are made visible beside the type (using enum), so code names them as
// ENGINE_STATE_STARTING without converting to int.

// The states of a download engine, in the order a download goes through them: a state below Stopped is
// one still on its way. 0 is only the value before the constructor has set Starting.
enum class VornEngineState : int32_t {
    ENGINE_STATE_STARTING = 1,
    ENGINE_STATE_DOWNLOADING = 2,
    ENGINE_STATE_STOPPED = 3,
    ENGINE_STATE_ERROR = 4,
    ENGINE_STATE_MERGING = 5,
    ENGINE_STATE_COMPLETED = 6,
};
using enum VornEngineState;

enum class VornEngineMode : int32_t {
    ENGINE_MODE_NORMAL = 0,
    // An HLS download's first phase: its playlist, fetched on one connection.
    ENGINE_MODE_HLS_PLAYLIST = 1,
    // An HLS download's pieces, a segment each.
    ENGINE_MODE_TS = 2,
};
using enum VornEngineMode;

// Whether the server lets a download be fetched in ranges (event 5 carries the value).
enum class VornResumability : int32_t {
    RESUMABILITY_UNKOWN = 0,
    RESUMABILITY_OK = 1,
    RESUMABILITY_NOT_OK = 2,
};
using enum VornResumability;

// Error codes carried by ENGINE_EVENT_ERROR.
constexpr int32_t ENGINE_ERROR_NONE = 0;
constexpr int32_t ENGINE_ERROR_SERVER_AUTH = 1;
constexpr int32_t ENGINE_ERROR_PROXY_AUTH = 2;
constexpr int32_t ENGINE_ERROR_RENEW = 3;
constexpr int32_t ENGINE_ERROR_UNDEFINED = 4;

// What kind of failure ended a download, set beside its text where the engine fails, so that a front end
// can tell its caller (brellin-get's exit status) without reading the text.
enum class VornFailureKind : int32_t {
    FAILURE_KIND_NONE = 0,
    // Anything not named below: an internal error, an undefined end.
    FAILURE_KIND_GENERIC = 1,
    // A file or folder could not be made, written or renamed.
    FAILURE_KIND_FILE = 2,
    // Name resolution, refused or unreachable hosts, timeouts, closed connections, proxies that fail.
    FAILURE_KIND_NETWORK = 3,
    FAILURE_KIND_TLS = 4,
    // A server or proxy refused the credentials, or asked for a scheme the engine cannot answer.
    FAILURE_KIND_AUTH = 5,
    // The server's reply refused the download or could not be used (error statuses, bad sizes,
    // a file changed on the server, too many redirections).
    FAILURE_KIND_SERVER = 6,
};
using enum VornFailureKind;

constexpr int32_t ENGINE_EVENT_FILE_NAME = 1;
constexpr int32_t ENGINE_EVENT_URL = 2;
constexpr int32_t ENGINE_EVENT_FILE_SIZE = 3;
constexpr int32_t ENGINE_EVENT_SERVER_TEXT = 4;
constexpr int32_t ENGINE_EVENT_RESUMABILITY = 5;
constexpr int32_t ENGINE_EVENT_STATE = 6;
constexpr int32_t ENGINE_EVENT_TS_START = 7;
constexpr int32_t ENGINE_EVENT_CANCELED = 8;
constexpr int32_t ENGINE_EVENT_COMPLETED = 9;
constexpr int32_t ENGINE_EVENT_ERROR = 10;
constexpr int32_t ENGINE_EVENT_CONNECTION_STATUS = 11;
constexpr int32_t ENGINE_EVENT_SEGMENTS = 12;
constexpr int32_t ENGINE_EVENT_SEGMENT_RESTARTED = 13;
constexpr int32_t ENGINE_EVENT_CONNECTIONS_APPLIED = 14;
constexpr int32_t ENGINE_EVENT_MERGE_PROGRESS = 15;
constexpr int32_t ENGINE_EVENT_MUX_PROGRESS = 16;
constexpr int32_t ENGINE_EVENT_MUX_DONE = 17;
constexpr int32_t ENGINE_EVENT_TARGET_FOLDER = 18;
// A failure is being tried again: connection id @ attempt @ limit @ the failure's text (encoded). Posted
// for each retry before the first reply (limit ENGINE_START_RETRIES), and for each wrong reply and each
// connection lost during the transfer that is tried again (attempt: the failures in a row with no byte
// gained; limit: the protocol retries). A connection that waits for a free descriptor is posted with
// attempt and limit 0: it is tried again without limit.
constexpr int32_t ENGINE_EVENT_RETRY = 19;

// How often a download that has not started yet is tried again after a connection error.
constexpr int32_t ENGINE_START_RETRIES = 3;

// How often a failure that comes again with no byte gained in between (a wrong reply, or a connection lost
// once the download runs) is tried again.
constexpr int32_t ENGINE_PROTOCOL_RETRIES = 5;

// Log levels of the engine's "LogFile.txt".
constexpr int32_t LOG_LEVEL_DEBUG = 0;
constexpr int32_t LOG_LEVEL_INFO = 1;
constexpr int32_t LOG_LEVEL_ERROR = 2;
