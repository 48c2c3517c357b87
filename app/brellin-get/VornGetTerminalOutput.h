#pragma once

#include "app/brellin-get/VornGetOutput.h"

#include <cstdint>

// Output for a terminal: one progress line per running download, redrawn in place at most ten times a
// second and sized to the terminal's width. Lines that stay (a finished download, an error, a log line)
// are printed above the progress lines, which are then drawn again.
class VornGetTerminalOutput : public VornGetOutput {
public:
    void Started(const VornGetView& view) override;
    void Retrying(const VornGetView& view, const VornGetRetry& retry) override;
    void Completed(const VornGetView& view, const VornGetOutcome& outcome) override;
    void Failed(const VornGetView& view, const VornGetOutcome& outcome) override;
    void Progress(const std::vector<const VornGetView*>& running) override;
    void Note(const std::string& text) override;
    void LogLine(const VornGetView& view, const std::string& line) override;
    void Finish() override;

    // The terminal's width in columns (80 when it cannot be asked).
    static int Width();

private:
    // Removes the drawn progress lines, leaving the cursor where the first one began.
    void Erase();
    void Draw(const std::vector<const VornGetView*>& running);

    int m_drawn = 0;
    int64_t m_lastDraw = 0;
};
