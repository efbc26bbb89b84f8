// Mean and sample standard deviation over data rows, against hand computations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RawFixtures.h"
#include "record/RotCoilData.h"

using namespace rawfix;

namespace {

struct StatsCase {
    const char *name;
    std::vector<double> values;
    double mean, spread;
};

// By hand: A sums to 4.607, mean 1.15175; the deviations 1.23325, -1.56875, 0.75425,
// -0.41875 square to 4.72612675 in all, / 3 = 1.575375583.., root 1.2551396668631476.
// B sums to 51.625, mean 10.325; squared deviations 0.005625 + 0.180625 + 0.680625 +
// 0.105625 + 0.64 = 1.6125, / 4 = 0.403125, root 0.6349212549600147 (odd count, past the
// paired loop). C: 0.1 steps on top of 1e9, which a one-pass sum of squares would lose.
const StatsCase statsCases[] = {
    {"four", {2.385, -0.417, 1.906, 0.733}, 1.15175, 1.2551396668631476},
    {"five", {10.25, 10.75, 9.5, 10.0, 11.125}, 10.325, 0.6349212549600147},
    {"offset", {1e9 + 0.1, 1e9 + 0.2, 1e9 + 0.3}, 1e9 + 0.2, 0.1},
    {"equal", {-3.917, -3.917, -3.917, -3.917, -3.917, -3.917}, -3.917, 0.0},
    {"one", {7.913}, 7.913, 0.0},
};

TEST(RotCoilStats, MeanAndSampleSpreadAgainstHandValues)
{
    for (const StatsCase &c : statsCases) {
        const RotCoilStats s =
            RotCoilStats_compute(c.values.data(), static_cast<int32_t>(c.values.size()));
        // A few ulps of the values: the hand figures are exact, the sums round.
        EXPECT_NEAR(s.mean, c.mean, 4e-16 * std::fabs(c.mean)) << c.name;
        // 1e9 + 0.1 itself is only held to 1.2e-7; elsewhere a few ulps.
        const double tolerance = c.mean > 1e8 ? 1e-6 : 4e-16 * std::fabs(c.spread);
        EXPECT_NEAR(s.spread, c.spread, tolerance) << c.name;
    }
}

TEST(RotCoilStats, OneValueHasNoSpreadAndNoneAreNaN)
{
    const double one = -0.0;
    const RotCoilStats single = RotCoilStats_compute(&one, 1);
    EXPECT_EQ(single.spread, 0.0);
    const RotCoilStats none = RotCoilStats_compute(nullptr, 0);
    EXPECT_TRUE(std::isnan(none.mean));
    EXPECT_TRUE(std::isnan(none.spread));
    const double withNan[] = {1.25, NAN, 2.5};
    const RotCoilStats bad = RotCoilStats_compute(withNan, 3);
    EXPECT_TRUE(std::isnan(bad.mean));
    EXPECT_TRUE(std::isnan(bad.spread)); // not hidden as a spread of 0
}

// A record of three data rows and two harmonics whose units are set by hand: the normal
// units of row r are in column r of u, the skew units in column nrows + r.
TEST(RotCoilStats, UnitStatsReadEachHarmonicAcrossTheRows)
{
    RotCoilData rd;
    RotCoilData_alloc(&rd, 3, 2);
    const double units[2][6] = {
        {2.385, -0.417, 1.906, 10.25, 10.75, 9.5},  // harmonic 0: normal, then skew
        {10000, 10000, 10000, 0.733, -0.733, 0.0}, // harmonic 1
    };
    for (int n = 0; n < 2; n++)
        for (int c = 0; c < 6; c++)
            rd.u[n + 1][c] = units[n][c];
    rd.u[0][0] = 99.0; // the integrated main field is not a harmonic

    RotCoilStats normal[2], skew[2];
    RotCoilData_unitStats(&rd, normal, skew);
    // Harmonic 0 normal: 3.874 / 3 = 1.2913333..; the deviations 1.0936667, -1.7083333,
    // 0.6146667 square to 4.4923246667 in all, / 2, root 1.4987202318422652.
    EXPECT_NEAR(normal[0].mean, 1.2913333333333334, 1e-15); // a few ulps
    EXPECT_NEAR(normal[0].spread, 1.4987202318422652, 1e-15);
    // Skew: 30.5 / 3 = 10.1666667; squared deviations 0.0069444 + 0.3402778 + 0.4444444
    // = 0.7916667, / 2, root 0.6291528696058958.
    EXPECT_NEAR(skew[0].mean, 10.166666666666666, 4e-15);
    EXPECT_NEAR(skew[0].spread, 0.6291528696058958, 1e-15);
    EXPECT_EQ(normal[1].mean, 10000.0);
    EXPECT_EQ(normal[1].spread, 0.0);
    EXPECT_NEAR(skew[1].mean, 0.0, 1e-16);
    EXPECT_NEAR(skew[1].spread, 0.733, 1e-15); // sqrt((0.733^2 + 0.733^2) / 2)
    RotCoilData_free(&rd);
}

TEST(RotCoilStats, UnitStatsReportAMissingUnitsTable)
{
    HookGuard guard(recordingHook);
    RotCoilData rd = {};
    RotCoilStats normal[1] = {{1.5, 2.5}}, skew[1] = {{3.5, 4.5}};
    RotCoilData_unitStats(&rd, normal, skew);
    ASSERT_EQ(hookMessages.size(), 1u);
    EXPECT_EQ(hookMessages[0], "Called RotCoilData_unitStats with rd->u=NULL");
    EXPECT_EQ(normal[0].mean, 1.5);
    EXPECT_EQ(skew[0].spread, 4.5);
}

// Values base + k ulp in one binade: the mean cannot be held exactly, and the sum of the
// deviations from the rounded mean takes that rounding out of the sum of squares. The
// exact spread is ulp x the sample spread of the integers k, whose variance
// (n sum k^2 - (sum k)^2) / (n (n - 1)) is exact in doubles for small k.
TEST(RotCoilStats, SpreadOfValuesAFewUlpsApartIsExact)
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

// Values near the range of double: the sums run on values scaled by a power of two, so the
// mean and the spread are finite whenever they are (a plain sum of two 1e308 overflows).
TEST(RotCoilStats, NearTheRangeOfDoubleTheResultsStayFinite)
{
    const double twoLarge[] = {1e308, 1e308};
    RotCoilStats s = RotCoilStats_compute(twoLarge, 2);
    EXPECT_EQ(s.mean, 1e308);
    EXPECT_EQ(s.spread, 0.0);
    const double oneLarge[] = {1e160, 0.5, -0.25, 1.0, 0.125};
    s = RotCoilStats_compute(oneLarge, 5);
    EXPECT_DOUBLE_EQ(s.mean, 2e159);
    EXPECT_DOUBLE_EQ(s.spread, 1e160 * sqrt(0.2)); // (1 - 1/5) / 4 of 1e320, rooted
    const double opposite[] = {1.7e308, -1.7e308};
    s = RotCoilStats_compute(opposite, 2);
    EXPECT_EQ(s.mean, 0.0);
    EXPECT_FALSE(std::isfinite(s.spread)); // 2.4e308: not a double, and so said
}
