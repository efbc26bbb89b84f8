// The sort: simulated annealing over exchanges of magnets, with the objective's change by
// one exchange computed from the Gram matrices in a few products (detail/LatticeModel.h).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeModel.h"
#include "lattice/detail/LatticeRandom.h"

// ===== The state of the sort =====================================================

int LatticeAnneal_begin(LatticeAnneal *a, const LatticeModel *m, const LatticeSeries *s,
                        const int32_t *perm, const LatticeWeights *w, LatticeError *err)
{
    memset(a, 0, sizeof *a);
    const size_t slots = static_cast<size_t>(m->slots->count),
                 magnets = static_cast<size_t>(s->count);
    // Per figure: the Gram matrix, the errors and g; the sources per magnet; K1L per slot.
    // With at most LATTICE_MAX_SLOTS slots and fewer than 2^31 magnets the sizes fit.
    if (slots > LATTICE_MAX_SLOTS)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    const size_t per = slots * slots + 2 * slots + magnets;
    a->block = static_cast<double *>(malloc((LATTICE_FIGURES * per + slots) * sizeof(double)));
    a->perm = static_cast<int32_t *>(malloc(magnets * sizeof *a->perm));
    if (!a->block || !a->perm) {
        LatticeAnneal_end(a);
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    }
    a->model = m;
    a->series = s;
    a->slots = m->slots->count;
    a->magnets = s->count;
    memcpy(a->perm, perm, magnets * sizeof *a->perm);
    double *p = a->block;
    for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
        a->gram[f] = p, p += slots * slots;
        a->error[f] = p, p += slots;
        a->g[f] = p, p += slots;
        a->source[f] = p, p += magnets;
        for (int32_t j = 0; j < a->slots; j++)
            for (int32_t k = 0; k <= j; k++)
                a->gram[f][j * slots + k] = a->gram[f][k * slots + j] =
                    LatticeModel_gram(m, f, j, k);
        // The error of a magnet per unit of K1L: K1L(slot) x source(magnet).
        for (int32_t g = 0; g < a->magnets; g++) {
            const LatticeMagnet *mg = &s->magnets[g];
            a->source[f][g] = f == LATTICE_ORBIT_X   ? LatticeMagnet_offsetM(mg, 0)
                              : f == LATTICE_ORBIT_Y ? -LatticeMagnet_offsetM(mg, 1)
                                                     : mg->mainDevRel;
        }
        const double toFigure = m->response[f].toFigure;
        a->weight[f] = (f < LATTICE_ORBIT_X ? w->beat : w->orbit) * toFigure;
    }
    a->k1l = p;
    for (int32_t j = 0; j < a->slots; j++)
        a->k1l[j] = m->twiss->rows[m->slots->row[j]].k1l;
    LatticeAnneal_reset(a);
    return 1;
}

void LatticeAnneal_reset(LatticeAnneal *a)
{
    const int32_t n = a->slots;
    a->objective = 0;
    for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
        double *e = a->error[f], *g = a->g[f];
        for (int32_t j = 0; j < n; j++)
            e[j] = a->k1l[j] * a->source[f][a->perm[j]];
        double q = 0;
        for (int32_t j = 0; j < n; j++) {
            const double *row = a->gram[f] + static_cast<size_t>(j) * n;
            double sum = 0;
            for (int32_t k = 0; k < n; k++)
                sum += row[k] * e[k];
            g[j] = sum;
            q += e[j] * sum;
        }
        a->q[f] = q;
        a->objective += a->weight[f] * sqrt(q > 0 ? q : 0);
    }
}

// The change of q of figure f when slot j's error changes by dj and slot k's by dk (k < 0:
// only slot j changes).
static double changeOfQ(const LatticeAnneal *a, int32_t f, int32_t j, double dj, int32_t k,
                        double dk)
{
    const size_t n = static_cast<size_t>(a->slots);
    const double *gram = a->gram[f], *g = a->g[f];
    double dq = dj * (2 * g[j] + dj * gram[j * n + j]);
    if (k >= 0)
        dq += dk * (2 * g[k] + dk * gram[k * n + k]) + 2 * dj * dk * gram[j * n + k];
    return dq;
}

double LatticeAnneal_try(const LatticeAnneal *a, int32_t j, int32_t p)
{
    const int32_t mj = a->perm[j], mp = a->perm[p];
    const int32_t k = p < a->slots ? p : -1;
    double objective = 0;
    for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
        const double *source = a->source[f];
        const double dj = a->k1l[j] * (source[mp] - source[mj]);
        const double dk = k >= 0 ? a->k1l[k] * (source[mj] - source[mp]) : 0;
        const double q = a->q[f] + changeOfQ(a, f, j, dj, k, dk);
        objective += a->weight[f] * sqrt(q > 0 ? q : 0);
    }
    return objective;
}

