#include "tools/showwriter/signal.h"

namespace lumetra::showwriter {

namespace {

// SplitMix64 finaliser: a well-mixed hash of one 64-bit word.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

} // namespace

double testSignal(int64_t frame, int channel) {
    const uint64_t hash = mix(static_cast<uint64_t>(frame) * 64 + static_cast<uint64_t>(channel));
    const double unit = static_cast<double>(hash >> 11) * 0x1.0p-53; // [0, 1)
    return (unit * 2.0 - 1.0) * 0.75;
}

} // namespace lumetra::showwriter
