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
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace conformance {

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
