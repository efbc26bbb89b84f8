// Scales that the project's charts share.
#include "support/Chart.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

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

double ChartFrame_x(const ChartFrame *f, double x)
{
    return f->left + (x - f->x0) / (f->x1 - f->x0) * f->width;
}

double ChartFrame_y(const ChartFrame *f, double y)
{
    return f->top + f->height - (y - f->y0) / (f->y1 - f->y0) * f->height;
}

double Chart_niceStep(double span, int most)
{
    if (!(span > 0) || !std::isfinite(span) || most < 1)
        return 0.0;
    const double least = span / most;
    if (!(least > 0))
        return span; // a denormal span: one step
    const double power = pow(10.0, floor(log10(least)));
    // Out of range at either end of double (a denormal least, a least near DBL_MAX), the
    // exact step is the best there is.
    if (!(power > 0) || !std::isfinite(power * 10))
        return least;
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= least * (1 - 1e-12))
            return factor * power;
    return 10 * power;
}
