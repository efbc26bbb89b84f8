// The bounded least squares on problems solved by hand; Python's tests hold it against SciPy
// on random ones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shim/Bvls.h"

namespace {

TEST(Bvls, HandSolvedProblems)
{
    const double inf = INFINITY;
    const struct {
        const char *name;
        int32_t rows, cols;
        std::vector<double> a, b, lower, upper, x;
    } cases[] = {
        {"one variable inside", 1, 1, {2.5}, {3.1}, {0}, {2}, {1.24}},
        {"one variable at its upper bound", 1, 1, {1}, {3.1}, {0}, {2}, {2}},
        {"one variable at its lower bound", 2, 1, {1, 1}, {-0.7, -1.3}, {-0.4}, {2}, {-0.4}},
        {"unbounded", 2, 1, {1, 1}, {-0.7, -1.3}, {-inf}, {inf}, {-1.0}},
        {"the unit matrix clips each", 2, 2, {1, 0, 0, 1}, {2.385, -1.7}, {0, 0}, {1, 1}, {1, 0}},
        // min (x + y - 3)^2 + (x - y - 1)^2 at (2, 1); with y <= 0.5, x follows: 2.
        {"a bound moves the other variable", 2, 2, {1, 1, 1, -1}, {3, 1}, {-inf, -inf},
         {inf, 0.5}, {2, 0.5}},
        {"lower equal to upper pins it", 2, 2, {1, 1, 1, -1}, {3, 1}, {-inf, 0.37}, {inf, 0.37},
         {2, 0.37}},
        // Not unique (x: none given): two equal columns, where any split of x + y = 1.6 is a
        // minimiser, and more columns than rows. The method frees as few as it needs.
        {"equal columns", 2, 2, {1, 1, 2, 2}, {1.6, 3.2}, {0, 0}, {1.2, 1.2}, {}},
        {"underdetermined", 1, 3, {1, 2, 2}, {4.5}, {0, 0, 0}, {inf, inf, inf}, {}},
    };
    for (const auto &c : cases) {
        std::vector<double> x(c.cols, 99.0);
        ASSERT_EQ(Bvls_solve(c.rows, c.cols, c.a.data(), c.b.data(), c.lower.data(),
                             c.upper.data(), x.data()),
                  BVLS_SOLVED)
            << c.name;
        for (int32_t j = 0; j < c.cols && !c.x.empty(); j++)
            EXPECT_NEAR(x[j], c.x[j], 1e-12) << c.name << " x" << j;
        for (int32_t i = 0; i < c.rows && c.x.empty(); i++) {
            double r = -c.b[i];
            for (int32_t j = 0; j < c.cols; j++) {
                r += c.a[i * c.cols + j] * x[j];
                EXPECT_GE(x[j], c.lower[j]) << c.name;
                EXPECT_LE(x[j], c.upper[j]) << c.name;
            }
            EXPECT_NEAR(r, 0, 1e-12) << c.name; // both minima are exact fits
        }
    }
}

TEST(Bvls, ProblemsThatCannotBeSolvedForLeaveXAlone)
{
    const double a[2] = {1, 1}, b[2] = {1, 2}, one[1] = {1}, zero[1] = {0}, nan[2] = {NAN, 1};
    const double inf[1] = {INFINITY}, minusInf[1] = {-INFINITY};
    double x[1] = {42};
    EXPECT_EQ(Bvls_solve(2, 1, a, b, one, zero, x), BVLS_BAD_PROBLEM);  // lower > upper
    EXPECT_EQ(Bvls_solve(2, 1, nan, b, zero, one, x), BVLS_BAD_PROBLEM); // A not finite
    EXPECT_EQ(Bvls_solve(2, 1, a, nan, zero, one, x), BVLS_BAD_PROBLEM); // b not finite
    EXPECT_EQ(Bvls_solve(2, 1, a, b, nan, one, x), BVLS_BAD_PROBLEM);    // a NaN bound
    EXPECT_EQ(Bvls_solve(2, 1, a, b, inf, inf, x), BVLS_BAD_PROBLEM);    // no room at all
    EXPECT_EQ(Bvls_solve(2, 1, a, b, minusInf, minusInf, x), BVLS_BAD_PROBLEM);
    EXPECT_EQ(Bvls_solve(0, 1, a, b, zero, one, x), BVLS_BAD_PROBLEM);
    EXPECT_EQ(Bvls_solve(2, 0, a, b, zero, one, x), BVLS_BAD_PROBLEM);
    EXPECT_EQ(x[0], 42);
    EXPECT_STREQ(BvlsStatus_text(BVLS_NO_MEMORY), "out of memory");
}

} // namespace
