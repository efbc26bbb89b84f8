// Internal to rotcoil_lattice: the one pseudo-random generator of the sort, xoshiro256**
// seeded through splitmix64, so that a seed gives the same draws with every compiler and
// standard library.
#ifndef ROTCOIL_LATTICE_DETAIL_LATTICERANDOM_H
#define ROTCOIL_LATTICE_DETAIL_LATTICERANDOM_H

#include <cstdint>

struct LatticeRandom {
    uint64_t s[4];
};

/// The splitmix64 step: the next of a sequence that starts at *x.
inline uint64_t LatticeRandom_splitmix(uint64_t *x)
{
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

/// A generator for seed; stream picks one of several independent uses of one seed.
inline void LatticeRandom_seed(LatticeRandom *r, uint64_t seed, uint64_t stream)
{
    uint64_t x = seed ^ (0xD1B54A32D192ED03ull * (stream + 1));
    for (uint64_t &word : r->s)
        word = LatticeRandom_splitmix(&x);
}

inline uint64_t LatticeRandom_rotl(uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

inline uint64_t LatticeRandom_next(LatticeRandom *r)
{
    uint64_t *s = r->s;
    const uint64_t result = LatticeRandom_rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = LatticeRandom_rotl(s[3], 45);
    return result;
}

/// Uniform in 0 .. n-1 (n >= 1), without the bias of a plain modulo.
inline uint32_t LatticeRandom_below(LatticeRandom *r, uint32_t n)
{
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t x;
    do
        x = LatticeRandom_next(r);
    while (x >= limit);
    return static_cast<uint32_t>(x % n);
}

/// Uniform in [0, 1), 53 bits.
inline double LatticeRandom_unit(LatticeRandom *r)
{
    return static_cast<double>(LatticeRandom_next(r) >> 11) * 0x1.0p-53;
}

/// A uniformly random order of perm[0 .. n-1] (Fisher-Yates).
inline void LatticeRandom_shuffle(LatticeRandom *r, int32_t *perm, int32_t n)
{
    for (int32_t i = n - 1; i > 0; i--) {
        const int32_t j =
            static_cast<int32_t>(LatticeRandom_below(r, static_cast<uint32_t>(i + 1)));
        const int32_t t = perm[i];
        perm[i] = perm[j];
        perm[j] = t;
    }
}

#endif
