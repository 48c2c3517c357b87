#pragma once

#include "engine/VornTokenBucket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// One speed limit for every download of a process ("GlobalSpeedLimit"): a token bucket that the body reads
// of all engines given it draw from, beside each engine's own limit, so that together they hold it over any
// stretch of time. Engines call it from their own threads; the limit may change while they run.
class VornSharedLimit {
public:
    using Clock = std::function<double()>; // milliseconds

    // Without a clock, the wall clock.
    explicit VornSharedLimit(int64_t kilobytesPerSecond = 0, Clock clock = {});

    // KB/s, i.e. bytes per millisecond; 0: none.
    void SetLimit(int64_t kilobytesPerSecond) { m_limit = kilobytesPerSecond; }
    int64_t Limit() const { return m_limit; }

    // An engine starts or stops drawing: the next read of each gets a share of the bucket that leaves
    // room for the others.
    void Join();
    void Leave();
    // How much the next read of a connection may take, readers connections of one engine reading; 0: wait.
    int64_t Allowance(int readers);
    void Consume(int64_t bytes);
    // Milliseconds an engine waits before reading on; 0 when it may now.
    double WaitMillis();

private:
    std::atomic<int64_t> m_limit;
    Clock m_clock;
    std::mutex m_lock;
    VornTokenBucket m_bucket;
    int m_engines = 0;
};
