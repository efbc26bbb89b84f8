// Vector arithmetic, statistics, the in-place sort and linear interpolation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/Vector.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

Vector makeVector(const std::vector<double> &values)
{
    Vector v = Vector_alloc(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); i++)
        v[i] = values[i];
    return v;
}

std::vector<double> values(Vector v)
{
    return std::vector<double>(v, v + Vector_count(v));
}

std::vector<uint64_t> bits(const std::vector<double> &x)
{
    std::vector<uint64_t> out;
    for (double d : x)
        out.push_back(std::bit_cast<uint64_t>(d));
    return out;
}

// Equal as doubles, or both NaN.
void expectSame(double got, double want, const std::string &what)
{
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << ": " << got;
    else
        EXPECT_EQ(got, want) << what;
}

// --- Arithmetic ---

struct ArithmeticCase {
    const char *name;
    std::function<void(Vector, Vector)> apply;
    std::function<double(double, double)> expected;
};

TEST(VectorArithmetic, ElementwiseOverTheFirstCount)
{
    const double s = -1.735;
    const ArithmeticCase cases[] = {
        {"scale", [&](Vector a, Vector) { Vector_scale(a, s); }, [&](double x, double) { return x * s; }},
        {"addScalar", [&](Vector a, Vector) { Vector_addScalar(a, s); },
         [&](double x, double) { return x + s; }},
        {"add", Vector_add, [](double x, double y) { return x + y; }},
        {"sub", Vector_sub, [](double x, double y) { return x - y; }},
        {"addScaled", [&](Vector a, Vector b) { Vector_addScaled(a, s, b); },
         [&](double x, double y) { return s * y + x; }},
        {"mul", Vector_mul, [](double x, double y) { return x * y; }},
    };
    const std::vector<double> a0 = {2.385, -0.75, 1e-3};
    // b is longer than a: only a's count is used and b's extra element is never read.
    const std::vector<double> b0 = {4.5, 3.125, -8.0625, 99.5};
    for (const ArithmeticCase &c : cases) {
        Vector a = makeVector(a0), b = makeVector(b0);
        c.apply(a, b);
        ASSERT_EQ(Vector_count(a), 3) << c.name;
        for (size_t i = 0; i < a0.size(); i++)
            EXPECT_EQ(a[i], c.expected(a0[i], b0[i])) << c.name << " [" << i << "]";
        EXPECT_EQ(values(b), b0) << c.name;

        // An empty first vector reads nothing from the second, which may be empty too.
        Vector none = Vector_alloc(0), alsoNone = Vector_alloc(0);
        c.apply(none, alsoNone);
        EXPECT_EQ(Vector_count(none), 0) << c.name;
        Vector_free(none);
        Vector_free(alsoNone);
        Vector_free(a);
        Vector_free(b);
    }
}

TEST(VectorArithmetic, SameVectorAsBothOperands)
{
    const std::vector<double> v0 = {2.385, -0.75, 6.5};
    Vector v = makeVector(v0);
    Vector_add(v, v);
    EXPECT_EQ(values(v), (std::vector<double>{4.77, -1.5, 13.0}));
    Vector_mul(v, v);
    EXPECT_EQ(values(v), (std::vector<double>{4.77 * 4.77, 2.25, 169.0}));
    Vector_addScaled(v, -2, v);
    EXPECT_EQ(values(v), (std::vector<double>{-4.77 * 4.77, -2.25, -169.0}));
    Vector_sub(v, v);
    EXPECT_EQ(values(v), (std::vector<double>{0.0, 0.0, 0.0}));
    Vector_free(v);
}

// --- Statistics ---

struct SumCase {
    const char *name;
    std::vector<double> input;
    double sum, mean, sumSquares, norm, rms;
};

