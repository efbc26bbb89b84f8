// The harmonics record: allocation, release, unit conversions, reference detection and the
// geometric transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "benchgen/BenchMagnet.h"
#include "record/RawFixtures.h"
#include "record/RotCoilData.h"

namespace {

using rawfix::ScratchDir;

using rawfix::HookGuard;
using rawfix::hookMessages;
using rawfix::recordingHook;
using Cplx = std::complex<double>;

const char *const kSmallRadius = "Called RotCoilData_toSI with rd->refr<=1e-10";

const double kPi = 3.14159265358979323846;

// Coefficients shaped like a measured quadrupole: harmonic n of order refr^-n, so that every
// term matters at the reference radius. Row r and index n give distinct values.
RotCoilData makeRecord(int32_t nrows, int32_t nharm, double refr = 0.0175, double length = 0.0618)
{
    RotCoilData rd{};
    RotCoilData_alloc(&rd, nrows, nharm);
    rd.refr = refr;
    rd.length = length;
    rd.refp = nharm > 1 ? 1 : 0;
    rd.refsk = 0;
    for (int32_t r = 0; r < nrows; r++)
        for (int32_t n = 0; n < nharm; n++) {
            const double scale = std::pow(refr, -n);
            rd.pn[r][n] = (0.2385 + 0.0173 * r - 0.0419 * n) * scale;
            rd.ps[r][n] = (-0.0127 + 0.0031 * r + 0.0089 * n) * scale;
        }
    if (nharm > 1)
        for (int32_t r = 0; r < nrows; r++)
            rd.pn[r][1] = (7.913 + 0.211 * r) / refr; // the main harmonic
    return rd;
}

Cplx coefficient(const RotCoilData &rd, int32_t r, int32_t n)
{
    return Cplx(rd.pn[r][n], rd.ps[r][n]);
}

// Every element of pn, ps and u, in a fixed order, for comparing whole records.
std::vector<double> snapshot(const RotCoilData &rd)
{
    std::vector<double> all;
    for (int32_t r = 0; r < rd.nrows; r++)
        for (int32_t n = 0; n < rd.nharm; n++) {
            all.push_back(rd.pn[r][n]);
            all.push_back(rd.ps[r][n]);
        }
    for (int32_t i = 0; i < Matrix_rows(rd.u); i++)
        for (int32_t j = 0; j < Matrix_cols(rd.u); j++)
            all.push_back(rd.u[i][j]);
    return all;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Largest |C_n| refr^n of row r: the scale against which a coefficient's rounding error of a
// few ulps is measured.
double fieldScale(const RotCoilData &rd, int32_t r)
{
    double m = 0.0;
    for (int32_t n = 0; n < rd.nharm; n++)
        m = std::max(m, std::abs(coefficient(rd, r, n)) * std::pow(rd.refr, n));
    return m;
}

// The coefficients of two records agree to within tol of each row's field scale, harmonic n
// compared at the reference radius (times refr^n).
void expectCoefficientsNear(const RotCoilData &a, const RotCoilData &b, double tol)
{
    ASSERT_EQ(a.nrows, b.nrows);
    ASSERT_EQ(a.nharm, b.nharm);
    for (int32_t r = 0; r < a.nrows; r++) {
        const double scale = fieldScale(b, r);
        for (int32_t n = 0; n < a.nharm; n++) {
            const double w = std::pow(a.refr, n);
            EXPECT_NEAR(a.pn[r][n] * w, b.pn[r][n] * w, tol * scale) << "row " << r << " n " << n;
            EXPECT_NEAR(a.ps[r][n] * w, b.ps[r][n] * w, tol * scale) << "row " << r << " n " << n;
        }
    }
}

// The record's u is what a fresh conversion of its coefficients gives.
void expectUnitsCurrent(const RotCoilData &rd)
{
    RotCoilData fresh{};
    RotCoilData_copy(&fresh, &rd);
    Matrix_zero(fresh.u);
    RotCoilData_toUnits(&fresh);
    for (int32_t i = 0; i < Matrix_rows(rd.u); i++)
        for (int32_t j = 0; j < Matrix_cols(rd.u); j++)
            EXPECT_EQ(rd.u[i][j], fresh.u[i][j]) << "u[" << i << "][" << j << "]";
    RotCoilData_free(&fresh);
}

TEST(RotCoilDataAlloc, GivesZeroedMatricesOfTheRecordShapes)
{
    HookGuard hook(recordingHook);
    const int32_t shapes[][2] = {{1, 4}, {3, 7}, {0, 3}, {2, 1}, {2, 0}};
    for (const auto &shape : shapes) {
        const int32_t nrows = shape[0], nharm = shape[1];
        SCOPED_TRACE(testing::Message() << nrows << " rows, " << nharm << " terms");
        RotCoilData rd{};
        rd.refr = 0.0213;
        rd.length = 0.0574;
        rd.refp = 3;
        rd.refsk = 1;
        EXPECT_EQ(RotCoilData_alloc(&rd, nrows, nharm), &rd);
        EXPECT_EQ(rd.nrows, nrows);
        EXPECT_EQ(rd.nharm, nharm);
        EXPECT_EQ(Matrix_rows(rd.u), nharm + 1);
        EXPECT_EQ(Matrix_cols(rd.u), 2 * nrows);
        EXPECT_EQ(Matrix_rows(rd.pn), nrows);
        EXPECT_EQ(Matrix_cols(rd.pn), nharm);
        EXPECT_EQ(Matrix_rows(rd.ps), nrows);
        EXPECT_EQ(Matrix_cols(rd.ps), nharm);
        for (double v : snapshot(rd))
            EXPECT_EQ(v, 0.0);
        // The scalars are the caller's.
        EXPECT_EQ(rd.refr, 0.0213);
        EXPECT_EQ(rd.length, 0.0574);
        EXPECT_EQ(rd.refp, 3u);
        EXPECT_EQ(rd.refsk, 1);
        RotCoilData_free(&rd);
    }
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataUnits, ReferenceReadsTenThousandAndUnitsFollowItsSign)
{
    HookGuard hook(recordingHook);
    for (int32_t refsk = 0; refsk <= 1; refsk++) {
        SCOPED_TRACE(refsk ? "skew reference" : "normal reference");
        RotCoilData rd = makeRecord(3, 5);
        rd.refp = 2;
        rd.refsk = refsk;
        const int32_t refColumn = refsk ? rd.nrows : 0;
        // Row 1 is row 0 with only the reference coefficient negated.
        for (int32_t n = 0; n < rd.nharm; n++) {
            rd.pn[1][n] = rd.pn[0][n];
            rd.ps[1][n] = rd.ps[0][n];
        }
        double &ref1 = refsk ? rd.ps[1][2] : rd.pn[1][2];
        ref1 = -ref1;
        RotCoilData_toUnits(&rd);
        for (int32_t r = 0; r < rd.nrows; r++) {
            const double cref = refsk ? rd.ps[r][2] : rd.pn[r][2];
            EXPECT_EQ(rd.u[0][r], cref * rd.length); // the integrated main field
            // Relative rounding of a handful of products and one pow.
            EXPECT_NEAR(rd.u[3][refColumn + r], 10000.0, 1e-10);
            for (int32_t n = 0; n < rd.nharm; n++) {
                const double expectN =
                    1e4 * rd.pn[r][n] * std::pow(rd.refr, n) / (cref * std::pow(rd.refr, 2));
                const double expectS =
                    1e4 * rd.ps[r][n] * std::pow(rd.refr, n) / (cref * std::pow(rd.refr, 2));
                EXPECT_NEAR(rd.u[n + 1][r], expectN, 1e-12 * std::abs(expectN) + 1e-12);
                EXPECT_NEAR(rd.u[n + 1][rd.nrows + r], expectS, 1e-12 * std::abs(expectS) + 1e-12);
            }
        }
        // Negating the reference negates every other unit exactly, and the reference still
        // reads +10000.
        for (int32_t n = 0; n < rd.nharm; n++) {
            if (n != 2 || refsk) {
                EXPECT_EQ(rd.u[n + 1][1], -rd.u[n + 1][0]) << "normal n " << n;
            }
            if (n != 2 || !refsk) {
                EXPECT_EQ(rd.u[n + 1][rd.nrows + 1], -rd.u[n + 1][rd.nrows]) << "skew n " << n;
            }
        }
        EXPECT_EQ(rd.u[3][refColumn + 1], rd.u[3][refColumn]);
        RotCoilData_free(&rd);
    }
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataUnits, ToSIAndToUnitsAreInverse)
{
    HookGuard hook(recordingHook);
    for (int32_t refsk = 0; refsk <= 1; refsk++) {
        RotCoilData rd = makeRecord(2, 6);
        rd.refp = 3;
        rd.refsk = refsk;
        RotCoilData_toUnits(&rd);
        RotCoilData original{};
        RotCoilData_copy(&original, &rd);

        // Coefficients back from the units.
        Matrix_zero(rd.pn);
        Matrix_zero(rd.ps);
        RotCoilData_toSI(&rd);
        // A few ulps per harmonic step of the running factor.
        expectCoefficientsNear(rd, original, 1e-14);

        // And units back from those coefficients.
        Matrix_zero(rd.u);
        RotCoilData_toUnits(&rd);
        for (int32_t i = 0; i < Matrix_rows(rd.u); i++)
            for (int32_t j = 0; j < Matrix_cols(rd.u); j++)
                EXPECT_NEAR(rd.u[i][j], original.u[i][j], 1e-13 * std::abs(original.u[i][j]))
                    << "u[" << i << "][" << j << "]";
        RotCoilData_free(&rd);
        RotCoilData_free(&original);
    }
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataUnits, NoRowsMakesTheChecksAndChangesNothing)
{
    HookGuard hook(recordingHook);
    RotCoilData rd{};
    RotCoilData_alloc(&rd, 0, 3);
    rd.refr = 0.0213;
    rd.length = 0.0574;
    RotCoilData_toUnits(&rd);
    RotCoilData_toSI(&rd);
    EXPECT_TRUE(hookMessages.empty());
    EXPECT_EQ(Matrix_rows(rd.u), 4);
    EXPECT_EQ(Matrix_cols(rd.u), 0);

    rd.refr = 0.0;
    RotCoilData_toUnits(&rd);
    RotCoilData_toSI(&rd);
    EXPECT_EQ(hookMessages, std::vector<std::string>(2, kSmallRadius));
    RotCoilData_free(&rd);
}

TEST(RotCoilDataUnits, RadiusAtOrBelowTheBoundIsReported)
{
    struct Case {
        double refr;
        bool reported;
    };
    const Case cases[] = {
        {1e-10, true},
        {std::nextafter(1e-10, 1.0), false},
        {std::nextafter(1e-10, 0.0), true},
        {0.0, true},
        {-0.0213, true},
        {0.0213, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "refr " << c.refr);
        RotCoilData rd = makeRecord(1, 3, 0.0213);
        HookGuard hook(recordingHook);
        rd.refr = c.refr;
        RotCoilData_toUnits(&rd);
        RotCoilData_toSI(&rd);
        const std::vector<std::string> expected =
            c.reported ? std::vector<std::string>(2, kSmallRadius) : std::vector<std::string>{};
        EXPECT_EQ(hookMessages, expected);
        RotCoilData_free(&rd);
    }
}

TEST(RotCoilDataChecks, MissingMatricesAreReportedInOrderWithoutACrash)
{
    HookGuard hook(recordingHook);
    RotCoilData rd{};
    RotCoilData_toSI(&rd);
    RotCoilData_toUnits(&rd);
    RotCoilData_free(&rd);
    const std::vector<std::string> four = {
        "Called RotCoilData_toSI with rd->u=NULL",
        "Called RotCoilData_toSI with rd->pn=NULL",
        "Called RotCoilData_toSI with rd->ps=NULL",
        "Called RotCoilData_toSI with rd->refr<=1e-10",
    };
    std::vector<std::string> expected = four;
    expected.insert(expected.end(), four.begin(), four.end());
    expected.push_back("Called RotCoilData_free with rd->u=NULL");
    EXPECT_EQ(hookMessages, expected);

    // One matrix missing: only that one is reported, and the conversion does not run.
    RotCoilData part = makeRecord(1, 3);
    Matrix_free(part.pn);
    part.pn = nullptr;
    part.u[1][0] = 2.385;
    hookMessages.clear();
    RotCoilData_toUnits(&part);
    RotCoilData_toSI(&part);
    const std::string noPn = "Called RotCoilData_toSI with rd->pn=NULL";
    EXPECT_EQ(hookMessages, std::vector<std::string>(2, noPn));
    EXPECT_EQ(part.u[1][0], 2.385);
    RotCoilData_free(&part);
    EXPECT_EQ(part.u, nullptr);
    EXPECT_EQ(part.ps, nullptr);
}

struct FindRefCase {
    const char *name;
    double refr;
    std::vector<double> pn, ps; // row 0
    uint32_t refp;
    int32_t refsk;
};

TEST(RotCoilDataFindRef, StrongestFieldAtTheRadiusWinsWithStrictTies)
{
    const double nan = std::nan("");
    // refr 0.25 is exact, so the weighted ties below are exact ties.
    const FindRefCase cases[] = {
        {"all zero", 0.25, {0, 0, 0}, {0, 0, 0}, 0, 0},
        {"normal equals skew in one harmonic", 0.25, {0.1, 2.5}, {0.0, 2.5}, 1, 0},
        {"equal weighted normals", 0.25, {0.75, 3.0}, {0, 0}, 0, 0},
        {"equal weighted skews", 0.25, {0, 0}, {0.75, 3.0}, 0, 1},
        {"normal then skew tie across harmonics", 0.25, {0.75, 0}, {0, 3.0}, 0, 0},
        {"skew strongest", 0.25, {0.1, 1.2}, {0.05, -2.4}, 1, 1},
        {"weighting by the radius", 0.02, {0.5, 10.0}, {0, 0}, 0, 0},
        {"sextupole", 0.02, {0.001, 2.0, 150.0}, {0, 0, 0}, 2, 0},
        {"magnitude, not sign", 0.25, {0.3, -4.0}, {0.2, 0}, 1, 0},
        {"NaN at the dipole", 0.25, {nan, 0.2}, {nan, 0}, 1, 0},
        {"NaN never wins", 0.25, {0.3, nan}, {0, nan}, 0, 0},
    };
    HookGuard hook(recordingHook);
    for (const FindRefCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t nharm = static_cast<int32_t>(c.pn.size());
        RotCoilData rd{};
        RotCoilData_alloc(&rd, 2, nharm);
        rd.refr = c.refr;
        rd.refp = 7;
        rd.refsk = 3;
        for (int32_t n = 0; n < nharm; n++) {
            rd.pn[0][n] = c.pn[n];
            rd.ps[0][n] = c.ps[n];
            rd.pn[1][n] = 1e6; // only row 0 takes part
        }
        RotCoilData_findRef(&rd);
        EXPECT_EQ(rd.refp, c.refp);
        EXPECT_EQ(rd.refsk, c.refsk);
        RotCoilData_free(&rd);
    }
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataFindRef, NoHarmonicsLeavesTheReference)
{
    RotCoilData rd{};
    RotCoilData_alloc(&rd, 1, 0);
    rd.refr = 0.0213;
    rd.refp = 4;
    rd.refsk = 1;
    RotCoilData_findRef(&rd);
    EXPECT_EQ(rd.refp, 4u);
    EXPECT_EQ(rd.refsk, 1);
    HookGuard hook(recordingHook);
    RotCoilData_free(&rd);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataRotate, ByZeroChangesNothingAndUnitsStayCurrent)
{
    HookGuard hook(recordingHook);
    RotCoilData rd = makeRecord(2, 6);
    RotCoilData_toUnits(&rd);
    const std::vector<double> before = snapshot(rd);
    RotCoilData_rotate(&rd, 0.0);
    EXPECT_TRUE(sameBits(snapshot(rd), before));

    RotCoilData_rotate(&rd, 0.4173);
    expectUnitsCurrent(rd);
    RotCoilData_free(&rd);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataRotate, MultipliesHarmonicNByPhaseOfOrderNPlusOne)
{
    HookGuard hook(recordingHook);
    const double theta = 0.4173;
    RotCoilData rd = makeRecord(2, 6);
    RotCoilData original{};
    RotCoilData_copy(&original, &rd);
    RotCoilData_rotate(&rd, theta);
    for (int32_t r = 0; r < rd.nrows; r++)
        for (int32_t n = 0; n < rd.nharm; n++) {
            const Cplx expected = coefficient(original, r, n) * std::polar(1.0, -(n + 1) * theta);
            // Two products of a coefficient with a sine or cosine: a few ulps of |C_n|.
            const double tol = 4e-16 * std::abs(expected);
            EXPECT_NEAR(rd.pn[r][n], expected.real(), tol) << "row " << r << " n " << n;
            EXPECT_NEAR(rd.ps[r][n], expected.imag(), tol) << "row " << r << " n " << n;
        }

    // Back by -theta.
    RotCoilData_rotate(&rd, -theta);
    expectCoefficientsNear(rd, original, 1e-15);
    RotCoilData_free(&rd);
    RotCoilData_free(&original);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataRotate, DipoleByHalfTurnOfFrameAndFullTurnsOfEachHarmonic)
{
    HookGuard hook(recordingHook);
    // A pure dipole (Bx, By) = (0, B) turned by pi/2 points along -x: pn 0, ps -B.
    const double B = 0.3765;
    RotCoilData dipole{};
    RotCoilData_alloc(&dipole, 1, 1);
    dipole.refr = 0.0213;
    dipole.length = 0.0618;
    dipole.pn[0][0] = B;
    RotCoilData_rotate(&dipole, kPi / 2);
    EXPECT_NEAR(dipole.pn[0][0], 0.0, 1e-16); // cos of the rounded pi/2 is 6e-17
    EXPECT_DOUBLE_EQ(dipole.ps[0][0], -B);
    RotCoilData_free(&dipole);

    // Harmonic n has the symmetry of a 2(n+1)-pole: a turn by 2 pi / (n+1) maps it onto
    // itself.
    for (int32_t n = 0; n < 6; n++) {
        SCOPED_TRACE(testing::Message() << "harmonic " << n);
        RotCoilData rd{};
        RotCoilData_alloc(&rd, 2, 6);
        rd.refr = 0.0213;
        rd.length = 0.0618;
        rd.refp = static_cast<uint32_t>(n);
        rd.pn[0][n] = 0.712;
        rd.ps[0][n] = -0.239;
        rd.pn[1][n] = -1.384;
        rd.ps[1][n] = 0.0571;
        RotCoilData_rotate(&rd, 2 * kPi / (n + 1));
        // The phase (n+1) theta is 2 pi within a few ulps of 2 pi.
        EXPECT_NEAR(rd.pn[0][n], 0.712, 1e-14);
        EXPECT_NEAR(rd.ps[0][n], -0.239, 1e-14);
        EXPECT_NEAR(rd.pn[1][n], -1.384, 1e-14);
        EXPECT_NEAR(rd.ps[1][n], 0.0571, 1e-14);
        RotCoilData_free(&rd);
    }
    EXPECT_TRUE(hookMessages.empty());
}

// sum_n C_n z^n of row r, at extended precision.
std::complex<long double> series(const RotCoilData &rd, int32_t r, std::complex<long double> z)
{
    std::complex<long double> sum = 0, power = 1;
    for (int32_t n = 0; n < rd.nharm; n++) {
        sum += std::complex<long double>(rd.pn[r][n], rd.ps[r][n]) * power;
        power *= z;
    }
    return sum;
}

TEST(RotCoilDataTranslate, ReExpandsTheSeriesAboutTheMovedOrigin)
{
    HookGuard hook(recordingHook);
    const double dx = 0.00123, dy = -0.00071;
    RotCoilData rd = makeRecord(2, 7);
    RotCoilData original{};
    RotCoilData_copy(&original, &rd);
    RotCoilData_translate(&rd, dx, dy);
    expectUnitsCurrent(rd);

    // The moved pattern: G(z) = F(z - d) everywhere inside the reference circle.
    const std::complex<long double> d(dx, dy);
    const double points[][2] = {{0, 0}, {0.0071, -0.0032}, {-0.0114, 0.0088}, {0.0021, 0.0157}};
    for (int32_t r = 0; r < rd.nrows; r++)
        for (const auto &p : points) {
            const std::complex<long double> z(p[0], p[1]);
            const std::complex<long double> moved = series(rd, r, z);
            const std::complex<long double> expected = series(original, r, z - d);
            // Rounding of sums of terms of size fieldScale.
            EXPECT_NEAR(static_cast<double>(std::abs(moved - expected)), 0.0,
                        1e-13 * fieldScale(original, r))
                << "row " << r << " at (" << p[0] << ", " << p[1] << ")";
        }

    // And back.
    RotCoilData_translate(&rd, -dx, -dy);
    expectCoefficientsNear(rd, original, 1e-13);
    RotCoilData_free(&rd);
    RotCoilData_free(&original);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataTranslate, ZeroDisplacementAndSingleTermChangeNothing)
{
    HookGuard hook(recordingHook);
    RotCoilData rd = makeRecord(2, 6);
    RotCoilData_toUnits(&rd);
    const std::vector<double> before = snapshot(rd);
    RotCoilData_translate(&rd, 0.0, 0.0);
    EXPECT_TRUE(sameBits(snapshot(rd), before));
    RotCoilData_free(&rd);

    // A dipole alone has no lower order to feed.
    RotCoilData dipole{};
    RotCoilData_alloc(&dipole, 1, 1);
    dipole.refr = 0.0213;
    dipole.length = 0.0618;
    dipole.pn[0][0] = 0.3765;
    dipole.ps[0][0] = -0.0417;
    RotCoilData_translate(&dipole, 0.0032, -0.0051);
    EXPECT_EQ(dipole.pn[0][0], 0.3765);
    EXPECT_EQ(dipole.ps[0][0], -0.0417);
    EXPECT_NEAR(dipole.u[1][0], 10000.0, 1e-10);
    RotCoilData_free(&dipole);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataTranslate, QuadrupoleFeedsDownIntoTheDipole)
{
    HookGuard hook(recordingHook);
    struct Case {
        double dx, dy, pn0, ps0;
    };
    // G = 10 T/m: moving it by 1 mm along x gives B_y = -10 mT at the old origin, along y
    // gives B_x = -10 mT.
    const Case cases[] = {{0.001, 0.0, -0.01, 0.0}, {0.0, 0.001, 0.0, -0.01}};
    for (const Case &c : cases) {
        RotCoilData rd{};
        RotCoilData_alloc(&rd, 1, 2);
        rd.refr = 0.0213;
        rd.length = 0.0618;
        rd.refp = 1;
        rd.pn[0][1] = 10.0;
        RotCoilData_translate(&rd, c.dx, c.dy);
        EXPECT_DOUBLE_EQ(rd.pn[0][0], c.pn0);
        EXPECT_DOUBLE_EQ(rd.ps[0][0], c.ps0);
        EXPECT_EQ(rd.pn[0][1], 10.0);
        EXPECT_EQ(rd.ps[0][1], 0.0);
        RotCoilData_free(&rd);
    }
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataCentre, PureQuadrupoleReachesTheTargetInOnePass)
{
    HookGuard hook(recordingHook);
    const double bx = 0.0021, by = -0.0037;
    RotCoilData rd{};
    RotCoilData_alloc(&rd, 2, 2);
    rd.refr = 0.0213;
    rd.length = 0.0618;
    rd.refp = 1;
    rd.pn[0][0] = 0.0123;
    rd.ps[0][0] = 0.0045;
    rd.pn[0][1] = 8.7;
    rd.ps[0][1] = -1.3;
    rd.pn[1][0] = -0.0061;
    rd.ps[1][0] = 0.0217;
    rd.pn[1][1] = 9.1;
    rd.ps[1][1] = 0.42;
    RotCoilData original{};
    RotCoilData_copy(&original, &rd);

    // Row 1 drives; the first step d = (C_0 - T) / C_1 with T = by + i bx is exact for a
    // series that ends at the quadrupole.
    const Cplx d = (coefficient(original, 1, 0) - Cplx(by, bx)) / coefficient(original, 1, 1);
    double shift[2] = {0, 0};
    RotCoilData_centre(&rd, bx, by, shift, 1);
    EXPECT_NEAR(shift[0], d.real(), 1e-15 * std::abs(d));
    EXPECT_NEAR(shift[1], d.imag(), 1e-15 * std::abs(d));
    // The dipole lands on the target to the rounding of C_1 d.
    EXPECT_NEAR(rd.pn[1][0], by, 1e-17);
    EXPECT_NEAR(rd.ps[1][0], bx, 1e-17);
    EXPECT_EQ(rd.pn[1][1], 9.1);
    EXPECT_EQ(rd.ps[1][1], 0.42);
    // Row 0 moved by the same displacement.
    const Cplx row0 = coefficient(original, 0, 0) - coefficient(original, 0, 1) * d;
    EXPECT_NEAR(rd.pn[0][0], row0.real(), 1e-16);
    EXPECT_NEAR(rd.ps[0][0], row0.imag(), 1e-16);
    expectUnitsCurrent(rd);

    // Without a place for the shift.
    RotCoilData again{};
    RotCoilData_copy(&again, &original);
    RotCoilData_centre(&again, bx, by, nullptr, 1);
    EXPECT_NEAR(again.pn[1][0], by, 1e-17);
    RotCoilData_free(&again);
    RotCoilData_free(&rd);
    RotCoilData_free(&original);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataAlign, NegativeNormalReferenceTurnsPositive)
{
    HookGuard hook(recordingHook);
    for (uint32_t refp = 0; refp < 3; refp++) {
        SCOPED_TRACE(testing::Message() << "refp " << refp);
        RotCoilData rd{};
        RotCoilData_alloc(&rd, 1, 4);
        rd.refr = 0.0213;
        rd.length = 0.0618;
        rd.refp = refp;
        rd.pn[0][refp] = -12.5;
        rd.ps[0][refp] = 0.0;
        rd.pn[0][3] += 0.071;
        double angle = 0.0;
        RotCoilData_align(&rd, &angle, 0);
        EXPECT_DOUBLE_EQ(angle, kPi / (refp + 1));
        EXPECT_NEAR(rd.pn[0][refp], 12.5, 1e-14);
        EXPECT_NEAR(rd.ps[0][refp], 0.0, 1e-14);
        EXPECT_EQ(rd.refsk, 0);
        EXPECT_NEAR(rd.u[refp + 1][0], 10000.0, 1e-9);
        RotCoilData_free(&rd);
    }
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataAlign, SkewReferenceBecomesNormal)
{
    HookGuard hook(recordingHook);
    RotCoilData rd = makeRecord(1, 5);
    rd.refp = 1;
    rd.refsk = 1;
    rd.pn[0][1] = 0.3 / rd.refr;
    rd.ps[0][1] = 7.5 / rd.refr;
    RotCoilData_toUnits(&rd);
    const double magnitude = std::hypot(rd.pn[0][1], rd.ps[0][1]);
    double angle = 0.0;
    RotCoilData_align(&rd, &angle, 0);
    EXPECT_DOUBLE_EQ(angle, std::atan2(7.5, 0.3) / 2);
    EXPECT_EQ(rd.refsk, 0);
    EXPECT_NEAR(rd.pn[0][1], magnitude, 1e-13 * magnitude);
    EXPECT_NEAR(rd.ps[0][1], 0.0, 1e-13 * magnitude);
    for (double v : snapshot(rd))
        EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(rd.u[2][0], 10000.0, 1e-9);
    EXPECT_NEAR(rd.u[2][1], 0.0, 1e-9);

    RotCoilData_align(&rd, nullptr, 0); // already aligned: a turn by (almost) nothing
    EXPECT_NEAR(rd.pn[0][1], magnitude, 1e-13 * magnitude);
    RotCoilData_free(&rd);
    EXPECT_TRUE(hookMessages.empty());
}

TEST(RotCoilDataFree, ZeroesTheRecordAndReportsASecondCall)
{
    HookGuard hook(recordingHook);
    RotCoilData rd = makeRecord(2, 3);
    rd.refp = 2;
    rd.refsk = 1;
    RotCoilData_free(&rd);
    EXPECT_EQ(rd.nrows, 0);
    EXPECT_EQ(rd.nharm, 0);
    EXPECT_EQ(rd.u, nullptr);
    EXPECT_EQ(rd.refr, 0.0);
    EXPECT_EQ(rd.length, 0.0);
    EXPECT_EQ(rd.refp, 0u);
    EXPECT_EQ(rd.refsk, 0);
    EXPECT_EQ(rd.pn, nullptr);
    EXPECT_EQ(rd.ps, nullptr);
    EXPECT_TRUE(hookMessages.empty());

    RotCoilData_free(&rd);
    EXPECT_EQ(hookMessages, std::vector<std::string>{"Called RotCoilData_free with rd->u=NULL"});

    // A released record may be allocated again.
    RotCoilData_alloc(&rd, 1, 2);
    RotCoilData_free(&rd);
    EXPECT_EQ(hookMessages.size(), 1u);
}

TEST(RotCoilDataCopy, CopySharesNothingWithTheSource)
{
    HookGuard hook(recordingHook);
    RotCoilData src = makeRecord(2, 5);
    src.refp = 1;
    src.refsk = 1;
    RotCoilData_toUnits(&src);
    const std::vector<double> before = snapshot(src);

    RotCoilData dst;
    memset(&dst, 0x5A, sizeof dst); // whatever dst held is overwritten
    EXPECT_EQ(RotCoilData_copy(&dst, &src), &dst);
    EXPECT_EQ(dst.nrows, src.nrows);
    EXPECT_EQ(dst.nharm, src.nharm);
    EXPECT_EQ(dst.refr, src.refr);
    EXPECT_EQ(dst.length, src.length);
    EXPECT_EQ(dst.refp, src.refp);
    EXPECT_EQ(dst.refsk, src.refsk);
    EXPECT_TRUE(sameBits(snapshot(dst), before));
    EXPECT_NE(dst.u, src.u);
    EXPECT_NE(dst.pn[0], src.pn[0]);
    EXPECT_NE(dst.ps[1], src.ps[1]);

    RotCoilData_rotate(&dst, 0.7);
    RotCoilData_translate(&dst, 0.0013, 0.0021);
    dst.u[0][1] = 2.385;
    EXPECT_TRUE(sameBits(snapshot(src), before));
    RotCoilData_free(&dst);
    EXPECT_TRUE(sameBits(snapshot(src), before));
    RotCoilData_free(&src);
    EXPECT_TRUE(hookMessages.empty());
}

// A quadrupole with a sextupole of 12500 units at 20 mm, set 5 mm off the coil axis: far
// enough out of the linear range that Newton's steps on the dipole converge only
// quadratically from a poor start. The distance to the centre after each pass runs about
// 1.5e-3, 1.8e-4, 2e-6, 2.5e-10 and 4e-18 m, so stopping after four passes misses the
// centre by 2.5e-10 m, while five reach it to the rounding of the coefficients.
TEST(RotCoilDataCentre, CentringRunsAllFivePasses)
{
    ScratchDir dir;
    const double x0 = 4e-3, y0 = -3e-3;
    const double normal[] = {0.0, 40.0, 2000.0, 0.0};
    const double skew[] = {0.0, 0.0, -1500.0, 0.0};
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 4;
    m.normal = normal;
    m.skew = skew;
    m.x0 = x0;
    m.y0 = y0;
    m.roll = 2.3e-3;
    m.refr = 0.02;
    m.tCoil = 0.1537;
    m.dqCoil = 0.1482;
    m.nominal = 0.0618;
    m.records = 2;
    const std::string path = dir.file("sextupole.dat");
    ASSERT_EQ(BenchMagnet_writeRaw(&m, path.c_str()), 1);

    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    RotCoilData rd;
    double shift[2] = {0.0, 0.0};
    const int done = RotCoilData_loadRaw(&rd, path.c_str(), m.nominal) &&
                     RotCoilData_centre(&rd, 0.0, 0.0, shift, 0);
    RotCoilTrap_end(&trap);
    ASSERT_EQ(done, 1) << trap.message;

    // The origin moves onto the magnet centre: minus its offset from the coil axis.
    EXPECT_NEAR(shift[0], -x0, 1e-13);
    EXPECT_NEAR(shift[1], -y0, 1e-13);
    EXPECT_NEAR(rd.pn[0][0], 0.0, 1e-13 * 40.0);
    EXPECT_NEAR(rd.ps[0][0], 0.0, 1e-13 * 40.0);
    RotCoilData_free(&rd);
}

} // namespace
