// The markers of the conformance tests: on our layer a known-deviation block must fail
// (its failures are expected), and one that passes fails the test; a block left out
// under Wine runs here.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/conformance.h"

namespace {

TEST(KnownDeviation, ExpectedFailuresInsideTheBlockDoNotFailTheTest) {
    int ran = 0;
    KNOWN_DEVIATION("a check our layer fails") {
        ++ran;
        EXPECT_EQ(1, 2);
        EXPECT_TRUE(false);
    }
    EXPECT_EQ(ran, 1) << "the block runs once";
}

TEST(KnownDeviation, AFatalFailureEndsTheBlockAsExpected) {
    KNOWN_DEVIATION("a fatal check our layer fails") {
        ASSERT_TRUE(false);
    }
}

TEST(KnownDeviation, ABlockThatPassesFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            KNOWN_DEVIATION("a deviation that is gone") { EXPECT_TRUE(true);
}
}  // namespace
,
        "known deviation no longer seen, remove its marker: a deviation that is gone");
}

// Away from Wine the block of the Wine marker runs, once.
TEST(WineDifference, TheBlockRunsAwayFromWine) {
    int ran = 0;
    UNLESS_WINE("a check Wine fails") { ++ran; }
    EXPECT_EQ(ran, 1);
}

}  // namespace
