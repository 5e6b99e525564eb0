#include <gtest/gtest.h>

#include "SoftwareVersion.h"

namespace {

struct Ordering {
    const char* left;
    const char* right;
    int expected;  // The sign of left − right.
};

class SoftwareVersionOrder : public testing::TestWithParam<Ordering> {};

TEST_P(SoftwareVersionOrder, ComparesNumericallyComponentByComponent) {
    const auto left = SoftwareVersion::parse(QString::fromLatin1(GetParam().left));
    const auto right = SoftwareVersion::parse(QString::fromLatin1(GetParam().right));
    ASSERT_TRUE(left && right);
    const auto order = *left <=> *right;
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SoftwareVersionOrder,
                         testing::Values(Ordering{"1.10.0", "1.9.9", 1},    // Not compared as text.
                                         Ordering{"2", "1.99.99", 1},
                                         Ordering{"1.2", "1.2.0", 0},       // Missing parts are zero.
                                         Ordering{"1.2.0.0", "1.2", 0},
                                         Ordering{"1.2.0.1", "1.2", 1},
                                         Ordering{"0.1.0", "0.1.1", -1},
                                         Ordering{"01.2", "1.2", 0},
                                         Ordering{"999999999", "1000.0", 1}));

TEST(SoftwareVersion, RefusesWhatIsNotADottedNumber) {
    for (const char* text : {"", "1.", ".1", "1..2", "1.2.3.4.5", "v1.2", "1.2-beta", "1.2 ", "+1", "-1",
                             "1234567890", "1.٣", "1,2"}) {
        EXPECT_FALSE(SoftwareVersion::parse(QString::fromUtf8(text))) << text;
    }
}

}  // namespace
