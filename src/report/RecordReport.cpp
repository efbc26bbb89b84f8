// Every record of a raw file centred and aligned on its own, and the spread across records.
#include "report/RecordReport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

// Releases whatever the report holds; the hook is called by the caller afterwards, so a
// hook that does not return leaves nothing behind.
static void failAnalysis(RecordReport *rep)
{
    RecordReport_free(rep);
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

// First item of share t of `shares` (share `shares` starts at the end).
static int32_t shareStart(int32_t count, int32_t shares, int32_t t)
{
    return static_cast<int32_t>(static_cast<int64_t>(count) * t / shares);
}

void RecordReport_share(int32_t count, int32_t shares, RecordWork work, void *context)
{
    if (shares < 1)
        shares = 1;
    std::vector<std::thread> pool;
    for (int32_t t = 1; t < shares; t++) {
        const int32_t first = shareStart(count, shares, t), end = shareStart(count, shares, t + 1);
        try {
            pool.emplace_back(work, context, t, first, end);
        } catch (const std::system_error &) {
            work(context, t, first, end); // no thread to be had: this one does the share
        }
    }
    work(context, 0, 0, shareStart(count, shares, 1));
    for (std::thread &worker : pool)
        worker.join();
}

// Centres and aligns records first .. end-1 of rep->rd in place, each on its own: one
// scratch record of one row, reused for each record, goes through the very calls that the
// pipeline makes on its one row, so that each record gets the pipeline's numbers.
static void centreRecords(void *context, int32_t, int32_t first, int32_t end)
{
    RecordReport *rep = static_cast<RecordReport *>(context);
    RotCoilData *rd = &rep->rd;
    const size_t bytes = static_cast<size_t>(rd->nharm) * sizeof(double);
    RotCoilData one;
    RotCoilData_alloc(&one, 1, rd->nharm);
    one.refr = rd->refr;
    one.length = rd->length;
    for (int32_t r = first; r < end; r++) {
        copyRow(&one, rd, r);
        one.refp = rd->refp;
        one.refsk = rd->refsk; // the loader's, as the pipeline's record has it
        double shift[2], theta;
        RotCoilData_centre(&one, rep->targetBx, rep->targetBy, shift, 0);
        RotCoilData_align(&one, &theta, 0);
        memcpy(rd->pn[r], one.pn[0], bytes);
        memcpy(rd->ps[r], one.ps[0], bytes);
        rep->dx[r] = shift[0];
        rep->dy[r] = shift[1];
        rep->angle[r] = theta;
    }
    RotCoilData_free(&one);
}

int RecordReport_analyse(RecordReport *rep, const char *path, double length, double bx,
                         double by, double radius2, int32_t threads)
{
    memset(rep, 0, sizeof *rep);
    rep->path = path;
    rep->targetBx = bx;
    rep->targetBy = by;
    rep->radius2 = radius2;
    RotCoilData *rd = &rep->rd;
    RotCoilData_loadRawRecords(rd, path, length);
    if (!rd->u)
        return 0; // the loader has reported why
    const int32_t records = rd->nrows, nharm = rd->nharm;
    if (nharm < 2) {
        failAnalysis(rep);
        RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
        return 0;
    }

    // The loader bounds both counts (records below 2^30, at most ROTCOIL_MAX_HARMONICS
    // terms), so neither product can overflow; the checks state the bound where the
    // allocation is.
    const size_t perRecord = 3 * sizeof(double), perHarmonic = 4 * sizeof(RotCoilStats);
    if (static_cast<size_t>(records) > SIZE_MAX / perRecord ||
        static_cast<size_t>(nharm) > SIZE_MAX / perHarmonic) {
        failAnalysis(rep);
        RotCoilData_report("Too many records in raw file '%s'", path);
        return 0;
    }
    rep->dx = static_cast<double *>(malloc(static_cast<size_t>(records) * perRecord));
    rep->dy = rep->dx + records;
    rep->angle = rep->dy + records;
    rep->units = static_cast<RotCoilStats *>(malloc(static_cast<size_t>(nharm) * perHarmonic));

    // Centring divides by |C_1|^2: every record needs its quadrupole term. Checked before
    // the records are shared out, so that only this thread reports.
    for (int32_t r = 0; r < records; r++) {
        if (!RotCoilData_canCentre(rd, r)) {
            failAnalysis(rep);
            if (records == 1)
                RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
            else
                RotCoilData_report("Cannot centre record %d of '%s': no quadrupole term",
                                   static_cast<int>(r + 1), path);
            return 0;
        }
    }

    // The records are independent: contiguous shares of them go to worker threads, each
    // with its own scratch record, and every record's numbers are the same whichever
    // thread computes them.
    if (threads < 1) {
        const unsigned cores = std::thread::hardware_concurrency();
        threads = cores < 1 ? 1 : cores > 8 ? 8 : static_cast<int32_t>(cores);
    }
    rep->threads = threads;
    const int32_t shares = records / RECORDS_PER_THREAD;
    RecordReport_share(records, shares < threads ? shares : threads, centreRecords, rep);

    // Every row's main harmonic is now normal. The units of the whole record are those of
    // each one-row record, row by row, with the same arithmetic.
    rd->refsk = 0;
    const double refr = rd->refr;
    rd->refr = radius2;
    RotCoilData_toUnits(rd);
    RotCoilData_unitStats(rd, rep->units + 2 * nharm, rep->units + 3 * nharm);
    rd->refr = refr;
    RotCoilData_toUnits(rd);
    RotCoilData_unitStats(rd, rep->units, rep->units + nharm);

    rep->centreX = RotCoilStats_compute(rep->dx, records);
    rep->centreY = RotCoilStats_compute(rep->dy, records);
    rep->roll = RotCoilStats_compute(rep->angle, records);
    rep->mainField = RotCoilStats_compute(rd->u[0], records);
    return 1;
}

void RecordReport_free(RecordReport *rep)
{
    if (rep->rd.u)
        RotCoilData_free(&rep->rd);
    free(rep->dx);
    free(rep->units);
    memset(rep, 0, sizeof *rep);
}

void RecordReport_recordUnits(const RecordReport *rep, int32_t record, RotCoilData *one,
                              double radius)
{
    copyRow(one, &rep->rd, record);
    one->refr = radius;
    one->length = rep->rd.length;
    one->refp = rep->rd.refp;
    one->refsk = 0;
    RotCoilData_toUnits(one);
}
