// Statistics over the data rows of a record: mean and sample standard deviation.
#include <cmath>

#include "record/RotCoilData.h"

// Sums of long series run in four interleaved partial sums, which keeps the adder busy
// instead of waiting on one running total.
static double sum4(const double *values, int32_t count)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += values[i];
        s1 += values[i + 1];
        s2 += values[i + 2];
        s3 += values[i + 3];
    }
    for (; i < count; i++)
        s0 += values[i];
    return (s0 + s1) + (s2 + s3);
}

RotCoilStats RotCoilStats_compute(const double *values, int32_t count)
{
    if (count <= 0)
        return RotCoilStats{NAN, NAN};
    const double mean = sum4(values, count) / count;
    if (count == 1)
        return RotCoilStats{mean, 0.0};
    // Corrected two-pass: the sum of the deviations, zero but for the rounding of the mean,
    // takes that rounding back out of the sum of squares.
    double d0 = 0.0, d1 = 0.0, q0 = 0.0, q1 = 0.0;
    int32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const double a = values[i] - mean, b = values[i + 1] - mean;
        d0 += a;
        q0 += a * a;
        d1 += b;
        q1 += b * b;
    }
    if (i < count) {
        const double a = values[i] - mean;
        d0 += a;
        q0 += a * a;
    }
    const double deviations = d0 + d1, squares = q0 + q1;
    const double variance = (squares - deviations * deviations / count) / (count - 1);
    // Rounding can leave a tiny negative variance; a NaN stays NaN.
    return RotCoilStats{mean, sqrt(variance < 0.0 ? 0.0 : variance)};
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
