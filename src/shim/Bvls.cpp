// Bounded-variable least squares by the active-set method of Stark and Parker.
//
// Every variable is free or held at one of its bounds. The outer loop frees the bound variable
// whose gradient points most steeply into the feasible side; the inner loop solves the
// unconstrained problem over the free variables and, where that solution leaves the box,
// walks towards it only as far as the first bound met, which then holds that variable. The
// objective falls at every step, so no set of free variables recurs and the method ends, in
// exact arithmetic, at a point that satisfies the Kuhn-Tucker conditions: the minimiser.
#include "shim/Bvls.h"

#include <cmath>
#include <new>

#include <Eigen/Dense>

namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Vector = Eigen::VectorXd;

enum VariableState : int { AT_LOWER, AT_UPPER, FREE };

struct Problem {
    Eigen::Map<const RowMajor> a;
    Eigen::Map<const Vector> b;
    Eigen::Map<const Vector> lower, upper;
};

bool wellPosed(int32_t rows, int32_t cols, const double *a, const double *b,
               const double *lower, const double *upper)
{
    if (rows < 1 || cols < 1)
        return false;
    for (int64_t k = 0; k < static_cast<int64_t>(rows) * cols; k++)
        if (!std::isfinite(a[k]))
            return false;
    for (int32_t i = 0; i < rows; i++)
        if (!std::isfinite(b[i]))
            return false;
    for (int32_t j = 0; j < cols; j++)
        if (!(lower[j] <= upper[j]) || lower[j] == INFINITY || upper[j] == -INFINITY)
            return false;
    return true;
}

// The least-squares solution over the free variables, the others held where x has them.
void solveFree(const Problem &p, const Vector &x, const Eigen::VectorXi &state, Vector *z)
{
    const Eigen::Index cols = p.a.cols();
    Eigen::Index nfree = 0;
    for (Eigen::Index j = 0; j < cols; j++)
        nfree += state[j] == FREE;
    Vector rhs = p.b;
    Matrix af(p.a.rows(), nfree);
    Eigen::Index k = 0;
    for (Eigen::Index j = 0; j < cols; j++) {
        if (state[j] == FREE)
            af.col(k++) = p.a.col(j);
        else
            rhs -= p.a.col(j) * x[j];
    }
    *z = x;
    if (nfree == 0)
        return;
    const Vector sol = Eigen::CompleteOrthogonalDecomposition<Matrix>(af).solve(rhs);
    k = 0;
    for (Eigen::Index j = 0; j < cols; j++)
        if (state[j] == FREE)
            (*z)[j] = sol[k++];
}

// The inner loop: moves x to the free minimiser, or towards it until bounds stop it. When
// `freed` (the variable just released, or -1) would move out of the box on its own side, x
// is left as it was and false is returned: that is rounding, and the variable stays bound.
bool settle(const Problem &p, Vector *x, Eigen::VectorXi *state, Eigen::Index freed)
{
    const Eigen::Index cols = p.a.cols();
    Vector z;
    for (Eigen::Index step = 0; step <= cols; step++) {
        solveFree(p, *x, *state, &z);
        if (freed >= 0) {
            const bool wrongSide = (*x)[freed] == p.lower[freed] ? z[freed] <= p.lower[freed]
                                                                 : z[freed] >= p.upper[freed];
            if (wrongSide)
                return false;
            freed = -1;
        }
        // The largest fraction of the way to z that keeps every free variable in the box.
        double alpha = 1.0;
        Eigen::Index stop = -1;
        for (Eigen::Index j = 0; j < cols; j++) {
            if ((*state)[j] != FREE)
                continue;
            const double bound = z[j] < p.lower[j]   ? p.lower[j]
                                 : z[j] > p.upper[j] ? p.upper[j]
                                                     : z[j];
            if (bound == z[j])
                continue;
            const double t = (bound - (*x)[j]) / (z[j] - (*x)[j]);
            if (t < alpha) {
                alpha = t > 0 ? t : 0;
                stop = j;
            }
        }
        if (stop < 0) {
            *x = z;
            return true;
        }
        for (Eigen::Index j = 0; j < cols; j++) {
            if ((*state)[j] != FREE)
                continue;
            (*x)[j] += alpha * (z[j] - (*x)[j]);
            if (j == stop || (*x)[j] <= p.lower[j] || (*x)[j] >= p.upper[j]) {
                const bool low = j == stop ? z[j] < p.lower[j] : (*x)[j] <= p.lower[j];
                (*x)[j] = low ? p.lower[j] : p.upper[j];
                (*state)[j] = low ? AT_LOWER : AT_UPPER;
            }
        }
    }
    return true; // every free variable has met a bound: nothing is left to move
}

