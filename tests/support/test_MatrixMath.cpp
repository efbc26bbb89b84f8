// Matrix arithmetic, bilinear interpolation and the character plot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/Matrix.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

typedef std::vector<std::vector<double>> Table;

Matrix makeMatrix(const Table &t, int32_t cols)
{
    Matrix m = Matrix_alloc(static_cast<int32_t>(t.size()), cols);
    for (size_t i = 0; i < t.size(); i++)
        for (int32_t j = 0; j < cols; j++)
            m[i][j] = t[i][static_cast<size_t>(j)];
    return m;
}

Matrix makeMatrix(const Table &t)
{
    return makeMatrix(t, t.empty() ? 0 : static_cast<int32_t>(t[0].size()));
}

Table table(Matrix m)
{
    Table t;
    for (int32_t i = 0; i < Matrix_rows(m); i++)
        t.emplace_back(m[i], m[i] + Matrix_cols(m));
    return t;
}

// --- Arithmetic ---

struct ArithmeticCase {
    const char *name;
    std::function<void(Matrix, Matrix)> apply;
    std::function<double(double, double)> expected;
};

TEST(MatrixArithmetic, ElementwiseOverTheFirstDimensions)
{
    const double s = 2.385;
    const ArithmeticCase cases[] = {
        {"scale", [&](Matrix a, Matrix) { Matrix_scale(a, s); }, [&](double x, double) { return x * s; }},
        {"add", Matrix_add, [](double x, double y) { return x + y; }},
        {"sub", Matrix_sub, [](double x, double y) { return x - y; }},
        {"addScaled", [&](Matrix a, Matrix b) { Matrix_addScaled(a, s, b); },
         [&](double x, double y) { return s * y + x; }},
        {"mul", Matrix_mul, [](double x, double y) { return x * y; }},
    };
    const Table a0 = {{1.25, -0.375, 7.5}, {-3.0625, 0.001, 12.75}};
    // b has a row and a column more than a; they are never read.
    const Table b0 = {{4.5, 3.125, -8.0625, 99.5}, {-0.5, 6.25, 2.0, 99.5}, {99.5, 99.5, 99.5, 99.5}};
    for (const ArithmeticCase &c : cases) {
        Matrix a = makeMatrix(a0), b = makeMatrix(b0);
        c.apply(a, b);
        ASSERT_EQ(Matrix_rows(a), 2) << c.name;
        ASSERT_EQ(Matrix_cols(a), 3) << c.name;
        for (size_t i = 0; i < 2; i++)
            for (size_t j = 0; j < 3; j++)
                EXPECT_EQ(a[i][j], c.expected(a0[i][j], b0[i][j])) << c.name << " [" << i << "][" << j << "]";
        EXPECT_EQ(table(b), b0) << c.name;
        Matrix_free(a);
        Matrix_free(b);

        // Without rows, or with rows of no columns, nothing of the second matrix is read.
        Matrix none = Matrix_alloc(0, 0);
        Matrix noColumns = Matrix_alloc(2, 0);
        c.apply(none, none);
        c.apply(noColumns, none);
        Matrix_free(none);
        Matrix_free(noColumns);
    }
}

TEST(MatrixArithmetic, KnownResults)
{
    Matrix a = makeMatrix({{1, 1, 1}, {1, 1, 1}});
    Matrix b = makeMatrix({{3, 3, 3}, {3, 3, 3}});
    Matrix_addScaled(a, 2, b);
    EXPECT_EQ(table(a), (Table{{7, 7, 7}, {7, 7, 7}}));
    Matrix_free(a);
    Matrix_free(b);

    Matrix m = makeMatrix({{2.385, -0.75}, {-3.5, 0.125}});
    Matrix_mul(m, m);
    EXPECT_EQ(table(m), (Table{{2.385 * 2.385, 0.5625}, {12.25, 0.015625}}));
    Matrix_add(m, m);
    EXPECT_EQ(table(m), (Table{{2 * 2.385 * 2.385, 1.125}, {24.5, 0.03125}}));
    Matrix_sub(m, m);
    EXPECT_EQ(table(m), (Table{{0, 0}, {0, 0}}));
    Matrix_free(m);
}

// --- Interpolation ---

// A bilinear function of the indices, which bilinear interpolation reproduces up to
// rounding.
double grid(double i, double j)
{
    return 1.5 + 2.385 * i - 0.75 * j + 0.125 * i * j;
}

class MatrixInterpolate : public ::testing::Test {
protected:
    void SetUp() override
    {
        m = Matrix_alloc(3, 4);
        for (int32_t i = 0; i < 3; i++)
            for (int32_t j = 0; j < 4; j++)
                m[i][j] = grid(i, j);
    }
    void TearDown() override { Matrix_free(m); }
    Matrix m = nullptr;
};

// Values are below 20 and each result takes about six roundings, some of them scaled by
// fractions up to 6: 1e-12 leaves a wide margin over rounding and is far below any wrong
// corner or weight.
const double tolerance = 1e-12;

TEST_F(MatrixInterpolate, IntegerPointsAreExact)
{
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = 0; j < 4; j++)
            EXPECT_EQ(Matrix_interpolate(m, i, j), m[i][j]) << i << "," << j;
}

