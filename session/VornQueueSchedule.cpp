/*
 * Decides whether a queue's schedule lets it run at a given local time, and reads and writes its
 * times and days as text. Times are minutes since midnight (0 to 1439). Days form a bit set with
 * bit 0 for Monday through bit 6 for Sunday. VornLocalTime::Now gives the present moment in these
 * units for IsOpen.
 */
#include "session/VornQueueSchedule.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

namespace {

constexpr int MINUTES_A_DAY = 24 * 60;
const char* const DAY_NAMES[] = {"monday", "tuesday",  "wednesday", "thursday",
                                 "friday", "saturday", "sunday"};
const char* const DAY_SHORT_NAMES[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

bool onDay(uint8_t days, int weekday) {
    // The weekday is wrapped into 0..6, so a sum such as weekday + 6 names the previous day:
    // Monday (0) + 6 is Sunday.
    return (days >> ((weekday % 7 + 7) % 7)) & 1;
}

} // namespace

VornLocalTime VornLocalTime::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    VornLocalTime time;
    // If the conversion fails, a default-constructed time is returned.
    if (localtime_r(&now, &local) == nullptr) {
        return time;
    }
    // tm_wday counts from Sunday.
    time.weekday = (local.tm_wday + 6) % 7;
    time.minute = local.tm_hour * 60 + local.tm_min;
    return time;
}

bool VornQueueSchedule::IsOpen(const VornLocalTime& time) const {
    if (!Active()) {
        return true;
    }
    // Equal start and stop mean open all day on the chosen days.
    if (startMinute == stopMinute) {
        return onDay(days, time.weekday);
    }
    // With start 540 and stop 1020 (09:00 to 17:00), minute 1020 is already closed. A start later
    // than the stop runs past midnight and is handled below.
    if (startMinute < stopMinute) {
        return onDay(days, time.weekday) && time.minute >= startMinute && time.minute < stopMinute;
    }
    // Past midnight: the evening of a chosen day, or the early hours after one.
    return (time.minute >= startMinute && onDay(days, time.weekday)) ||
           (time.minute < stopMinute && onDay(days, time.weekday + 6));
}

std::optional<int> VornQueueSchedule::ParseTime(const std::string& text) {
    const size_t colon = text.find(':');
    // Accepts "H:MM" or "HH:MM": one or two digits before the colon and exactly two after. "9:05"
    // gives 545, and "24:00" is rejected below.
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i != colon && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
    }
    const int hours = std::stoi(text.substr(0, colon));
    const int minutes = std::stoi(text.substr(colon + 1));
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    return hours * 60 + minutes;
}

std::string VornQueueSchedule::TimeText(int minute) {
    // Out-of-range minutes print as the nearest end of the day: -5 gives "00:00" and 2000 gives
    // "23:59".
    minute = std::clamp(minute, 0, MINUTES_A_DAY - 1);
    // Room for any two ints, so no build's format checks can call it truncated; the clamp keeps it "HH:MM".
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", minute / 60, minute % 60);
    return text;
}

std::optional<uint8_t> VornQueueSchedule::ParseDays(const std::string& text) {
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "all") {
        return EVERY_DAY;
    }
    uint8_t days = 0;
    size_t start = 0;
    while (start < lower.size()) {
        // Words are split at commas and spaces, and the empty words between ", " are skipped. A
        // word matches a full day name or its first three letters, which differ for each day.
        const size_t end = std::min(lower.find_first_of(", ", start), lower.size());
        const std::string word = lower.substr(start, end - start);
        start = end + 1;
        if (word.empty()) {
            continue;
        }
        bool known = false;
        for (int day = 0; day < 7; ++day) {
            const std::string name = DAY_NAMES[day];
            if (word == name || (word.size() == 3 && name.starts_with(word))) {
                days |= static_cast<uint8_t>(1u << day);
                known = true;
            }
        }
        if (!known) {
            return std::nullopt;
        }
    }
    // A text with no words, such as "" or " , ", yields nothing rather than an empty set.
    if (days == 0) {
        return std::nullopt;
    }
    return days;
}

std::string VornQueueSchedule::DaysText(uint8_t days) {
    // Any set holding all seven day bits prints "all". Otherwise short names follow Monday first:
    // bits 0 and 4 give "Mon,Fri", and an empty set gives "".
    if ((days & EVERY_DAY) == EVERY_DAY) {
        return "all";
    }
    std::string text;
    for (int day = 0; day < 7; ++day) {
        if (onDay(days, day)) {
            text += std::string(text.empty() ? "" : ",") + DAY_SHORT_NAMES[day];
        }
    }
    return text;
}
