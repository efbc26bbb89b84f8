// The harmonics record: allocation, unit conversions, reference detection and the
// geometric transforms (rotation, feed-down translation, centring, alignment).
#include "record/RotCoilData.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "record/detail/ScaledFactor.h"
#include "support/Text.h"

RotCoilErrorHandler RotCoilData_onError = fatalError;

void fatalError(const char *message)
{
    fputs("Error: ", stdout);
    Text_writeConsole(stdout, message, strlen(message));
    putchar('\n');
    // The key lets a user at a console read the message before the window closes; a batch
    // job's standard input (a pipe, a file, nothing) must not hold the program.
    fflush(stdout);
    if (isatty(STDIN_FILENO))
        getchar();
    exit(1);
}

static thread_local RotCoilTrap *currentTrap = nullptr;
static thread_local uint64_t reportCount = 0;

void RotCoilData_report(const char *format, ...)
{
    reportCount++;
    va_list args;
    va_start(args, format);
    if (currentTrap) {
        // The first report is the cause; later ones are its consequences.
        if (currentTrap->failed++ == 0)
            vsnprintf(currentTrap->message, sizeof currentTrap->message, format, args);
        va_end(args);
        return;
    }
    // A buffer of the thread's own, not the heap: a hook which never returns (exit,
    // longjmp, an exception) leaves nothing behind, and "Out of memory" needs no memory.
    static thread_local char message[TEXT_MESSAGE_ROOM];
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    RotCoilData_onError(message);
}

uint64_t RotCoilData_reports(void)
{
    return reportCount;
}

void RotCoilData_say(const char *format, ...)
{
    if (currentTrap && !currentTrap->verbose)
        return;
    // The control bytes of a name are shown escaped, so that it cannot forge a line.
    va_list args;
    va_start(args, format);
    Text_vprintConsole(stdout, format, args);
    va_end(args);
}

void RotCoilTrap_begin(RotCoilTrap *trap, int32_t verbose)
{
    trap->verbose = verbose;
    trap->failed = 0;
    trap->message[0] = '\0';
    trap->previous = currentTrap;
    currentTrap = trap;
}

void RotCoilTrap_end(RotCoilTrap *trap)
{
    currentTrap = trap->previous;
}

// Takes the three matrices, all or none: on a failure the ones made are released, the
// record gets no matrices and counts of 0, and the result is false. Reports nothing.
static bool takeMatrices(RotCoilData *rd, int32_t nrows, Matrix u, Matrix pn, Matrix ps)
{
    if (!u || !pn || !ps) {
        Matrix_free(u);
        Matrix_free(pn);
        Matrix_free(ps);
        u = pn = ps = nullptr;
        nrows = 0;
    }
    rd->nrows = nrows;
    rd->u = u;
    rd->pn = pn;
    rd->ps = ps;
    return u != nullptr;
}

bool RotCoilData_make(RotCoilData *rd, int32_t nrows, int32_t nharm)
{
    rd->nharm = nharm;
    const bool made = takeMatrices(rd, nrows, Matrix_allocZeroed(nharm + 1, 2 * nrows),
                                   Matrix_allocZeroed(nrows, nharm),
                                   Matrix_allocZeroed(nrows, nharm));
    if (!made)
        rd->nharm = 0;
    return made;
}

void RotCoilData_release(RotCoilData *rd)
{
    Matrix_free(rd->u);
    Matrix_free(rd->pn);
    Matrix_free(rd->ps);
    memset(rd, 0, sizeof *rd);
}

RotCoilData *RotCoilData_alloc(RotCoilData *rd, int32_t nrows, int32_t nharm)
{
    if (!RotCoilData_make(rd, nrows, nharm))
        RotCoilData_report("Out of memory");
    return rd;
}

RotCoilData *RotCoilData_copy(RotCoilData *dst, const RotCoilData *src)
{
    dst->nharm = src->nharm;
    dst->refr = src->refr;
    dst->length = src->length;
    dst->refp = src->refp;
    dst->refsk = src->refsk;
    if (!takeMatrices(dst, src->nrows, Matrix_copy(src->u), Matrix_copy(src->pn),
                      Matrix_copy(src->ps))) {
        dst->nharm = 0;
        RotCoilData_report("Out of memory");
    }
    return dst;
}

void RotCoilData_free(RotCoilData *rd)
{
    if (!rd->u) {
        RotCoilData_report("Called RotCoilData_free with rd->u=NULL");
        return;
    }
    RotCoilData_release(rd);
}

