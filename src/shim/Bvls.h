// Bounded-variable least squares: x minimising |A x - b| subject to lower <= x <= upper, found
// exactly by the active-set method of Stark and Parker (1995). Each step solves the
// unconstrained problem over the free variables by a complete orthogonal decomposition, so a
// rank-deficient or ill-conditioned A still gives a minimiser (the one of least norm among the
// free variables). Nothing is reported; the status says what happened.
//
// Ownership: every array is the caller's; the work space lives for one call.
#ifndef ROTCOIL_SHIM_BVLS_H
#define ROTCOIL_SHIM_BVLS_H

#include <cstdint>

enum BvlsStatus {
    BVLS_SOLVED = 1,
    BVLS_NO_MEMORY = 0,
    BVLS_BAD_PROBLEM = -1,    // a size below 1, A or b not finite, a bound NaN or lower > upper
    BVLS_NO_CONVERGENCE = -2, // the step limit passed (x then holds the last feasible iterate)
};

/// Solves the problem for A of rows x cols (row-major: a[i * cols + j]), b of rows, lower
/// and upper of cols (infinities allowed). Writes x (cols) when solved or not converged;
/// leaves it untouched otherwise. Returns a BvlsStatus.
int Bvls_solve(int32_t rows, int32_t cols, const double *a, const double *b,
               const double *lower, const double *upper, double *x);

/// The status in a few words ("solved", "out of memory", ...).
const char *BvlsStatus_text(int status);

#endif
