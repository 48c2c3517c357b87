#pragma once

#include "app/brellin-get/VornGetOutput.h"

#include <cstdint>
#include <map>

// Output for a pipe or a log: a line per event, never a carriage return. Progress lines come at most once
// a second per download. Quiet, it prints nothing but errors.
class VornGetLineOutput : public VornGetOutput {
public:
    explicit VornGetLineOutput(bool quiet) : m_quiet(quiet) {}

    void Started(const VornGetView& view) override;
    void Retrying(const VornGetView& view, const VornGetRetry& retry) override;
    void Completed(const VornGetView& view, const VornGetOutcome& outcome) override;
    void Failed(const VornGetView& view, const VornGetOutcome& outcome) override;
    void Progress(const std::vector<const VornGetView*>& running) override;

private:
    bool m_quiet;
    // When each download's last progress line was printed (steady milliseconds).
    std::map<int32_t, int64_t> m_shown;
};