// The checks shared by both conversions; false when a matrix is missing, in which case
// the conversion must not run.
static bool conversionInputsPresent(const RotCoilData *rd)
{
    if (!rd->u)
        RotCoilData_report("Called RotCoilData_toSI with rd->u=NULL");
    if (!rd->pn)
        RotCoilData_report("Called RotCoilData_toSI with rd->pn=NULL");
    if (!rd->ps)
        RotCoilData_report("Called RotCoilData_toSI with rd->ps=NULL");
    if (rd->refr <= 1e-10)
        RotCoilData_report("Called RotCoilData_toSI with rd->refr<=1e-10");
    return rd->u && rd->pn && rd->ps;
}

int RotCoilData_toUnits(RotCoilData *rd)
{
    if (!conversionInputsPresent(rd))
        return 0;
    const int32_t nrows = rd->nrows;
    // The factor 10000 length / (refr^refp M) refr^n runs in the scaled form, so that the
    // units of high orders stay finite where the units themselves are.
    const ScaledFactor refrPow = ScaledFactor_power(rd->refr, rd->refp);
    const ScaledStep byRefr = ScaledStep_of(rd->refr);
    double *const *u = rd->u;
    for (int32_t r = 0; r < nrows; r++) {
        const double *pn = rd->pn[r], *ps = rd->ps[r];
        double M = (rd->refsk ? ps[rd->refp] : pn[rd->refp]) * rd->length;
        u[0][r] = M;
        ScaledFactor f{rd->length / (refrPow.f * M) * 10000.0, -refrPow.e};
        ScaledFactor_keep(&f);
        if (ScaledFactor_staysPlain(&f, byRefr, rd->nharm)) {
            for (int32_t n = 0; n < rd->nharm; n++) {
                u[n + 1][r] = pn[n] * f.f;
                u[n + 1][nrows + r] = ps[n] * f.f;
                f.f = f.f * byRefr.by;
            }
            continue;
        }
        for (int32_t n = 0; n < rd->nharm; n++) {
            u[n + 1][r] = ScaledFactor_times(&f, pn[n]);
            u[n + 1][nrows + r] = ScaledFactor_times(&f, ps[n]);
            ScaledFactor_mul(&f, byRefr);
        }
    }
    return rd->refr > 1e-10 ? 1 : 0;
}

int RotCoilData_toSI(RotCoilData *rd)
{
    if (!conversionInputsPresent(rd))
        return 0;
    const int32_t nrows = rd->nrows;
    const ScaledFactor refrPow = ScaledFactor_power(rd->refr, rd->refp);
    const ScaledStep byRefr = ScaledStep_of(rd->refr);
    for (int32_t r = 0; r < nrows; r++) {
        // The value of one unit in tesla (times refr^-n) for this row.
        ScaledFactor S{refrPow.f * 0.0001 * (rd->u[0][r] / rd->length), refrPow.e};
        ScaledFactor_keep(&S);
        for (int32_t n = 0; n < rd->nharm; n++) {
            rd->pn[r][n] = ScaledFactor_times(&S, rd->u[n + 1][r]);
            rd->ps[r][n] = ScaledFactor_times(&S, rd->u[n + 1][nrows + r]);
            ScaledFactor_div(&S, byRefr);
        }
    }
    return rd->refr > 1e-10 ? 1 : 0;
}

void RotCoilData_findRef(RotCoilData *rd)
{
    // Weighted by refr^n, the strongest field at the reference radius wins; strict
    // comparisons give ties to the lower harmonic and to the normal part.
    double best = -1.0;
    ScaledFactor scale{1.0, 0};
    const ScaledStep byRefr = ScaledStep_of(rd->refr);
    for (int32_t n = 0; n < rd->nharm; n++) {
        double v = ScaledFactor_times(&scale, fabs(rd->pn[0][n]));
        if (v > best) {
            best = v;
            rd->refp = static_cast<uint32_t>(n);
            rd->refsk = 0;
        }
        v = ScaledFactor_times(&scale, fabs(rd->ps[0][n]));
        if (v > best) {
            best = v;
            rd->refp = static_cast<uint32_t>(n);
            rd->refsk = 1;
        }
        ScaledFactor_mul(&scale, byRefr);
    }
}

int RotCoilData_rotate(RotCoilData *rd, double theta)
{
    for (int32_t n = rd->nharm - 1; n >= 0; n--) {
        double phi = (n + 1) * theta;
        double c = cos(phi), s = sin(phi);
        for (int32_t r = rd->nrows - 1; r >= 0; r--) {
            double a = rd->pn[r][n], b = rd->ps[r][n];
            rd->pn[r][n] = a * c + b * s;
            rd->ps[r][n] = b * c - a * s;
        }
    }
    return RotCoilData_toUnits(rd);
}

