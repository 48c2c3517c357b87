#include "session/VornQueueSettings.h"

#include "storage/VornSettings.h"

#include <iostream>
#include <limits>

namespace {

constexpr int32_t kMissing = std::numeric_limits<int32_t>::min();

void Tell(const VornQueueSettings::Log& log, const std::string& line) {
    if (log) {
        log(line);
    } else {
        std::clog << "brellin: " << line << std::endl;
    }
}

std::string Refused(const char* name, const std::string& value, const std::string& why,
                    const std::string& fallback) {
    return std::string("the setting ") + name + " = \"" + value + "\" is refused (" + why + "); using " +
           fallback;
}

} // namespace

std::string VornQueueSettings::CheckMaxRunning(int64_t value) {
    if (value < kMaxRunningLowest || value > kMaxRunningHighest) {
        return "the number of downloads at once must be from " + std::to_string(kMaxRunningLowest) + " to " +
               std::to_string(kMaxRunningHighest);
    }
    return {};
}

std::string VornQueueSettings::CheckGlobalLimit(int64_t kilobytesPerSecond) {
    if (kilobytesPerSecond < 0 || (kilobytesPerSecond > 0 && kilobytesPerSecond < kLowestGlobalLimit) ||
        kilobytesPerSecond > std::numeric_limits<int32_t>::max()) {
        return "the speed limit of all downloads is 0 (none) or at least " +
               std::to_string(kLowestGlobalLimit) + " KB/s";
    }
    return {};
}

std::string VornQueueSettings::CheckTime(const std::string& name, const std::string& text) {
    if (!text.empty() && !VornQueueSchedule::ParseTime(text)) {
        return name + " takes a time of day as HH:MM (00:00 to 23:59), not \"" + text + "\"";
    }
    return {};
}

std::string VornQueueSettings::CheckDays(const std::string& text) {
    if (!text.empty() && !VornQueueSchedule::ParseDays(text)) {
        return "the days are day names separated by commas (Mon,Tue,...) or \"all\", not \"" + text + "\"";
    }
    return {};
}

VornQueueSettings VornQueueSettings::Read(const Log& log) {
    VornQueueSettings settings;
    const int32_t maxRunning = VornSettings::ReadInteger(kMaxRunningDownloads, kMissing);
    if (maxRunning != kMissing) {
        const std::string refusal = CheckMaxRunning(maxRunning);
        if (refusal.empty()) {
            settings.maxRunning = maxRunning;
        } else {
            Tell(log, Refused(kMaxRunningDownloads, std::to_string(maxRunning), refusal,
                              std::to_string(kDefaultMaxRunning)));
        }
    }
    const int32_t limit = VornSettings::ReadInteger(kGlobalSpeedLimit, kMissing);
    if (limit != kMissing) {
        const std::string refusal = CheckGlobalLimit(limit);
        if (refusal.empty()) {
            settings.globalSpeedLimit = limit;
        } else {
            Tell(log, Refused(kGlobalSpeedLimit, std::to_string(limit), refusal, "0 (no limit)"));
        }
    }
    // On unless stored as 2, as the program's other on-by-default flags.
    settings.resumeAtStart = VornSettings::ReadFlag12(kResumeAtStart);
    const std::string startAt = VornSettings::ReadText(kQueueStartAt, "");
    const std::string stopAt = VornSettings::ReadText(kQueueStopAt, "");
    const std::string days = VornSettings::ReadText(kQueueDays, "");
    std::string refusal = CheckTime(kQueueStartAt, startAt);
    if (refusal.empty()) {
        refusal = CheckTime(kQueueStopAt, stopAt);
    }
    if (refusal.empty()) {
        refusal = CheckDays(days);
    }
    if (!refusal.empty()) {
        // Half a schedule is none: the queue stays open rather than closing at a time nobody chose.
        Tell(log, Refused("QueueStartAt/QueueStopAt/QueueDays", startAt + " " + stopAt + " " + days, refusal,
                          "no schedule"));
        return settings;
    }
    if (!startAt.empty() && !stopAt.empty()) {
        settings.schedule.startMinute = *VornQueueSchedule::ParseTime(startAt);
        settings.schedule.stopMinute = *VornQueueSchedule::ParseTime(stopAt);
        settings.schedule.days =
            days.empty() ? VornQueueSchedule::kEveryDay : *VornQueueSchedule::ParseDays(days);
    }
    return settings;
}

bool VornQueueSettings::Write(const VornQueueSettings& settings) {
    const bool timed = settings.schedule.Active();
    return VornSettings::WriteInteger(kMaxRunningDownloads, settings.maxRunning) &&
           VornSettings::WriteInteger(kGlobalSpeedLimit, settings.globalSpeedLimit) &&
           VornSettings::WriteText(kQueueStartAt,
                                   timed ? VornQueueSchedule::TimeText(settings.schedule.startMinute) : "") &&
           VornSettings::WriteText(kQueueStopAt,
                                   timed ? VornQueueSchedule::TimeText(settings.schedule.stopMinute) : "") &&
           VornSettings::WriteText(kQueueDays, VornQueueSchedule::DaysText(settings.schedule.days)) &&
           VornSettings::WriteFlag12(kResumeAtStart, settings.resumeAtStart);
}
