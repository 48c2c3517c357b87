/*
 * Prints each download event as one plain-text line on standard output, with retry reasons and
 * failure text on standard error. In quiet mode only failures are printed. Progress lines are
 * spaced per download through m_shown, which Started stamps and Completed and Failed clear.
 */
#include "app/brellin-get/VornGetLineOutput.h"

#include <iostream>

namespace {
constexpr int64_t PROGRESS_EVERY_MS = 1000;
} // namespace

void VornGetLineOutput::Started(const VornGetView& view) {
    // The stamp is taken even when quiet, so the map follows the same start-and-erase rules in
    // both modes.
    m_shown[view.id] = Now();
    if (!m_quiet) {
        std::cout << "start " << view.id << " " << Printable(view.url) << std::endl;
    }
}

void VornGetLineOutput::Retrying(const VornGetView& view, const VornGetRetry& retry) {
    if (m_quiet) {
        return;
    }
    // The event for a script reading the lines, and why for the one reading the errors.
    std::cout << "retry " << view.id << " attempt " << retry.attempt << " of " << retry.limit << std::endl;
    std::cerr << RetryLine(retry) << std::flush;
}

void VornGetLineOutput::Completed(const VornGetView& view, const VornGetOutcome& outcome) {
    m_shown.erase(view.id);
    if (!m_quiet) {
        std::cout << "done " << view.id << " " << Printable(outcome.path) << std::endl;
    }
}

void VornGetLineOutput::Failed(const VornGetView& view, const VornGetOutcome& outcome) {
    m_shown.erase(view.id);
    // Flushing standard output first keeps the failure text after the lines already printed when
    // both streams reach one terminal or log.
    std::cout << std::flush;
    std::cerr << FailureLines(view, outcome) << std::flush;
}

void VornGetLineOutput::Progress(const std::vector<const VornGetView*>& running) {
    if (m_quiet) {
        return;
    }
    const int64_t now = Now();
    for (const VornGetView* view : running) {
        auto shown = m_shown.try_emplace(view->id, now).first;
        // Same spacing as the JSON output: an id not yet in the map is stamped now and first
        // printed one interval later.
        if (now - shown->second < PROGRESS_EVERY_MS) {
            continue;
        }
        shown->second = now;
        std::cout << "progress " << view->id << " " << Printable(view->Title()) << "  "
                  << view->progress.Figures() << std::endl;
    }
}
