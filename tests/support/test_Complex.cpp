#include "support/Complex.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <complex>
#include <random>

namespace {

const double NaN = std::nan("");
const double Inf = INFINITY;

// Same double: equal with the same sign (so 0.0 and -0.0 differ), or both NaN.
bool sameDouble(double x, double y)
{
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
}

::testing::AssertionResult sameParts(Complex expected, Complex got)
{
    if (sameDouble(expected.re, got.re) && sameDouble(expected.im, got.im))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected (" << expected.re << ", " << expected.im
                                         << "), got (" << got.re << ", " << got.im << ")";
}

} // namespace

// --- Construction and comparison ---

TEST(ComplexCompare, EqualsAndDiffersArePlainIeeeComparisons)
{
    struct Case {
        const char *name;
        Complex a, b;
        int equal;
    };
    const Case cases[] = {
        {"same", {2.385, -7.25}, {2.385, -7.25}, 1},
        {"real part differs", {2.385, -7.25}, {2.3850000000000002, -7.25}, 0},
        {"imaginary part differs", {2.385, -7.25}, {2.385, 7.25}, 0},
        {"parts swapped", {2.385, -7.25}, {-7.25, 2.385}, 0},
        {"signed zeros are equal", {0.0, -0.0}, {-0.0, 0.0}, 1},
        {"infinities", {Inf, -Inf}, {Inf, -Inf}, 1},
        {"NaN in a", {NaN, 1.5}, {NaN, 1.5}, 0},
        {"NaN in b only", {3.125, 1.5}, {3.125, NaN}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Complex_equals(c.a, c.b), c.equal);
        EXPECT_EQ(Complex_differs(c.a, c.b), 1 - c.equal);
    }
    EXPECT_TRUE(sameParts({2.385, -0.0}, Complex_make(2.385, -0.0)));
}

// --- Arithmetic ---

TEST(ComplexArithmetic, AddSubNegate)
{
    // Dyadic values, so every result is exact.
    struct Case {
        Complex a, b, sum, diff;
    };
    const Case cases[] = {
        {{2.375, -1.5}, {0.125, 4.25}, {2.5, 2.75}, {2.25, -5.75}},
        {{-0.0, -0.0}, {-0.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0}},
        {{1e308, -3.5}, {1e308, 3.5}, {Inf, 0.0}, {0.0, -7.0}},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(sameParts(c.sum, Complex_add(c.a, c.b)));
        EXPECT_TRUE(sameParts(c.diff, Complex_sub(c.a, c.b)));
    }
    EXPECT_TRUE(sameParts({-0.0, -0.0}, Complex_negate({0.0, 0.0})));
    EXPECT_TRUE(sameParts({0.0, -3.5}, Complex_negate({-0.0, 3.5})));
    EXPECT_TRUE(sameParts({-2.385, 7.25}, Complex_negate({2.385, -7.25})));
}

TEST(ComplexArithmetic, ScalingByRealsAndInts)
{
    const Complex z{1.25, -0.375};
    EXPECT_TRUE(sameParts({-3.125, 0.9375}, Complex_realMul(-2.5, z)));
    EXPECT_TRUE(sameParts({-3.125, 0.9375}, Complex_mulReal(z, -2.5)));
    EXPECT_TRUE(sameParts({-0.0, 0.0}, Complex_mulReal(z, -0.0)));

    // One correctly rounded division per part, so the literal quotients are the results.
    EXPECT_TRUE(sameParts({1.25 / 2.385, -0.375 / 2.385}, Complex_divReal(z, 2.385)));
    EXPECT_TRUE(sameParts({0.25, 0.5}, Complex_divInt({1.0, 2.0}, 4)));
    EXPECT_TRUE(sameParts({-0.5, 1.0}, Complex_divInt({3.5, -7.0}, -7)));
    EXPECT_TRUE(sameParts({2.385 / INT_MAX, -1.0 / INT_MAX}, Complex_divInt({2.385, -1.0}, INT_MAX)));

    // Division by zero is left to IEEE arithmetic.
    EXPECT_TRUE(sameParts({Inf, -Inf}, Complex_divInt({1.0, -2.0}, 0)));
    EXPECT_TRUE(sameParts({-Inf, NaN}, Complex_divReal({2.385, 0.0}, -0.0)));
}

TEST(ComplexArithmetic, InPlaceVariantsStoreAndReturnTheResult)
{
    struct Case {
        const char *name;
        Complex (*inPlace)(Complex *);
        Complex expected;
    };
    const Case cases[] = {
        {"addInPlace", [](Complex *z) { return Complex_addInPlace(z, {0.125, 4.25}); }, {2.5, 2.75}},
        {"subInPlace", [](Complex *z) { return Complex_subInPlace(z, {0.125, 4.25}); }, {2.25, -5.75}},
        {"mulRealInPlace", [](Complex *z) { return Complex_mulRealInPlace(z, -0.5); }, {-1.1875, 0.75}},
        {"divRealInPlace", [](Complex *z) { return Complex_divRealInPlace(z, 2.385); },
         {2.375 / 2.385, -1.5 / 2.385}},
        {"divIntInPlace", [](Complex *z) { return Complex_divIntInPlace(z, -8); }, {-0.296875, 0.1875}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Complex z{2.375, -1.5};
        const Complex returned = c.inPlace(&z);
        EXPECT_TRUE(sameParts(c.expected, z));
        EXPECT_TRUE(sameParts(c.expected, returned));
    }
    Complex q{1.0, 2.0};
    EXPECT_TRUE(sameParts({0.25, 0.5}, Complex_divIntInPlace(&q, 4)));
    EXPECT_TRUE(sameParts({0.25, 0.5}, q));
}

// --- Points of the plane ---

TEST(ComplexPlane, ProductsDistancesAndModuli)
{
    // Dyadic parts: every value below is exact, 3-4-5 triangles give exact roots.
    const Complex a{2.5, -1.25}, b{0.75, 3.0};
    EXPECT_EQ(Complex_dot(a, b), -1.875);
    EXPECT_EQ(Complex_cross(a, b), 8.4375);
    EXPECT_EQ(Complex_cross(b, a), -8.4375);
    EXPECT_EQ(Complex_cross({1.0, 0.0}, {0.0, 1.0}), 1.0); // counter-clockwise is positive

    const Complex p{4.5, -1.0}, q{1.5, 3.0}; // difference (3, -4)
    EXPECT_EQ(Complex_distSquared(p, q), 25.0);
    EXPECT_EQ(Complex_distSquared(q, p), 25.0);
    EXPECT_EQ(Complex_dist(p, q), 5.0);
    EXPECT_EQ(Complex_dist(p, p), 0.0);

    const Complex r{-1.125, 1.5}; // 0.375 * (-3, 4)
    EXPECT_EQ(Complex_absSquared(r), 3.515625);
    EXPECT_EQ(Complex_abs(r), 1.875);
    EXPECT_EQ(Complex_abs({0.0, -2.385}), 2.385);
}

TEST(ComplexPlane, UnitMultipliesByTheReciprocalOfTheModulus)
{
    const Complex u = Complex_unit({3.0, 4.0});
    const double f = 1.0 / 5.0;
    EXPECT_TRUE(sameParts({3.0 * f, 4.0 * f}, u));
    // 3 * (1/5) rounds to the double above 0.6, where 3 / 5 would give 0.6 itself.
    EXPECT_NE(u.re, 3.0 / 5.0);
    EXPECT_LE(std::fabs(u.re - 0.6), std::nextafter(0.6, 1.0) - 0.6);
    EXPECT_LE(std::fabs(u.im - 0.8), std::nextafter(0.8, 1.0) - 0.8);

    // Direction kept, modulus 1 to a few rounding steps (a reciprocal, a root, products).
    const Complex z{-2.385, 0.731};
    const Complex v = Complex_unit(z);
    EXPECT_NEAR(Complex_abs(v), 1.0, 4 * DBL_EPSILON);
    EXPECT_LT(v.re, 0.0);
    EXPECT_NEAR(Complex_cross(z, v), 0.0, 4 * DBL_EPSILON * Complex_abs(z));

    const Complex zero = Complex_unit({0.0, 0.0});
    EXPECT_TRUE(std::isnan(zero.re));
    EXPECT_TRUE(std::isnan(zero.im));
}

// --- Minimum and maximum ---

TEST(ComplexMinMax, PartByPartWithTiesAndNaNsTakingB)
{
    struct Case {
        const char *name;
        Complex a, b, min, max;
    };
    const Case cases[] = {
        {"equal real parts", {1.0, 5.0}, {1.0, 2.0}, {1.0, 2.0}, {1.0, 5.0}},
        {"parts from different operands", {2.385, -7.25}, {-0.5, 3.125}, {-0.5, -7.25}, {2.385, 3.125}},
        {"-0.0 in b wins a tie", {0.0, 0.0}, {-0.0, -0.0}, {-0.0, -0.0}, {-0.0, -0.0}},
        {"0.0 in b wins a tie", {-0.0, -0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}},
        {"NaN in a is passed over", {NaN, 1.5}, {2.5, 0.25}, {2.5, 0.25}, {2.5, 1.5}},
        {"NaN in b comes through", {1.5, 2.0}, {0.5, NaN}, {0.5, NaN}, {1.5, NaN}},
        {"infinities", {-Inf, 4.0}, {-3.0, Inf}, {-Inf, 4.0}, {-3.0, Inf}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Complex mn = Complex_min(c.a, c.b);
        const Complex mx = Complex_max(c.a, c.b);
        EXPECT_TRUE(sameParts(c.min, mn));
        EXPECT_TRUE(sameParts(c.max, mx));
    }
    // The sign of a tied zero, checked directly.
    EXPECT_TRUE(std::signbit(Complex_min({0.0, 0.0}, {-0.0, -0.0}).re));
    EXPECT_TRUE(std::signbit(Complex_max({0.0, 0.0}, {-0.0, -0.0}).im));
}

// --- Rotations ---

TEST(ComplexRotation, FromAngleAndRotateInPlace)
{
    const Complex e = Complex_fromAngle(0.7315);
    EXPECT_EQ(e.re, std::cos(0.7315));
    EXPECT_EQ(e.im, std::sin(0.7315));

    Complex same{2.385, -1.25};
    EXPECT_TRUE(sameParts({2.385, -1.25}, Complex_rotateInPlace(&same, 0.0)));

    // Each part is two rounded products and a sum of values bounded by |z|, against the same
    // sum done by std::complex: a few DBL_EPSILON * |z| apart.
    const Complex z{2.385, -1.25};
    const double tol = 8 * DBL_EPSILON * Complex_abs(z);
    const double angles[] = {M_PI / 2, -2.1, 5.385, 1e-3};
    for (double t : angles) {
        SCOPED_TRACE(t);
        Complex r = z;
        const Complex returned = Complex_rotateInPlace(&r, t);
        EXPECT_TRUE(sameParts(r, returned));
        const std::complex<double> expected = std::complex<double>(z.re, z.im) * std::polar(1.0, t);
        EXPECT_NEAR(r.re, expected.real(), tol);
        EXPECT_NEAR(r.im, expected.imag(), tol);
    }
    Complex one{1.0, 0.0};
    Complex_rotateInPlace(&one, M_PI / 2); // counter-clockwise: 1 becomes i
    EXPECT_NEAR(one.re, 0.0, DBL_EPSILON);
    EXPECT_EQ(one.im, 1.0);
}

TEST(ComplexRotation, QuarterTurnsClockwise)
{
    struct Case {
        int c;
        Complex expected; // for z = 1
    };
    const Case cases[] = {
        {0, {1.0, 0.0}},
        {1, {0.0, -1.0}},
        {2, {-1.0, -0.0}},
        {3, {-0.0, 1.0}},
        {4, {1.0, 0.0}},
        {-1, {-0.0, 1.0}},
        {-2, {-1.0, -0.0}},
        {-3, {0.0, -1.0}},
        {-40000, {1.0, 0.0}},
        {-40001, {0.0, 0.0}},  // negative remainder
        {-40003, {0.0, 0.0}},
        {-40004, {1.0, 0.0}},  // below -40000 but remainder 0
        {INT_MAX, {-0.0, 1.0}}, // INT_MAX = 3 mod 4; the sum must not overflow
        {INT_MAX - 1, {-1.0, -0.0}},
        {INT_MIN, {1.0, 0.0}}, // INT_MIN + 40000 is a multiple of 4
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_TRUE(sameParts(c.expected, Complex_rotateQuarter({1.0, 0.0}, c.c)));
    }
    // On a general point: c = 1 is z (-i), c = 3 is z i.
    const Complex z{2.385, -1.25};
    EXPECT_TRUE(sameParts({-1.25, -2.385}, Complex_rotateQuarter(z, 1)));
    EXPECT_TRUE(sameParts({-2.385, 1.25}, Complex_rotateQuarter(z, 2)));
    EXPECT_TRUE(sameParts({1.25, 2.385}, Complex_rotateQuarter(z, 3)));
    EXPECT_TRUE(sameParts({1.25, 2.385}, Complex_rotateQuarter(z, -1)));
}

// --- Harmonic series ---

TEST(ComplexSeries, ShortSeriesAndClosedForms)
{
    // Nothing is read for an empty series.
    EXPECT_TRUE(sameParts({0.0, 0.0}, Complex_series(nullptr, nullptr, 0, {0.3, 0.4})));
    EXPECT_TRUE(sameParts({0.0, 0.0}, Complex_series(nullptr, nullptr, -3, {0.3, 0.4})));

    // A dipole alone: (b_0, a_0) wherever the point is.
    const double a0[] = {2.385}, b0[] = {-0.731};
    const Complex points[] = {{0.0, 0.0}, {0.00731, -0.00412}, {-3.7e300, 2.1e300}};
    for (const Complex &z : points)
        EXPECT_TRUE(sameParts({-0.731, 2.385}, Complex_series(a0, b0, 1, z)));

    // Quadrupoles, exact since z^1 = z is formed without rounding.
    const double G = 23.85, x = 0.00731, y = -0.00412;
    struct Case {
        const char *name;
        double a[2], b[2];
        Complex expected;
    };
    const Case cases[] = {
        {"normal quadrupole", {0.0, G}, {0.0, 0.0}, {G * y, G * x}},
        {"skew quadrupole", {0.0, 0.0}, {0.0, G}, {G * x, -(G * y)}},
        {"dipole and quadrupole", {0.125, G}, {-0.5, 0.0}, {-0.5 + G * y, 0.125 + G * x}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(sameParts(c.expected, Complex_series(c.a, c.b, 2, {x, y})));
    }
    // A count below the array length uses only the first terms.
    EXPECT_TRUE(sameParts({-0.5, 0.125}, Complex_series(cases[2].a, cases[2].b, 1, {x, y})));
}

TEST(ComplexSeries, DerivSeriesShortSeriesAndClosedForms)
{
    const double a[] = {2.385, -1.5, 17.25}, b[] = {0.731, 4.125, 0.0};
    const Complex z{0.00731, -0.00412};
    for (int count : {1, 0, -2})
        EXPECT_TRUE(sameParts({0.0, 0.0}, Complex_derivSeries(a, b, count, z)));
    EXPECT_TRUE(sameParts({0.0, 0.0}, Complex_derivSeries(nullptr, nullptr, 1, z)));

    // Quadrupole term alone: (a_1, b_1) wherever the point is; a_0, b_0 never enter.
    const Complex points[] = {{0.0, 0.0}, z, {-3.7e300, 2.1e300}};
    for (const Complex &p : points)
        EXPECT_TRUE(sameParts({-1.5, 4.125}, Complex_derivSeries(a, b, 2, p)));

    // Sextupoles: D = 2 C_2 (x - i y), exact since the first conjugate power is exact.
    const double s = 17.25, x = z.re, y = z.im;
    const double normalA[] = {0.0, 0.0, s}, zeros[] = {0.0, 0.0, 0.0};
    EXPECT_TRUE(sameParts({2 * (s * x), -(2 * (s * y))}, Complex_derivSeries(normalA, zeros, 3, z)));
    EXPECT_TRUE(sameParts({2 * (s * y), 2 * (s * x)}, Complex_derivSeries(zeros, normalA, 3, z)));
}

TEST(ComplexSeries, AgreeWithStdComplexSumsAtRandomPoints)
{
    // Magnet-like coefficients C_n = u_n / r0^n (|u_n| <= 1, r0 = 15 mm) at points 10-20 mm
    // from the axis, so every one of the 15 terms carries weight (ratio |z|/r0 >= 2/3).
    const int count = 15;
    const double r0 = 0.015;
    std::mt19937 rng(2385);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), radius(0.010, 0.020), angle(0.0, 2 * M_PI);
    for (int trial = 0; trial < 200; ++trial) {
        double a[count], b[count];
        for (int n = 0; n < count; ++n) {
            a[n] = unit(rng) / std::pow(r0, n);
            b[n] = unit(rng) / std::pow(r0, n);
        }
        const std::complex<double> z = std::polar(radius(rng), angle(rng));

        std::complex<double> sum = 0.0, deriv = 0.0, w = 1.0, v = 1.0;
        double mag = 0.0, dmag = 0.0; // sums of the term moduli
        for (int n = 0; n < count; ++n) {
            const std::complex<double> cn(a[n], b[n]);
            sum += cn * w;
            mag += std::abs(cn) * std::abs(w);
            if (n >= 1) {
                deriv += static_cast<double>(n) * cn * v;
                dmag += n * std::abs(cn) * std::abs(v);
                v *= std::conj(z);
            }
            w *= z;
        }
        // Each side builds z^n with n < 15 rounded complex products (each off by at most
        // sqrt(5) eps of the modulus), then one product and a running sum of 15 terms, so each
        // side is within about 50 eps of the sum of term moduli; 128 eps covers both sides,
        // while a wrong sign or power in any term costs far more than that.
        SCOPED_TRACE(trial);
        const Complex zc{z.real(), z.imag()};
        const Complex s = Complex_series(a, b, count, zc);
        EXPECT_NEAR(s.re, sum.imag(), 128 * DBL_EPSILON * mag);
        EXPECT_NEAR(s.im, sum.real(), 128 * DBL_EPSILON * mag);
        const Complex d = Complex_derivSeries(a, b, count, zc);
        EXPECT_NEAR(d.re, deriv.real(), 128 * DBL_EPSILON * dmag);
        EXPECT_NEAR(d.im, deriv.imag(), 128 * DBL_EPSILON * dmag);
    }
}
