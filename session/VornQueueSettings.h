#pragma once

#include "session/VornQueueSchedule.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The queue's settings: how many downloads run at once, the speed limit all of them share and the
// schedule. A stored value that is not one of these falls back to its default and is told to the log.
struct VornQueueSettings {
    static constexpr const char* MAX_RUNNING_DOWNLOADS = "MaxRunningDownloads";
    static constexpr const char* GLOBAL_SPEED_LIMIT = "GlobalSpeedLimit";
    static constexpr const char* QUEUE_START_AT = "QueueStartAt";
    static constexpr const char* QUEUE_STOP_AT = "QueueStopAt";
    static constexpr const char* QUEUE_DAYS = "QueueDays";
    // The desktop program puts the downloads that ran when it exited back at the head of the queue.
    static constexpr const char* RESUME_AT_START = "ResumeAtStart";

    static constexpr int32_t DEFAULT_MAX_RUNNING = 3;
    static constexpr int32_t MAX_RUNNING_LOWEST = 1;
    static constexpr int32_t MAX_RUNNING_HIGHEST = 32;
    // KB/s; a limit below it starves connections of reads of useful size.
    static constexpr int32_t LOWEST_GLOBAL_LIMIT = 16;

    int32_t maxRunning = DEFAULT_MAX_RUNNING;
    // KB/s, 0: none.
    int32_t globalSpeedLimit = 0;
    VornQueueSchedule schedule;
    bool resumeAtStart = true;

    using Log = std::function<void(const std::string& line)>;
    // From the settings store; without a log, refused values are told on standard error.
    static VornQueueSettings Read(const Log& log = {});
    // Stores every value (the schedule's times as "HH:MM", empty for none).
    static bool Write(const VornQueueSettings& settings);

    // Each check returns an empty text for a good value, else the message that refuses it.
    static std::string CheckMaxRunning(int64_t value);
    static std::string CheckGlobalLimit(int64_t kilobytesPerSecond);
    static std::string CheckTime(const std::string& name, const std::string& text);
    static std::string CheckDays(const std::string& text);
};
