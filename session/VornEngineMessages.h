#pragma once

#include "base/VornMessageTarget.h"
#include "session/VornDownloadUpdate.h"

#include <optional>
#include <string>

// Reads the texts an engine posts (progress reports and "code@payload" events) into typed updates. The
// one place that knows their formats besides the engine that writes them.
namespace VornEngineMessages {

struct Decoded {
    VornUpdate::Stream stream = VornUpdate::Stream::MAIN;
    VornEngineUpdate update;
};

// Nothing for a message that is not an engine's, an unknown event code, or a text that does not parse.
std::optional<Decoded> Decode(const VornMessage& message);
// A progress report: downloaded @ speed @ time-left text @ segment entries.
std::optional<VornUpdate::Progress> DecodeProgress(const std::string& report);
// One event text, "code@payload".
std::optional<VornEngineUpdate> DecodeEvent(const std::string& text);

} // namespace VornEngineMessages
