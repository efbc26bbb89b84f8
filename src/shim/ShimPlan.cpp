// The plan for one magnet: the lengths that minimise its predicted harmonics, cut to the step,
// and the magnet they are predicted to make; and the scale that best explains a measured change.
//
// The prediction is not linear in the lengths: the wires move the magnetic centre (their
// dipole), turn the frame (their skew main harmonic) and change the main harmonic that the
// units are of, and the pipeline's centring and alignment then feed all of that into every
// harmonic. So the lengths come from Gauss-Newton steps on the prediction itself, each step an
// exact bounded least-squares problem in the derivative of the prediction.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/RotCoilData.h"
#include "shim/Bvls.h"
#include "shim/Shim.h"
#include "support/TextBuffer.h"

// ===== Input =====================================================================

// A units CSV of rotcoil's (its table at radiusMm), read strictly with its note, into ma as
// MagnetAnalysis_run leaves a raw file. 1, or 0 after a report with ma holding nothing.
static int loadUnits(MagnetAnalysis *ma, const char *path, double radiusMm, double length)
{
    memset(ma, 0, sizeof *ma);
    ma->path = path;
    ma->records = -1;
    RotCoilNote note;
    if (!RotCoilData_loadUnits(&ma->rd, path, radiusMm / 1000, length, &note))
        return 0;
    if (ma->rd.nharm < 2 || ma->rd.refsk != 0) {
        const char *why = ma->rd.refsk ? "The main harmonic is skew in units file '%s'"
                                       : "No quadrupole term in units file '%s'";
        RotCoilData_free(&ma->rd);
        RotCoilData_report(why, path);
        return 0;
    }
    ma->shift[0] = note.shift[0];
    ma->shift[1] = note.shift[1];
    ma->angle = note.angle;
    ma->degrees = note.angle * (180 / M_PI);
    return 1;
}

int Shim_load(MagnetAnalysis *ma, const char *path, double length, Complex target,
              int32_t verbose)
{
    const double csvRadiusMm = Series_unitsCsvRadiusMm(path);
    if (csvRadiusMm > 0)
        return loadUnits(ma, path, csvRadiusMm, length);
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, verbose);
    const int good = MagnetAnalysis_run(ma, path, length, target);
    RotCoilTrap_end(&trap);
    if (!good)
        RotCoilData_report("%s", trap.message);
    return good;
}

// ===== The prediction ============================================================

// The measured magnet with wires, centred and aligned again, in a work record of its shape.
struct Predictor {
    const RotCoilData *measured; // analysed, one data row
    const ShimGeometry *g;
    const Complex *moments;      // of each slot's wire
    const double *appliedMm;     // lengths the measured magnet already carries, or null
    double scale;
    double radius;               // of the units, m
    Complex target;
    RotCoilData work;            // the last prediction
    double *delta;               // g->nslots: lengths beyond the applied ones
    double shift[2], angle;      // its centring and alignment
};

// Predicts the magnet with lengthsMm into p->work, units at p->radius. 1, or 0 after a report.
static int predict(Predictor *p, const double *lengthsMm)
{
    const RotCoilData *m = p->measured;
    RotCoilData *w = &p->work;
    const size_t bytes = static_cast<size_t>(m->nharm) * sizeof(double);
    memcpy(w->pn[0], m->pn[0], bytes);
    memcpy(w->ps[0], m->ps[0], bytes);
    w->refr = m->refr;
    w->length = m->length;
    w->refp = m->refp;
    w->refsk = m->refsk;
    for (int32_t k = 0; k < p->g->nslots; k++)
        p->delta[k] = lengthsMm[k] - (p->appliedMm ? p->appliedMm[k] : 0.0);
    ShimWires_add(p->g, p->moments, p->delta, p->scale, m->length, 1.0, m->nharm, w->pn[0],
                  w->ps[0]);
    if (!RotCoilData_canCentre(w, 0)) {
        RotCoilData_report("The shimmed magnet has no quadrupole term to centre on");
        return 0;
    }
    // The record's transforms report what fails (memory for a long series, the radius) into
    // a trap of their own, which passes the first report on.
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    RotCoilData_centre(w, p->target.re, p->target.im, p->shift, 0);
    RotCoilData_align(w, &p->angle, 0);
    w->refr = p->radius;
    RotCoilData_toUnits(w);
    RotCoilTrap_end(&trap);
    if (trap.failed) {
        RotCoilData_report("%s", trap.message);
        return 0;
    }
    const RotCoilRange range = RotCoilData_findNonFinite(w);
    if (range.harmonic >= 0 || !std::isfinite(p->shift[0]) || !std::isfinite(p->shift[1]) ||
        !std::isfinite(p->angle)) {
        char name[32];
        RotCoilData_report(
            "The prediction of the shimmed magnet leaves the range of double (%s)",
            range.harmonic >= 0 ? RotCoilData_harmonicName(range.harmonic, name, sizeof name)
                                : "centre and roll");
        return 0;
    }
    return 1;
}

