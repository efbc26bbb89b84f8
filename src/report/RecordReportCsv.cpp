// The report's two CSV files: one line per record, and the means and spreads.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "report/detail/RecordReportText.h"
#include "support/Parallel.h"

// Bytes of formatted lines that one share of the records table holds at a time.
static const size_t RECORDS_BLOCK_BYTES = 1 << 20;

// One round of the records table: shares of the records from `start` on, each formatted
// into its own buffer of lines[share].
struct RecordLines {
    const RecordReport *rep;
    int32_t start;
    TextBuffer *lines;
    RecordShareFailure failure;
};

// The lines of records start+first .. start+end-1; numbers are the shortest texts that
// read back as the same doubles.
static void formatRecordLines(void *context, int32_t share, int32_t first, int32_t end)
{
    RecordLines *job = static_cast<RecordLines *>(context);
    const RecordReport *rep = job->rep;
    const RotCoilData *rd = &rep->rd;
    const int32_t nharm = rd->nharm, nrows = rd->nrows;
    TextBuffer *b = &job->lines[share];
    RotCoilData one;
    if (!RotCoilData_make(&one, 1, nharm)) {
        RecordShareFailure_keep(&job->failure, "Out of memory");
        return;
    }
    // Each line is formatted in place into room reserved for its longest form: every
    // number at its longest (25 bytes, sign and exponent included) and its comma, and
    // the room a formatter asks for after the last.
    const size_t lineRoom = (4 + 4 * static_cast<size_t>(nharm)) * 26 + FORMAT_NUMBER_ROOM;
    for (int32_t r = job->start + first; r < job->start + end; r++) {
        RecordReport_recordUnits(rep, r, &one, rep->radius2); // rep's radius2 is valid
        char *p = TextBuffer_reserve(b, lineRoom);
        if (!p)
            break;
        p = Format_int(p, r + 1);
        const double centre[3] = {rep->dx[r], rep->dy[r], rep->angle[r]};
        for (const double v : centre) {
            *p++ = ',';
            p = Format_shortest(p, v);
        }
        for (int32_t n = 0; n < nharm; n++) {
            *p++ = ',';
            p = Format_shortest(p, rd->u[n + 1][r]);
            *p++ = ',';
            p = Format_shortest(p, rd->u[n + 1][nrows + r]);
        }
        for (int32_t n = 0; n < nharm; n++) {
            *p++ = ',';
            p = Format_shortest(p, one.u[n + 1][0]);
            *p++ = ',';
            p = Format_shortest(p, one.u[n + 1][1]);
        }
        *p++ = '\n';
        TextBuffer_commit(b, p);
    }
    RotCoilData_free(&one);
    if (b->failed)
        RecordShareFailure_keep(&job->failure, "Out of memory");
}

