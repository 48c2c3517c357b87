#pragma once

#include "app/brellin-get/VornGetView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct VornGetOptions;

// Where brellin-get tells what happens: a progress line per download on a terminal, a line per event
// when piped, a JSON object per event with --json. Errors and notes go to standard error.
class VornGetOutput {
public:
    virtual ~VornGetOutput() = default;

    virtual void Started(const VornGetView& view) = 0;
    virtual void Retrying(const VornGetView& view, const VornGetRetry& retry) = 0;
    virtual void Completed(const VornGetView& view, const VornGetOutcome& outcome) = 0;
    virtual void Failed(const VornGetView& view, const VornGetOutcome& outcome) = 0;
    // Called often with the running downloads; each output decides how often it shows them.
    virtual void Progress(const std::vector<const VornGetView*>& running) = 0;
    // A warning or note on standard error, shown even with -q.
    virtual void Note(const std::string& text);
    // An engine log line (-v), on standard error.
    virtual void LogLine(const VornGetView& view, const std::string& line);
    // The run ends: whatever is drawn is finished off.
    virtual void Finish() {}

    // The output the options ask for: JSON, quiet, the terminal's or the piped one.
    static std::unique_ptr<VornGetOutput> Make(const VornGetOptions& options);

    // A text from a server, a file or the user as it may be shown: control characters (which could
    // move the cursor or forge lines) become '?'.
    static std::string Printable(const std::string& text);
    // "brellin-get: URL: message" and, when the system gave one, the reason on a line of its own.
    static std::string FailureLines(const VornGetView& view, const VornGetOutcome& outcome);
    // "brellin-get: retry K of N (connection C): text", for standard error ("waiting" for a retry without
    // a limit).
    static std::string RetryLine(const VornGetRetry& retry);
    // Steady milliseconds, for spacing out progress.
    static int64_t Now();
};
