// Behaviours that are easy to break without any other test noticing: the per-record
// loader's choice of main harmonic, the number of centring passes, and the correction term
// of the sample spread.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "RawFixtures.h"
#include "benchgen/BenchMagnet.h"
#include "record/RotCoilData.h"

using namespace rawfix;

namespace {

// Record 1 alone has the dipole as its strongest term at the radius; the average, and so
// every row, has the quadrupole. Dipole and quadrupole share the D/Q coil, so the raw
// values compare directly.
TEST(Guards, PerRecordLoaderTakesTheMainHarmonicFromTheAverage)
{
    ScratchDir dir;
    RawLayout layout;
    layout.normal = {{"0.9173", "-0.2046", "0.00312", "0.000713"},
                     {"-0.7341", "-1.5127", "0.00287", "0.000684"}};
    const std::string path = dir.file("swap.dat");
    writeFile(path, rawText(layout));

    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    RotCoilData first, rows;
    RotCoilData_loadRaw(&first, path.c_str(), 0.0618);
    RotCoilData_free(&first);
    RotCoilData_loadRawRecords(&rows, path.c_str(), 0.0618);
    RotCoilTrap_end(&trap);
    ASSERT_EQ(trap.failed, 0) << trap.message;
    ASSERT_NE(rows.u, nullptr);

    EXPECT_EQ(rows.refp, 1u);
    EXPECT_EQ(rows.refsk, 0);
    // Each row is normalised by its own quadrupole, so both read 10000 there; record 1's
    // dipole is 10000 x 0.9173 / 0.2046 of its quadrupole (both D/Q-coil values).
    EXPECT_NEAR(rows.u[2][0], 10000.0, 1e-9);
    EXPECT_NEAR(rows.u[2][1], 10000.0, 1e-9);
    EXPECT_NEAR(rows.u[1][0], 10000.0 * 0.9173 / -0.2046, 1e-9);
    RotCoilData_free(&rows);
}

// A quadrupole with a sextupole of 12500 units at 20 mm, set 5 mm off the coil axis: far
// enough out of the linear range that Newton's steps on the dipole converge only
// quadratically from a poor start. The distance to the centre after each pass runs about
// 1.5e-3, 1.8e-4, 2e-6, 2.5e-10 and 4e-18 m, so stopping after four passes misses the
// centre by 2.5e-10 m, while five reach it to the rounding of the coefficients.
TEST(Guards, CentringRunsAllFivePasses)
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
    RotCoilData_loadRaw(&rd, path.c_str(), m.nominal);
    double shift[2] = {0.0, 0.0};
    if (rd.u)
        RotCoilData_centre(&rd, 0.0, 0.0, shift, 0);
    RotCoilTrap_end(&trap);
    ASSERT_EQ(trap.failed, 0) << trap.message;
    ASSERT_NE(rd.u, nullptr);

    // The origin moves onto the magnet centre: minus its offset from the coil axis.
    EXPECT_NEAR(shift[0], -x0, 1e-13);
    EXPECT_NEAR(shift[1], -y0, 1e-13);
    EXPECT_NEAR(rd.pn[0][0], 0.0, 1e-13 * 40.0);
    EXPECT_NEAR(rd.ps[0][0], 0.0, 1e-13 * 40.0);
    RotCoilData_free(&rd);
}

// Values base + k ulp in one binade: the mean cannot be held exactly, and the sum of the
// deviations from the rounded mean takes that rounding out of the sum of squares. The
// exact spread is ulp x the sample spread of the integers k, whose variance
// (n sum k^2 - (sum k)^2) / (n (n - 1)) is exact in doubles for small k.
TEST(Guards, SpreadOfValuesAFewUlpsApartIsExact)
{
    struct Case {
        double base;
        std::vector<int> steps;
    };
    const Case cases[] = {
        {1.0, {0, 0, 1}},
        {2.385, {0, 1, 1, 3, 0, 2, 5}},
        {-7.913, {4, 0, 1, 1, 0}},
        {1e9 + 0.5, {0, 2, 1, 1, 3, 0, 0, 6, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        const double ulp = std::nextafter(std::fabs(c.base), INFINITY) - std::fabs(c.base);
        std::vector<double> values;
        double n = 0, sum = 0, squares = 0;
        for (int k : c.steps) {
            values.push_back(c.base + (c.base < 0 ? -k : k) * ulp);
            n += 1;
            sum += k;
            squares += static_cast<double>(k) * k;
        }
        const double expected = ulp * std::sqrt((n * squares - sum * sum) / (n * (n - 1)));
        const RotCoilStats s =
            RotCoilStats_compute(values.data(), static_cast<int32_t>(values.size()));
        // A few roundings of the square root and of the last division.
        EXPECT_NEAR(s.spread, expected, 4e-16 * expected);
    }
}

} // namespace
