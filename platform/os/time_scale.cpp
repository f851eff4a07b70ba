// The time scale of the simulated machine. Waits last nominal * num / den of real time;
// the nominal clock advances by real elapsed time * den / num from where it stood when the
// scale last changed, so it never jumps back. TESKPX_TIME_SCALE ("1/1000") sets the scale
// at load; SetTimeScale exports it so that child processes run on the same scale.
#include <os/machine.h>
#include <os/termination.h>

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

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

// The current epoch, field by field, behind a sequence count that is odd while the
// writer changes it: a reader retries until it has read one epoch whole (a scale change
// during a reader's read would otherwise mix two epochs). Scale changes are rare (test
// set-up); readers never block.
struct Clock {
    std::atomic<int64_t> realStart{0};
    std::atomic<uint64_t> nominalStart{0};
    std::atomic<uint32_t> numerator{1};
    std::atomic<uint32_t> denominator{1};
    std::atomic<uint32_t> sequence{0};
    std::mutex writer;

    Clock() {
        uint32_t num = 1, den = 1;
        const char* setting = std::getenv("TESKPX_TIME_SCALE");
        if (setting && *setting && !ParseScale(setting, &num, &den)) {
            std::fprintf(stderr, "TESKPX_TIME_SCALE=\"%s\" ignored: expected NUMERATOR/DENOMINATOR, e.g. 1/1000\n",
                         setting);
        }
        int64_t now = RealNow();
        Store({now, static_cast<uint64_t>(now), num, den});
    }

    // Called under `writer` (or before the clock is shared). Sequentially consistent
    // throughout: a reader that sees any new field also sees the odd count before it.
    void Store(const Epoch& epoch) {
        sequence.fetch_add(1);
        realStart.store(epoch.realStart);
        nominalStart.store(epoch.nominalStart);
        numerator.store(epoch.numerator);
        denominator.store(epoch.denominator);
        sequence.fetch_add(1);
    }

    Epoch Current() const {
        for (;;) {
            const uint32_t before = sequence.load();
            if ((before & 1) == 0) {
                Epoch epoch{realStart.load(), nominalStart.load(), numerator.load(), denominator.load()};
                if (sequence.load() == before) return epoch;
            }
            std::this_thread::yield();
        }
    }
};

Clock& TheClock() {
    static Clock* clock = new Clock;  // used from exit paths: never destroyed
    return *clock;
}

uint64_t NominalAt(const Epoch& epoch, int64_t realNow) {
    __int128 elapsed = realNow - epoch.realStart;
    if (elapsed < 0) elapsed = 0;
    // Real time as it is (the usual scale) needs no wide division: the trace layer
    // reads the clock for every line.
    if (epoch.numerator == epoch.denominator) return epoch.nominalStart + static_cast<uint64_t>(elapsed);
    return epoch.nominalStart + static_cast<uint64_t>(elapsed * epoch.denominator / epoch.numerator);
}

}  // namespace

namespace k32 {

int64_t RealMonotonicNanos() { return RealNow(); }

int64_t RealNanosForNominalMs(uint64_t nominalMs) {
    const Epoch epoch = TheClock().Current();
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
        os::KernelLock<std::mutex> guard(clock.writer);
        int64_t now = RealNow();
        clock.Store({now, NominalAt(clock.Current(), now), numerator, denominator});
    }
    std::string text = std::to_string(numerator) + "/" + std::to_string(denominator);
    setenv("TESKPX_TIME_SCALE", text.c_str(), 1);
}

}  // namespace os
