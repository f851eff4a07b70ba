// The known-deviation marker of the conformance tests: on our layer a marked block must
// fail (its failures are expected), and one that passes fails the test.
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

}  // namespace