TEST_F(MatrixInterpolate, InsideAndPastTheLastRowAndColumn)
{
    struct {
        double r, c, expected;
    } cases[] = {
        {0.5, 0.5, grid(0.5, 0.5)},
        {1.25, 2.75, grid(1.25, 2.75)},
        {2.0, 1.3, grid(2.0, 1.3)},          // on the last row
        {0.7, 3.0, grid(0.7, 3.0)},          // on the last column
        {2.4, 1.3, grid(2.0, 1.3)},          // past the last row: along it
        {8.3, 0.6, grid(2.0, 0.6)},
        {1.8, 3.5, grid(1.8, 3.0)},          // past the last column: along it
        {1.8, 9.25, grid(1.8, 3.0)},
        {5.5, 4.5, grid(2.0, 3.0)},          // past both: the last element
        {2147483647.0, 0.5, grid(2.0, 0.5)}, // the last coordinate below 2^31
    };
    for (const auto &c : cases) {
        // Near 2^31 the two weighted rows are about 1.3e10 each before they cancel, and
        // half an ulp there is about 1e-6.
        double tol = c.r > 1e6 ? 4e-6 : tolerance;
        EXPECT_NEAR(Matrix_interpolate(m, c.r, c.c), c.expected, tol) << c.r << "," << c.c;
    }
}

TEST_F(MatrixInterpolate, NegativeCoordinatesHoldTheFirstRowAndColumn)
{
    EXPECT_EQ(Matrix_interpolate(m, -1.5, 1.25), Matrix_interpolate(m, 0.0, 1.25));
    EXPECT_EQ(Matrix_interpolate(m, 1.75, -0.25), Matrix_interpolate(m, 1.75, 0.0));
    EXPECT_EQ(Matrix_interpolate(m, -inf, -7.0), m[0][0]);
    EXPECT_EQ(Matrix_interpolate(m, -0.0, 2.0), m[0][2]);
}

TEST_F(MatrixInterpolate, NotANumberForBadCoordinatesAndEmptyMatrices)
{
    const double bad[][2] = {{nan, 1.0}, {1.0, nan}, {2147483648.0, 0.5}, {0.5, 2147483648.0},
                             {inf, 1.0}, {1.0, inf}, {1e300, 1e300}, {nan, -1.0}};
    for (const auto &rc : bad)
        EXPECT_TRUE(std::isnan(Matrix_interpolate(m, rc[0], rc[1]))) << rc[0] << "," << rc[1];

    for (auto [rows, cols] : {std::pair{0, 0}, std::pair{0, 3}, std::pair{3, 0}}) {
        Matrix empty = Matrix_alloc(rows, cols);
        EXPECT_TRUE(std::isnan(Matrix_interpolate(empty, 0.0, 0.0))) << rows << "x" << cols;
        Matrix_free(empty);
    }
}

TEST(MatrixInterpolateShapes, OneRowAndOneElement)
{
    // Weights up to 6.5 on values near 2.4 cancel to the element: a few roundings of
    // terms near 15, each under 2e-15.
    Matrix one = makeMatrix({{2.385}});
    for (double r : {0.0, 0.5, 3.75, -2.0})
        for (double c : {0.0, 0.25, 6.5, -1.0})
            EXPECT_NEAR(Matrix_interpolate(one, r, c), 2.385, 1e-13) << r << "," << c;
    Matrix_free(one);

    Matrix row = makeMatrix({{1.0, 3.5, -2.0}});
    EXPECT_EQ(Matrix_interpolate(row, 0.0, 0.5), 2.25);
    EXPECT_EQ(Matrix_interpolate(row, 0.0, 1.5), 0.75);
    EXPECT_NEAR(Matrix_interpolate(row, 4.25, 1.5), 0.75, 1e-14);
    Matrix_free(row);
}

// --- Plot ---

std::string plotted(const Table &t, int32_t cols, double threshold)
{
    Matrix m = makeMatrix(t, cols);
    testing::internal::CaptureStdout();
    Matrix_plot(m, threshold);
    std::string out = testing::internal::GetCapturedStdout();
    Matrix_free(m);
    return out;
}

TEST(MatrixPlot, OneCharacterPerElement)
{
    // Below t a dot; above 1/t a star; otherwise the sign. |v| = t is not below t.
    EXPECT_EQ(plotted({{1e-4, -5e-4, 2e3, -1e4}, {3, -3, nan, 0.001}}, 4, 0.001), "..**\n+-#+\n\n");
    EXPECT_EQ(plotted({{0.0, inf, -inf}}, 3, 0.001), ".**\n\n");
    // |v| x t = 1 is not above 1.
    EXPECT_EQ(plotted({{2.0, std::nextafter(2.0, 3.0), 0.5, 0.4999, -2.0, -2.5}}, 6, 0.5), "+*+.-*\n\n");
    // With t = 0 nothing is a dot or a star (inf x 0 is NaN); zero and NaN show as "#".
    EXPECT_EQ(plotted({{0.0, -0.0, nan, 2.385, -inf, 1e300}}, 6, 0.0), "###+-+\n\n");
    EXPECT_EQ(plotted({}, 0, 0.001), "\n");
    EXPECT_EQ(plotted({{}, {}}, 0, 0.001), "\n\n\n");
}

} // namespace
