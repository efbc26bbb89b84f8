// Complex numbers as pairs of doubles, and the harmonic series evaluators.
#include "support/Complex.h"

#include <cmath>
#include <cstdint>

Complex Complex_make(double re, double im)
{
    return Complex{re, im};
}

int Complex_equals(Complex a, Complex b)
{
    return (a.re == b.re && a.im == b.im) ? 1 : 0;
}

int Complex_differs(Complex a, Complex b)
{
    return (a.re != b.re || a.im != b.im) ? 1 : 0;
}

Complex Complex_add(Complex a, Complex b)
{
    return Complex{a.re + b.re, a.im + b.im};
}

Complex Complex_sub(Complex a, Complex b)
{
    return Complex{a.re - b.re, a.im - b.im};
}

Complex Complex_negate(Complex a)
{
    return Complex{-a.re, -a.im};
}

Complex Complex_addInPlace(Complex *a, Complex b)
{
    *a = Complex_add(*a, b);
    return *a;
}

Complex Complex_subInPlace(Complex *a, Complex b)
{
    *a = Complex_sub(*a, b);
    return *a;
}

Complex Complex_realMul(double s, Complex z)
{
    return Complex{s * z.re, s * z.im};
}

Complex Complex_mulReal(Complex z, double s)
{
    return Complex{z.re * s, z.im * s};
}

Complex Complex_mulRealInPlace(Complex *z, double s)
{
    *z = Complex_mulReal(*z, s);
    return *z;
}

Complex Complex_divReal(Complex z, double s)
{
    return Complex{z.re / s, z.im / s};
}

Complex Complex_divInt(Complex z, int n)
{
    return Complex_divReal(z, static_cast<double>(n));
}

Complex Complex_divRealInPlace(Complex *z, double s)
{
    *z = Complex_divReal(*z, s);
    return *z;
}

Complex Complex_divIntInPlace(Complex *z, int n)
{
    *z = Complex_divInt(*z, n);
    return *z;
}

double Complex_dot(Complex a, Complex b)
{
    return a.re * b.re + a.im * b.im;
}

double Complex_cross(Complex a, Complex b)
{
    return a.re * b.im - a.im * b.re;
}

double Complex_distSquared(Complex a, Complex b)
{
    const double dx = a.re - b.re;
    const double dy = a.im - b.im;
    return dx * dx + dy * dy;
}

double Complex_dist(Complex a, Complex b)
{
    return sqrt(Complex_distSquared(a, b));
}

double Complex_abs(Complex z)
{
    return sqrt(z.re * z.re + z.im * z.im);
}

double Complex_absSquared(Complex z)
{
    return z.re * z.re + z.im * z.im;
}

Complex Complex_unit(Complex z)
{
    // One division, then two products: the parts may differ from z.re / |z| by an ulp.
    const double f = 1.0 / sqrt(z.re * z.re + z.im * z.im);
    return Complex{z.re * f, z.im * f};
}

Complex Complex_min(Complex a, Complex b)
{
    return Complex{a.re < b.re ? a.re : b.re, a.im < b.im ? a.im : b.im};
}

Complex Complex_max(Complex a, Complex b)
{
    return Complex{a.re > b.re ? a.re : b.re, a.im > b.im ? a.im : b.im};
}

Complex Complex_fromAngle(double t)
{
    return Complex{cos(t), sin(t)};
}

Complex Complex_rotateInPlace(Complex *z, double t)
{
    const double c = cos(t);
    const double s = sin(t);
    const Complex old = *z;
    z->re = old.re * c - old.im * s;
    z->im = old.re * s + old.im * c;
    return *z;
}

Complex Complex_rotateQuarter(Complex z, int c)
{
    // The offset makes every count from -40000 up non-negative, so % acts as a modulo; in
    // 64 bits the sum cannot overflow for any int.
    const int64_t k = (static_cast<int64_t>(c) + 40000) % 4;
    switch (k) {
    case 0:
        return z;
    case 1:
        return Complex{z.im, -z.re};
    case 2:
        return Complex{-z.re, -z.im};
    case 3:
        return Complex{-z.im, z.re};
    default:
        return Complex{0.0, 0.0};
    }
}

Complex Complex_series(const double *a, const double *b, int count, Complex z)
{
    double sumIm = 0.0;
    double sumRe = 0.0;
    Complex w{1.0, 0.0};
    for (int n = 0; n < count; ++n) {
        sumIm += a[n] * w.im + b[n] * w.re;
        sumRe += a[n] * w.re - b[n] * w.im;
        w = Complex{w.re * z.re - w.im * z.im, w.re * z.im + w.im * z.re};
    }
    return Complex{sumIm, sumRe};
}

Complex Complex_derivSeries(const double *a, const double *b, int count, Complex z)
{
    double sumRe = 0.0;
    double sumIm = 0.0;
    Complex v{1.0, 0.0}; // power of the conjugate point x - i y
    for (int n = 1; n < count; ++n) {
        const double dn = static_cast<double>(n);
        sumRe += dn * (a[n] * v.re - b[n] * v.im);
        sumIm += dn * (a[n] * v.im + b[n] * v.re);
        v = Complex{v.re * z.re + v.im * z.im, v.im * z.re - v.re * z.im};
    }
    return Complex{sumRe, sumIm};
}
