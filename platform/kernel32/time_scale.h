// The simulated machine's time scale, as kernel32 uses it: timed waits last
// nominal * numerator / denominator of real time, and the clocks callers read run so that
// they see nominal time.
#pragma once

#include <cstdint>

namespace k32 {

// Real nanoseconds that a wait of `nominalMs` nominal milliseconds lasts.
int64_t RealNanosForNominalMs(uint64_t nominalMs);

// Nominal time in nanoseconds on a monotonic clock (GetTickCount, the performance counter).
uint64_t NominalMonotonicNanos();

// The real monotonic clock, in nanoseconds.
int64_t RealMonotonicNanos();

}  // namespace k32
