// Field evaluation of the harmonics record: closed forms, agreement with plain complex sums,
// and the two accumulating comparisons.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "record/RotCoilData.h"

namespace {

// A counted vector made by hand: count in the first 4 bytes, handle 8 bytes in. With room
// above the count, the block holds that many values, so writes past the count show.
Vector makeVector(int32_t n, const double *values = nullptr, int32_t room = 0)
{
    const int32_t held = room > n ? room : n;
    char *block =
        static_cast<char *>(malloc(VECTOR_HEADER_BYTES + 8 * static_cast<size_t>(held)));
    memcpy(block, &n, sizeof n);
    Vector v = reinterpret_cast<Vector>(block + VECTOR_HEADER_BYTES);
    for (int32_t i = 0; i < held; i++)
        v[i] = values ? values[i] : 0.0;
    return v;
}

void freeVector(Vector v) { free(reinterpret_cast<char *>(v) - VECTOR_HEADER_BYTES); }

// A record of zero coefficients with reference scalars that a transform would accept.
RotCoilData makeRecord(int32_t nrows, int32_t nharm)
{
    RotCoilData rd;
    RotCoilData_alloc(&rd, nrows, nharm);
    rd.refr = 0.0173;
    rd.length = 0.2385;
    rd.refp = 0;
    rd.refsk = 0;
    return rd;
}

// Fills every row with C_n = a_n / r0^n, a_n uniform in [-1, 1] T: harmonics of comparable
// size at r0 = 0.02 m, the scale of a real magnet's bore.
void fillRandom(RotCoilData *rd, unsigned seed)
{
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> a(-1.0, 1.0);
    for (int32_t r = 0; r < rd->nrows; r++)
        for (int32_t n = 0; n < rd->nharm; n++) {
            rd->pn[r][n] = a(gen) / std::pow(0.02, n);
            rd->ps[r][n] = a(gen) / std::pow(0.02, n);
        }
}

class RotCoilField : public ::testing::Test {
protected:
    // Two rows of different random coefficients; the tests read row 1, so row 0 acts as a
    // decoy that shows a wrong row index.
    void SetUp() override
    {
        rd = makeRecord(2, 5);
        fillRandom(&rd, 7);
    }
    void TearDown() override { RotCoilData_free(&rd); }
    RotCoilData rd;
};

TEST_F(RotCoilField, ClosedForms)
{
    // Every product below is a single rounding of an exact closed form plus exact zeros,
    // so equality is exact.
    const double x = 0.00731, y = -0.00412;
    for (int32_t n = 0; n < rd.nharm; n++)
        rd.pn[1][n] = rd.ps[1][n] = 0.0;

    rd.pn[1][0] = 0.2385;
    rd.ps[1][0] = -0.0417;
    Complex at0 = RotCoilData_field(&rd, 0.0, 0.0, 1);
    EXPECT_EQ(at0.re, -0.0417);
    EXPECT_EQ(at0.im, 0.2385);
    rd.pn[1][0] = rd.ps[1][0] = 0.0;

    const double g = 47.31;
    rd.pn[1][1] = g;
    Complex normal = RotCoilData_field(&rd, x, y, 1);
    EXPECT_EQ(normal.re, g * y);
    EXPECT_EQ(normal.im, g * x);

    const double a = -3.917;
    rd.pn[1][1] = 0.0;
    rd.ps[1][1] = a;
    Complex skew = RotCoilData_field(&rd, x, y, 1);
    EXPECT_EQ(skew.re, a * x);
    EXPECT_EQ(skew.im, -a * y);

    // Derivative series at the origin: the quadrupole coefficient, real part first.
    rd.pn[1][1] = 12.93;
    rd.ps[1][1] = -0.611;
    Complex d0 = RotCoilData_derivSeries(&rd, 0.0, 0.0, 1);
    EXPECT_EQ(d0.re, 12.93);
    EXPECT_EQ(d0.im, -0.611);
    rd.pn[1][1] = rd.ps[1][1] = 0.0;

    // Pure normal sextupole: (dB_y/dx, dB_y/dy) = (2 b x, -2 b y).
    const double b = 815.3;
    rd.pn[1][2] = b;
    Complex sext = RotCoilData_derivSeries(&rd, x, y, 1);
    EXPECT_EQ(sext.re, 2 * b * x);
    EXPECT_EQ(sext.im, -2 * b * y);
}

TEST_F(RotCoilField, NoTermsGiveZero)
{
    // Too few terms for the series: (0, 0) whatever the coefficients hold.
    for (int32_t nharm : {0, 1}) {
        RotCoilData few = rd;
        few.nharm = nharm;
        Complex d = RotCoilData_derivSeries(&few, 0.0041, 0.0093, 0);
        EXPECT_EQ(d.re, 0.0);
        EXPECT_EQ(d.im, 0.0);
        if (nharm == 0) {
            Complex f = RotCoilData_field(&few, 0.0041, 0.0093, 0);
            EXPECT_EQ(f.re, 0.0);
            EXPECT_EQ(f.im, 0.0);
        }
    }
}

TEST(RotCoilFieldSeries, AgreesWithComplexSums)
{
    RotCoilData rd = makeRecord(3, 15);
    fillRandom(&rd, 2385);
    std::mt19937_64 gen(99);
    std::uniform_real_distribution<double> coord(-0.015, 0.015);
    for (int k = 0; k < 200; k++) {
        const double x = coord(gen), y = coord(gen);
        const int32_t row = k % 3;
        const std::complex<double> z(x, y), zc(x, -y);
        std::complex<double> F = 0.0, D = 0.0, w = 1.0, wc = 1.0;
        double S = 0.0, SD = 0.0; // sums of magnitudes of the terms
        for (int32_t n = 0; n < rd.nharm; n++) {
            const std::complex<double> C(rd.pn[row][n], rd.ps[row][n]);
            F += C * w;
            S += std::abs(C) * std::pow(std::abs(z), n);
            if (n >= 1) {
                D += static_cast<double>(n) * C * wc;
                SD += n * std::abs(C) * std::pow(std::abs(z), n - 1);
                wc *= zc;
            }
            w *= z;
        }
        // The computed z^n is off by about 3n rounding units (u = eps/2) of |z|^n, a term
        // adds a few more and the 15 additions at most 15u of the running sum: each
        // evaluation is within 31 eps of S (or SD for the derivative, whose factor n is
        // exact), so the two evaluations differ by less than 64 eps S.
        const Complex f = RotCoilData_field(&rd, x, y, row);
        EXPECT_NEAR(f.re, F.imag(), 64 * DBL_EPSILON * S);
        EXPECT_NEAR(f.im, F.real(), 64 * DBL_EPSILON * S);
        const Complex d = RotCoilData_derivSeries(&rd, x, y, row);
        EXPECT_NEAR(d.re, D.real(), 64 * DBL_EPSILON * SD);
        EXPECT_NEAR(d.im, D.imag(), 64 * DBL_EPSILON * SD);
    }
    RotCoilData_free(&rd);
}

struct CoeffDiffCase {
    int32_t count; // elements of sumN
    double x;
};

TEST_F(RotCoilField, AddCoeffDiff)
{
    const double refN[5] = {0.113, -2.71, 41.9, -803.0, 1.2e4};
    const double refS[5] = {-0.0519, 3.33, -17.7, 260.1, -9.4e3};
    const double startN[7] = {0.25, -1.5, 3.125, 7.75, -0.375, 9.5, -2.25};
    const double startS[5] = {-0.625, 4.5, -6.25, 0.875, 11.5};
    // nharm is 5: sumN empty, shorter, equal and longer; and x = 0.
    const CoeffDiffCase cases[] = {{0, 0.0137}, {3, 0.0137}, {5, -0.0211}, {7, 0.0137}, {5, 0.0}};
    for (const CoeffDiffCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " x " << c.x);
        Vector sumN = makeVector(c.count, startN, 7);
        Vector sumS = makeVector(5, startS);
        RotCoilData_addCoeffDiff(&rd, 1, sumN, sumS, c.x, refN, refS);
        const int32_t m = c.count < 5 ? c.count : 5;
        for (int32_t n = 0; n < 7; n++) {
            if (n >= m) {
                EXPECT_EQ(sumN[n], startN[n]);
                continue;
            }
            // One product and one sum after the weight x^n, itself within n rounding units.
            const double termN = std::pow(c.x, n) * (rd.pn[1][n] - refN[n]);
            EXPECT_NEAR(sumN[n], startN[n] + termN,
                        8 * DBL_EPSILON * (std::fabs(startN[n]) + std::fabs(termN)));
        }
        for (int32_t n = 0; n < 5; n++) {
            if (n >= m) {
                EXPECT_EQ(sumS[n], startS[n]);
                continue;
            }
            const double termS = std::pow(c.x, n) * (rd.ps[1][n] - refS[n]);
            EXPECT_NEAR(sumS[n], startS[n] + termS,
                        8 * DBL_EPSILON * (std::fabs(startS[n]) + std::fabs(termS)));
        }
        if (c.x == 0.0 && m == 5) {
            // At x = 0 only the dipole difference is added, and exactly.
            EXPECT_EQ(sumN[0], (rd.pn[1][0] - refN[0]) + startN[0]);
            EXPECT_EQ(sumS[0], (rd.ps[1][0] - refS[0]) + startS[0]);
            for (int32_t n = 1; n < 5; n++) {
                EXPECT_EQ(sumN[n], startN[n]);
                EXPECT_EQ(sumS[n], startS[n]);
            }
        }
        freeVector(sumN);
        freeVector(sumS);
    }
}

