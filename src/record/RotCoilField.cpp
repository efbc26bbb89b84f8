// Field evaluation: the complex power series of one data row at a point, its weighted
// derivative series, and two accumulating comparisons against reference coefficients.
#include "record/RotCoilData.h"

// Field (B_x, B_y) of the coefficients normal[n] + i skew[n], n < count, at z = x + i y:
// B_y + i B_x = sum_n C_n z^n, the powers built by repeated multiplication from 1.
static Complex seriesField(const double *normal, const double *skew, int32_t count, double x,
                           double y)
{
    double bx = 0.0, by = 0.0;
    double wr = 1.0, wi = 0.0; // w = z^n
    for (int32_t n = 0; n < count; n++) {
        bx = (normal[n] * wi + skew[n] * wr) + bx;
        by = (normal[n] * wr - skew[n] * wi) + by;
        const double re = wr * x - wi * y;
        wi = wr * y + wi * x;
        wr = re;
    }
    return Complex{bx, by};
}

Complex RotCoilData_field(const RotCoilData *rd, double x, double y, int32_t row)
{
    if (rd->nharm <= 0)
        return Complex{0.0, 0.0};
    return seriesField(rd->pn[row], rd->ps[row], rd->nharm, x, y);
}

void RotCoilData_fieldAt(const RotCoilData *rd, int32_t row, const double *x, const double *y,
                         size_t count, double *bx, double *by, size_t stride)
{
    // Blocks of points, each carried through the series term by term: the loop over the
    // points of a block is one the compiler vectorises, and every point gets the sums and
    // powers of seriesField in the same order, bit for bit.
    constexpr size_t BLOCK = 64;
    const double *normal = rd->pn[row], *skew = rd->ps[row];
    for (size_t at = 0; at < count; at += BLOCK) {
        const size_t m = count - at < BLOCK ? count - at : BLOCK;
        double sx[BLOCK], sy[BLOCK], wr[BLOCK], wi[BLOCK], px[BLOCK], py[BLOCK];
        for (size_t i = 0; i < m; i++) {
            sx[i] = sy[i] = 0.0;
            wr[i] = 1.0;
            wi[i] = 0.0;
            px[i] = x[at + i];
            py[i] = y[at + i];
        }
        for (int32_t n = 0; n < rd->nharm; n++) {
            const double a = normal[n], b = skew[n];
            for (size_t i = 0; i < m; i++) {
                sx[i] = (a * wi[i] + b * wr[i]) + sx[i];
                sy[i] = (a * wr[i] - b * wi[i]) + sy[i];
                const double re = wr[i] * px[i] - wi[i] * py[i];
                wi[i] = wr[i] * py[i] + wi[i] * px[i];
                wr[i] = re;
            }
        }
        for (size_t i = 0; i < m; i++) {
            bx[(at + i) * stride] = sx[i];
            by[(at + i) * stride] = sy[i];
        }
    }
}

Complex RotCoilData_derivSeries(const RotCoilData *rd, double x, double y, int32_t row)
{
    if (rd->nharm <= 1)
        return Complex{0.0, 0.0};
    const double *pn = rd->pn[row], *ps = rd->ps[row];
    // The powers are those of x + i y, but each enters conjugated: the derivative of the
    // series is taken at the conjugate point x - i y.
    double P = 0.0, Q = 0.0;
    double wr = 1.0, wi = 0.0; // w = z^(n-1)
    for (int32_t n = 1; n < rd->nharm; n++) {
        const double dn = static_cast<double>(n);
        P = dn * (pn[n] * wr + ps[n] * wi) + P;
        Q = dn * (ps[n] * wr - pn[n] * wi) + Q;
        const double re = wr * x - wi * y;
        wi = wr * y + wi * x;
        wr = re;
    }
    return Complex{P, Q};
}

void RotCoilData_addCoeffDiff(const RotCoilData *rd, int32_t row, Vector sumN, Vector sumS,
                              double x, const double *refN, const double *refS)
{
    const int32_t count = Vector_count(sumN);
    const int32_t m = rd->nharm < count ? rd->nharm : count;
    if (m <= 0)
        return;
    const double *pn = rd->pn[row], *ps = rd->ps[row];
    // With x a radius, x^n (C_n - ref_n) is the difference of harmonic n's field there.
    double w = 1.0;
    for (int32_t n = 0; n < m; n++) {
        sumN[n] = w * (pn[n] - refN[n]) + sumN[n];
        sumS[n] = w * (ps[n] - refS[n]) + sumS[n];
        w = w * x;
    }
}

void RotCoilData_addFieldDiff(const RotCoilData *rd, int32_t row, double *sum, double x,
                              double y, Vector refN, const double *refS)
{
    const Complex ref = seriesField(refN, refS, Vector_count(refN), x, y);
    const Complex own = RotCoilData_field(rd, x, y, row);
    sum[0] = (sum[0] - ref.re) + own.re;
    sum[1] = (sum[1] - ref.im) + own.im;
}
