#pragma once

#include <QDateTime>

#include <chrono>

// When the next automatic check is due: a day after the later of the last check and the last
// automatic attempt (which counts even when it failed, so a server that is down is asked once a
// day, not in a loop), and never sooner than `earliest` from now. A date in the future — the
// clock was set back — is not trusted and counts as no date.
struct AutomaticCheckSchedule {
    static constexpr std::chrono::hours interval{24};

    static std::chrono::milliseconds delayUntilDue(const QDateTime& now, const QDateTime& lastCheck,
                                                   const QDateTime& lastAttempt, std::chrono::milliseconds earliest);
};
