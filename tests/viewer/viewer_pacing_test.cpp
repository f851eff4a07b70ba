// How the viewer paces its looks at the ring: while writers are at work it looks again
// within microseconds (a viewer that sleeps lets them fill the ring and drop lines);
// only a ring with nothing new makes it wait on the event.
#include <gtest/gtest.h>

#include <vector>

#include "pacing.h"

namespace teskpx::test {
namespace {

using vantescp::Pacing;
using vantescp::Pause;
using vantescp::ReadStatus;

TEST(ViewerPacingTest, QuickLooksFollowEveryStateWritersMayBeIn) {
    struct Case {
        ReadStatus status;
        bool quickLooks;
    };
    const Case cases[] = {
        {ReadStatus::Read, true},
        {ReadStatus::Busy, true},
        // Space a writer has just reserved: last lap's bytes until its own are in.
        {ReadStatus::Invalid, true},
        {ReadStatus::Empty, true},
        {ReadStatus::BadOffsets, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pacing::QuickLooksAfter(c.status), c.quickLooks) << static_cast<int>(c.status);
}

TEST(ViewerPacingTest, PauseAfterADrain) {
    struct Case {
        ReadStatus status;
        bool found;
        Pause pause;
    };
    const Case cases[] = {
        {ReadStatus::Read, false, Pause::None},
        {ReadStatus::Busy, true, Pause::None},
        {ReadStatus::Invalid, true, Pause::None},
        {ReadStatus::Empty, true, Pause::None},
        {ReadStatus::Busy, false, Pause::Yield},
        {ReadStatus::Invalid, false, Pause::Yield},
        {ReadStatus::Empty, false, Pause::Long},
        {ReadStatus::BadOffsets, false, Pause::Long},
    };
    for (const Case& c : cases) {
        Pacing pacing;
        EXPECT_EQ(pacing.After(c.status, c.found), c.pause) << static_cast<int>(c.status) << " found " << c.found;
    }
}

// An entry that stays unfinished: yields first, then short waits (its grace runs out
// in the reader's own time). Lines found in between start the yields over.
TEST(ViewerPacingTest, UnfinishedEntryYieldsThenWaitsShortly) {
    Pacing pacing;
    auto stuck = [&pacing](int drains) {
        std::vector<Pause> pauses;
        for (int n = 0; n < drains; ++n) pauses.push_back(pacing.After(ReadStatus::Busy, false));
        return pauses;
    };
    std::vector<Pause> first = stuck(Pacing::kYieldsBeforeWaiting + 2);
    for (int n = 0; n < Pacing::kYieldsBeforeWaiting; ++n) EXPECT_EQ(first[n], Pause::Yield) << n;
    EXPECT_EQ(first[Pacing::kYieldsBeforeWaiting], Pause::Short);
    EXPECT_EQ(first[Pacing::kYieldsBeforeWaiting + 1], Pause::Yield);
    EXPECT_TRUE(pacing.Yielding());

    EXPECT_EQ(pacing.After(ReadStatus::Read, false), Pause::None);
    EXPECT_FALSE(pacing.Yielding());
    std::vector<Pause> again = stuck(Pacing::kYieldsBeforeWaiting);
    for (Pause pause : again) EXPECT_EQ(pause, Pause::Yield);
}

}  // namespace
}  // namespace teskpx::test