// The expected values are the correctly rounded results of the same few operations, so
// they are compared exactly.
TEST(VectorStatistics, SumsMeansAndNorms)
{
    const SumCase cases[] = {
        {"empty", {}, 0, nan, 0, 0, nan},
        {"one", {-2.385}, -2.385, -2.385, 2.385 * 2.385, 2.385, 2.385},
        {"1 2 3", {1, 2, 3}, 6, 2, 14, std::sqrt(14.0), std::sqrt(14.0 / 3)},
        {"3 4", {3, 4}, 7, 3.5, 25, 5, std::sqrt(12.5)},
        // Last to first: -1e16 + 1e16 = 0, then + 1 = 1; first to last would give 0.
        {"order of sum", {1, 1e16, -1e16}, 1, 1.0 / 3, 2e32, std::sqrt(2e32), std::sqrt(2e32 / 3)},
        // Last to first: 1e16 + 1 rounds back to 1e16 twice; first to last gives 1e16 + 2.
        {"order of squares", {1, 1, 1e8}, 1e8 + 2, (1e8 + 2) / 3, 1e16, 1e8, std::sqrt(1e16 / 3)},
        {"nan", {1.5, nan, -2.25}, nan, nan, nan, nan, nan},
    };
    for (const SumCase &c : cases) {
        Vector v = makeVector(c.input);
        expectSame(Vector_sum(v), c.sum, std::string(c.name) + " sum");
        expectSame(Vector_mean(v), c.mean, std::string(c.name) + " mean");
        expectSame(Vector_sumSquares(v), c.sumSquares, std::string(c.name) + " sumSquares");
        expectSame(Vector_norm(v), c.norm, std::string(c.name) + " norm");
        expectSame(Vector_rms(v), c.rms, std::string(c.name) + " rms");
        Vector_free(v);
    }
}

struct ExtremeCase {
    const char *name;
    std::vector<double> input;
    double max, min, maxAbs;
};

TEST(VectorStatistics, Extremes)
{
    const ExtremeCase cases[] = {
        {"empty", {}, nan, nan, nan},
        {"one negative", {-2.385}, -2.385, -2.385, 2.385},
        {"one positive", {7.125}, 7.125, 7.125, 7.125},
        {"middle", {1.5, -7.25, 3.125, 0.5}, 3.125, -7.25, 7.25},
        {"ends", {9.75, -0.5, 2.5, -11.5}, 9.75, -11.5, 11.5},
        {"infinities", {-inf, 2.385, -1.5}, 2.385, -inf, inf},
        {"nan first", {nan, 1.5, -3.5}, nan, nan, nan},
        {"nan inside", {1.5, nan, -3.5}, nan, nan, nan},
        {"nan last", {1.5, -3.5, nan}, nan, nan, nan},
    };
    for (const ExtremeCase &c : cases) {
        Vector v = makeVector(c.input);
        expectSame(Vector_max(v), c.max, std::string(c.name) + " max");
        expectSame(Vector_min(v), c.min, std::string(c.name) + " min");
        expectSame(Vector_maxAbs(v), c.maxAbs, std::string(c.name) + " maxAbs");
        Vector_free(v);
    }
}

// --- Sorting ---

// Sorts a copy of x held in a heap block of exactly x.size() doubles, so that the address
// sanitizer reports any access outside the range; returns the result.
std::vector<double> sortedInExactBlock(const std::vector<double> &x)
{
    double *block = static_cast<double *>(malloc(x.size() * sizeof(double)));
    if (!x.empty())
        memcpy(block, x.data(), x.size() * sizeof(double));
    Vector_sortFirst(block, static_cast<int>(x.size()));
    std::vector<double> out(block, block + x.size());
    free(block);
    return out;
}

std::vector<double> stdSorted(std::vector<double> x)
{
    std::sort(x.begin(), x.end());
    return x;
}

struct SortCase {
    const char *name;
    std::vector<double> input, expected;
};

