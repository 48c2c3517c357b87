#include "app/brellin-get/VornGetProgress.h"

#include "base/VornFormat.h"
#include "engine/VornEngineTypes.h"
#include "session/VornEngineMessages.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t SHORTEST_BAR = 10;
constexpr size_t SHORTEST_NAME = 12;
// A name cut shorter than this says nothing: the line shows only the figures then.
constexpr size_t SHORTEST_SHOWN_NAME = 6;

// "3 min  20 s" as "3 min 20 s".
std::string tidied(const std::string& text) {
    std::string tidy;
    for (char c : text) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) {
            continue;
        }
        tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ') {
        tidy.pop_back();
    }
    return tidy;
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

void VornGetProgress::OnProgress(const VornUpdate::Progress& progress) {
    m_downloaded = progress.downloaded;
    // Full reports carry speed 0 and no time: keep the last measured figures.
    if (!progress.full) {
        m_speed = std::max<int64_t>(progress.speed, 0);
        m_timeLeft = tidied(progress.timeLeft);
    }
}

void VornGetProgress::OnProgress(const std::string& report) {
    if (std::optional<VornUpdate::Progress> progress = VornEngineMessages::DecodeProgress(report)) {
        OnProgress(*progress);
    }
}

void VornGetProgress::SetFileSize(int64_t size) {
    m_fileSize = size <= 0 || size == UNKNOWN_FILE_SIZE ? -1 : size;
}

void VornGetProgress::SetFigures(int64_t downloaded, int64_t speed, const std::string& timeLeft) {
    m_downloaded = downloaded;
    m_speed = speed;
    m_timeLeft = tidied(timeLeft);
}

double VornGetProgress::Percentage() const {
    if (m_fileSize <= 0) {
        return -1;
    }
    return std::min(100.0, static_cast<double>(m_downloaded) * 100.0 / static_cast<double>(m_fileSize));
}

int64_t VornGetProgress::SecondsLeft() const {
    if (m_fileSize <= 0 || m_speed <= 0) {
        return -1;
    }
    return std::max<int64_t>(m_fileSize - m_downloaded, 0) / m_speed;
}

std::string VornGetProgress::Figures() const {
    const double percentage = Percentage();
    char percent[16];
    if (percentage < 0) {
        std::snprintf(percent, sizeof percent, "    ?");
    } else {
        std::snprintf(percent, sizeof percent, "%5.1f%%", percentage);
    }
    std::string text = std::string(percent) + "  " + vornSizeTextShort(m_downloaded);
    if (m_fileSize > 0) {
        text += " / " + vornSizeTextShort(m_fileSize);
    }
    text += "  " + vornSpeedTextShort(m_speed);
    if (!m_timeLeft.empty() && m_fileSize > 0) {
        text += "  " + m_timeLeft + " left";
    }
    return text;
}

std::string VornGetProgress::Line(const std::string& name, int width) const {
    // One column short of the width: a line that fills the last column wraps on some terminals.
    const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 0;
    const std::string figures = Figures();
    const size_t figureColumns = Columns(figures);
    // The name takes at most a third of the line and gives way to the figures; the bar takes what is left.
    size_t nameColumns = std::min(Columns(name), std::max(SHORTEST_NAME, room / 3));
    nameColumns = std::min(nameColumns, room > figureColumns + 2 ? room - figureColumns - 2 : 0);
    if (nameColumns < SHORTEST_SHOWN_NAME) {
        return Fit(figures, room);
    }
    std::string line = Fit(name, nameColumns) + "  " + figures;
    const size_t used = Columns(line);
    const double percentage = Percentage();
    if (percentage >= 0 && room >= used + 2 + SHORTEST_BAR + 2) {
        const size_t inside = room - used - 4;
        const auto filled = static_cast<size_t>(percentage / 100.0 * static_cast<double>(inside));
        std::string bar(inside, ' ');
        std::fill_n(bar.begin(), filled, '=');
        if (filled < inside && filled > 0) {
            bar[filled] = '>';
        }
        line += "  [" + bar + "]";
    }
    return line;
}

size_t VornGetProgress::Columns(const std::string& text) {
    size_t columns = 0;
    for (unsigned char c : text) {
        columns += isContinuation(c) ? 0 : 1;
    }
    return columns;
}

std::string VornGetProgress::Fit(const std::string& text, size_t columns) {
    if (Columns(text) <= columns) {
        return text;
    }
    const size_t keep = columns > 3 ? columns - 3 : 0;
    size_t seen = 0;
    size_t at = 0;
    for (; at < text.size(); ++at) {
        if (!isContinuation(static_cast<unsigned char>(text[at]))) {
            if (seen == keep) {
                break;
            }
            ++seen;
        }
    }
    return text.substr(0, at) + std::string(std::min<size_t>(columns, 3), '.');
}
