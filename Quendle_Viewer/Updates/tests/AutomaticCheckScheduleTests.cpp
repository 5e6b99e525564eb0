#include <gtest/gtest.h>

#include "AutomaticCheckSchedule.h"

namespace {

using namespace std::chrono_literals;

const QDateTime now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

struct Case {
    const char* name;
    QDateTime lastCheck;
    QDateTime lastAttempt;
    std::chrono::milliseconds earliest;
    std::chrono::milliseconds expected;
};

class AutomaticCheckScheduleCases : public testing::TestWithParam<Case> {};

TEST_P(AutomaticCheckScheduleCases, WaitsADayFromTheLaterOfCheckAndAttempt) {
    const Case& c = GetParam();
    EXPECT_EQ(AutomaticCheckSchedule::delayUntilDue(now, c.lastCheck, c.lastAttempt, c.earliest), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutomaticCheckScheduleCases,
    testing::Values(Case{"neverChecked", {}, {}, 20s, 20s},
                    Case{"checkedAnHourAgo", now.addSecs(-3600), {}, 20s, 23h},
                    Case{"checkedTwoDaysAgo", now.addDays(-2), {}, 0ms, 0ms},
                    Case{"checkedTwoDaysAgoButJustStarted", now.addDays(-2), {}, 20s, 20s},
                    Case{"failedAttemptAfterOldCheck", now.addDays(-3), now.addSecs(-60), 0ms, 24h - 1min},
                    Case{"checkAfterAttempt", now.addSecs(-60), now.addDays(-3), 0ms, 24h - 1min},
                    Case{"clockSetBack", now.addDays(30), {}, 0ms, 0ms}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
