// Internal to rotcoil_lattice: the tables of the linear model and the state of the sort.
//
// Every figure is linear in one error per slot, e_j (dK for the beta-beat, the kick for the
// orbit): y_i = sum_j A_ij e_j at row i. Each form of Lattice.h factors as
//   A_ij = Re((a_i + i b_i) W_j)   with W_j = Wafter_j when row i is at or after slot j,
//                                            Wbefore_j when it is before,
// where a_i + i b_i = u_i exp(i psi_i) (u_i = 1 for the beat, sqrt(beta_i) for the orbit;
// psi = 2 phi for the beat, phi for the orbit). So every row's y_i is one pass over the
// rows with the slots' sums before and after it, and the mean square over the rows is the
// quadratic form e^T G e of the slots' Gram matrix G_jk = mean_i A_ij A_ik, whose entries
// come from prefix sums of a^2, ab and b^2 over the rows.
//
// Ownership: a LatticeResponse's arrays are one malloc block (`block`), released by
// LatticeModel_free. A LatticeAnneal owns its blocks until LatticeAnneal_end.
#ifndef ROTCOIL_LATTICE_DETAIL_LATTICEMODEL_H
#define ROTCOIL_LATTICE_DETAIL_LATTICEMODEL_H

#include <cstdint>

#include "lattice/Lattice.h"

struct LatticeResponse {
    double *block;
    double *a, *b;               // rows: u cos psi, u sin psi
    double *saa, *sab, *sbb;     // rows + 1 prefix sums of a^2, ab, b^2
    double *afterRe, *afterIm;   // slots: Wafter
    double *beforeRe, *beforeIm; // slots: Wbefore
    double toFigure;             // rms of y to the figure's unit: 100 (%) or 1000 (mm)
};

/// The error that magnet m puts at slot j for figure f: K1L_j times its relative gradient
/// error (beat), x offset in m (orbit x) or minus its y offset (orbit y).
double LatticeModel_error(const LatticeModel *m, const LatticeSeries *s, int32_t j, int32_t magnet,
                          int32_t figure);
/// Gram entry G_jk of figure f.
double LatticeModel_gram(const LatticeModel *m, int32_t figure, int32_t j, int32_t k);

/// The sort's state: an assignment, its errors per slot and figure, the Gram matrices and
/// g = G e, from which the change of the objective by an exchange is a few products.
struct LatticeAnneal {
    const LatticeModel *model;
    const LatticeSeries *series;
    int32_t slots, magnets;
    int32_t *perm;                   // the assignment (own copy)
    double *block;                   // all the arrays below
    double *gram[LATTICE_FIGURES];   // slots x slots, row-major
    double *error[LATTICE_FIGURES];  // slots
    double *g[LATTICE_FIGURES];      // slots: G e
    double *source[LATTICE_FIGURES]; // magnets: the error per unit K1L
    double *k1l;                     // slots
    double q[LATTICE_FIGURES];       // e^T G e: the mean square over the rows
    double weight[LATTICE_FIGURES];  // objective = sum weight_f sqrt(q_f)
    double objective;
};

/// Starts from perm. Returns 1, or 0 with err set (out of memory) and nothing held.
int LatticeAnneal_begin(LatticeAnneal *a, const LatticeModel *m, const LatticeSeries *s,
                        const int32_t *perm, const LatticeWeights *w, LatticeError *err);
/// Sets the errors, g, q and the objective anew from a->perm.
void LatticeAnneal_reset(LatticeAnneal *a);
/// The objective after exchanging the magnets of slot j and of position p (another slot
/// or a spare), without making the exchange.
double LatticeAnneal_try(const LatticeAnneal *a, int32_t j, int32_t p);
/// Makes that exchange.
void LatticeAnneal_apply(LatticeAnneal *a, int32_t j, int32_t p);
void LatticeAnneal_end(LatticeAnneal *a);

#endif