// Signed zeros compare equal but keep their bits, so they show the order the sort leaves
// equal elements in.
TEST(VectorSort, ShortRangesAndThePartitionBoundary)
{
    const SortCase cases[] = {
        {"empty", {}, {}},
        {"one", {-2.385}, {-2.385}},
        {"two", {3.5, -1.25}, {-1.25, 3.5}},
        {"seven by insertion, zeros keep their order",
         {0.0, -0.0, 2.385, -0.0, 0.0, -1.25, -0.0},
         {-1.25, 0.0, -0.0, -0.0, 0.0, -0.0, 2.385}},
        {"seven reversed", {7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7}},
        // Median of three puts the pivot (element 3) at 1; the scans exchange 2 with 6,
        // 3 with 5 and 4 with itself; the pivot ends at 3 and both parts of three are left
        // to insertion: the elements of positions 1 and 2 end up at 5 and 6.
        {"eight partitioned once",
         {0.0, -0.0, -0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
         {0.0, 0.0, 0.0, 0.0, 0.0, -0.0, -0.0, 0.0}},
        {"eight reversed", {8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"eight sorted", {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"all equal", std::vector<double>(9, 2.385), std::vector<double>(9, 2.385)},
        // Moving NaNs out of the way keeps the numbers' order.
        {"nans around zeros", {nan, 0.0, -0.0, nan, 0.0, -inf}, {-inf, 0.0, -0.0, 0.0, nan, nan}},
    };
    for (const SortCase &c : cases)
        EXPECT_EQ(bits(sortedInExactBlock(c.input)), bits(c.expected)) << c.name;
}

TEST(VectorSort, OnlyTheFirstN)
{
    std::vector<double> x = {9.5, -2.25, 3.75, -7.0, nan, 1.0};
    Vector_sortFirst(x.data(), 3);
    EXPECT_EQ(bits(x), bits({-2.25, 3.75, 9.5, -7.0, nan, 1.0}));
    Vector_sortFirst(x.data(), 1);
    Vector_sortFirst(x.data(), 0);
    Vector_sortFirst(x.data(), -4);
    EXPECT_EQ(bits(x), bits({-2.25, 3.75, 9.5, -7.0, nan, 1.0}));

    Vector v = makeVector({4.5, -0.125, 2.385, -9.0, 0.5, 7.75, -3.0, 1.25, 6.0});
    Vector_sort(v);
    EXPECT_EQ(values(v), (std::vector<double>{-9.0, -3.0, -0.125, 0.5, 1.25, 2.385, 4.5, 6.0, 7.75}));
    Vector_free(v);
}

// Random doubles hold no zeros, so equal values have equal bits and the result must be
// std::sort's bit for bit.
TEST(VectorSort, AgreesWithStdSort)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> wide(-1e3, 1e3);
    const double few[] = {-2.385, 0.5, 7.25, 1e300, -1e-300, inf, -inf};
    std::uniform_int_distribution<int> pick(0, 6);

    std::vector<std::vector<double>> inputs;
    for (size_t n = 0; n <= 200; n++) {
        std::vector<double> x(n), y(n);
        for (size_t i = 0; i < n; i++) {
            x[i] = wide(random);
            y[i] = few[pick(random)];
        }
        inputs.push_back(x);
        inputs.push_back(y);
    }
    for (size_t n : {size_t{1000}, size_t{100000}}) {
        std::vector<double> x(n);
        for (double &d : x)
            d = wide(random);
        inputs.push_back(x);
        inputs.push_back(stdSorted(x));
        std::vector<double> reversed = stdSorted(x);
        std::reverse(reversed.begin(), reversed.end());
        inputs.push_back(reversed);
        std::vector<double> organ = stdSorted(x);
        std::reverse(organ.begin() + static_cast<long>(n / 2), organ.end());
        inputs.push_back(organ);
        inputs.push_back(std::vector<double>(n, -2.385));
        for (double &d : x)
            d = few[pick(random)];
        inputs.push_back(x);
    }
    for (const std::vector<double> &x : inputs)
        ASSERT_EQ(bits(sortedInExactBlock(x)), bits(stdSorted(x))) << "size " << x.size();
}

// A quiet NaN carrying k as payload, negative for odd k, so that each one can be traced.
double taggedNaN(uint64_t k)
{
    return std::bit_cast<double>(0x7ff8000000000000ull | (k & 1) << 63 | (k + 1));
}

// The numbers come first, sorted as std::sort sorts them, then exactly the NaNs of the
// input (the same bit patterns, in any order).
void expectNumbersThenNaNs(const std::vector<double> &x, const std::string &what)
{
    std::vector<double> numbers, nans;
    for (double d : x)
        (std::isnan(d) ? nans : numbers).push_back(d);
    std::vector<double> got = sortedInExactBlock(x);
    std::vector<double> gotNumbers(got.begin(), got.begin() + static_cast<long>(numbers.size()));
    std::vector<double> gotNaNs(got.begin() + static_cast<long>(numbers.size()), got.end());
    EXPECT_EQ(bits(gotNumbers), bits(stdSorted(numbers))) << what;
    std::vector<uint64_t> wantNaNBits = bits(nans), gotNaNBits = bits(gotNaNs);
    std::sort(wantNaNBits.begin(), wantNaNBits.end());
    std::sort(gotNaNBits.begin(), gotNaNBits.end());
    EXPECT_EQ(gotNaNBits, wantNaNBits) << what;
}

TEST(VectorSort, NaNsGoAfterTheNumbers)
{
    std::mt19937_64 random(7340033);
    std::uniform_real_distribution<double> wide(-50.0, 50.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto randomArray = [&](size_t n, double nanShare) {
        std::vector<double> x(n);
        for (size_t i = 0; i < n; i++)
            x[i] = unit(random) < nanShare ? taggedNaN(i) : wide(random);
        return x;
    };
    for (size_t n = 0; n <= 64; n++) {
        std::vector<double> base = randomArray(n, 0.0);
        for (size_t p = 0; p < n; p++) {
            std::vector<double> x = base;
            x[p] = taggedNaN(p);
            expectNumbersThenNaNs(x, "one NaN at " + std::to_string(p) + " of " + std::to_string(n));
        }
        for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
            std::vector<double> x = base;
            for (size_t p = 0; p < n; p += step)
                x[p] = taggedNaN(p);
            expectNumbersThenNaNs(x, "NaN every " + std::to_string(step) + " of " + std::to_string(n));
        }
        for (double share : {0.1, 0.5, 0.9})
            for (int k = 0; k < 4; k++)
                expectNumbersThenNaNs(randomArray(n, share), "random NaNs in " + std::to_string(n));
    }
    for (double share : {0.01, 0.5, 0.99})
        expectNumbersThenNaNs(randomArray(100000, share), "large, NaN share " + std::to_string(share));
}

// --- Interpolation ---

struct InterpolateCase {
    const char *name;
    std::vector<double> v;
    double x, expected;
};

TEST(VectorInterpolate, InsideAndClampedAtBothEnds)
{
    const std::vector<double> v = {0.0, 4.0, -2.5};
    const InterpolateCase cases[] = {
        {"quarter", v, 0.25, 1.0},
        {"half", v, 1.5, 0.75},
        {"at 0", v, 0.0, 0.0},
        {"at -0", v, -0.0, 0.0},
        {"below", v, -5.0, 0.0},
        {"-inf", v, -inf, 0.0},
        {"at n - 1", v, 2.0, -2.5},
        {"beyond", v, 3.7, -2.5},
        {"far beyond", v, 3e10, -2.5},
        {"+inf", v, inf, -2.5},
        {"nan", v, nan, nan},
        {"one element below", {2.385}, -1.0, 2.385},
        {"one element at 0", {2.385}, 0.0, 2.385},
        {"one element beyond", {2.385}, 0.5, 2.385},
        {"one element nan", {2.385}, nan, nan},
        {"empty", {}, 0.0, nan},
    };
    for (const InterpolateCase &c : cases) {
        Vector vec = makeVector(c.v);
        expectSame(Vector_interpolate(vec, c.x), c.expected, c.name);
        Vector_free(vec);
    }
    // Just below the last index the weight of the last element is 1 up to one rounding.
    Vector vec = makeVector(v);
    EXPECT_NEAR(Vector_interpolate(vec, std::nextafter(2.0, 0.0)), -2.5, 1e-14);
    Vector_free(vec);
}

} // namespace
