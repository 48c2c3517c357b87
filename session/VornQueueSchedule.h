#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A moment of the local week: the weekday (0 Monday ... 6 Sunday) and the minute of the day (0-1439).
struct VornLocalTime {
    int weekday = 0;
    int minute = 0;

    static VornLocalTime Now();
};

// When the queue may start downloads: from a time of day to another on chosen days ("QueueStartAt",
// "QueueStopAt", "QueueDays"). A window that ends before it starts runs past midnight and belongs to the
// day it started on; equal times open the whole day. Without both times the queue is always open.
struct VornQueueSchedule {
    static constexpr uint8_t EVERY_DAY = 0x7f;

    // Minutes of the day, -1 for none.
    int startMinute = -1;
    int stopMinute = -1;
    // Bit 0 Monday ... bit 6 Sunday.
    uint8_t days = EVERY_DAY;

    bool Active() const { return startMinute >= 0 && stopMinute >= 0; }
    bool IsOpen(const VornLocalTime& time) const;

    // "H:MM" or "HH:MM", 24-hour; nothing for anything else.
    static std::optional<int> ParseTime(const std::string& text);
    static std::string TimeText(int minute);
    // Day names or their three-letter forms separated by commas or blanks ("Mon,Tue,Fri"), or "all";
    // nothing for an unknown name or no day at all.
    static std::optional<uint8_t> ParseDays(const std::string& text);
    static std::string DaysText(uint8_t days);
};
