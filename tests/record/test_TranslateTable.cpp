// The translation's two roads: a fixed binomial table up to 32 terms, beyond that rows of
// Pascal's triangle made while the feed-down runs. Both must give the feed-down of Pascal's
// rule bit for bit, and so must the centring of one row on its coefficients alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "record/RotCoilData.h"

namespace {

// Non-zero coefficients of high entropy in two rows, so that every sum of the feed-down is
// a real sum (an added exact zero would hide nothing).
void fill(RotCoilData *rd, int32_t terms)
{
    for (int32_t r = 0; r < rd->nrows; r++)
        for (int32_t n = 0; n < terms; n++) {
            rd->pn[r][n] = (r + 1.317) * std::sin(0.7413 * n + 0.29) / std::pow(0.021, n);
            rd->ps[r][n] = (r + 0.861) * std::cos(1.2291 * n - 0.53) / std::pow(0.021, n);
        }
    rd->refr = 0.021;
    rd->length = 0.0574;
    rd->refp = terms > 1 ? 1 : 0; // the main harmonic must exist
    rd->refsk = 0;
}

// The formula computed here at long double from the untouched coefficients: C'_k =
// sum_{l >= k} C(l, k) C_l (-d)^(l-k).
long double feedDownReference(const RotCoilData *rd, int32_t r, int32_t k, double dx, double dy,
                              bool skew)
{
    long double re = 0, im = 0, wr = 1, wi = 0, binom = 1; // w = (-d)^(l-k), C(k, k) = 1
    for (int32_t l = k; l < rd->nharm; l++) {
        re += binom * (rd->pn[r][l] * wr - rd->ps[r][l] * wi);
        im += binom * (rd->pn[r][l] * wi + rd->ps[r][l] * wr);
        const long double nr = wr * -dx - wi * -dy, ni = wr * -dy + wi * -dx;
        wr = nr;
        wi = ni;
        binom = binom * (l + 1) / (l + 1 - k);
    }
    return skew ? im : re;
}

TEST(TranslateTable, FixedTableAndRunningRowsGiveTheSameFeedDown)
{
    // 32 terms take the fixed table; 33 terms with a zero last term take the running rows
    // and must give the first 32 coefficients bit for bit: the extra term adds exactly 0.
    RotCoilData fixed, heap;
    RotCoilData_alloc(&fixed, 2, 32);
    RotCoilData_alloc(&heap, 2, 33);
    fill(&fixed, 32);
    fill(&heap, 32);
    const double dx = 3.817e-4, dy = -1.593e-4;
    RotCoilData reference;
    RotCoilData_copy(&reference, &fixed);
    RotCoilData_translate(&fixed, dx, dy);
    RotCoilData_translate(&heap, dx, dy);
    for (int32_t r = 0; r < 2; r++) {
        EXPECT_EQ(memcmp(fixed.pn[r], heap.pn[r], 32 * sizeof(double)), 0) << r;
        EXPECT_EQ(memcmp(fixed.ps[r], heap.ps[r], 32 * sizeof(double)), 0) << r;
        EXPECT_EQ(heap.pn[r][32], 0.0);
        // And it is the feed-down: near the long double formula, to the rounding of sums
        // whose terms reach 1e3 times the result (hence the loose 1e-12).
        for (int32_t k : {0, 1, 7, 31}) {
            const double big = std::fabs(reference.pn[r][k]) + std::fabs(reference.ps[r][k]);
            EXPECT_NEAR(fixed.pn[r][k],
                        static_cast<double>(feedDownReference(&reference, r, k, dx, dy, false)),
                        1e-12 * big) << r << " " << k;
            EXPECT_NEAR(fixed.ps[r][k],
                        static_cast<double>(feedDownReference(&reference, r, k, dx, dy, true)),
                        1e-12 * big) << r << " " << k;
        }
    }
    RotCoilData_free(&reference);
    RotCoilData_free(&fixed);
    RotCoilData_free(&heap);
}

TEST(TranslateTable, OneTermIsNotMovedAndThereAndBackRestores)
{
    RotCoilData one;
    RotCoilData_alloc(&one, 1, 1);
    fill(&one, 1);
    const double dipole = one.pn[0][0];
    RotCoilData_translate(&one, 2.385e-3, -1.07e-3);
    EXPECT_EQ(one.pn[0][0], dipole);
    RotCoilData_free(&one);

    for (int32_t terms : {2, 15, 32, 33}) {
        RotCoilData rd, start;
        RotCoilData_alloc(&rd, 1, terms);
        fill(&rd, terms);
        RotCoilData_copy(&start, &rd);
        RotCoilData_translate(&rd, 1.2e-4, 0.7e-4);
        RotCoilData_translate(&rd, -1.2e-4, -0.7e-4);
        for (int32_t n = 0; n < terms; n++) {
            // Relative to the largest contribution at the radius: the coefficients grow as
            // 0.021^-n, so each is compared at its own scale.
            const double scale = std::fabs(start.pn[0][n]) + std::fabs(start.ps[0][n]) +
                                 std::pow(0.021, -n);
            EXPECT_NEAR(rd.pn[0][n], start.pn[0][n], 1e-11 * scale) << terms << " " << n;
            EXPECT_NEAR(rd.ps[0][n], start.ps[0][n], 1e-11 * scale) << terms << " " << n;
        }
        RotCoilData_free(&start);
        RotCoilData_free(&rd);
    }
}

// One row centred and aligned on its coefficients alone (the report's road) is, bit for bit,
// a one-row record centred and aligned as the pipeline does it, below and above the fixed
// table; the other rows of the record stay as they were.
TEST(TranslateTable, CentringOneRowIsThePipelinesCentring)
{
    for (const int32_t terms : {15, 40}) {
        SCOPED_TRACE(terms);
        RotCoilData rows, one;
        RotCoilData_alloc(&rows, 2, terms);
        RotCoilData_alloc(&one, 1, terms);
        fill(&rows, terms);
        for (int32_t n = 0; n < terms; n++) {
            // A quadrupole of 52.37 T/m with a little of every other term, rolled.
            rows.pn[1][n] = n == 1 ? 52.37 : 1e-3 * std::sin(0.7413 * n + 0.29) / std::pow(0.021, n);
            rows.ps[1][n] = n == 1 ? 0.41 : 2e-4 * std::cos(1.2291 * n) / std::pow(0.021, n);
            one.pn[0][n] = rows.pn[1][n];
            one.ps[0][n] = rows.ps[1][n];
        }
        one.refr = rows.refr;
        one.length = rows.length;
        one.refp = 1;
        one.refsk = 0;
        const std::vector<double> row0(rows.pn[0], rows.pn[0] + terms);
        double shift[2], angle, rowShift[2], rowAngle;
        ASSERT_EQ(RotCoilData_centre(&one, 1.3e-4, -2.1e-4, shift, 0), 1);
        ASSERT_EQ(RotCoilData_align(&one, &angle, 0), 1);
        RotCoilData_centreAlignRow(&rows, 1.3e-4, -2.1e-4, 1, rowShift, &rowAngle);
        EXPECT_EQ(rowShift[0], shift[0]);
        EXPECT_EQ(rowShift[1], shift[1]);
        EXPECT_EQ(rowAngle, angle);
        const size_t bytes = static_cast<size_t>(terms) * sizeof(double);
        EXPECT_EQ(memcmp(rows.pn[1], one.pn[0], bytes), 0);
        EXPECT_EQ(memcmp(rows.ps[1], one.ps[0], bytes), 0);
        EXPECT_EQ(memcmp(rows.pn[0], row0.data(), bytes), 0);
        RotCoilData_free(&rows);
        RotCoilData_free(&one);
    }
}

} // namespace