// Units of part k of the last prediction.
static double predictedUnits(const Predictor *p, int32_t k)
{
    const int32_t nharm = p->measured->nharm;
    return p->work.u[k % nharm + 1][k / nharm];
}

static bool Predictor_begin(Predictor *p, const RotCoilData *measured, const ShimGeometry *g,
                            const Complex *moments, double radiusMm, Complex target)
{
    memset(p, 0, sizeof *p);
    p->measured = measured;
    p->g = g;
    p->moments = moments;
    p->scale = g->scale;
    p->radius = radiusMm / 1000;
    p->target = target;
    p->delta = static_cast<double *>(malloc(static_cast<size_t>(g->nslots) * sizeof(double)));
    if (!p->delta || !RotCoilData_make(&p->work, 1, measured->nharm)) {
        free(p->delta);
        p->delta = nullptr;
        RotCoilData_report("Out of memory");
        return false;
    }
    return true;
}

static void Predictor_end(Predictor *p)
{
    RotCoilData_release(&p->work);
    free(p->delta);
    p->delta = nullptr;
}

// ===== Moments ===================================================================

// The wires' moments when the measured magnet carries applied wires already: they are
// magnetised by the magnet alone, whose series is the measured one less theirs, and theirs
// depends on the moments. So the two are found together, by repeated substitution; a
// coupling that does not settle is reported.
static bool appliedMoments(const RotCoilData *measured, const ShimGeometry *g,
                           const double *appliedMm, Complex *moments)
{
    const int32_t nharm = measured->nharm;
    double *series = static_cast<double *>(malloc(2 * static_cast<size_t>(nharm) * sizeof(double)));
    Complex *next =
        static_cast<Complex *>(malloc(static_cast<size_t>(g->nslots) * sizeof(Complex)));
    if (!series || !next) {
        free(series);
        free(next);
        RotCoilData_report("Out of memory");
        return false;
    }
    ShimWires_moments(g, measured->pn[0], measured->ps[0], nharm, 1.0, moments);
    bool settled = false;
    for (int pass = 0; pass < 200 && !settled; pass++) {
        for (int32_t n = 0; n < nharm; n++) {
            series[n] = measured->pn[0][n];
            series[nharm + n] = measured->ps[0][n];
        }
        ShimWires_add(g, moments, appliedMm, -g->scale, measured->length, 1.0, nharm, series,
                      series + nharm);
        ShimWires_moments(g, series, series + nharm, nharm, 1.0, next);
        double change = 0, size = 0;
        for (int32_t k = 0; k < g->nslots; k++) {
            change = fmax(change, Complex_dist(next[k], moments[k]));
            size = fmax(size, Complex_abs(next[k]));
            moments[k] = next[k];
        }
        settled = change <= 1e-14 * size;
    }
    free(series);
    free(next);
    if (!settled)
        RotCoilData_report("The applied wires' field cannot be told from the magnet's: their "
                           "moments do not settle");
    return settled;
}

// ===== Solving ===================================================================

