#include "AutomaticCheckSchedule.h"

#include <algorithm>

std::chrono::milliseconds AutomaticCheckSchedule::delayUntilDue(const QDateTime& now, const QDateTime& lastCheck,
                                                                const QDateTime& lastAttempt,
                                                                std::chrono::milliseconds earliest) {
    QDateTime reference;
    for (const QDateTime& date : {lastCheck, lastAttempt}) {
        if (date.isValid() && date <= now && (!reference.isValid() || date > reference)) reference = date;
    }
    if (!reference.isValid()) return earliest;
    const std::chrono::milliseconds due = interval - std::chrono::milliseconds(reference.msecsTo(now));
    return std::max(due, earliest);
}
