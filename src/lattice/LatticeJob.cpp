// The job of rotcoil-sort: read, select, sort or evaluate, and compare with random
// assignments.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeRandom.h"
#include "lattice/detail/LatticeText.h"
#include "support/Vector.h"

namespace {

int noMemory(LatticeError *err)
{
    return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
}

int32_t *newPerm(int32_t n)
{
    int32_t *perm =
        static_cast<int32_t *>(malloc(static_cast<size_t>(n > 0 ? n : 1) * sizeof *perm));
    for (int32_t i = 0; perm && i < n; i++)
        perm[i] = i;
    return perm;
}

// The slot whose NAME is name, or -1.
int32_t findSlot(const LatticeJob *job, const char *name)
{
    for (int32_t j = 0; j < job->slots.count; j++)
        if (strcmp(TwissTable_name(&job->twiss, job->slots.row[j]), name) == 0)
            return j;
    return -1;
}

// The assignment of a CSV with columns slot and magnet (sort.csv is one): every slot once,
// every magnet at most once; the spares follow in series order.
int readAssignment(LatticeJob *job, const char *path, int32_t *perm, LatticeError *err)
{
    char *text = nullptr;
    size_t length = 0;
    if (!LatticeText_readFile(path, "assignment", &text, &length, err))
        return 0;
    const int32_t slots = job->slots.count, magnets = job->series.count;
    int32_t *slotLine =
        static_cast<int32_t *>(calloc(static_cast<size_t>(slots), sizeof *slotLine));
    int32_t *magnetSlot =
        static_cast<int32_t *>(malloc(static_cast<size_t>(magnets) * sizeof *magnetSlot));
    LatticeCsv csv;
    int ok =
        slotLine && magnetSlot ? LatticeCsv_begin(&csv, text, length, path, err) : noMemory(err);
    const bool begun = ok;
    for (int32_t m = 0; ok && m < magnets; m++)
        magnetSlot[m] = -1;
    const int32_t slotColumn = ok ? LatticeCsv_column(&csv, "slot") : -1;
    const int32_t magnetColumn = ok ? LatticeCsv_column(&csv, "magnet") : -1;
    if (ok && (slotColumn < 0 || magnetColumn < 0))
        ok = LatticeError_at(err, LATTICE_BAD_INPUT, path, 1, "no column %s",
                             slotColumn < 0 ? "slot" : "magnet");
    int32_t lastLine = 1;
    for (int got; ok && (got = LatticeCsv_next(&csv, path, err)) != 0;) {
        if (got < 0) {
            ok = 0;
            break;
        }
        const CsvRecord *row = &csv.row;
        if (row->count != csv.header.count) {
            ok = LatticeError_at(err, LATTICE_BAD_INPUT, path, csv.line,
                                 "%d fields, the header has %d", static_cast<int>(row->count),
                                 static_cast<int>(csv.header.count));
            break;
        }
        const char *slot = CsvRecord_field(row, slotColumn);
        const char *magnet = CsvRecord_field(row, magnetColumn);
        const int32_t j = findSlot(job, slot), m = LatticeSeries_find(&job->series, magnet);
        if (j < 0)
            ok = LatticeError_at(err, LATTICE_BAD_INPUT, path, csv.line,
                                 "'%s' is not one of the %d slots", slot, static_cast<int>(slots));
        else if (slotLine[j])
            ok = LatticeError_at(err, LATTICE_BAD_INPUT, path, csv.line,
                                 "the slot %s is also on line %d", slot,
                                 static_cast<int>(slotLine[j]));
        else if (m < 0)
            ok = LatticeError_at(err, LATTICE_BAD_INPUT, path, csv.line,
                                 "'%s' is not one of the %d magnets taken from '%s'", magnet,
                                 static_cast<int>(magnets), job->series.path);
        else if (magnetSlot[m] >= 0)
            ok = LatticeError_at(err, LATTICE_BAD_INPUT, path, csv.line,
                                 "the magnet %s is also on line %d", magnet,
                                 static_cast<int>(slotLine[magnetSlot[m]]));
        if (!ok)
            break;
        slotLine[j] = lastLine = csv.line;
        magnetSlot[m] = j;
        perm[j] = m;
    }
    for (int32_t j = 0; ok && j < slots; j++)
        if (!slotLine[j])
            ok =
                LatticeError_at(err, LATTICE_BAD_INPUT, path, lastLine, "no magnet for the slot %s",
                                TwissTable_name(&job->twiss, job->slots.row[j]));
    for (int32_t m = 0, spare = slots; ok && m < magnets; m++)
        if (magnetSlot[m] < 0)
            perm[spare++] = m;
    if (begun)
        LatticeCsv_end(&csv);
    free(slotLine);
    free(magnetSlot);
    free(text);
    return ok;
}

// The value at fraction p of the sorted values v[0 .. n-1], between neighbours linearly.
double percentile(const double *v, int32_t n, double p)
{
    const double at = p * (n - 1);
    const int32_t i = static_cast<int32_t>(at);
    return i + 1 < n ? v[i] + (at - i) * (v[i + 1] - v[i]) : v[n - 1];
}

// Median and 5th percentile of each figure over LATTICE_RANDOMS random assignments, and
// the one of median objective.
int drawRandoms(LatticeJob *job, uint64_t seed, LatticeError *err)
{
    const int32_t n = LATTICE_RANDOMS, magnets = job->series.count;
    double *values = static_cast<double *>(
        malloc((LATTICE_FIGURES + 1) * static_cast<size_t>(n) * sizeof *values));
    LatticeRandom *states =
        static_cast<LatticeRandom *>(malloc(static_cast<size_t>(n) * sizeof *states));
    double *sorted = static_cast<double *>(malloc(static_cast<size_t>(n) * sizeof *sorted));
    job->median = newPerm(magnets);
    if (!values || !states || !sorted || !job->median) {
        free(values);
        free(states);
        free(sorted);
        return noMemory(err);
    }
    LatticeRandom r;
    LatticeRandom_seed(&r, seed, 1);
    int ok = 1;
    for (int32_t k = 0; ok && k < n; k++) {
        states[k] = r;
        for (int32_t i = 0; i < magnets; i++)
            job->median[i] = i;
        LatticeRandom_shuffle(&r, job->median, magnets);
        LatticeFigures f;
        ok = LatticeModel_figures(&job->model, &job->series, job->median, &job->weights, &f,
                                  nullptr, err);
        for (int32_t i = 0; i < LATTICE_FIGURES; i++)
            values[i * n + k] = f.rms[i];
        values[LATTICE_FIGURES * n + k] = f.objective;
    }
    for (int32_t i = 0; ok && i <= LATTICE_FIGURES; i++) {
        memcpy(sorted, values + i * n, static_cast<size_t>(n) * sizeof *sorted);
        Vector_sortFirst(sorted, n);
        double *median =
            i < LATTICE_FIGURES ? &job->randoms.median.rms[i] : &job->randoms.median.objective;
        double *p5 = i < LATTICE_FIGURES ? &job->randoms.p5.rms[i] : &job->randoms.p5.objective;
        *median = percentile(sorted, n, 0.5);
        *p5 = percentile(sorted, n, 0.05);
    }
    if (ok) {
        // The assignment drawn k-th whose objective is the lower median, drawn again.
        const double lower = sorted[(n - 1) / 2];
        int32_t k = 0;
        while (values[LATTICE_FIGURES * n + k] != lower)
            k++;
        r = states[k];
        for (int32_t i = 0; i < magnets; i++)
            job->median[i] = i;
        LatticeRandom_shuffle(&r, job->median, magnets);
        ok = LatticeModel_figures(&job->model, &job->series, job->median, &job->weights,
                                  &job->medianFigures, nullptr, err);
    }
    free(values);
    free(states);
    free(sorted);
    return ok;
}

int checkRequest(const LatticeRequest *req, LatticeError *err)
{
    const LatticeWeights *w = &req->weights;
    if (!std::isfinite(w->beat) || !std::isfinite(w->orbit) || w->beat < 0 || w->orbit < 0 ||
        w->beat + w->orbit <= 0)
        return LatticeError_set(err, LATTICE_BAD_REQUEST,
                                "the weights must be finite, not negative, and not both 0");
    if (!(req->radiusMm > 0) || !std::isfinite(req->radiusMm))
        return LatticeError_set(err, LATTICE_BAD_REQUEST, "the radius must be a positive number");
    return 1;
}

} // namespace

