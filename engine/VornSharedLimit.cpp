/*
 * Keeps one token bucket, guarded by one mutex, for every engine that joined. The limit is atomic
 * and read without the lock, so SetLimit never waits.
 */
#include "engine/VornSharedLimit.h"

#include "engine/VornSpeedMeter.h"

#include <algorithm>
#include <utility>

VornSharedLimit::VornSharedLimit(int64_t kilobytesPerSecond, Clock clock)
    : m_limit(kilobytesPerSecond),
      m_clock(clock ? std::move(clock) : Clock(&VornSpeedMeter::WallClockMillis)) {}

void VornSharedLimit::Join() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_engines;
}

void VornSharedLimit::Leave() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Clamped at zero, so an extra Leave cannot make the count negative.
    m_engines = std::max(m_engines - 1, 0);
}

int64_t VornSharedLimit::Allowance(int readers) {
    const double rate = static_cast<double>(m_limit.load());
    std::lock_guard<std::mutex> guard(m_lock);
    // Both factors are at least 1: two engines with three readers each pass 6.
    return m_bucket.Allowance(rate, std::max(readers, 1) * std::max(m_engines, 1), m_clock());
}

void VornSharedLimit::Consume(int64_t bytes) {
    // With no limit, reads are not charged to the bucket.
    if (m_limit.load() <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_bucket.Consume(bytes);
}

double VornSharedLimit::WaitMillis() {
    const double rate = static_cast<double>(m_limit.load());
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bucket.WaitMillis(rate, m_clock());
}