void LatticeAnneal_apply(LatticeAnneal *a, int32_t j, int32_t p)
{
    const int32_t mj = a->perm[j], mp = a->perm[p];
    const int32_t k = p < a->slots ? p : -1;
    const size_t n = static_cast<size_t>(a->slots);
    a->objective = 0;
    for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
        const double *source = a->source[f];
        const double dj = a->k1l[j] * (source[mp] - source[mj]);
        const double dk = k >= 0 ? a->k1l[k] * (source[mj] - source[mp]) : 0;
        a->q[f] += changeOfQ(a, f, j, dj, k, dk);
        double *g = a->g[f];
        const double *rowJ = a->gram[f] + j * n;
        if (k >= 0) {
            const double *rowK = a->gram[f] + k * n;
            for (size_t i = 0; i < n; i++)
                g[i] += dj * rowJ[i] + dk * rowK[i];
            a->error[f][k] += dk;
        } else {
            for (size_t i = 0; i < n; i++)
                g[i] += dj * rowJ[i];
        }
        a->error[f][j] += dj;
        a->objective += a->weight[f] * sqrt(a->q[f] > 0 ? a->q[f] : 0);
    }
    a->perm[j] = mp;
    a->perm[p] = mj;
}

void LatticeAnneal_end(LatticeAnneal *a)
{
    free(a->block);
    free(a->perm);
    memset(a, 0, sizeof *a);
}

// ===== The schedule ==============================================================

namespace {

// Proposals of the annealing per magnet, and the fall of the temperature over them.
constexpr int32_t STEPS_PER_MAGNET = 2000;
constexpr int32_t MIN_STEPS = 50000;
constexpr double COOLING = 1e-5;
// Probes of the starting temperature, and accepted exchanges between fresh sums.
constexpr int32_t PROBES = 2000;
constexpr int32_t RESET_EVERY = 20000;
// Sweeps of the final descent at most.
constexpr int32_t QUENCH_SWEEPS = 100;

// A position other than slot j, uniformly: another slot or a spare.
int32_t partner(LatticeRandom *r, const LatticeAnneal *a, int32_t j)
{
    const int32_t q =
        static_cast<int32_t>(LatticeRandom_below(r, static_cast<uint32_t>(a->magnets - 1)));
    return q >= j ? q + 1 : q;
}

// The mean rise of the objective over random exchanges that raise it: a start at which
// about half of such exchanges pass.
double startTemperature(LatticeRandom *r, const LatticeAnneal *a)
{
    double rise = 0;
    int32_t rises = 0;
    for (int32_t i = 0; i < PROBES; i++) {
        const int32_t j =
            static_cast<int32_t>(LatticeRandom_below(r, static_cast<uint32_t>(a->slots)));
        const double d = LatticeAnneal_try(a, j, partner(r, a, j)) - a->objective;
        if (d > 0) {
            rise += d;
            rises++;
        }
    }
    return rises ? rise / rises / log(2.0) : 0;
}

// Exchanges that lower the objective, each pair in turn, until none is left.
void quench(LatticeAnneal *a)
{
    for (int32_t sweep = 0; sweep < QUENCH_SWEEPS; sweep++) {
        bool improved = false;
        for (int32_t j = 0; j < a->slots; j++)
            for (int32_t p = j + 1; p < a->magnets; p++) {
                const double next = LatticeAnneal_try(a, j, p);
                if (next < a->objective - 1e-12 * fabs(a->objective)) {
                    LatticeAnneal_apply(a, j, p);
                    improved = true;
                }
            }
        if (!improved)
            return;
        LatticeAnneal_reset(a);
    }
}

} // namespace

int LatticeModel_sort(const LatticeModel *m, const LatticeSeries *s, int32_t *perm,
                      const LatticeWeights *w, uint64_t seed, LatticeError *err)
{
    if (s->count < 2)
        return 1;
    LatticeAnneal a;
    if (!LatticeAnneal_begin(&a, m, s, perm, w, err))
        return 0;
    int32_t *best = static_cast<int32_t *>(malloc(static_cast<size_t>(s->count) * sizeof *best));
    if (!best) {
        LatticeAnneal_end(&a);
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    }
    memcpy(best, perm, static_cast<size_t>(s->count) * sizeof *best);
    double bestObjective = a.objective;
    LatticeRandom r;
    LatticeRandom_seed(&r, seed, 0);
    const double t0 = startTemperature(&r, &a);
    if (t0 > 0) {
        const int64_t steps = static_cast<int64_t>(s->count) * STEPS_PER_MAGNET > MIN_STEPS
                                  ? static_cast<int64_t>(s->count) * STEPS_PER_MAGNET
                                  : MIN_STEPS;
        const double fall = pow(COOLING, 1.0 / static_cast<double>(steps));
        double t = t0;
        int32_t accepted = 0;
        for (int64_t step = 0; step < steps; step++, t *= fall) {
            const int32_t j =
                static_cast<int32_t>(LatticeRandom_below(&r, static_cast<uint32_t>(a.slots)));
            const int32_t p = partner(&r, &a, j);
            const double rise = LatticeAnneal_try(&a, j, p) - a.objective;
            if (rise > 0 && LatticeRandom_unit(&r) >= exp(-rise / t))
                continue;
            LatticeAnneal_apply(&a, j, p);
            if (++accepted == RESET_EVERY) {
                LatticeAnneal_reset(&a);
                accepted = 0;
            }
            if (a.objective < bestObjective) {
                bestObjective = a.objective;
                memcpy(best, a.perm, static_cast<size_t>(s->count) * sizeof *best);
            }
        }
    }
    memcpy(a.perm, best, static_cast<size_t>(s->count) * sizeof *best);
    LatticeAnneal_reset(&a);
    quench(&a);
    memcpy(perm, a.perm, static_cast<size_t>(s->count) * sizeof *perm);
    free(best);
    LatticeAnneal_end(&a);
    return 1;
}
