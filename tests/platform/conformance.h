// Known deviations of our layer from Win32, marked in the conformance tests that run on
// both our layer and a real Win32 (under Wine). The checks inside a marked block state
// what Windows does:
//
//     KNOWN_DEVIATION("TerminateThread unwinds the target's stack") {
//         EXPECT_FALSE(destructorRan);
//     }
//
// Built for Windows the block runs as plain checks. On our layer its failures are
// expected and reported as a note; if none of its checks fails, the deviation is gone
// and the test fails, so that the marker is taken away with the deviation.
//
// Where Wine itself differs from Windows (its own limitation, not ours), only that
// check is left out under Wine, found at run time, and the reason is printed:
//
//     UNLESS_WINE("Wine's posted queue has no limit") {
//         EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
//     }
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <memory>

namespace conformance {

#ifdef _WIN32
// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool UnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}
#else
inline bool UnderWine() { return false; }
#endif

// True when the check that follows is to be left out because Wine differs there.
inline bool WineDiffers(const char* reason) {
    if (!UnderWine()) return false;
    std::printf("[ WINE DIFFERS   ] %s\n", reason);
    return true;
}

#ifdef _WIN32
class DeviationScope {
public:
    DeviationScope(const char*, const char*, int) {}
    bool Once() { return !m_done && (m_done = true); }

private:
    bool m_done = false;
};
#else
class DeviationScope {
public:
    DeviationScope(const char* reason, const char* file, int line)
        : m_reason(reason), m_file(file), m_line(line) {
        m_reporter = std::make_unique< ::testing::ScopedFakeTestPartResultReporter>(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &m_results);
    }
    ~DeviationScope() {
        m_reporter.reset();
        if (m_results.size() == 0) {
            ADD_FAILURE_AT(m_file, m_line)
                << "known deviation no longer seen, remove its marker: " << m_reason;
        } else {
            std::printf("[ KNOWN DEVIATION ] %s (%d expected failure%s)\n", m_reason, m_results.size(),
                        m_results.size() == 1 ? "" : "s");
        }
    }
    DeviationScope(const DeviationScope&) = delete;
    DeviationScope& operator=(const DeviationScope&) = delete;
    bool Once() { return !m_done && (m_done = true); }

private:
    const char* m_reason;
    const char* m_file;
    int m_line;
    bool m_done = false;
    ::testing::TestPartResultArray m_results;
    // Reset before the verdict, so that a failure of the verdict reaches the test.
    std::unique_ptr< ::testing::ScopedFakeTestPartResultReporter> m_reporter;
};
#endif

}  // namespace conformance

#define CONFORMANCE_CONCAT2(a, b) a##b
#define CONFORMANCE_CONCAT(a, b) CONFORMANCE_CONCAT2(a, b)
// The block that follows states Windows' behaviour, which our layer is known not to have.
#define KNOWN_DEVIATION(reason)                                                                              \
    for (::conformance::DeviationScope CONFORMANCE_CONCAT(deviation_, __LINE__)(reason, __FILE__, __LINE__); \
         CONFORMANCE_CONCAT(deviation_, __LINE__).Once();)

// The block that follows states Windows' behaviour, which Wine does not have: it runs
// everywhere but under Wine.
#define UNLESS_WINE(reason) \
    if (::conformance::WineDiffers(reason)) { \
    } else
