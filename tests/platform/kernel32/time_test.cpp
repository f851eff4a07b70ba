// Time: wall-clock fields and the monotonic clocks.
#include <gtest/gtest.h>
#include <windows.h>

namespace {

TEST(Time, LocalAndSystemTimeHaveValidFields) {
    for (auto get : {GetLocalTime, GetSystemTime}) {
        SYSTEMTIME now{};
        get(&now);
        EXPECT_GE(now.wYear, 2024);
        EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
        EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
        EXPECT_LE(now.wDayOfWeek, 6);
        EXPECT_LE(now.wHour, 23);
        EXPECT_LE(now.wMinute, 59);
        EXPECT_LE(now.wSecond, 59);
        EXPECT_LE(now.wMilliseconds, 999);
    }
    FILETIME file{};
    GetSystemTimeAsFileTime(&file);
    EXPECT_GT(file.dwHighDateTime, 0x01D00000u) << "after 2015 in 100 ns since 1601";
}

TEST(Time, MonotonicClocksAdvance) {
    LARGE_INTEGER frequency{}, before{}, after{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_GT(frequency.QuadPart, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    ULONGLONG ticks = GetTickCount64();
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    EXPECT_GE(after.QuadPart - before.QuadPart, frequency.QuadPart * 20 / 1000);
    // The tick count moves in steps of the system timer: on Windows up to 16 ms.
#ifdef _WIN32
    constexpr ULONGLONG kTickStep = 16;
#else
    constexpr ULONGLONG kTickStep = 0;
#endif
    EXPECT_GE(GetTickCount64() - ticks + kTickStep, 20u);
    // GetTickCount is the low 32 bits of GetTickCount64; read it between two reads of the
    // wide clock, since a millisecond may pass between the calls.
    ULONGLONG first = GetTickCount64();
    DWORD narrow = GetTickCount();
    ULONGLONG last = GetTickCount64();
    EXPECT_LE(static_cast<DWORD>(narrow - static_cast<DWORD>(first)), static_cast<DWORD>(last - first))
        << "GetTickCount is the low 32 bits of GetTickCount64";
}

}  // namespace