// Work arrays of the solve (one malloc block).
struct Solve {
    Predictor *p;
    int32_t nslots, ntargets;
    const int32_t *parts;   // ntargets part indices
    const double *weights;  // ntargets weights
    double *r;              // rows = ntargets + nslots: the weighted residual, then the
    double *rTrial;         //   tie-breaking rows
    double *rhs;
    double *jacobian;       // rows x nslots, row-major
    double *lower, *upper, *x, *trial, *step;
};

// Among lengths that leave the same residual, the least wire: a full-length wire costs the
// square of this, far below any harmonic's share.
static const double LENGTH_PENALTY = 1e-6;

static int32_t Solve_rows(const Solve *s)
{
    return s->ntargets + s->nslots;
}

// The weighted residual of the lengths into r. 1, or 0 after a report.
static int residual(Solve *s, const double *lengthsMm, double *r)
{
    if (!predict(s->p, lengthsMm))
        return 0;
    for (int32_t t = 0; t < s->ntargets; t++)
        r[t] = s->weights[t] * predictedUnits(s->p, s->parts[t]);
    for (int32_t k = 0; k < s->nslots; k++)
        r[s->ntargets + k] = LENGTH_PENALTY * lengthsMm[k] / s->p->g->maxLengthMm;
    return 1;
}

static double sumSquares(const double *v, int32_t n)
{
    double sum = 0;
    for (int32_t i = 0; i < n; i++)
        sum += v[i] * v[i];
    return sum;
}

// Central differences of the residual at lengths: the prediction is smooth and nearly
// linear in the lengths, so a step of a hundredth of the longest wire leaves no truncation
// to speak of and keeps rounding far below the derivative.
static int jacobian(Solve *s, double *lengths)
{
    const int32_t rows = Solve_rows(s);
    const double h = s->p->g->maxLengthMm / 100;
    for (int32_t k = 0; k < s->nslots; k++) {
        const double at = lengths[k];
        lengths[k] = at + h;
        int good = residual(s, lengths, s->rTrial);
        for (int32_t i = 0; good && i < rows; i++)
            s->jacobian[i * s->nslots + k] = s->rTrial[i];
        lengths[k] = at - h;
        good = good && residual(s, lengths, s->rTrial);
        lengths[k] = at;
        if (!good)
            return 0;
        for (int32_t i = 0; i < rows; i++)
            s->jacobian[i * s->nslots + k] =
                (s->jacobian[i * s->nslots + k] - s->rTrial[i]) / (2 * h);
    }
    return 1;
}

// Gauss-Newton from lengths (inside the bounds) to the constrained minimum, each step
// solved by Bvls and shortened while it does not lower the sum of squares. The number of
// steps taken, or -1 after a report.
static int32_t minimise(Solve *s, double *lengths)
{
    const int32_t rows = Solve_rows(s), cols = s->nslots;
    if (!residual(s, lengths, s->r))
        return -1;
    double sum = sumSquares(s->r, rows);
    int32_t steps = 0;
    for (; steps < 50; steps++) {
        if (!jacobian(s, lengths))
            return -1;
        for (int32_t i = 0; i < rows; i++) {
            double v = -s->r[i];
            for (int32_t k = 0; k < cols; k++)
                v += s->jacobian[i * cols + k] * lengths[k];
            s->rhs[i] = v;
        }
        const int status = Bvls_solve(rows, cols, s->jacobian, s->rhs, s->lower, s->upper, s->x);
        if (status != BVLS_SOLVED) {
            RotCoilData_report("The wire lengths cannot be solved for: %s",
                               BvlsStatus_text(status));
            return -1;
        }
        double fraction = 1, change = 0;
        bool lower = false;
        for (int halving = 0; halving < 40 && !lower; halving++, fraction /= 2) {
            for (int32_t k = 0; k < cols; k++)
                s->trial[k] = lengths[k] + fraction * (s->x[k] - lengths[k]);
            if (!residual(s, s->trial, s->rTrial))
                return -1;
            const double trialSum = sumSquares(s->rTrial, rows);
            lower = trialSum <= sum;
            if (lower) {
                sum = trialSum;
                for (int32_t k = 0; k < cols; k++) {
                    change = fmax(change, fabs(s->trial[k] - lengths[k]));
                    lengths[k] = s->trial[k];
                }
                memcpy(s->r, s->rTrial, static_cast<size_t>(rows) * sizeof(double));
            }
        }
        if (!lower || change <= 1e-10 * s->p->g->maxLengthMm)
            return steps + 1;
    }
    return steps;
}

