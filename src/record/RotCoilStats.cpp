// Statistics over the data rows of a record: mean and sample standard deviation.
#include <cfloat>
#include <cmath>

#include "record/RotCoilData.h"

// Sums of long series run in four interleaved partial sums, which keeps the adder busy
// instead of waiting on one running total. Each value is taken times scale.
static double sum4(const double *values, int32_t count, double scale)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += values[i] * scale;
        s1 += values[i + 1] * scale;
        s2 += values[i + 2] * scale;
        s3 += values[i + 3] * scale;
    }
    for (; i < count; i++)
        s0 += values[i] * scale;
    return (s0 + s1) + (s2 + s3);
}

// The power of two that brings the largest |value| into [0.5, 1): the sums of the values
// and of their squares then cannot overflow, however close to the range of double the
// values are, and since a power of two scales without rounding, every other result is the
// same to the last bit as without it. 0 (no scaling) when a value is not finite.
static int scaleExponent(const double *values, int32_t count)
{
    double largest = 0.0;
    for (int32_t i = 0; i < count; i++) {
        const double a = fabs(values[i]);
        if (!(a <= DBL_MAX))
            return 0; // infinite or NaN: so is the result
        largest = a > largest ? a : largest;
    }
    // Only ever scaled down: small values cannot overflow, and 2^-exponent of a tiny one
    // would.
    int exponent = 0;
    frexp(largest, &exponent);
    return exponent > 0 ? exponent : 0;
}

RotCoilStats RotCoilStats_compute(const double *values, int32_t count)
{
    if (count <= 0)
        return RotCoilStats{NAN, NAN};
    const int exponent = scaleExponent(values, count);
    const double scale = ldexp(1.0, -exponent);
    const double mean = sum4(values, count, scale) / count;
    if (count == 1)
        return RotCoilStats{ldexp(mean, exponent), 0.0};
    // Corrected two-pass: the sum of the deviations, zero but for the rounding of the mean,
    // takes that rounding back out of the sum of squares.
    double d0 = 0.0, d1 = 0.0, q0 = 0.0, q1 = 0.0;
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const double a = values[i] * scale - mean, b = values[i + 1] * scale - mean;
        d0 += a;
        q0 += a * a;
        d1 += b;
        q1 += b * b;
    }
    if (i < count) {
        const double a = values[i] * scale - mean;
        d0 += a;
        q0 += a * a;
    }
    const double deviations = d0 + d1, squares = q0 + q1;
    const double variance = (squares - deviations * deviations / count) / (count - 1);
    // Rounding can leave a tiny negative variance; a NaN stays NaN.
    return RotCoilStats{ldexp(mean, exponent),
                        ldexp(sqrt(variance < 0.0 ? 0.0 : variance), exponent)};
}

void RotCoilData_unitStats(const RotCoilData *rd, RotCoilStats *normal, RotCoilStats *skew)
{
    if (!rd->u) {
        RotCoilData_report("Called RotCoilData_unitStats with rd->u=NULL");
        return;
    }
    // Row n+1 of u holds the normal units of every data row, then the skew units.
    for (int32_t n = 0; n < rd->nharm; n++) {
        normal[n] = RotCoilStats_compute(rd->u[n + 1], rd->nrows);
        skew[n] = RotCoilStats_compute(rd->u[n + 1] + rd->nrows, rd->nrows);
    }
}
