// Time: wall-clock time as SYSTEMTIME and FILETIME, and the nominal monotonic clocks
// (GetTickCount and the performance counter), which run on the machine's time scale.
#include <windows.h>

#include <time.h>

#include "kernel32/time_scale.h"

namespace {

constexpr int64_t kPerformanceFrequency = 10000000;  // 100 ns ticks, as on current Windows
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in 100 ns since 1601

void ToSystemTime(const tm& parts, long nanoseconds, LPSYSTEMTIME out) {
    out->wYear = static_cast<WORD>(parts.tm_year + 1900);
    out->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    out->wDay = static_cast<WORD>(parts.tm_mday);
    out->wHour = static_cast<WORD>(parts.tm_hour);
    out->wMinute = static_cast<WORD>(parts.tm_min);
    out->wSecond = static_cast<WORD>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

extern "C" {

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The broken-down time of the current second, once per second and thread: the
    // conversion takes the time-zone lock, and callers such as the trace log ask for
    // the time on every line.
    thread_local time_t t_second = -1;
    thread_local tm t_parts{};
    if (now.tv_sec != t_second) {
        localtime_r(&now.tv_sec, &t_parts);
        t_second = now.tv_sec;
    }
    ToSystemTime(t_parts, now.tv_nsec, lpSystemTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    if (!lpSystemTime) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    ToSystemTime(parts, now.tv_nsec, lpSystemTime);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    if (!lpSystemTimeAsFileTime) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t ticks = static_cast<uint64_t>(kUnixEpochAsFileTime + int64_t{now.tv_sec} * 10000000 + now.tv_nsec / 100);
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

ULONGLONG WINAPI GetTickCount64(void) { return k32::NominalMonotonicNanos() / 1000000; }

DWORD WINAPI GetTickCount(void) { return static_cast<DWORD>(GetTickCount64()); }  // wraps after 49.7 days

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(k32::NominalMonotonicNanos() / 100);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}

}  // extern "C"