// The lengths on the step's grid: each rounded, then single steps up or down while one
// lowers the predicted sum of squares (the best first), since rounding each length alone
// can undo what the slots achieve together. 1, or 0 after a report.
static int cut(Solve *s, double *lengths)
{
    const double step = s->p->g->stepMm;
    const double top = floor(s->p->g->maxLengthMm / step * (1 + 1e-12)) * step;
    const int32_t rows = Solve_rows(s), cols = s->nslots;
    for (int32_t k = 0; k < cols; k++)
        lengths[k] = fmin(fmax(round(lengths[k] / step), 0.0) * step, top);
    if (!residual(s, lengths, s->r))
        return 0;
    double sum = sumSquares(s->r, rows);
    for (int32_t pass = 0; pass < 100 * cols; pass++) {
        int32_t bestSlot = -1;
        double bestLength = 0, bestSum = sum;
        for (int32_t k = 0; k < cols; k++)
            for (int sign = -1; sign <= 1; sign += 2) {
                const double at = lengths[k];
                const double moved = round(at / step + sign) * step;
                if (moved < 0 || moved > top * (1 + 1e-12))
                    continue;
                lengths[k] = moved;
                const int good = residual(s, lengths, s->rTrial);
                lengths[k] = at;
                if (!good)
                    return 0;
                const double trialSum = sumSquares(s->rTrial, rows);
                if (trialSum < bestSum) {
                    bestSum = trialSum;
                    bestSlot = k;
                    bestLength = moved;
                }
            }
        if (bestSlot < 0)
            break;
        lengths[bestSlot] = bestLength;
        sum = bestSum;
    }
    // As the sheet prints them, so that the prediction is the sheet's to the last bit.
    for (int32_t k = 0; k < cols; k++) {
        char text[FORMAT_NUMBER_ROOM];
        *Format_general(text, lengths[k], 10) = '\0';
        lengths[k] = strtod(text, nullptr);
    }
    return 1;
}

// ===== The plan ==================================================================

static bool ShimPlan_alloc(ShimPlan *plan, int32_t nslots, int32_t nharm, bool applied)
{
    const size_t slots = static_cast<size_t>(nslots), parts = 2 * static_cast<size_t>(nharm);
    plan->lengthMm = static_cast<double *>(malloc(3 * slots * sizeof(double)));
    plan->before = static_cast<double *>(malloc(5 * parts * sizeof(double)));
    plan->failed = static_cast<uint8_t *>(calloc(parts, 1));
    if (!plan->lengthMm || !plan->before || !plan->failed)
        return false;
    plan->optimumMm = plan->lengthMm + slots;
    plan->appliedMm = applied ? plan->optimumMm + slots : nullptr;
    plan->after = plan->before + parts;
    plan->optimum = plan->after + parts;
    plan->limit = plan->optimum + parts;
    plan->weight = plan->limit + parts;
    plan->nslots = nslots;
    plan->nharm = nharm;
    return true;
}

