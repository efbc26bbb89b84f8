// Scales that the project's charts share.
#ifndef ROTCOIL_SUPPORT_CHART_H
#define ROTCOIL_SUPPORT_CHART_H

/// The symmetric logarithmic scale sign(v) log10(1 + |v| / linear): linear well below
/// `linear`, one step per decade well above, so that a 100-unit and a 0.01-unit harmonic are
/// both readable. Finite for every input: NaN gives 0, and values near the double range
/// (where 1 + |v| / linear would overflow) keep their decades.
double Chart_symlog(double v, double linear);

/// a when a >= b, otherwise b: so b when either is not a number (a chart's range grows
/// past what it holds, never into a NaN).
double Chart_larger(double a, double b);

/// A chart with linear axes: the plot's box in px (y grows downwards, as in SVG) and the data
/// shown at its edges, x0 at the left, y0 at the bottom.
struct ChartFrame {
    double left, top, width, height;
    double x0, x1, y0, y1;
};

/// The px of data x, and of data y, in f; x1 != x0 and y1 != y0 are the caller's to keep.
double ChartFrame_x(const ChartFrame *f, double x);
double ChartFrame_y(const ChartFrame *f, double y);

/// The step of a linear axis's ticks: the smallest of 1, 2 and 5 times a power of ten that
/// divides span into at most `most` steps, so that the ticks read at a glance. span not
/// positive or not finite, or most < 1: 0 (no ticks).
double Chart_niceStep(double span, int most);

#endif
