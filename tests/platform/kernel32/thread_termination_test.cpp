// TerminateThread of a thread that makes no system call: Windows ends it where it is.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

std::atomic<bool> g_spinning{false};
std::atomic<bool> g_stop{false};

DWORD WINAPI SpinWithoutCalls(LPVOID) {
    g_spinning = true;
    while (!g_stop.load(std::memory_order_relaxed)) {
    }
    return 7;
}

TEST(ThreadTermination, EndsAThreadThatMakesNoCall) {
    g_spinning = false;
    g_stop = false;
    Handle thread(CreateThread(nullptr, 0, SpinWithoutCalls, nullptr, 0, nullptr));
    ASSERT_TRUE(thread);
    for (int i = 0; i < 5000 && !g_spinning; ++i) Sleep(1);
    ASSERT_TRUE(g_spinning.load());

    ASSERT_TRUE(TerminateThread(thread.Get(), 0xDEAD));
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 2000), WAIT_OBJECT_0) << "the thread ends where it spins";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.Get(), &code));
    EXPECT_EQ(code, 0xDEADu);
    g_stop = true;
}

}  // namespace
