// TerminateThread: of a thread that makes no system call (Windows ends it where it is), of
// one in a wait, and of one inside the platform's own handle calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/conformance.h"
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

// A wait keeps the objects it waits on alive while it runs. A thread terminated in the
// wait never returns from it, yet its objects must go when their last handle closes, as on
// Windows: a named one then no longer exists, and its name makes a new object.
TEST(ThreadTermination, ObjectsATerminatedWaitHeldGoWithTheirLastHandle) {
    enum class Wait { Single, Multiple, Mutex };
    const struct Case {
        const char* what;
        Wait wait;
    } cases[] = {{"one event", Wait::Single}, {"two events", Wait::Multiple}, {"a mutex held elsewhere", Wait::Mutex}};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = "Local\\TerminatedWaitFirst" + std::to_string(++round);
        const std::string second = first + "b";
        HANDLE a = c.wait == Wait::Mutex ? CreateMutexA(nullptr, TRUE, first.c_str())
                                         : CreateEventA(nullptr, TRUE, FALSE, first.c_str());
        HANDLE b = CreateEventA(nullptr, TRUE, FALSE, second.c_str());
        ASSERT_TRUE(a && b);
        Handle waiting(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        HANDLE w = waiting.Get();
        Handle thread(k32test::StartThread([=]() -> DWORD {
            SetEvent(w);
            HANDLE both[] = {a, b};
            if (c.wait == Wait::Multiple) return WaitForMultipleObjects(2, both, FALSE, INFINITE);
            return WaitForSingleObject(a, INFINITE);
        }));
        ASSERT_TRUE(thread);
        ASSERT_EQ(WaitForSingleObject(w, 5000), WAIT_OBJECT_0);
        Sleep(20);  // in the wait
        ASSERT_TRUE(TerminateThread(thread.Get(), 3));
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
        if (c.wait == Wait::Mutex) ReleaseMutex(a);
        CloseHandle(a);
        CloseHandle(b);
        for (const std::string& name : {first, second}) {
            SetLastError(0);
            Handle again(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
            EXPECT_TRUE(again) << name;
            EXPECT_EQ(GetLastError(), 0u) << name << " still exists after its last handle closed";
        }
    }
}

// A termination may land while the target creates or closes handles. The handle table and
// the list of objects waiting to be dropped are the simulated kernel's own: like a kernel's,
// their locks are never left held by a thread that ended, so the rest of the process keeps
// creating and closing handles.
TEST(ThreadTermination, ALandingInsideHandleCallsLeavesNoLockHeld) {
    // Wine's NtClose takes a lock of its own in user mode: a termination that lands there
    // leaves it held, and every later CloseHandle of the process hangs.
    if (conformance::WineDiffers("Wine's CloseHandle hangs once a thread was terminated inside one")) return;
    auto createAndClose = [] {
        HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (e) CloseHandle(e);
    };
    for (int round = 0; round < 200; ++round) {
        Handle started(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        HANDLE s = started.Get();
        Handle thread(k32test::StartThread([=]() -> DWORD {
            SetEvent(s);
            for (;;) createAndClose();
        }));
        ASSERT_TRUE(thread);
        ASSERT_EQ(WaitForSingleObject(s, 5000), WAIT_OBJECT_0);
        ASSERT_TRUE(TerminateThread(thread.Get(), 1));
        ASSERT_EQ(WaitForSingleObject(thread.Get(), 5000), WAIT_OBJECT_0);
        // Done on another thread so that a lock left held fails the test instead of hanging it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread probe([done, createAndClose] {
            createAndClose();
            done->store(true);
        });
        for (int i = 0; i < 2000 && !done->load(); ++i) Sleep(1);
        if (!done->load()) {
            probe.detach();
            FAIL() << "creating and closing a handle hangs after termination " << round;
        }
        probe.join();
    }
}

}  // namespace
