// Timed waits under the machine's time scale (a test set-up of the simulated machine:
// nominal waits take a fraction of real time while the clocks callers read advance by
// the nominal amount).
#include <gtest/gtest.h>
#include <os/machine.h>
#include <windows.h>

#include <chrono>
#include <functional>

#include "sync_test_util.h"

namespace {

using k32test::Handle;

// Runs the time-scale tests at 1/1000 and puts the scale back.
class ScaledTime : public ::testing::Test {
protected:
    void SetUp() override { os::SetTimeScale(1, 1000); }
    void TearDown() override { os::SetTimeScale(1, 1); }
};

TEST_F(ScaledTime, TimedWaitsLastTheirNominalTimeInAFractionOfRealTime) {
    Handle never(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE both[] = {never.Get(), never.Get()};
    const struct {
        const char* what;
        std::function<DWORD()> wait;
        DWORD expected;
    } cases[] = {
        {"WaitForSingleObject", [&] { return WaitForSingleObject(never.Get(), 10000); }, WAIT_TIMEOUT},
        {"WaitForMultipleObjects", [&] { return WaitForMultipleObjects(2, both, FALSE, 10000); }, WAIT_TIMEOUT},
        {"Sleep", [] { Sleep(10000); return DWORD{0}; }, 0},
    };
    for (const auto& c : cases) {
        LARGE_INTEGER frequency{}, before{}, after{};
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&before);
        ULONGLONG ticks = GetTickCount64();
        auto realStart = std::chrono::steady_clock::now();
        EXPECT_EQ(c.wait(), c.expected) << c.what;
        auto real = std::chrono::steady_clock::now() - realStart;
        QueryPerformanceCounter(&after);
        EXPECT_GE(GetTickCount64() - ticks, 10000u) << c.what << ": callers see the nominal 10 s";
        EXPECT_GE(after.QuadPart - before.QuadPart, frequency.QuadPart * 10) << c.what;
        EXPECT_LT(real, std::chrono::seconds(2)) << c.what << ": 10 s nominal is 10 ms real";
    }
}

TEST_F(ScaledTime, ChildProcessesInheritTheScale) {
    char scale[32] = {};
    ASSERT_GT(GetEnvironmentVariableA("TESKPX_TIME_SCALE", scale, sizeof scale), 0u);
    EXPECT_STREQ(scale, "1/1000");
}

}  // namespace
