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

#endif
