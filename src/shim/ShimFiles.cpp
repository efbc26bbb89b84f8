// A plan's files, the sheet, the prediction and the page, all finished before any replaces an
// earlier result; and its console line.
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "record/RotCoilData.h"
#include "shim/detail/ShimFiles.h"
#include "support/OutputFile.h"

void ShimFiles_putPart(TextBuffer *b, int32_t k, int32_t nharm)
{
    TextBuffer_putc(b, k / nharm ? 'a' : 'b');
    TextBuffer_int(b, k % nharm + 1);
}

// Every number to 10 digits, as the series' tables give them: the positions to far better
// than the micrometre within which a sheet read back must find the geometry's slots, and the
// lengths as cut (the plan holds them as printed).
void ShimFiles_putSheet(TextBuffer *b, const ShimPlan *plan, const ShimGeometry *g)
{
    TextBuffer_puts(b, "slot,angle_deg,x_mm,y_mm,length_mm");
    TextBuffer_puts(b, plan->appliedMm ? ",applied_mm,change_mm\n" : "\n");
    for (int32_t k = 0; k < plan->nslots; k++) {
        TextBuffer_int(b, k + 1);
        for (double v : {ShimGeometry_angleDeg(g, k), g->xMm[k], g->yMm[k]}) {
            TextBuffer_putc(b, ',');
            TextBuffer_general(b, v, 10);
        }
        TextBuffer_putc(b, ',');
        TextBuffer_general(b, plan->lengthMm[k], 10);
        if (plan->appliedMm) {
            TextBuffer_putc(b, ',');
            TextBuffer_general(b, plan->appliedMm[k], 10);
            TextBuffer_putc(b, ',');
            TextBuffer_general(b, plan->lengthMm[k] - plan->appliedMm[k], 10);
        }
        TextBuffer_putc(b, '\n');
    }
}

// Units to 10 digits, as the series' tables give them; an empty max where there is no limit.
void ShimFiles_putPrediction(TextBuffer *b, const ShimPlan *plan)
{
    TextBuffer_puts(b, "harmonic,before,after,max\n");
    for (int32_t k = 0; k < 2 * plan->nharm; k++) {
        ShimFiles_putPart(b, k, plan->nharm);
        TextBuffer_putc(b, ',');
        TextBuffer_general(b, plan->before[k], 10);
        TextBuffer_putc(b, ',');
        TextBuffer_general(b, plan->after[k], 10);
        TextBuffer_putc(b, ',');
        if (plan->limit[k] >= 0)
            TextBuffer_general(b, plan->limit[k], 10);
        TextBuffer_putc(b, '\n');
    }
}

void ShimPlan_putFailed(const ShimPlan *plan, TextBuffer *b, const char *separator)
{
    bool first = true;
    auto next = [&]() {
        if (!first)
            TextBuffer_puts(b, separator);
        first = false;
    };
    for (int32_t k = 0; k < 2 * plan->nharm; k++)
        if (plan->failed[k]) {
            next();
            ShimFiles_putPart(b, k, plan->nharm);
            TextBuffer_puts(b, ".max");
        }
    const struct {
        int flag;
        const char *name;
    } checks[] = {
        {SHIM_CHECK_MAIN, "main"}, {SHIM_CHECK_CENTRE, "centre"}, {SHIM_CHECK_ROLL, "roll"}};
    for (const auto &c : checks)
        if (plan->checks & c.flag) {
            next();
            TextBuffer_puts(b, c.name);
        }
}

void ShimPlan_putSummary(const ShimPlan *plan, TextBuffer *b)
{
    TextBuffer_int(b, ShimPlan_slotsUsed(plan));
    TextBuffer_puts(b, " of ");
    TextBuffer_int(b, plan->nslots);
    TextBuffer_puts(b, " slots used, ");
    TextBuffer_general(b, ShimPlan_totalMm(plan), 10);
    TextBuffer_puts(b, " mm of wire, largest remaining ");
    const int32_t largest = ShimPlan_largestRemaining(plan);
    if (largest >= 0) {
        ShimFiles_putPart(b, largest, plan->nharm);
        TextBuffer_puts(b, " = ");
        TextBuffer_fixed(b, plan->after[largest], 3);
    } else
        TextBuffer_puts(b, "none");
    TextBuffer_puts(b, " units at ");
    TextBuffer_general(b, plan->radiusMm, 10);
    TextBuffer_puts(b, " mm, predicted: ");
    if (ShimPlan_passes(plan)) {
        TextBuffer_puts(b, "pass");
        return;
    }
    TextBuffer_puts(b, "fail (");
    ShimPlan_putFailed(plan, b, ", ");
    TextBuffer_putc(b, ')');
}

// ===== The write job =============================================================

// What the three writers read.
struct ShimJob {
    const ShimPlan *plan;
    const ShimGeometry *g;
    const char *name; // the magnet's, for the page's title
};

static int sheetText(const void *context, TextBuffer *b, FILE *)
{
    const ShimJob *job = static_cast<const ShimJob *>(context);
    ShimFiles_putSheet(b, job->plan, job->g);
    return !b->failed;
}

static int predictionText(const void *context, TextBuffer *b, FILE *)
{
    ShimFiles_putPrediction(b, static_cast<const ShimJob *>(context)->plan);
    return !b->failed;
}

static int pageText(const void *context, TextBuffer *b, FILE *)
{
    const ShimJob *job = static_cast<const ShimJob *>(context);
    ShimPage_put(b, job->plan, job->g, job->name);
    return !b->failed;
}

static const OutputJobFile SHIM_FILES[] = {
    {"shims.csv", sheetText},
    {"shim-prediction.csv", predictionText},
    {"shim.html", pageText},
};
static const int SHIM_FILE_COUNT = sizeof SHIM_FILES / sizeof SHIM_FILES[0];

int ShimPlan_write(const ShimPlan *plan, const ShimGeometry *g, const char *folder,
                   const char *name)
{
    const ShimJob job = {plan, g, name};
    OutputSet out;
    // One worker: the files are small, and their allocations come in one order on every run.
    const int written =
        OutputSet_writeJob(&out, folder, name, SHIM_FILES, SHIM_FILE_COUNT, &job, 1, nullptr);
    if (!written)
        RotCoilData_report("%s", out.message);
    return written;
}
