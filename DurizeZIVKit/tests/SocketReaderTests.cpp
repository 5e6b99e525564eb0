#include "Transport/VNCSocketReader.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>

namespace {

// A socket as a list of what each system call returns: bytes, end of stream (empty) or an errno.
struct ScriptedSocket {
    struct Step {
        std::vector<uint8_t> bytes;
        int error = 0;
    };
    std::deque<Step> steps;
    std::vector<int> partsPerCall;

    ssize_t operator()(iovec* parts, int count, int& error) {
        partsPerCall.push_back(count);
        if (steps.empty()) return 0;
        Step step = std::move(steps.front());
        steps.pop_front();
        if (step.error) {
            error = step.error;
            return -1;
        }
        size_t offset = 0;  // scatter the step's bytes over the parts, as the kernel does
        for (int i = 0; i < count && offset < step.bytes.size(); ++i) {
            const size_t length = std::min(parts[i].iov_len, step.bytes.size() - offset);
            std::memcpy(parts[i].iov_base, step.bytes.data() + offset, length);
            offset += length;
        }
        return static_cast<ssize_t>(offset);
    }
};

std::vector<uint8_t> sequence(size_t length, uint8_t first = 0) {
    std::vector<uint8_t> bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

}  // namespace

TEST(VNCSocketReader, SmallReadsShareOneCallAndLeftoversStayBuffered) {
    VNCSocketReader reader(64, 16);
    ScriptedSocket socket{{{sequence(40)}}};
    uint8_t out[8];
    for (uint8_t i = 0; i < 4; ++i) {
        auto outcome = reader.read(out, 2, 2, std::ref(socket));
        ASSERT_EQ(outcome.count, 2u);
        EXPECT_EQ(out[0], 2 * i);
    }
    EXPECT_EQ(socket.partsPerCall, std::vector<int>{1});
    ASSERT_EQ(reader.buffered().size(), 32u);
    EXPECT_EQ(reader.buffered()[0], 8);
    reader.consume(30);
    auto outcome = reader.read(out, 1, 8, std::ref(socket));  // what is buffered, though more was allowed
    EXPECT_EQ(outcome.count, 2u);
    EXPECT_EQ(out[1], 39);
    EXPECT_EQ(socket.partsPerCall.size(), 1u);
}

TEST(VNCSocketReader, LargeReadsGoStraightToTheCallerAndTheRestIsBuffered) {
    VNCSocketReader reader(64, 16);
    ScriptedSocket socket{{{sequence(20)}, {sequence(50, 20)}}};
    std::vector<uint8_t> out(60);
    auto outcome = reader.read(out.data(), 60, 60, std::ref(socket));
    EXPECT_EQ(outcome.count, 60u);
    EXPECT_EQ(out, sequence(60));
    EXPECT_EQ(socket.partsPerCall, (std::vector<int>{2, 2}));
    ASSERT_EQ(reader.buffered().size(), 10u);  // the bytes beyond the read, from the same call
    EXPECT_EQ(reader.buffered()[0], 60);
}

TEST(VNCSocketReader, InterruptionsAreRetriedErrorsAndTheEndAreReported) {
    VNCSocketReader reader(64, 16);
    uint8_t out[8];
    ScriptedSocket interrupted{{{{}, EINTR}, {sequence(4)}}};
    EXPECT_EQ(reader.read(out, 4, 8, std::ref(interrupted)).count, 4u);

    ScriptedSocket failing{{{sequence(2)}, {{}, ECONNRESET}}};
    auto outcome = reader.read(out, 4, 8, std::ref(failing));
    EXPECT_EQ(outcome.error, ECONNRESET);

    ScriptedSocket ending{{{sequence(3)}, {}}};
    outcome = reader.read(out, 4, 8, std::ref(ending));
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.count, 3u);
    outcome = reader.read(out, 1, 8, std::ref(ending));  // the end is final: no further call
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(ending.partsPerCall.size(), 2u);
}
