// The same driver messages arriving as window messages on the hidden window end in the
// same dispatch as those the notification thread fetches.
#include "dispatch_rig.h"

#include <Pointix.h>

namespace teskpx::test {
namespace {

class WindowDispatchTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(hostManager->RunOnWindowThread([this] {
            window_ = WndCreateMainWindow(api->pMain->hInstance, PointixWindowProc, POINTIX_MAIN_WINDOW_CLASS);
        }));
        ASSERT_NE(window_, nullptr);
        main_.hMainWnd = window_;
        OpenChannel();
    }
    void TearDown() override {
        if (window_) hostManager->RunOnWindowThread([this] { DestroyWindow(window_); });
        DispatchTest::TearDown();
    }

    void Post(const Binding& b, LPARAM lParam) { ASSERT_TRUE(PostMessageA(window_, b.Message(), 0, lParam)); }

    HWND window_ = nullptr;
};

TEST_F(WindowDispatchTest, ButtonsAndMovementAsWindowMessages) {
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding buttons = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0x3);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);

    Post(buttons, 0x3);
    Post(move, 0);
    Post(buttons, 0x1);
    Post(move, 0xFF01);

    EXPECT_EQ(Values(buttons, 3), (std::vector<uint32_t>{0x10001, 0x10002, 0x20002}));
    // The movement comes last on the window thread: once it arrived, the button state is settled.
    EXPECT_EQ(Values(move, 1), (std::vector<uint32_t>{0xFFFF0001u}));
    EXPECT_EQ(PXDEVINFO(mouse)->ButtonStatus, 0x1u);
}

// The driver posting its messages to the window as well as queuing them: with the
// thread's path still on, both arrive, in the driver's order on each path.
TEST_F(WindowDispatchTest, DriverPostsReachTheWindow) {
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    std::mutex m;
    std::vector<uint32_t> seen;
    Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0, 0, [&](const host::EventValue& v) {
        std::lock_guard lock(m);
        seen.push_back(v.data);
    });
    Driver().SetPostToWindow(true);

    Driver().Move(kMouseA, 1, 1);

    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            std::lock_guard lock(m);
            if (seen.size() >= 2 || std::chrono::steady_clock::now() > until) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x00010001u, 0x00010001u}));
    EXPECT_TRUE(Traced("PointixWindowProc - WM_APP+"));
}

TEST_F(WindowDispatchTest, FreedSlotIsDropped) {
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    Binding freed = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0xFFFF);
    main_.hEventSlot[freed.slot] = ~0ull;

    Post(freed, 0x1);
    Post(move, 0x0101);

    EXPECT_EQ(Values(move, 1), (std::vector<uint32_t>{0x00010001u}));
    EXPECT_TRUE(Values(freed, 0).empty());
    EXPECT_EQ(PXDEVINFO(mouse)->ButtonStatus, 0u);
}

// The window procedure asserts a freed slot in its own name and does not check whose
// event a slot holds.
TEST_F(WindowDispatchTest, WindowAssertsFreedSlotsOnly) {
    tDevice* mouse = AddRecord(kMouseA, VD_DEVICETYPE_MOUSE);
    Binding move = Bind(mouse, VD_EVENT_MOUSE_MOVE, DEMT_MOVEMENT, 0);
    Binding freed = Bind(mouse, VD_EVENT_MOUSE_BUTTON, DEMT_BUTTON_MASK, 0xFFFF);
    main_.hEventSlot[freed.slot] = ~0ull;
    move.event->EventUMDFlag &= ~static_cast<ULONG>(UMD_POINTIX_BIT);

    Post(freed, 0x1);
    Post(move, 0x0101);

    EXPECT_EQ(Values(move, 1), (std::vector<uint32_t>{0x00010001u}));
    EXPECT_EQ(CountLines("PointixWindowProc - ", "assert FALSE"), 1u);
    EXPECT_EQ(CountLines("assert pHWEvent->EventUMDFlag"), 0u);
}

}  // namespace
}  // namespace teskpx::test
