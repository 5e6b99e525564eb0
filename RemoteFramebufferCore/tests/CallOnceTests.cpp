/*
 * Checks CallOnce, a gate that passes one value to its armed handler at most once. answer()
 * reports whether a handler was called. Arming a gate that is already armed answers the displaced
 * handler first. Of several racing answers, only one reaches the handler.
 */
#include "Routes/CallOnce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(CallOnce, AnswersTheArmedHandlerExactlyOnce) {
    CallOnce<int> unarmed;
    EXPECT_FALSE(unarmed.answer(1));

    std::vector<int> heard;
    CallOnce<int> gate([&](int value) { heard.push_back(value); });
    EXPECT_TRUE(gate.isArmed());
    EXPECT_TRUE(gate.answer(7));
    EXPECT_FALSE(gate.isArmed());
    EXPECT_FALSE(gate.answer(8));
    EXPECT_EQ(heard, std::vector<int>{7});
}

TEST(CallOnce, ArmingOverAnArmedGateAnswersTheDisplacedHandler) {
    std::vector<std::pair<char, int>> heard;
    CallOnce<int> gate([&](int value) { heard.push_back({'a', value}); });
    // The second argument goes to the displaced handler, so 'a' hears -1 before 'b' is ever
    // answered.
    gate.arm([&](int value) { heard.push_back({'b', value}); }, -1);
    EXPECT_TRUE(gate.answer(5));
    EXPECT_EQ(heard, (std::vector<std::pair<char, int>>{{'a', -1}, {'b', 5}}));
}

TEST(CallOnce, OnlyOneOfManyRacingAnswersWins) {
    // Fifty rounds give a double call more chances to show; both the handler count and the winner
    // count must be exactly one.
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> calls{0};
        CallOnce<int> gate([&](int) { calls.fetch_add(1); });
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                if (gate.answer(i)) winners.fetch_add(1);
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(winners.load(), 1);
        EXPECT_EQ(calls.load(), 1);
    }
}

TEST(CallOnce, AHandlerMayReenterTheGate) {
    // The handler runs outside the lock, so it can arm the gate again.
    CallOnce<int> gate;
    int second = 0;
    gate.arm([&](int) { gate.arm([&](int value) { second = value; }, 0); }, 0);
    EXPECT_TRUE(gate.answer(1));
    // This second answer succeeds only because the first handler armed the gate again while it
    // ran.
    EXPECT_TRUE(gate.answer(2));
    EXPECT_EQ(second, 2);
}
