// Scales that the project's charts share.
#include "support/Chart.h"

#include <cfloat>
#include <cmath>

double Chart_symlog(double v, double linear)
{
    if (std::isnan(v))
        return 0.0;
    const double a = fabs(v) < DBL_MAX ? fabs(v) : DBL_MAX;
    const double ratio = a / linear;
    const double decades = ratio < 1e300 ? log10(1.0 + ratio) : log10(a) - log10(linear);
    return copysign(decades, v);
}

double Chart_larger(double a, double b)
{
    // Written as a comparison, not fmax: a NaN in either place must give b.
    return a >= b ? a : b;
}
