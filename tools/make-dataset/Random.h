#pragma once

#include <cstdint>

// Counter-based randomness: every value is a hash of (seed, stream, index), so results do not
// depend on thread scheduling and the same seed gives the same bytes.
class Random {
public:
    static constexpr uint64_t mix(uint64_t z)
    {
        z += 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    static constexpr uint64_t hash(uint64_t seed, uint64_t stream, uint64_t index = 0)
    {
        return mix(mix(mix(seed) ^ stream) ^ index);
    }
    // Uniform in [0, 1) from the top 53 bits.
    static constexpr double unit(uint64_t h) { return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0); }
    static constexpr double uniform(uint64_t h, double lo, double hi) { return lo + (hi - lo) * unit(h); }
    // The standard normal distribution's quantile at p in (0, 1), for tables of normal draws.
    static double normalQuantile(double p);

    Random(uint64_t seed, uint64_t stream) : seed_(seed), stream_(stream) {}
    // The next value of this stream.
    uint64_t next() { return hash(seed_, stream_, counter_++); }
    double uniform(double lo, double hi) { return uniform(next(), lo, hi); }

private:
    uint64_t seed_, stream_, counter_ = 0;
};
