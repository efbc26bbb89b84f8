// The linear model: every row's beta-beat and orbit from the errors at the slots.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeModel.h"

static bool isOrbit(int32_t figure)
{
    return figure >= LATTICE_ORBIT_X;
}

static bool isVertical(int32_t figure)
{
    return figure == LATTICE_BEAT_Y || figure == LATTICE_ORBIT_Y;
}

// Beta and phase (radians) of row i in the figure's plane.
static void optics(const TwissRow *r, int32_t figure, double *beta, double *phi)
{
    *beta = isVertical(figure) ? r->bety : r->betx;
    *phi = 2 * std::numbers::pi * (isVertical(figure) ? r->muy : r->mux);
}

// Fills the tables of one figure (see lattice/detail/LatticeModel.h).
static void buildResponse(LatticeResponse *re, const TwissTable *t, const LatticeSlots *slots,
                          int32_t line, int32_t figure)
{
    const int32_t n = t->count;
    const bool orbit = isOrbit(figure);
    re->saa[0] = re->sab[0] = re->sbb[0] = 0;
    for (int32_t i = 0; i < n; i++) {
        double beta, phi;
        optics(&t->rows[i], figure, &beta, &phi);
        const double psi = orbit ? phi : 2 * phi, u = orbit ? sqrt(beta) : 1.0;
        re->a[i] = u * cos(psi);
        re->b[i] = u * sin(psi);
        re->saa[i + 1] = re->saa[i] + re->a[i] * re->a[i];
        re->sab[i + 1] = re->sab[i] + re->a[i] * re->b[i];
        re->sbb[i + 1] = re->sbb[i] + re->b[i] * re->b[i];
    }
    const double q = isVertical(figure) ? t->q2 : t->q1;
    // The tune's phase in the form: 2 pi Q for the beat, pi Q for the orbit.
    const double theta = (orbit ? 1 : 2) * std::numbers::pi * q;
    for (int32_t j = 0; j < slots->count; j++) {
        double beta, phi;
        optics(&t->rows[slots->row[j]], figure, &beta, &phi);
        const double psi = orbit ? phi : 2 * phi;
        // The beat of x falls where K1L rises (a stronger focusing); that of y rises.
        const double v = orbit ? sqrt(beta) : (isVertical(figure) ? beta : -beta);
        if (line) {
            // v sin(psi_i - psi_j) downstream of the slot, nothing upstream.
            re->afterRe[j] = -v * sin(psi);
            re->afterIm[j] = -v * cos(psi);
            re->beforeRe[j] = re->beforeIm[j] = 0;
        } else {
            // v cos(psi_i - psi_j -+ theta) / (2 sin theta): after and before the slot.
            const double w = v / (2 * sin(theta));
            re->afterRe[j] = w * cos(psi + theta);
            re->afterIm[j] = -w * sin(psi + theta);
            re->beforeRe[j] = w * cos(psi - theta);
            re->beforeIm[j] = -w * sin(psi - theta);
        }
    }
    re->toFigure = orbit ? 1e3 : 1e2;
}

int LatticeModel_build(LatticeModel *m, const TwissTable *t, const LatticeSlots *slots,
                       int32_t line, LatticeError *err)
{
    memset(m, 0, sizeof *m);
    const size_t n = static_cast<size_t>(t->count), s = static_cast<size_t>(slots->count);
    if (n > (SIZE_MAX / sizeof(double) - 3 - 4 * s) / 5)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    const size_t per = 5 * n + 3 + 4 * s;
    m->response = static_cast<LatticeResponse *>(calloc(LATTICE_FIGURES, sizeof *m->response));
    if (!m->response)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
        LatticeResponse *re = &m->response[f];
        re->block = static_cast<double *>(malloc(per * sizeof(double)));
        if (!re->block) {
            LatticeModel_free(m);
            return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
        }
        double *p = re->block;
        re->a = p, p += n;
        re->b = p, p += n;
        re->saa = p, p += n + 1;
        re->sab = p, p += n + 1;
        re->sbb = p, p += n + 1;
        re->afterRe = p, p += s;
        re->afterIm = p, p += s;
        re->beforeRe = p, p += s;
        re->beforeIm = p;
        buildResponse(re, t, slots, line, f);
    }
    m->twiss = t;
    m->slots = slots;
    m->line = line ? 1 : 0;
    return 1;
}