int LatticeJob_run(LatticeJob *job, const LatticeRequest *req, LatticeError *err)
{
    memset(job, 0, sizeof *job);
    LatticeError_clear(err);
    if (!checkRequest(req, err))
        return 0;
    job->line = req->line ? 1 : 0;
    job->weights = req->weights;
    job->radiusMm = req->radiusMm;
    job->seed = req->seed;
    job->sorted = req->assign ? 0 : 1;
    int ok = TwissTable_read(&job->twiss, req->twiss, !job->line, err) &&
             LatticeSeries_read(&job->series, req->series, req->all, err) &&
             LatticeSlots_select(&job->slots, &job->twiss, req->slots, err);
    if (ok && job->series.count < job->slots.count)
        ok = LatticeError_set(err, LATTICE_BAD_INPUT,
                              "%d magnets from '%s' for %d slots: every slot needs one",
                              static_cast<int>(job->series.count), job->series.path,
                              static_cast<int>(job->slots.count));
    ok = ok && LatticeModel_build(&job->model, &job->twiss, &job->slots, job->line, err);
    if (ok) {
        job->given = newPerm(job->series.count);
        job->result = newPerm(job->series.count);
        if (!job->given || !job->result)
            ok = noMemory(err);
    }
    if (ok && req->assign)
        ok = readAssignment(job, req->assign, job->given, err);
    ok = ok && LatticeModel_figures(&job->model, &job->series, job->given, &job->weights,
                                    &job->givenFigures, nullptr, err);
    if (ok) {
        memcpy(job->result, job->given,
               static_cast<size_t>(job->series.count) * sizeof *job->result);
        if (job->sorted)
            ok = LatticeModel_sort(&job->model, &job->series, job->result, &job->weights, req->seed,
                                   err);
    }
    ok = ok && LatticeModel_figures(&job->model, &job->series, job->result, &job->weights,
                                    &job->resultFigures, nullptr, err);
    ok = ok && drawRandoms(job, req->seed, err);
    if (!ok)
        LatticeJob_free(job);
    return ok;
}

void LatticeJob_free(LatticeJob *job)
{
    LatticeModel_free(&job->model);
    LatticeSlots_free(&job->slots);
    LatticeSeries_free(&job->series);
    TwissTable_free(&job->twiss);
    free(job->given);
    free(job->result);
    free(job->median);
    memset(job, 0, sizeof *job);
}
