#pragma once

#include "session/VornDownloadUpdate.h"

#include <cstdint>
#include <string>

// What the engine's progress reports say of one download (or of both streams of a pair, summed): the
// figures every output shows, and the line a terminal redraws.
class VornGetProgress {
public:
    void OnProgress(const VornUpdate::Progress& progress);
    // A progress report as an engine posts it: downloaded total @ speed @ time-left text @ segment entries.
    void OnProgress(const std::string& report);
    // -1 while unknown.
    void SetFileSize(int64_t size);
    void SetFigures(int64_t downloaded, int64_t speed, const std::string& timeLeft);

    int64_t Downloaded() const { return m_downloaded; }
    int64_t FileSize() const { return m_fileSize; }
    // Bytes a second, the engine's average.
    int64_t Speed() const { return m_speed; }
    // The engine's time-left text with its blanks tidied ("3 min 20 s"); empty while unknown.
    const std::string& TimeLeft() const { return m_timeLeft; }
    // 0 to 100, or -1 while the size is unknown.
    double Percentage() const;
    // Seconds left at the current speed, -1 while unknown.
    int64_t SecondsLeft() const;

    // name, percent, size, speed, time left and a bar, fitted into width columns (the name and then the
    // bar give way first).
    std::string Line(const std::string& name, int width) const;
    // The same without a bar, for logs: "45.0%  1.2 MB / 2.7 MB  500.0 KB/s  3 s left".
    std::string Figures() const;

    // Cuts a UTF-8 text to at most columns code points, ending it with "..." when cut.
    static std::string Fit(const std::string& text, size_t columns);
    // Code points of a UTF-8 text (the columns it takes on most terminals).
    static size_t Columns(const std::string& text);

private:
    int64_t m_fileSize = -1;
    int64_t m_downloaded = 0;
    int64_t m_speed = 0;
    std::string m_timeLeft;
};