double LatticeModel_error(const LatticeModel *m, const LatticeSeries *s, int32_t j, int32_t magnet,
                          int32_t figure)
{
    const double k1l = m->twiss->rows[m->slots->row[j]].k1l;
    const LatticeMagnet *g = &s->magnets[magnet];
    switch (figure) {
    case LATTICE_ORBIT_X: return k1l * LatticeMagnet_offsetM(g, 0);
    case LATTICE_ORBIT_Y: return -k1l * LatticeMagnet_offsetM(g, 1);
    default: return k1l * g->mainDevRel;
    }
}

// sum over rows first .. end-1 of Re((a + ib) X) Re((a + ib) Y).
static double rangeProduct(const LatticeResponse *re, int32_t first, int32_t end, double xRe,
                           double xIm, double yRe, double yIm)
{
    const double saa = re->saa[end] - re->saa[first], sab = re->sab[end] - re->sab[first],
                 sbb = re->sbb[end] - re->sbb[first];
    return xRe * yRe * saa - (xRe * yIm + xIm * yRe) * sab + xIm * yIm * sbb;
}

double LatticeModel_gram(const LatticeModel *m, int32_t figure, int32_t j, int32_t k)
{
    if (m->slots->row[j] > m->slots->row[k]) {
        const int32_t t = j;
        j = k;
        k = t;
    }
    const LatticeResponse *re = &m->response[figure];
    const int32_t rj = m->slots->row[j], rk = m->slots->row[k], n = m->twiss->count;
    const double sum =
        rangeProduct(re, 0, rj, re->beforeRe[j], re->beforeIm[j], re->beforeRe[k],
                     re->beforeIm[k]) +
        rangeProduct(re, rj, rk, re->afterRe[j], re->afterIm[j], re->beforeRe[k], re->beforeIm[k]) +
        rangeProduct(re, rk, n, re->afterRe[j], re->afterIm[j], re->afterRe[k], re->afterIm[k]);
    return sum / n;
}

int LatticeModel_figures(const LatticeModel *m, const LatticeSeries *s, const int32_t *perm,
                         const LatticeWeights *w, LatticeFigures *out, double *rows,
                         LatticeError *err)
{
    const int32_t n = m->twiss->count, slots = m->slots->count;
    for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
        const LatticeResponse *re = &m->response[f];
        // The slots' sums at and before the row (after) and beyond it (before).
        double afterRe = 0, afterIm = 0, beforeRe = 0, beforeIm = 0;
        for (int32_t j = 0; j < slots; j++) {
            const double e = LatticeModel_error(m, s, j, perm[j], f);
            beforeRe += e * re->beforeRe[j];
            beforeIm += e * re->beforeIm[j];
        }
        double squares = 0;
        for (int32_t i = 0, k = 0; i < n; i++) {
            for (; k < slots && m->slots->row[k] <= i; k++) {
                const double e = LatticeModel_error(m, s, k, perm[k], f);
                afterRe += e * re->afterRe[k];
                afterIm += e * re->afterIm[k];
                beforeRe -= e * re->beforeRe[k];
                beforeIm -= e * re->beforeIm[k];
            }
            const double y = re->a[i] * (afterRe + beforeRe) - re->b[i] * (afterIm + beforeIm);
            squares += y * y;
            if (rows)
                rows[static_cast<size_t>(f) * n + i] = y * re->toFigure;
        }
        out->rms[f] = sqrt(squares / n) * re->toFigure;
    }
    out->objective = w->beat * (out->rms[LATTICE_BEAT_X] + out->rms[LATTICE_BEAT_Y]) +
                     w->orbit * (out->rms[LATTICE_ORBIT_X] + out->rms[LATTICE_ORBIT_Y]);
    if (!std::isfinite(out->objective))
        return LatticeError_set(err, LATTICE_BAD_TABLE,
                                "%s: the beta-beat or orbit is not finite (a tune too close to a "
                                "resonance, or values near the range of double)",
                                m->twiss->path);
    return 1;
}

void LatticeModel_free(LatticeModel *m)
{
    if (m->response)
        for (int32_t f = 0; f < LATTICE_FIGURES; f++)
            free(m->response[f].block);
    free(m->response);
    memset(m, 0, sizeof *m);
}
