// Every record of a raw file centred and aligned on its own, and the spread across records.
#include "report/RecordReport.h"

#include "analysis/MagnetAnalysis.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/detail/RecordShareFailure.h"
#include "support/Parallel.h"

// Releases the report, then reports a message made while it was held.
static int failWith(RecordReport *rep, const char *message)
{
    char copy[TEXT_MESSAGE_ROOM];
    snprintf(copy, sizeof copy, "%s", message);
    RecordReport_free(rep); // before the report: the hook may not return
    RotCoilData_report("%s", copy);
    return 0;
}

// Copies the coefficients of data row `row` of rd into row 0 of the one-row record one.
static void copyRow(RotCoilData *one, const RotCoilData *rd, int32_t row)
{
    const size_t bytes = static_cast<size_t>(rd->nharm) * sizeof(double);
    memcpy(one->pn[0], rd->pn[row], bytes);
    memcpy(one->ps[0], rd->ps[row], bytes);
}

// Fewest records that make a worker thread worth starting.
static const int32_t RECORDS_PER_THREAD = 4096;

// --- The steps of the analysis ---

// The work of centring: the report, and the first failure of any share.
struct CentreJob {
    RecordReport *rep;
    RecordShareFailure failure;
};

// Centres and aligns records first .. end-1 of rep->rd in place, each on its own: one
// scratch record of one row, reused for each record, goes through the very calls that the
// pipeline makes on its one row, so that each record gets the pipeline's numbers. Reports
// are trapped on the share's own thread and the first is kept for the calling thread.
static void centreRecords(void *context, int32_t, int32_t first, int32_t end)
{
    CentreJob *job = static_cast<CentreJob *>(context);
    RecordReport *rep = job->rep;
    RotCoilData *rd = &rep->rd;
    const size_t bytes = static_cast<size_t>(rd->nharm) * sizeof(double);
    RotCoilData one;
    if (!RotCoilData_make(&one, 1, rd->nharm)) {
        RecordShareFailure_keep(&job->failure, "Out of memory");
        return;
    }
    one.refr = rd->refr;
    one.length = rd->length;
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 0);
    bool good = true;
    for (int32_t r = first; r < end; r++) {
        copyRow(&one, rd, r);
        one.refp = rd->refp;
        one.refsk = rd->refsk; // the loader's, as the pipeline's record has it
        double shift[2], theta;
        good = RotCoilData_centre(&one, rep->targetBx, rep->targetBy, shift, 0) &&
               RotCoilData_align(&one, &theta, 0);
        if (!good)
            break;
        memcpy(rd->pn[r], one.pn[0], bytes);
        memcpy(rd->ps[r], one.ps[0], bytes);
        rep->dx[r] = shift[0];
        rep->dy[r] = shift[1];
        rep->angle[r] = theta;
    }
    RotCoilTrap_end(&trap);
    if (!good)
        RecordShareFailure_keep(&job->failure, trap.message);
    RotCoilData_free(&one);
}

// Loads every record of the raw file into rep->rd; 0 when the loader refused it.
static int loadRecords(RecordReport *rep, const char *path, double length)
{
    return RotCoilData_loadRawRecords(&rep->rd, path, length); // 0: the loader has reported
}

// Centring divides by |C_1|^2: every record needs its quadrupole term. Checked before the
// records are shared out, so that only this thread reports.
static int checkQuadrupoles(RecordReport *rep)
{
    const RotCoilData *rd = &rep->rd;
    const char *path = rep->path;
    if (rd->nharm < 2) {
        RecordReport_free(rep);
        RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
        return 0;
    }
    for (int32_t r = 0; r < rd->nrows; r++) {
        if (!RotCoilData_canCentre(rd, r)) {
            const int32_t records = rd->nrows;
            RecordReport_free(rep);
            if (records == 1)
                RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
            else
                RotCoilData_report("Cannot centre record %d of '%s': no quadrupole term",
                                   static_cast<int>(r + 1), path);
            return 0;
        }
    }
    return 1;
}

// The per-record centre and roll, and the units statistics.
static int allocateResults(RecordReport *rep)
{
    const int32_t records = rep->rd.nrows, nharm = rep->rd.nharm;
    // The loader bounds both counts (records below 2^30, at most ROTCOIL_MAX_HARMONICS
    // terms), so neither product can overflow; the checks state the bound where the
    // allocation is.
    const size_t perRecord = 3 * sizeof(double), perHarmonic = 4 * sizeof(RotCoilStats);
    if (static_cast<size_t>(records) > SIZE_MAX / perRecord ||
        static_cast<size_t>(nharm) > SIZE_MAX / perHarmonic) {
        const char *path = rep->path;
        RecordReport_free(rep);
        RotCoilData_report("Too many records in raw file '%s'", path);
        return 0;
    }
    rep->dx = static_cast<double *>(malloc(static_cast<size_t>(records) * perRecord));
    rep->units = static_cast<RotCoilStats *>(malloc(static_cast<size_t>(nharm) * perHarmonic));
    if (!rep->dx || !rep->units) {
        RecordReport_free(rep);
        RotCoilData_report("Out of memory");
        return 0;
    }
    rep->dy = rep->dx + records;
    rep->angle = rep->dy + records;
    return 1;
}