int solve(const Problem &p, double *out)
{
    const Eigen::Index cols = p.a.cols();
    Vector x(cols);
    Eigen::VectorXi state(cols), excluded = Eigen::VectorXi::Zero(cols);
    // Each variable starts at a finite bound, or free when it has none.
    bool anyFree = false;
    for (Eigen::Index j = 0; j < cols; j++) {
        if (p.lower[j] == p.upper[j] || std::isfinite(p.lower[j])) {
            x[j] = p.lower[j];
            state[j] = AT_LOWER;
        } else if (std::isfinite(p.upper[j])) {
            x[j] = p.upper[j];
            state[j] = AT_UPPER;
        } else {
            x[j] = 0;
            state[j] = FREE;
            anyFree = true;
        }
    }
    if (anyFree)
        settle(p, &x, &state, -1);
    Vector norms(cols);
    for (Eigen::Index j = 0; j < cols; j++)
        norms[j] = p.a.col(j).norm();

    const Eigen::Index limit = 10 * (cols + 10);
    for (Eigen::Index iteration = 0; iteration < limit; iteration++) {
        const Vector r = p.b - p.a * x;
        const Vector w = p.a.transpose() * r; // minus half the gradient
        const double rnorm = r.norm();
        // The bound variable that can lower the objective most; a gradient below rounding
        // (relative to its column and the residual) is no gradient.
        Eigen::Index best = -1;
        double bestSlope = 0;
        for (Eigen::Index j = 0; j < cols; j++) {
            if (state[j] == FREE || excluded[j] || p.lower[j] == p.upper[j])
                continue;
            const double slope = state[j] == AT_LOWER ? w[j] : -w[j];
            if (slope > 1e-13 * norms[j] * rnorm && slope > bestSlope) {
                bestSlope = slope;
                best = j;
            }
        }
        if (best < 0) {
            for (Eigen::Index j = 0; j < cols; j++)
                out[j] = x[j];
            return BVLS_SOLVED;
        }
        const VariableState held = static_cast<VariableState>(state[best]);
        state[best] = FREE;
        if (settle(p, &x, &state, best))
            excluded.setZero();
        else {
            state[best] = held;
            excluded[best] = 1;
        }
    }
    for (Eigen::Index j = 0; j < cols; j++)
        out[j] = x[j];
    return BVLS_NO_CONVERGENCE;
}

} // namespace

int Bvls_solve(int32_t rows, int32_t cols, const double *a, const double *b,
               const double *lower, const double *upper, double *x)
{
    if (!wellPosed(rows, cols, a, b, lower, upper))
        return BVLS_BAD_PROBLEM;
    try {
        const Problem p{Eigen::Map<const RowMajor>(a, rows, cols),
                        Eigen::Map<const Vector>(b, rows), Eigen::Map<const Vector>(lower, cols),
                        Eigen::Map<const Vector>(upper, cols)};
        return solve(p, x);
    } catch (const std::bad_alloc &) {
        return BVLS_NO_MEMORY;
    }
}

const char *BvlsStatus_text(int status)
{
    switch (status) {
    case BVLS_SOLVED: return "solved";
    case BVLS_NO_MEMORY: return "out of memory";
    case BVLS_BAD_PROBLEM: return "a size, a matrix or a bound that cannot be solved for";
    default: return "no convergence within the step limit";
    }
}