// Pascal's triangle over the full width: binom[l][k] = C(l, k), 0 for k > l. Every
// element of rows 1 .. N-1 is written; row 0 is zeroed here.
static void binomialTable(double *const *binom, int32_t N)
{
    for (int32_t k = 0; k < N; k++)
        binom[0][k] = 0.0;
    binom[0][0] = 1.0;
    for (int32_t l = 1; l < N; l++) {
        binom[l][0] = binom[l - 1][0];
        for (int32_t k = 1; k < N; k++)
            binom[l][k] = binom[l - 1][k - 1] + binom[l - 1][k];
    }
}

// Up to this many terms the translation needs no heap block: it runs five times per
// centring, and in a per-record analysis five times per record, where building the table
// and allocating would cost more than the feed-down itself.
static const int32_t TRANSLATE_FIXED_TERMS = 32;

// The same triangle by the same rule, built once by the compiler. Its elements are
// integers below 2^53, exact in doubles, so they equal those of binomialTable bit for bit.
struct FixedBinomials {
    double row[TRANSLATE_FIXED_TERMS][TRANSLATE_FIXED_TERMS];
};
static constexpr FixedBinomials fixedBinomials()
{
    FixedBinomials t = {};
    t.row[0][0] = 1.0;
    for (int32_t l = 1; l < TRANSLATE_FIXED_TERMS; l++) {
        t.row[l][0] = t.row[l - 1][0];
        for (int32_t k = 1; k < TRANSLATE_FIXED_TERMS; k++)
            t.row[l][k] = t.row[l - 1][k - 1] + t.row[l - 1][k];
    }
    return t;
}
static constexpr FixedBinomials FIXED_BINOMIALS = fixedBinomials();
static_assert(FIXED_BINOMIALS.row[31][15] == 300540195.0, "C(31, 15)");

// w[m] = (-d)^m with d = dx + i dy.
static void displacementPowers(Complex *w, int32_t N, double dx, double dy)
{
    w[0] = Complex{1.0, 0.0};
    for (int32_t m = 1; m < N; m++) {
        w[m].re = w[m - 1].re * -dx - w[m - 1].im * -dy;
        w[m].im = w[m - 1].re * -dy + w[m - 1].im * -dx;
    }
}

// C'_k = sum_{l>=k} C(l,k) C_l (-d)^(l-k) for every row. The sum for k reads only l >= k,
// which are not yet overwritten, so each row can be rewritten in place in ascending k.
static void feedDown(RotCoilData *rd, const double *const *binom, const Complex *w)
{
    const int32_t N = rd->nharm;
    for (int32_t r = rd->nrows - 1; r >= 0; r--) {
        double *pn = rd->pn[r], *ps = rd->ps[r];
        for (int32_t k = 0; k < N; k++) {
            double re = 0.0, im = 0.0;
            for (int32_t l = k; l < N; l++) {
                const Complex wl = w[l - k];
                re = re + binom[l][k] * (pn[l] * wl.re - ps[l] * wl.im);
                im = im + binom[l][k] * (pn[l] * wl.im + ps[l] * wl.re);
            }
            pn[k] = re;
            ps[k] = im;
        }
    }
}

int RotCoilData_translate(RotCoilData *rd, double dx, double dy)
{
    const int32_t N = rd->nharm;
    if (N <= 0)
        return 1;
    if (N <= TRANSLATE_FIXED_TERMS) {
        const double *binom[TRANSLATE_FIXED_TERMS];
        for (int32_t l = 0; l < N; l++)
            binom[l] = FIXED_BINOMIALS.row[l];
        Complex w[TRANSLATE_FIXED_TERMS];
        displacementPowers(w, N, dx, dy);
        feedDown(rd, binom, w);
    } else {
        Matrix binom = Matrix_allocZeroed(N, N);
        Complex *w = static_cast<Complex *>(malloc(static_cast<size_t>(N) * sizeof(Complex)));
        if (!binom || !w) {
            Matrix_free(binom);
            free(w);
            RotCoilData_report("Out of memory"); // the coefficients have not moved
            return 0;
        }
        binomialTable(binom, N);
        displacementPowers(w, N, dx, dy);
        feedDown(rd, binom, w);
        Matrix_free(binom);
        free(w);
    }
    return RotCoilData_toUnits(rd);
}

