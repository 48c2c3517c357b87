#pragma once

#include "app/brellin-get/VornGetOutput.h"

#include <cstdint>
#include <map>

// --json: one object per line per event on standard output: "start", "progress" (at most once a second
// per download), "retry", "done" and "error". The field names are documented in the manual page and
// stay as they are.
class VornGetJsonOutput : public VornGetOutput {
public:
    void Started(const VornGetView& view) override;
    void Retrying(const VornGetView& view, const VornGetRetry& retry) override;
    void Completed(const VornGetView& view, const VornGetOutcome& outcome) override;
    void Failed(const VornGetView& view, const VornGetOutcome& outcome) override;
    void Progress(const std::vector<const VornGetView*>& running) override;

private:
    std::map<int32_t, int64_t> m_shown;
};