// The predicted magnet's parts, main field, centre and roll into the plan, and its checks.
static void takePrediction(ShimPlan *plan, const Predictor *p, const MagnetAnalysis *ma,
                           const SeriesTolerances *tol, double *units)
{
    for (int32_t k = 0; k < 2 * plan->nharm; k++)
        units[k] = predictedUnits(p, k);
    plan->mainAfter = p->work.u[0][0];
    // The pipeline moved the measured magnet by shift and turned it by angle; the wires'
    // centring shift is in that turned frame.
    const double c = cos(ma->angle), s = sin(ma->angle);
    const double dx = ma->shift[0] + c * p->shift[0] + s * p->shift[1];
    const double dy = ma->shift[1] - s * p->shift[0] + c * p->shift[1];
    plan->offsetUm[0] = -dx * 1e6;
    plan->offsetUm[1] = -dy * 1e6;
    plan->rollMrad = -(ma->angle + p->angle) * 1e3;
    plan->checks = 0;
    if (tol->hasNominal && tol->relative >= 0 &&
        !(fabs(plan->mainAfter - tol->nominal) / fabs(tol->nominal) <= tol->relative))
        plan->checks |= SHIM_CHECK_MAIN;
    if (tol->maxOffsetUm >= 0 && !(hypot(plan->offsetUm[0], plan->offsetUm[1]) <= tol->maxOffsetUm))
        plan->checks |= SHIM_CHECK_CENTRE;
    if (tol->maxRollMrad >= 0 && !(fabs(plan->rollMrad) <= tol->maxRollMrad))
        plan->checks |= SHIM_CHECK_ROLL;
}

// The plan's parts: before, limits and weights; the target parts and their weights into
// parts and weights. The count of targets.
static int32_t planParts(ShimPlan *plan, const RotCoilData *before, const ShimRequest *req,
                         int32_t *parts, double *weights)
{
    int32_t ntargets = 0;
    for (int32_t k = 0; k < 2 * plan->nharm; k++) {
        const int32_t skew = k / plan->nharm, i = k % plan->nharm;
        plan->before[k] = before->u[i + 1][skew];
        plan->limit[k] = SeriesTolerances_limits(req->tolerances, skew, i, plan->mainIndex).max;
        plan->weight[k] = 0;
        if (ShimGeometry_targets(req->geometry, k, plan->nharm, plan->mainIndex)) {
            const double max = plan->limit[k];
            plan->weight[k] = max < 0 ? 1.0 : 1.0 / fmax(max, SHIM_SMALLEST_LIMIT);
            parts[ntargets] = k;
            weights[ntargets++] = plan->weight[k];
        }
    }
    return ntargets;
}

// Everything the plan needs besides its own arrays, in one block.
static void *solveBlock(Solve *s, int32_t nslots, int32_t nparts, Complex **moments,
                        int32_t **parts, double **weights)
{
    const size_t k = static_cast<size_t>(nslots), rows = static_cast<size_t>(nparts) + k;
    const size_t doubles = 3 * rows + rows * k + 5 * k + static_cast<size_t>(nparts);
    char *block = static_cast<char *>(
        malloc(doubles * sizeof(double) + k * sizeof(Complex) + nparts * sizeof(int32_t)));
    if (!block)
        return nullptr;
    double *d = reinterpret_cast<double *>(block);
    s->r = d;
    s->rTrial = d + rows;
    s->rhs = d + 2 * rows;
    s->jacobian = d + 3 * rows;
    s->lower = s->jacobian + rows * k;
    s->upper = s->lower + k;
    s->x = s->upper + k;
    s->trial = s->x + k;
    s->step = s->trial + k;
    *weights = s->step + k;
    *moments = reinterpret_cast<Complex *>(*weights + nparts);
    *parts = reinterpret_cast<int32_t *>(*moments + k);
    return block;
}

