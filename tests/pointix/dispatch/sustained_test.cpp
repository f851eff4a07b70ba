// A sustained run: interleaved reports of several mice reach each subscriber in the
// driver's order, none lost.
#include "dispatch_rig.h"

namespace teskpx::test {
namespace {

// Gathers the values delivered to a subscription so that they can be compared with a list built
// while the reports are generated. Subscriber callbacks append while the test thread polls the
// sizes, so both go through the mutex. The test binds a movement and a button collector per mouse,
// feeds the driver, waits for the counts and then compares whole vectors.
struct Collector {
    std::mutex mutex;
    std::vector<uint32_t> values;
    void Add(const host::EventValue& v) {
        std::lock_guard lock(mutex);
        values.push_back(v.data);
    }
    size_t Size() {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

TEST_F(DispatchTest, InterleavedReportsOfSeveralMiceArriveInOrder) {
    OpenChannel();
    const ULONG numbers[] = {kMouseA, kMouseB, kReceiver};
    constexpr int kPerMouse = 2000;
    Collector moves[3];
    Collector buttons[3];
    for (int i = 0; i < 3; ++i) {
        tDevice* mouse = AddRecord(numbers[i], VD_DEVICETYPE_MOUSE);
        // The index is captured by value because the loop variable is gone by the time reports
        // arrive.
        Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0, 0, [&, i](const host::EventValue& v) { moves[i].Add(v); });
        Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0x1, 0x1,
             [&, i](const host::EventValue& v) { buttons[i].Add(v); });
    }

    std::vector<uint32_t> expectedMoves[3];
    std::vector<uint32_t> expectedButtons[3];
    for (int k = 0; k < kPerMouse; ++k) {
        for (int i = 0; i < 3; ++i) {
            // dx runs from 1 to 127 and dy steps down after each such round, so no movement is
            // zero, which would post nothing, and no pair repeats within the 2000 reports.
            const int dx = k % 127 + 1;
            const int dy = -(k / 127 % 127 + 1);
            Driver().Move(numbers[i], dx, dy);
            expectedMoves[i].push_back(uint32_t(uint16_t(dx)) | uint32_t(uint16_t(int16_t(dy))) << 16);
            if (k % 10 == 0) {
                const bool down = k % 20 == 0;
                if (down) Driver().PressButton(numbers[i], 1);
                else Driver().ReleaseButton(numbers[i], 1);
                expectedButtons[i].push_back(down ? 0x10001u : 0x20001u);
            }
        }
    }

    // Running out of time does not fail here; the comparisons below then show what is missing.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto done = [&] {
        for (int i = 0; i < 3; ++i)
            if (moves[i].Size() < expectedMoves[i].size() || buttons[i].Size() < expectedButtons[i].size())
                return false;
        return true;
    };
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Reaching the counts is not enough: draining first lets surplus values show up too.
    ASSERT_TRUE(WaitDrained());
    for (int i = 0; i < 3; ++i) {
        std::lock_guard lock(moves[i].mutex);
        EXPECT_EQ(moves[i].values, expectedMoves[i]) << "mouse " << i;
        std::lock_guard lock2(buttons[i].mutex);
        EXPECT_EQ(buttons[i].values, expectedButtons[i]) << "mouse " << i;
    }
}

}  // namespace
}  // namespace teskpx::test
