#pragma once

#include <chrono>
#include <ctime>
#include <optional>

// The zone in which a moment is turned into a calendar date and clock time.
class TimeZone {
public:
    // The system's current zone, as the C library finds it (TZ, else /etc/localtime).
    static TimeZone current() { return TimeZone(std::nullopt); }
    // A fixed offset from GMT, in seconds east.
    static TimeZone fixed(long secondsFromGMT) { return TimeZone(secondsFromGMT); }

    std::tm brokenDown(std::chrono::system_clock::time_point moment) const;

private:
    explicit TimeZone(std::optional<long> offset) : offset_(offset) {}
    std::optional<long> offset_;
};