int RotCoilData_centre(RotCoilData *rd, double bx, double by, double *shift, int32_t row)
{
    // Newton steps on the first-order feed-down: d = (C_0 - T) / C_1 with T = by + i bx.
    double totalX = 0.0, totalY = 0.0;
    for (int pass = 0; pass < 5; pass++) {
        double p1 = rd->pn[row][1], s1 = rd->ps[row][1];
        double dA = rd->ps[row][0] - bx;
        double dB = rd->pn[row][0] - by;
        double D = p1 * p1 + s1 * s1;
        double dx = (dB * p1 + dA * s1) / D;
        double dy = (dA * p1 - dB * s1) / D;
        // A failed step has reported and left the coefficients where they were: the
        // passes stop there, with the displacement made so far.
        const int moved = RotCoilData_translate(rd, dx, dy);
        if (moved) {
            totalX = dx + totalX;
            totalY = dy + totalY;
        }
        if (!moved || pass == 4) {
            if (shift) {
                shift[0] = totalX;
                shift[1] = totalY;
            }
            return moved;
        }
    }
    return 1;
}

int RotCoilData_align(RotCoilData *rd, double *angle, int32_t row)
{
    const uint32_t p = rd->refp;
    double theta = atan2(rd->ps[row][p], rd->pn[row][p]) / static_cast<double>(p + 1);
    // Afterwards the reference harmonic is normal: normalising by its vanishing skew part
    // would divide by (nearly) zero.
    rd->refsk = 0;
    const int turned = RotCoilData_rotate(rd, theta);
    if (angle)
        *angle = theta;
    return turned;
}

const char *RotCoilData_harmonicName(int32_t i, char *scratch, size_t room)
{
    static const char *const names[] = {"Dipole",   "Quadrupole", "Sextupole",
                                        "Octupole", "Decapole",   "Dodecapole"};
    if (i >= 0 && i < 6)
        return names[i];
    snprintf(scratch, room, "%d-pole", 2 * (i + 1));
    return scratch;
}

bool RotCoilData_canCentre(const RotCoilData *rd, int32_t row)
{
    if (rd->nharm < 2)
        return false;
    const double p1 = rd->pn[row][1], s1 = rd->ps[row][1];
    return p1 * p1 + s1 * s1 != 0.0;
}

RotCoilRange RotCoilData_findNonFinite(const RotCoilData *rd)
{
    RotCoilRange range{-1, 0, rd->refr};
    if (!rd->u || !rd->pn || !rd->ps)
        return range;
    // Row by row, each row's blocks once, looking below the lowest harmonic found so far.
    int32_t lowest = rd->nharm;
    for (int32_t r = 0; r < rd->nrows; r++) {
        const double *pn = rd->pn[r], *ps = rd->ps[r];
        for (int32_t n = 0; n < lowest; n++)
            if (!std::isfinite(pn[n]) || !std::isfinite(ps[n]))
                lowest = n;
    }
    if (lowest < rd->nharm) {
        range.harmonic = lowest;
        return range;
    }
    // Row 0 holds the integrated main field of each data row: the reference harmonic's.
    range.units = 1;
    for (int32_t r = 0; r < rd->nrows; r++)
        if (!std::isfinite(rd->u[0][r]))
            range.harmonic = static_cast<int32_t>(rd->refp);
    for (int32_t n = 0; n < rd->nharm && range.harmonic < 0; n++)
        for (int32_t c = 0; c < 2 * rd->nrows; c++)
            if (!std::isfinite(rd->u[n + 1][c])) {
                range.harmonic = n;
                break;
            }
    return range;
}

void RotCoilRange_report(const RotCoilRange *range)
{
    if (range->harmonic < 0)
        return;
    char scratch[32];
    const char *name = RotCoilData_harmonicName(range->harmonic, scratch, sizeof scratch);
    if (range->units)
        RotCoilData_report("Units of harmonic %d (%s) leave the range of double at R=%lg mm",
                           static_cast<int>(range->harmonic), name, range->refr * 1000);
    else
        RotCoilData_report("Coefficient of harmonic %d (%s) leaves the range of double at "
                           "R=%lg mm",
                           static_cast<int>(range->harmonic), name, range->refr * 1000);
}

int RotCoilData_checkFinite(RotCoilData *rd)
{
    const RotCoilRange range = RotCoilData_findNonFinite(rd);
    if (range.harmonic < 0)
        return 1;
    RotCoilData_release(rd);
    RotCoilRange_report(&range);
    return 0;
}