// The records are independent: contiguous shares of them go to worker threads, each with
// its own scratch record, and every record's numbers are the same whichever thread
// computes them.
static int centreAll(RecordReport *rep, int32_t threads)
{
    if (threads < 1) {
        const int32_t cores = Parallel_workers(0);
        threads = cores > 8 ? 8 : cores;
    }
    rep->threads = threads;
    const int32_t records = rep->rd.nrows, shares = records / RECORDS_PER_THREAD;
    CentreJob job;
    job.rep = rep;
    job.failure.failed = 0;
    Parallel_shares(records, shares < threads ? shares : threads, centreRecords, &job);
    if (job.failure.failed)
        return failWith(rep, job.failure.message);
    return 1;
}

// Units of every record at the record's radius, every number checked finite before it
// is summed up: the statistics of numbers that overflowed would be meaningless.
static int unitsAt(RecordReport *rep, double radius, RotCoilStats *normal, RotCoilStats *skew)
{
    RotCoilData *rd = &rep->rd;
    rd->refr = radius;
    if (!RotCoilData_toUnits(rd)) {
        RecordReport_free(rep);
        return 0;
    }
    char why[TEXT_MESSAGE_ROOM];
    if (!MagnetAnalysis_unitsFinite(rd, rep->path, why, sizeof why))
        return failWith(rep, why);
    RotCoilData_unitStats(rd, normal, skew);
    return 1;
}

// Every mean and spread that the files print must be a number.
static int statsFinite(const RecordReport *rep, char *why, size_t room)
{
    const RotCoilData *rd = &rep->rd;
    char scratch[32];
    for (int second = 0; second < 2; second++)
        for (int kind = 0; kind < 2; kind++)
            for (int32_t n = 0; n < rd->nharm; n++) {
                const RotCoilStats s = RecordReport_stats(rep, second, kind, n);
                if (!std::isfinite(s.mean) || !std::isfinite(s.spread)) {
                    snprintf(why, room,
                             "Mean or spread of the %s units of %s at R=%lgmm from '%s' is "
                             "not finite",
                             kind ? "skew" : "normal", RotCoilData_harmonicName(n, scratch, sizeof scratch),
                             (second ? rep->radius2 : rd->refr) * 1000, rep->path);
                    return 0;
                }
            }
    // As the page shows them: micrometres, milliradians and the field per metre.
    const double shown[] = {rep->centreX.mean * 1e6, rep->centreX.spread * 1e6,
                            rep->centreY.mean * 1e6, rep->centreY.spread * 1e6,
                            rep->roll.mean * 1e3,    rep->roll.spread * 1e3,
                            rep->mainField.mean,     rep->mainField.spread,
                            rep->mainField.mean / rd->length,
                            rep->mainField.spread / rd->length};
    for (const double v : shown)
        if (!std::isfinite(v)) {
            snprintf(why, room, "Mean or spread of the centre, roll or main field from '%s' is "
                     "not finite", rep->path);
            return 0;
        }
    return 1;
}

// Every row's main harmonic is now normal. The units of the whole record are those of
// each one-row record, row by row, with the same arithmetic; then the spread of
// everything across the records.
static int computeStats(RecordReport *rep)
{
    RotCoilData *rd = &rep->rd;
    const int32_t records = rd->nrows, nharm = rd->nharm;
    char why[TEXT_MESSAGE_ROOM];
    for (int32_t r = 0; r < records; r++)
        if (!MagnetAnalysis_centreFinite(rd, r, rep->dx[r], rep->dy[r], rep->angle[r],
                                         rep->path, why, sizeof why))
            return failWith(rep, why);
    rd->refsk = 0;
    const double refr = rd->refr;
    if (!unitsAt(rep, rep->radius2, rep->units + 2 * nharm, rep->units + 3 * nharm) ||
        !unitsAt(rep, refr, rep->units, rep->units + nharm))
        return 0;
    rep->centreX = RotCoilStats_compute(rep->dx, records);
    rep->centreY = RotCoilStats_compute(rep->dy, records);
    rep->roll = RotCoilStats_compute(rep->angle, records);
    rep->mainField = RotCoilStats_compute(rd->u[0], records);
    if (!statsFinite(rep, why, sizeof why))
        return failWith(rep, why);
    return 1;
}

int RecordReport_analyse(RecordReport *rep, const char *path, double length, double bx,
                         double by, double radius2, int32_t threads)
{
    memset(rep, 0, sizeof *rep);
    rep->path = path;
    rep->targetBx = bx;
    rep->targetBy = by;
    rep->radius2 = radius2;
    return loadRecords(rep, path, length) && checkQuadrupoles(rep) && allocateResults(rep) &&
           centreAll(rep, threads) && computeStats(rep);
}

void RecordReport_free(RecordReport *rep)
{
    if (rep->rd.u)
        RotCoilData_free(&rep->rd);
    free(rep->dx);
    free(rep->units);
    memset(rep, 0, sizeof *rep);
}

int RecordReport_recordUnits(const RecordReport *rep, int32_t record, RotCoilData *one,
                             double radius)
{
    copyRow(one, &rep->rd, record);
    one->refr = radius;
    one->length = rep->rd.length;
    one->refp = rep->rd.refp;
    one->refsk = 0;
    return RotCoilData_toUnits(one);
}