static int makePlan(ShimPlan *plan, const MagnetAnalysis *ma, const ShimRequest *req)
{
    const ShimGeometry *g = req->geometry;
    const RotCoilData *rd = &ma->rd;
    plan->mainIndex = static_cast<int32_t>(rd->refp);
    plan->radiusMm = req->radiusMm;
    plan->coilRadiusMm = rd->refr * 1000;
    Solve s;
    Complex *moments;
    int32_t *parts;
    double *weights;
    void *block = nullptr;
    RotCoilData before;
    if (!ShimPlan_alloc(plan, g->nslots, rd->nharm, req->appliedMm != nullptr) ||
        !(block = solveBlock(&s, g->nslots, 2 * rd->nharm, &moments, &parts, &weights))) {
        RotCoilData_report("Out of memory");
        return 0;
    }
    if (!MagnetAnalysis_at(ma, req->radiusMm / 1000, &before)) {
        free(block);
        return 0;
    }
    plan->mainBefore = before.u[0][0];
    s.ntargets = planParts(plan, &before, req, parts, weights);
    RotCoilData_free(&before);
    s.nslots = g->nslots;
    s.parts = parts;
    s.weights = weights;

    bool good;
    if (req->appliedMm) {
        memcpy(plan->appliedMm, req->appliedMm, static_cast<size_t>(g->nslots) * sizeof(double));
        good = appliedMoments(rd, g, req->appliedMm, moments);
    } else {
        ShimWires_moments(g, rd->pn[0], rd->ps[0], rd->nharm, 1.0, moments);
        good = true;
    }
    Predictor p;
    good = good && Predictor_begin(&p, rd, g, moments, req->radiusMm, req->target);
    if (!good) {
        free(block);
        return 0;
    }
    p.appliedMm = req->appliedMm;
    s.p = &p;
    for (int32_t k = 0; k < g->nslots; k++) {
        s.lower[k] = 0;
        s.upper[k] = g->maxLengthMm;
        plan->optimumMm[k] =
            req->appliedMm ? fmin(fmax(req->appliedMm[k], 0.0), g->maxLengthMm) : 0;
    }
    plan->iterations = minimise(&s, plan->optimumMm);
    good = plan->iterations >= 0 && predict(&p, plan->optimumMm);
    if (good) {
        takePrediction(plan, &p, ma, req->tolerances, plan->optimum);
        memcpy(plan->lengthMm, plan->optimumMm, static_cast<size_t>(g->nslots) * sizeof(double));
        good = cut(&s, plan->lengthMm) && predict(&p, plan->lengthMm);
    }
    if (good) {
        takePrediction(plan, &p, ma, req->tolerances, plan->after);
        for (int32_t k = 0; k < 2 * plan->nharm; k++)
            plan->failed[k] = plan->limit[k] >= 0 && !(fabs(plan->after[k]) <= plan->limit[k]);
    }
    Predictor_end(&p);
    free(block);
    return good;
}

int ShimPlan_make(ShimPlan *plan, const MagnetAnalysis *ma, const ShimRequest *req)
{
    memset(plan, 0, sizeof *plan);
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    const int good = makePlan(plan, ma, req);
    RotCoilTrap_end(&trap);
    if (good && !trap.failed)
        return 1;
    ShimPlan_free(plan);
    RotCoilData_report("%s", trap.failed ? trap.message : "Out of memory");
    return 0;
}

void ShimPlan_free(ShimPlan *plan)
{
    free(plan->lengthMm);
    free(plan->before);
    free(plan->failed);
    memset(plan, 0, sizeof *plan);
}

int32_t ShimPlan_slotsUsed(const ShimPlan *plan)
{
    int32_t used = 0;
    for (int32_t k = 0; k < plan->nslots; k++)
        used += plan->lengthMm[k] > 0;
    return used;
}

double ShimPlan_totalMm(const ShimPlan *plan)
{
    double total = 0;
    for (int32_t k = 0; k < plan->nslots; k++)
        total += plan->lengthMm[k];
    return total;
}

int32_t ShimPlan_largestRemaining(const ShimPlan *plan)
{
    int32_t largest = -1;
    for (int32_t k = 0; k < 2 * plan->nharm; k++)
        if (plan->weight[k] > 0 &&
            (largest < 0 || fabs(plan->after[k]) > fabs(plan->after[largest])))
            largest = k;
    return largest;
}

int ShimPlan_passes(const ShimPlan *plan)
{
    for (int32_t k = 0; k < 2 * plan->nharm; k++)
        if (plan->failed[k])
            return 0;
    return plan->checks == 0;
}

// ===== Calibration ===============================================================

