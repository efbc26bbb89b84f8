// A running factor carried as f x 2^e: the powers refr^n and their reciprocals, which over
// a few hundred harmonics leave the range of double (0.02^183 is below the smallest
// double) long before the coefficients and units they scale do.
//
// f is kept within 2^-512 .. 2^512 by moving powers of two into e, which is exact. So as
// long as the plain running product would stay a normal double, every step and every
// product rounds exactly as the plain one does, bit for bit; beyond that the scaled route
// still gives the correctly rounded result wherever the result itself is a double.
// Internal to the record's library.
#ifndef ROTCOIL_RECORD_DETAIL_SCALEDFACTOR_H
#define ROTCOIL_RECORD_DETAIL_SCALEDFACTOR_H

#include <cmath>
#include <cstdint>

struct ScaledFactor {
    double f;  // within 2^-512 .. 2^512 in magnitude, or 0, or not finite
    int32_t e; // the factor is f x 2^e
};

/// The step of a running product by r: r itself when one step from the band cannot leave
/// the normal doubles, otherwise its mantissa, with its exponent carried apart.
struct ScaledStep {
    double by;
    int32_t e;
};

inline ScaledStep ScaledStep_of(double r)
{
    const double size = std::fabs(r);
    if (!(size >= 0x1p-400 && size <= 0x1p400))
        if (std::isfinite(r) && r != 0.0) {
            int e;
            const double m = std::frexp(r, &e);
            return ScaledStep{m, e};
        }
    return ScaledStep{r, 0};
}

/// Moves powers of two out of f when it leaves its band; exact.
inline void ScaledFactor_keep(ScaledFactor *s)
{
    // One comparison in the common case; 0, infinities and NaN fall through unchanged.
    const double size = std::fabs(s->f);
    if (size >= 0x1p-512 && size <= 0x1p512)
        return;
    if (size != 0.0 && size <= 0x1.fffffffffffffp1023) {
        int e;
        s->f = std::frexp(s->f, &e);
        s->e += e;
    }
}

inline ScaledFactor ScaledFactor_of(double f)
{
    ScaledFactor s{f, 0};
    ScaledFactor_keep(&s);
    return s;
}

/// s = s x r.
inline void ScaledFactor_mul(ScaledFactor *s, ScaledStep r)
{
    s->f = s->f * r.by;
    s->e += r.e;
    ScaledFactor_keep(s);
}

/// s = s / r.
inline void ScaledFactor_div(ScaledFactor *s, ScaledStep r)
{
    s->f = s->f / r.by;
    s->e -= r.e;
    ScaledFactor_keep(s);
}

/// x times the factor, rounded once: the plain product x * f while e is 0.
inline double ScaledFactor_times(const ScaledFactor *s, double x)
{
    if (s->e == 0 || x == 0.0 || !std::isfinite(x))
        return x * s->f;
    int e;
    const double m = std::frexp(x, &e);
    return std::ldexp(m * s->f, e + s->e);
}

/// Whether s x r^k stays within the band for every k up to steps, so that the plain running
/// product (f multiplied or divided by r.by each step, e left at 0) is the scaled one bit
/// for bit and the hot loops may take it.
inline bool ScaledFactor_staysPlain(const ScaledFactor *s, ScaledStep r, int32_t steps)
{
    if (s->e != 0 || r.e != 0)
        return false;
    if (s->f == 0.0 || !std::isfinite(s->f) || r.by == 0.0 || !std::isfinite(r.by))
        return true; // 0, infinities and NaN run the same either way
    const int64_t ef = std::ilogb(s->f), er = std::ilogb(r.by);
    return (ef < 0 ? -ef : ef) + int64_t{steps} * ((er < 0 ? -er : er) + 1) < 500;
}

/// r^n: pow(r, n) where that is a normal double (or r is 0), otherwise by repeated
/// multiplication in the scaled form.
inline ScaledFactor ScaledFactor_power(double r, uint32_t n)
{
    const double p = std::pow(r, static_cast<double>(n));
    if (std::isnormal(p) || r == 0.0 || !std::isfinite(r))
        return ScaledFactor_of(p);
    ScaledFactor s{1.0, 0};
    const ScaledStep step = ScaledStep_of(r);
    for (uint32_t i = 0; i < n; i++)
        ScaledFactor_mul(&s, step);
    return s;
}

#endif
