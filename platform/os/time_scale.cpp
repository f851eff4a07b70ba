// The time scale of the simulated machine. Waits last nominal * num / den of real time;
// the nominal clock advances by real elapsed time * den / num from where it stood when the
// scale last changed, so it never jumps back. TESKPX_TIME_SCALE ("1/1000") sets the scale
// at load; SetTimeScale exports it so that child processes run on the same scale.
#include <os/machine.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kernel32/time_scale.h"

namespace {

// One epoch of the nominal clock: from `realStart` it runs at den/num from `nominalStart`.
struct Epoch {
    int64_t realStart;
    uint64_t nominalStart;
    uint32_t numerator;
    uint32_t denominator;
};

int64_t RealNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool ParseScale(const char* text, uint32_t* numerator, uint32_t* denominator) {
    if (!text || !*text) return false;
    unsigned long long num = 0, den = 0;
    char tail = 0;
    if (std::sscanf(text, "%llu/%llu%c", &num, &den, &tail) != 2) return false;
    if (num == 0 || den == 0 || num > 0xFFFFFFFFull || den > 0xFFFFFFFFull) return false;
    *numerator = static_cast<uint32_t>(num);
    *denominator = static_cast<uint32_t>(den);
    return true;
}

// Two epoch slots: a reader takes the current one by index; the writer fills the other
// slot and then switches. Scale changes are rare (test set-up), readers never block.
struct Clock {
    Epoch epochs[2];
    std::atomic<uint32_t> current{0};
    std::mutex writer;

    Clock() {
        uint32_t num = 1, den = 1;
        const char* setting = std::getenv("TESKPX_TIME_SCALE");
        if (setting && *setting && !ParseScale(setting, &num, &den)) {
            std::fprintf(stderr, "TESKPX_TIME_SCALE=\"%s\" ignored: expected NUMERATOR/DENOMINATOR, e.g. 1/1000\n",
                         setting);
        }
        int64_t now = RealNow();
        epochs[0] = {now, static_cast<uint64_t>(now), num, den};
        epochs[1] = epochs[0];
    }

    const Epoch& Current() const { return epochs[current.load(std::memory_order_acquire) & 1]; }
};

Clock& TheClock() {
    static Clock* clock = new Clock;  // used from exit paths: never destroyed
    return *clock;
}

uint64_t NominalAt(const Epoch& epoch, int64_t realNow) {
    __int128 elapsed = realNow - epoch.realStart;
    if (elapsed < 0) elapsed = 0;
    return epoch.nominalStart + static_cast<uint64_t>(elapsed * epoch.denominator / epoch.numerator);
}

}  // namespace

namespace k32 {

int64_t RealMonotonicNanos() { return RealNow(); }

int64_t RealNanosForNominalMs(uint64_t nominalMs) {
    const Epoch& epoch = TheClock().Current();
    __int128 real = static_cast<__int128>(nominalMs) * 1000000 * epoch.numerator / epoch.denominator;
    constexpr __int128 kMax = int64_t{1} << 62;
    return static_cast<int64_t>(real > kMax ? kMax : real);
}

uint64_t NominalMonotonicNanos() { return NominalAt(TheClock().Current(), RealNow()); }

}  // namespace k32

namespace os {

void SetTimeScale(uint32_t numerator, uint32_t denominator) {
    if (numerator == 0 || denominator == 0) numerator = denominator = 1;
    Clock& clock = TheClock();
    {
        std::lock_guard<std::mutex> guard(clock.writer);
        uint32_t index = clock.current.load(std::memory_order_relaxed);
        int64_t now = RealNow();
        Epoch next{now, NominalAt(clock.epochs[index & 1], now), numerator, denominator};
        clock.epochs[(index + 1) & 1] = next;
        clock.current.store(index + 1, std::memory_order_release);
    }
    std::string text = std::to_string(numerator) + "/" + std::to_string(denominator);
    setenv("TESKPX_TIME_SCALE", text.c_str(), 1);
}

}  // namespace os
