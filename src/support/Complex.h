// Complex numbers as a plain pair of doubles, passed and returned by value, and two
// evaluators of the harmonic power series of a magnet.
//
// Nothing here allocates, keeps state or checks its operands: division by zero and the
// unit of 0 + 0i follow IEEE arithmetic (infinities, or NaN parts for the unit of zero).
// The in-place operations update the caller's value through the pointer and return the
// value they have just stored. Coefficient arrays of the evaluators belong to the caller
// and are only read.
#ifndef ROTCOIL_SUPPORT_COMPLEX_H
#define ROTCOIL_SUPPORT_COMPLEX_H

struct Complex {
    double re;
    double im;
};

// --- Construction and comparison ---
//
// Comparisons are plain IEEE comparisons of the parts, so 0.0 and -0.0 are equal and a NaN
// part is unequal to everything: Complex_equals gives 0 and Complex_differs gives 1 when
// either operand has a NaN part; the two stay each other's negation.

/// (re, im).
Complex Complex_make(double re, double im);
/// 1 when both parts are equal, else 0.
int Complex_equals(Complex a, Complex b);
/// 1 when either part differs, else 0.
int Complex_differs(Complex a, Complex b);

// --- Arithmetic ---

/// a + b, part by part.
Complex Complex_add(Complex a, Complex b);
/// a - b, part by part.
Complex Complex_sub(Complex a, Complex b);
/// (-a.re, -a.im): each sign flipped, so 0.0 becomes -0.0.
Complex Complex_negate(Complex a);
/// *a becomes *a + b; returns the new *a.
Complex Complex_addInPlace(Complex *a, Complex b);
/// *a becomes *a - b; returns the new *a.
Complex Complex_subInPlace(Complex *a, Complex b);
/// (s z.re, s z.im); the same values as Complex_mulReal.
Complex Complex_realMul(double s, Complex z);
/// (z.re s, z.im s).
Complex Complex_mulReal(Complex z, double s);
/// *z becomes (z.re s, z.im s); returns the new *z.
Complex Complex_mulRealInPlace(Complex *z, double s);
/// (z.re / s, z.im / s).
Complex Complex_divReal(Complex z, double s);
/// (z.re / n, z.im / n), n converted to double.
Complex Complex_divInt(Complex z, int n);
/// *z becomes (z.re / s, z.im / s); returns the new *z.
Complex Complex_divRealInPlace(Complex *z, double s);
/// *z becomes (z.re / n, z.im / n), n converted to double; returns the new *z.
Complex Complex_divIntInPlace(Complex *z, int n);

// --- Points of the plane: products, distances, moduli ---

/// a.re b.re + a.im b.im.
double Complex_dot(Complex a, Complex b);
/// a.re b.im - a.im b.re: positive when b lies counter-clockwise of a.
double Complex_cross(Complex a, Complex b);
/// (a.re - b.re)^2 + (a.im - b.im)^2.
double Complex_distSquared(Complex a, Complex b);
/// Square root of Complex_distSquared.
double Complex_dist(Complex a, Complex b);
/// sqrt(z.re^2 + z.im^2), without hypot's guard against overflow.
double Complex_abs(Complex z);
/// z.re^2 + z.im^2.
double Complex_absSquared(Complex z);
/// z times the reciprocal of its modulus; NaN parts for 0 + 0i.
Complex Complex_unit(Complex z);

// --- Part-by-part minimum and maximum ---
//
// Each part is a's when the IEEE comparison a < b (a > b for the maximum) holds, and b's
// otherwise. So ties take b's part (-0.0 in b wins over 0.0 in a), and a NaN part in either
// operand gives b's part: NaN in a is passed over, NaN in b comes through.

/// Part by part: a's part when less than b's, otherwise b's.
Complex Complex_min(Complex a, Complex b);
/// Part by part: a's part when greater than b's, otherwise b's.
Complex Complex_max(Complex a, Complex b);

// --- Rotations ---

/// (cos t, sin t).
Complex Complex_fromAngle(double t);
/// *z becomes z (cos t + i sin t), turned counter-clockwise by t radians; returns the new *z.
Complex Complex_rotateInPlace(Complex *z, double t);
/// z turned clockwise by c quarter turns: c = 1 gives z (-i), c = -1 gives z i.
/// k = (c + 40000) % 4, truncated toward zero, picks the turn, which is c modulo 4 for every
/// c >= -40000, INT_MAX included (the sum is formed in 64 bits). Counts below -40000 with a
/// non-zero remainder give (0, 0); those with remainder 0 leave z unchanged.
Complex Complex_rotateQuarter(Complex z, int c);

// --- Harmonic series ---
//
// a holds the normal parts a_n, b the skew parts b_n, both at least count long.

/// (Im S, Re S) with S = sum_{n<count} (a_n + i b_n) z^n: the field pair (B_x, B_y) at the
/// point z (m) for coefficients in T/m^n. (0, 0) when count <= 0, and a, b are not read.
Complex Complex_series(const double *a, const double *b, int count, Complex z);
/// (Re D, Im D) with D = sum_{1<=n<count} n (a_n + i b_n) conj(z)^(n-1); a_0, b_0 never
/// enter. (0, 0) when count <= 1, and a, b are not read.
Complex Complex_derivSeries(const double *a, const double *b, int count, Complex z);

#endif
