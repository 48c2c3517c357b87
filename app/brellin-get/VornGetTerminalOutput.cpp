/*
 * Shows live progress for running downloads with ANSI escape sequences and keeps lasting lines
 * above them. m_drawn counts the progress lines now on screen, with the cursor on the last one.
 * Each event that prints a lasting line first calls Erase, which returns to the first progress
 * line and clears to the end of the screen; the next Progress call draws them again. m_lastDraw
 * limits redraws to one per REDRAW_EVERY_MS while lines are shown.
 */
#include "app/brellin-get/VornGetTerminalOutput.h"

#include "app/brellin-get/VornGetConsole.h"

#include <iostream>

namespace {

constexpr int64_t REDRAW_EVERY_MS = 100;
const char* const CLEAR_TO_END_OF_LINE = "\x1b[K";
const char* const CLEAR_TO_END_OF_SCREEN = "\x1b[J";

std::string cursorUp(int lines) {
    // ESC [ n A moves the cursor n lines up. Zero or a negative count gives an empty string, so
    // with one drawn line, or none, the cursor does not move.
    return lines > 0 ? "\x1b[" + std::to_string(lines) + "A" : std::string();
}

} // namespace

int VornGetTerminalOutput::Width() {
    return VornGetConsole::Columns();
}

void VornGetTerminalOutput::Erase() {
    if (m_drawn == 0) {
        return;
    }
    // With 3 lines drawn the cursor is on the third, so the output is "\r\x1b[2A\x1b[J": column 0,
    // two lines up, then clear to the end of the screen.
    std::cout << "\r" << cursorUp(m_drawn - 1) << CLEAR_TO_END_OF_SCREEN << std::flush;
    m_drawn = 0;
}

void VornGetTerminalOutput::Draw(const std::vector<const VornGetView*>& running) {
    const int width = Width();
    // Each line overwrites the one drawn before it; lines left over from a longer list are cleared.
    std::string text = "\r" + cursorUp(m_drawn - 1);
    for (size_t i = 0; i < running.size(); ++i) {
        if (i > 0) {
            text += "\n";
        }
        text += running[i]->progress.Line(Printable(running[i]->Title()), width) + CLEAR_TO_END_OF_LINE;
    }
    // E.g. 3 lines drawn before and 2 downloads now: the third old line is cleared.
    if (static_cast<int>(running.size()) < m_drawn) {
        text += CLEAR_TO_END_OF_SCREEN;
    }
    std::cout << text << std::flush;
    m_drawn = static_cast<int>(running.size());
    m_lastDraw = Now();
}

void VornGetTerminalOutput::Started(const VornGetView&) {}

void VornGetTerminalOutput::Retrying(const VornGetView&, const VornGetRetry& retry) {
    Erase();
    std::cerr << RetryLine(retry) << std::flush;
}

void VornGetTerminalOutput::Completed(const VornGetView& view, const VornGetOutcome& outcome) {
    Erase();
    // The download's last line stays, with the path it was saved under.
    std::cout << view.progress.Line(Printable(view.Title()), Width()) << "\n"
              << "saved " << Printable(outcome.path) << std::endl;
}

void VornGetTerminalOutput::Failed(const VornGetView& view, const VornGetOutcome& outcome) {
    Erase();
    std::cerr << FailureLines(view, outcome) << std::flush;
}

void VornGetTerminalOutput::Note(const std::string& text) {
    Erase();
    VornGetOutput::Note(text);
}

void VornGetTerminalOutput::LogLine(const VornGetView& view, const std::string& line) {
    Erase();
    VornGetOutput::LogLine(view, line);
}

void VornGetTerminalOutput::Progress(const std::vector<const VornGetView*>& running) {
    // After a line was printed above, the progress lines come back at once.
    if (m_drawn > 0 && Now() - m_lastDraw < REDRAW_EVERY_MS) {
        return;
    }
    // With nothing running but lines still shown, Draw with an empty list clears them and sets
    // m_drawn to 0.
    if (running.empty() && m_drawn == 0) {
        return;
    }
    Draw(running);
}

void VornGetTerminalOutput::Finish() {
    Erase();
}
