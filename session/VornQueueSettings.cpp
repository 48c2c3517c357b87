/*
 * Reads the queue's settings from the settings store, checks each stored value against the Check
 * functions, and keeps the default for any value that is missing or refused. Each refusal is
 * reported as one line, through the given log or else on std::clog. Write stores every field back
 * in the same form that Read expects. The Check functions are public, so a caller can test a value
 * with the same rule before storing it.
 */
#include "session/VornQueueSettings.h"

#include "storage/VornSettings.h"

#include <iostream>
#include <limits>

namespace {

// The default passed to ReadInteger, so an absent setting can be told apart from any real number;
// a stored value equal to it is also taken as absent.
constexpr int32_t MISSING = std::numeric_limits<int32_t>::min();

// With an empty callable, the line goes to std::clog with the "brellin: " prefix.
void tell(const VornQueueSettings::Log& log, const std::string& line) {
    if (log) {
        log(line);
    } else {
        std::clog << "brellin: " << line << std::endl;
    }
}

// For example, refused("MaxRunningDownloads", "40", why, "3") gives: the setting
// MaxRunningDownloads = "40" is refused (why); using 3.
std::string refused(const char* name, const std::string& value, const std::string& why,
                    const std::string& fallback) {
    return std::string("the setting ") + name + " = \"" + value + "\" is refused (" + why + "); using " +
           fallback;
}

} // namespace

std::string VornQueueSettings::CheckMaxRunning(int64_t value) {
    // The bounds are inclusive: 1 and 32 pass, while 0 and 33 are refused.
    if (value < MAX_RUNNING_LOWEST || value > MAX_RUNNING_HIGHEST) {
        return "the number of downloads at once must be from " + std::to_string(MAX_RUNNING_LOWEST) + " to " +
               std::to_string(MAX_RUNNING_HIGHEST);
    }
    return {};
}

std::string VornQueueSettings::CheckGlobalLimit(int64_t kilobytesPerSecond) {
    // Zero means no limit and passes, values from 1 to 15 and any negative value are refused, and
    // anything from 16 up to the int32 maximum passes. The int64 parameter lets a caller check a
    // value before narrowing it.
    if (kilobytesPerSecond < 0 || (kilobytesPerSecond > 0 && kilobytesPerSecond < LOWEST_GLOBAL_LIMIT) ||
        kilobytesPerSecond > std::numeric_limits<int32_t>::max()) {
        return "the speed limit of all downloads is 0 (none) or at least " +
               std::to_string(LOWEST_GLOBAL_LIMIT) + " KB/s";
    }
    return {};
}

std::string VornQueueSettings::CheckTime(const std::string& name, const std::string& text) {
    // Empty text passes because it stands for no time at all; name only appears in the message.
    if (!text.empty() && !VornQueueSchedule::ParseTime(text)) {
        return name + " takes a time of day as HH:MM (00:00 to 23:59), not \"" + text + "\"";
    }
    return {};
}

std::string VornQueueSettings::CheckDays(const std::string& text) {
    // Empty text passes, and Read then takes every day.
    if (!text.empty() && !VornQueueSchedule::ParseDays(text)) {
        return "the days are day names separated by commas (Mon,Tue,...) or \"all\", not \"" + text + "\"";
    }
    return {};
}

VornQueueSettings VornQueueSettings::Read(const Log& log) {
    VornQueueSettings settings;
    const int32_t maxRunning = VornSettings::ReadInteger(MAX_RUNNING_DOWNLOADS, MISSING);
    // An absent value keeps the default without any message.
    if (maxRunning != MISSING) {
        const std::string refusal = CheckMaxRunning(maxRunning);
        if (refusal.empty()) {
            settings.maxRunning = maxRunning;
        } else {
            tell(log, refused(MAX_RUNNING_DOWNLOADS, std::to_string(maxRunning), refusal,
                              std::to_string(DEFAULT_MAX_RUNNING)));
        }
    }
    const int32_t limit = VornSettings::ReadInteger(GLOBAL_SPEED_LIMIT, MISSING);
    // Checked on its own, so a refused limit leaves the running count that was already accepted.
    if (limit != MISSING) {
        const std::string refusal = CheckGlobalLimit(limit);
        if (refusal.empty()) {
            settings.globalSpeedLimit = limit;
        } else {
            tell(log, refused(GLOBAL_SPEED_LIMIT, std::to_string(limit), refusal, "0 (no limit)"));
        }
    }
    // On unless stored as 2, as the program's other on-by-default flags.
    settings.resumeAtStart = VornSettings::ReadFlag12(RESUME_AT_START);
    const std::string startAt = VornSettings::ReadText(QUEUE_START_AT, "");
    const std::string stopAt = VornSettings::ReadText(QUEUE_STOP_AT, "");
    const std::string days = VornSettings::ReadText(QUEUE_DAYS, "");
    // The checks stop at the first refusal, so the three schedule settings produce at most one
    // message and are refused together.
    std::string refusal = CheckTime(QUEUE_START_AT, startAt);
    if (refusal.empty()) {
        refusal = CheckTime(QUEUE_STOP_AT, stopAt);
    }
    if (refusal.empty()) {
        refusal = CheckDays(days);
    }
    if (!refusal.empty()) {
        // Half a schedule is none: the queue stays open rather than closing at a time nobody chose.
        tell(log, refused("QueueStartAt/QueueStopAt/QueueDays", startAt + " " + stopAt + " " + days, refusal,
                          "no schedule"));
        // The schedule stays at its default, with no times, so it is not Active and the queue is
        // always open.
        return settings;
    }
    // If only one time is stored, it passes the checks but gives no schedule, and the stored days
    // are then not used.
    if (!startAt.empty() && !stopAt.empty()) {
        // The dereferences hold because CheckTime has just accepted these non-empty texts.
        settings.schedule.startMinute = *VornQueueSchedule::ParseTime(startAt);
        settings.schedule.stopMinute = *VornQueueSchedule::ParseTime(stopAt);
        settings.schedule.days =
            days.empty() ? VornQueueSchedule::EVERY_DAY : *VornQueueSchedule::ParseDays(days);
    }
    return settings;
}

bool VornQueueSettings::Write(const VornQueueSettings& settings) {
    // Without a schedule, both times are written empty, so the next Read finds no schedule; the
    // days are written in either case.
    const bool timed = settings.schedule.Active();
    // The && chain stops at the first write that fails; the writes before it stay stored.
    return VornSettings::WriteInteger(MAX_RUNNING_DOWNLOADS, settings.maxRunning) &&
           VornSettings::WriteInteger(GLOBAL_SPEED_LIMIT, settings.globalSpeedLimit) &&
           VornSettings::WriteText(QUEUE_START_AT,
                                   timed ? VornQueueSchedule::TimeText(settings.schedule.startMinute) : "") &&
           VornSettings::WriteText(QUEUE_STOP_AT,
                                   timed ? VornQueueSchedule::TimeText(settings.schedule.stopMinute) : "") &&
           VornSettings::WriteText(QUEUE_DAYS, VornQueueSchedule::DaysText(settings.schedule.days)) &&
           VornSettings::WriteFlag12(RESUME_AT_START, settings.resumeAtStart);
}