int RecordReport_recordsText(const void *context, TextBuffer *text, FILE *f)
{
    const RecordReport *rep = static_cast<const RecordReport *>(context);
    const RotCoilData *rd = &rep->rd;
    const int32_t nharm = rd->nharm;
    const double radiiMm[2] = {rd->refr * 1000, rep->radius2 * 1000};

    TextBuffer_puts(text, "record,DX (m),DY (m),angle (rad)");
    char scratch[32];
    for (const double mm : radiiMm)
        for (int32_t n = 0; n < nharm; n++) {
            const char *name = RotCoilData_harmonicName(n, scratch, sizeof scratch);
            TextBuffer_printf(text, ",%s normal %lgmm,%s skew %lgmm", name, mm, name, mm);
        }
    TextBuffer_putc(text, '\n');
    if (!TextBuffer_writeAbove(text, f, 0))
        return 0;

    // Rounds of a few blocks of lines, formatted side by side and written in order, so that
    // the memory used stays the same whatever the number of records. nharm is at most
    // ROTCOIL_MAX_HARMONICS, so no size here can overflow.
    const int32_t threads = rep->threads > 0 ? rep->threads : 1;
    const size_t lineBytes = (4 + 4 * static_cast<size_t>(nharm)) * 25 + 12;
    const int64_t perBlock =
        RECORDS_BLOCK_BYTES / lineBytes > 0 ? static_cast<int64_t>(RECORDS_BLOCK_BYTES / lineBytes)
                                            : 1;
    RecordLines job;
    job.rep = rep;
    job.failure.failed = 0;
    job.lines = static_cast<TextBuffer *>(malloc(static_cast<size_t>(threads) * sizeof(TextBuffer)));
    if (!job.lines) {
        text->failed = 1;
        return 0;
    }
    for (int32_t t = 0; t < threads; t++)
        TextBuffer_init(&job.lines[t]);
    bool good = true;
    for (int32_t start = 0; start < rd->nrows && good;) {
        const int64_t left = rd->nrows - start;
        int32_t shares = threads;
        if (left < perBlock * shares)
            shares = static_cast<int32_t>((left + perBlock - 1) / perBlock);
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(left, perBlock * shares));
        job.start = start;
        Parallel_shares(count, shares, formatRecordLines, &job);
        good = !job.failure.failed;
        for (int32_t t = 0; t < shares && good; t++)
            good = TextBuffer_write(&job.lines[t], f) != 0;
        start += count;
    }
    if (job.failure.failed)
        text->failed = 1; // a share fails only for want of memory
    for (int32_t t = 0; t < threads; t++)
        TextBuffer_free(&job.lines[t]);
    free(job.lines);
    return good ? 1 : 0;
}

// One CSV line: a name, then the numbers, each exactly.
static void putCsvLine(TextBuffer *b, const char *name, const double *values, int count)
{
    TextBuffer_puts(b, name);
    for (int i = 0; i < count; i++) {
        TextBuffer_putc(b, ',');
        TextBuffer_shortest(b, values[i]);
    }
    TextBuffer_putc(b, '\n');
}

int RecordReport_summaryText(const void *context, TextBuffer *b, FILE *)
{
    const RecordReport *rep = static_cast<const RecordReport *>(context);
    const RotCoilData *rd = &rep->rd;
    const double radiiMm[2] = {rd->refr * 1000, rep->radius2 * 1000};
    TextBuffer_puts(b, "harmonic,radius (mm),normal mean,normal std,skew mean,skew std\n");
    char scratch[32], name[64];
    for (int second = 0; second < 2; second++)
        for (int32_t n = 0; n < rd->nharm; n++) {
            const RotCoilStats normal = RecordReport_stats(rep, second, 0, n);
            const RotCoilStats skew = RecordReport_stats(rep, second, 1, n);
            snprintf(name, sizeof name, "%s,%lg", RotCoilData_harmonicName(n, scratch, sizeof scratch),
                     radiiMm[second]);
            const double values[4] = {normal.mean, normal.spread, skew.mean, skew.spread};
            putCsvLine(b, name, values, 4);
        }

    char coefficient[32], integrated[32];
    RecordReport_mainUnits(rd->refp, coefficient, integrated, sizeof coefficient);
    TextBuffer_puts(b, "\nquantity,mean,std\n");
    const double dx[2] = {rep->centreX.mean, rep->centreX.spread};
    const double dy[2] = {rep->centreY.mean, rep->centreY.spread};
    const double angle[2] = {rep->roll.mean, rep->roll.spread};
    const double field[2] = {rep->mainField.mean / rd->length, rep->mainField.spread / rd->length};
    const double total[2] = {rep->mainField.mean, rep->mainField.spread};
    putCsvLine(b, "DX (m)", dx, 2);
    putCsvLine(b, "DY (m)", dy, 2);
    putCsvLine(b, "angle (rad)", angle, 2);
    snprintf(name, sizeof name, "main field (%s)", coefficient);
    putCsvLine(b, name, field, 2);
    snprintf(name, sizeof name, "integrated main field (%s)", integrated);
    putCsvLine(b, name, total, 2);
    return 1;
}