TEST_F(RotCoilField, AddFieldDiff)
{
    const double x = -0.00637, y = 0.00894;
    const Complex own = RotCoilData_field(&rd, x, y, 1);

    // Against its own coefficients: both fields are the same arithmetic on the same
    // numbers, so from (0, 0) the sum stays exactly 0; from a non-zero start it moves by
    // the two roundings of (s - B) + B at most.
    Vector selfN = makeVector(rd.nharm, rd.pn[1]);
    double zero[2] = {0.0, 0.0};
    RotCoilData_addFieldDiff(&rd, 1, zero, x, y, selfN, rd.ps[1]);
    EXPECT_EQ(zero[0], 0.0);
    EXPECT_EQ(zero[1], 0.0);
    double start[2] = {0.4127, -0.2291};
    RotCoilData_addFieldDiff(&rd, 1, start, x, y, selfN, rd.ps[1]);
    EXPECT_NEAR(start[0], 0.4127, 2 * DBL_EPSILON * (0.4127 + std::fabs(own.re)));
    EXPECT_NEAR(start[1], -0.2291, 2 * DBL_EPSILON * (0.2291 + std::fabs(own.im)));
    freeVector(selfN);

    // No reference terms: the row's field is added (exactly: s - 0 is s).
    Vector empty = makeVector(0);
    double sum[2] = {1.75, -0.625};
    RotCoilData_addFieldDiff(&rd, 1, sum, x, y, empty, nullptr);
    EXPECT_EQ(sum[0], 1.75 + own.re);
    EXPECT_EQ(sum[1], -0.625 + own.im);
    freeVector(empty);

    // References shorter and longer than the row (nharm 5), each added twice: twice the
    // difference of the fields, whatever the lengths. The reference field is that of a
    // record holding the reference coefficients; a few roundings of values no larger than
    // |B_row| + |B_ref| separate the two results.
    const double refN[7] = {0.0931, 13.7, -240.5, 3.9e4, -7.7e5, 2.2e7, -6.1e8};
    const double refS[7] = {-0.2018, -6.45, 511.0, -1.4e4, 8.3e5, -3.5e7, 9.0e8};
    for (int32_t K : {3, 7}) {
        SCOPED_TRACE(testing::Message() << K << " reference terms");
        RotCoilData other = makeRecord(1, K);
        memcpy(other.pn[0], refN, sizeof(double) * static_cast<size_t>(K));
        memcpy(other.ps[0], refS, sizeof(double) * static_cast<size_t>(K));
        const Complex ref = RotCoilData_field(&other, x, y, 0);
        RotCoilData_free(&other);
        Vector refV = makeVector(K, refN);
        double twice[2] = {0.0, 0.0};
        RotCoilData_addFieldDiff(&rd, 1, twice, x, y, refV, refS);
        RotCoilData_addFieldDiff(&rd, 1, twice, x, y, refV, refS);
        const double tolX = 8 * DBL_EPSILON * (std::fabs(own.re) + std::fabs(ref.re));
        const double tolY = 8 * DBL_EPSILON * (std::fabs(own.im) + std::fabs(ref.im));
        EXPECT_NEAR(twice[0], 2 * (own.re - ref.re), tolX);
        EXPECT_NEAR(twice[1], 2 * (own.im - ref.im), tolY);
        freeVector(refV);
    }
}

} // namespace
