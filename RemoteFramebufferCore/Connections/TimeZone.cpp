/*
 * Breaks a moment into calendar fields; a fixed offset shifts it and reads as GMT, so 3600 turns
 * 12:00 GMT into 13:00.
 */
#include "Connections/TimeZone.h"

std::tm TimeZone::brokenDown(std::chrono::system_clock::time_point moment) const {
    std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm fields{};
    if (offset_) {
        seconds += *offset_;
        gmtime_r(&seconds, &fields);
    } else {
        localtime_r(&seconds, &fields);
    }
    return fields;
}
