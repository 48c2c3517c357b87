#include "engine/VornSpeedMeter.h"

#include "engine/VornSegmentManager.h"

#include <algorithm>
#include <chrono>

namespace {
const char* const HOURS_LABEL = " h  ";
const char* const MINUTES_LABEL = " min  ";
const char* const SECONDS_LABEL = " s";
} // namespace

double VornSpeedMeter::WallClockMillis() {
    using namespace std::chrono;
    // Monotonic with fractions: the bucket must not jump when the wall clock is set.
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

VornSpeedMeter::VornSpeedMeter(double limit, VornSegmentManager* manager)
    : VornSpeedMeter(limit, manager, &VornSpeedMeter::WallClockMillis) {}

VornSpeedMeter::VornSpeedMeter(double limit, VornSegmentManager* manager, Clock clock)
    : m_manager(manager), m_clock(std::move(clock)), m_limit(limit), m_lastTime(m_clock()) {}

int64_t VornSpeedMeter::Measure(double limit, int64_t downloadedTotal) {
    double now = m_clock();
    double elapsed = std::max(now - m_lastTime, 1.0);
    // A total that went down (a range handed back) brought nothing new.
    auto delta = static_cast<double>(std::max<int64_t>(downloadedTotal - m_lastTotal, 0));
    m_lastTotal = downloadedTotal;
    Sample& oldest = m_samples[m_oldest];
    m_bytesSum += delta - oldest.bytes;
    m_millisSum += elapsed - oldest.millis;
    oldest = Sample{delta, elapsed};
    m_oldest = (m_oldest + 1) % m_samples.size();
    // The window covers the ticks taken so far: over all 24 from the start, the first seconds would
    // show a fraction of the real speed and a time left many times too long.
    m_averageSpeed = m_millisSum > 0 ? std::max(m_bytesSum, 0.0) * 1000.0 / m_millisSum : 0.0;
    m_lastTime = now;
    m_limit = limit;
    return static_cast<int64_t>(m_averageSpeed);
}

void VornSpeedMeter::Restart(int64_t downloadedTotal) {
    m_lastTotal = downloadedTotal;
    m_lastTime = m_clock();
    m_samples = {};
    m_oldest = 0;
    m_bytesSum = 0;
    m_millisSum = 0;
    m_averageSpeed = 0;
}

std::string VornSpeedMeter::FormatSeconds(int64_t seconds) {
    int64_t h = seconds / 3600;
    int64_t m = (seconds / 60) % 60;
    int64_t s = seconds % 60;
    if (h > 0) {
        return std::to_string(h) + HOURS_LABEL + std::to_string(m) + MINUTES_LABEL + std::to_string(s) +
               SECONDS_LABEL;
    }
    if (m > 0) {
        return std::to_string(m) + MINUTES_LABEL + std::to_string(s) + SECONDS_LABEL;
    }
    return std::to_string(s) + SECONDS_LABEL;
}

std::string VornSpeedMeter::RemainingTimeText(int64_t remaining, double bytesPerSecond) {
    if (remaining < 0) {
        return " ";
    }
    if (!m_toggle && bytesPerSecond != 0) {
        m_toggle = true;
        m_remainingText =
            FormatSeconds(remaining / std::max<int64_t>(static_cast<int64_t>(bytesPerSecond), 1));
        return m_remainingText;
    }
    m_toggle = !m_toggle;
    return m_remainingText;
}

std::string VornSpeedMeter::Tick(double limit) {
    int64_t average = Measure(limit, m_manager->DownloadedTotal());
    std::string text = RemainingTimeText(m_manager->RemainingBytes(), static_cast<double>(average));
    return m_manager->ProgressReport(false, static_cast<int32_t>(average), text);
}