// The misfit of the target parts at scale s: its sum of squares, the sum of each misfit
// times its derivative in the scale and of the derivatives' squares, by central differences
// of three predictions (units into at, 3 x 2 nharm). 1, or 0 after a report.
static int scaleMisfit(Predictor *p, const RotCoilData *measured, const double *lengthsMm,
                       double s, double *at, double *sum, double *slope, double *curvature,
                       int32_t *count)
{
    const int32_t nharm = measured->nharm, nparts = 2 * nharm;
    const double h = 1e-3 * fmax(fabs(s), 1e-3);
    for (int j = 0; j < 3; j++) {
        p->scale = s + (j - 1) * h;
        if (!predict(p, lengthsMm))
            return 0;
        for (int32_t k = 0; k < nparts; k++)
            at[j * nparts + k] = predictedUnits(p, k);
    }
    *sum = *slope = *curvature = 0;
    *count = 0;
    for (int32_t k = 0; k < nparts; k++) {
        if (!ShimGeometry_targets(p->g, k, nharm, static_cast<int32_t>(measured->refp)))
            continue;
        const double misfit = at[nparts + k] - measured->u[k % nharm + 1][k / nharm];
        const double derivative = (at[2 * nparts + k] - at[k]) / (2 * h);
        *sum += misfit * misfit;
        *slope += misfit * derivative;
        *curvature += derivative * derivative;
        ++*count;
    }
    return 1;
}

static int fitScale(Predictor *p, const RotCoilData *measured, const double *lengthsMm,
                    double *at, double *scale, double *rms, int32_t *count)
{
    double s = p->g->scale, sum, slope, curvature;
    for (int step = 0; step < 50; step++) {
        if (!scaleMisfit(p, measured, lengthsMm, s, at, &sum, &slope, &curvature, count))
            return 0;
        if (!(curvature > 0)) {
            RotCoilData_report("The sheet's wires do not change the target harmonics: no scale "
                               "can be fitted");
            return 0;
        }
        const double change = -slope / curvature;
        s += change;
        if (fabs(change) <= 1e-12 * fmax(fabs(s), 1.0))
            break;
    }
    if (!scaleMisfit(p, measured, lengthsMm, s, at, &sum, &slope, &curvature, count))
        return 0;
    *scale = s;
    *rms = sqrt(sum / *count);
    return 1;
}

int Shim_fitScale(const MagnetAnalysis *before, const MagnetAnalysis *after,
                  const ShimGeometry *g, const double *lengthsMm, double radiusMm,
                  Complex target, double *scale, double *rms, int32_t *count)
{
    const RotCoilData *rd = &before->rd;
    if (after->rd.nharm != rd->nharm || after->rd.refp != rd->refp) {
        RotCoilData_report("'%s' and '%s' are not the same kind of magnet: their terms or main "
                           "harmonics differ",
                           before->path, after->path);
        return 0;
    }
    RotCoilData measured;
    if (!MagnetAnalysis_at(after, radiusMm / 1000, &measured))
        return 0;
    const size_t nparts = 2 * static_cast<size_t>(rd->nharm);
    double *at = static_cast<double *>(malloc(3 * nparts * sizeof(double)));
    Complex *moments =
        static_cast<Complex *>(malloc(static_cast<size_t>(g->nslots) * sizeof(Complex)));
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    Predictor p;
    bool good = at && moments;
    if (!good)
        RotCoilData_report("Out of memory");
    else {
        // The wires were magnetised by the magnet before them.
        ShimWires_moments(g, rd->pn[0], rd->ps[0], rd->nharm, 1.0, moments);
        good = Predictor_begin(&p, rd, g, moments, radiusMm, target);
    }
    if (good) {
        good = fitScale(&p, &measured, lengthsMm, at, scale, rms, count);
        Predictor_end(&p);
    }
    RotCoilTrap_end(&trap);
    free(at);
    free(moments);
    RotCoilData_free(&measured);
    if (!good || trap.failed) {
        RotCoilData_report("%s", trap.message);
        return 0;
    }
    return 1;
}
