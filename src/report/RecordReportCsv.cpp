// The report's two CSV files: one line per record, and the means and spreads.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "report/detail/RecordReportText.h"
#include "support/Parallel.h"

// Records of one block of the records table: a few hundred kilobytes of lines.
static const int32_t RECORDS_BLOCK_BYTES = 1 << 19;

// The records table as blocks of lines: each worker formats the next block not yet taken
// into its own buffer, then waits for its turn, the block before it written, and writes it.
// So the writing of one block overlaps the formatting of the next ones, the file is
// written in order, and the memory used is one block per worker whatever the records.
struct RecordBlocks {
    const RecordReport *rep;
    FILE *f;
    int32_t perBlock;                // records in a block, the last one shorter
    int32_t blocks;
    TextBuffer *lines;               // one buffer per worker
    uint64_t serial;                 // this table's number among every table of the run
    std::atomic<int32_t> worker;     // the next worker buffer to hand out
    std::atomic<int32_t> written;    // blocks written (or passed over after a failure)
    std::atomic<int> noMemory, short_; // a block ran out of memory / a write fell short
};

// The line of record r; numbers are the shortest texts that read back as the same doubles.
static void formatRecordLine(TextBuffer *b, const RecordReport *rep, RotCoilData *one,
                             int32_t r, size_t lineRoom)
{
    const RotCoilData *rd = &rep->rd;
    const int32_t nharm = rd->nharm, nrows = rd->nrows;
    RecordReport_recordUnits(rep, r, one, rep->radius2); // rep's radius2 is valid
    char *p = TextBuffer_reserve(b, lineRoom);
    if (!p)
        return;
    p = Format_int(p, r + 1);
    // The magnet's offset and roll: minus the centring's displacement and rotation.
    const double centre[3] = {-rep->dx[r] * 1e6, -rep->dy[r] * 1e6, -rep->angle[r] * 1e3};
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
        p = Format_shortest(p, one->u[n + 1][0]);
        *p++ = ',';
        p = Format_shortest(p, one->u[n + 1][1]);
    }
    *p++ = '\n';
    TextBuffer_commit(b, p);
}

static void formatBlock(void *context, int32_t block)
{
    RecordBlocks *job = static_cast<RecordBlocks *>(context);
    const RecordReport *rep = job->rep;
    const int32_t nharm = rep->rd.nharm;
    // A thread takes a buffer with its first block of the table and keeps it: there are
    // as many buffers as Parallel_each has workers, and never more threads than those.
    thread_local uint64_t table = 0;
    thread_local int32_t mine = 0;
    if (table != job->serial) {
        table = job->serial;
        mine = job->worker.fetch_add(1);
    }
    TextBuffer *b = &job->lines[mine];
    TextBuffer_clear(b);
    bool formatted = !job->noMemory.load() && !job->short_.load();
    RotCoilData one;
    if (formatted && !RotCoilData_make(&one, 1, nharm))
        formatted = false, job->noMemory.store(1);
    if (formatted) {
        one.refr = rep->rd.refr;
        // Each line is formatted in place into room reserved for its longest form: every
        // number at its longest (25 bytes, sign and exponent included) and its comma, and
        // the room a formatter asks for after the last.
        const size_t lineRoom = (4 + 4 * static_cast<size_t>(nharm)) * 26 + FORMAT_NUMBER_ROOM;
        const int32_t first = block * job->perBlock;
        const int32_t end = first + job->perBlock < rep->rd.nrows ? first + job->perBlock
                                                                  : rep->rd.nrows;
        for (int32_t r = first; r < end && !b->failed; r++)
            formatRecordLine(b, rep, &one, r, lineRoom);
        RotCoilData_free(&one);
        if (b->failed)
            formatted = false, job->noMemory.store(1);
    }
    // Its turn: every block before it written, or passed over after a failure.
    for (int32_t done; (done = job->written.load(std::memory_order_acquire)) != block;)
        job->written.wait(done);
    if (formatted && !job->noMemory.load() && !job->short_.load() && !TextBuffer_write(b, job->f))
        job->short_.store(1);
    job->written.store(block + 1, std::memory_order_release);
    job->written.notify_all();
}

int RecordReport_recordsText(const void *context, TextBuffer *text, FILE *f)
{
    const RecordReport *rep = static_cast<const RecordReportFiles *>(context)->rep;
    const RotCoilData *rd = &rep->rd;
    const int32_t nharm = rd->nharm;
    const double radiiMm[2] = {rd->refr * 1000, rep->radius2 * 1000};

    TextBuffer_puts(text, "record,offset_x_um,offset_y_um,roll_mrad");
    for (const double mm : radiiMm)
        for (int32_t n = 0; n < nharm; n++)
            for (const char kind : {'b', 'a'}) {
                TextBuffer_putc(text, ',');
                RecordReport_harmonicColumn(text, kind, n, mm);
            }
    TextBuffer_putc(text, '\n');
    if (!TextBuffer_writeAbove(text, f, 0))
        return 0;

    // nharm is at most ROTCOIL_MAX_HARMONICS, so no size here can overflow.
    const int32_t threads = rep->threads > 0 ? rep->threads : 1;
    const size_t lineBytes = (4 + 4 * static_cast<size_t>(nharm)) * 25 + 12;
    RecordBlocks job;
    job.rep = rep;
    job.f = f;
    job.perBlock = RECORDS_BLOCK_BYTES / lineBytes > 0
                       ? static_cast<int32_t>(RECORDS_BLOCK_BYTES / lineBytes)
                       : 1;
    job.blocks = static_cast<int32_t>((static_cast<int64_t>(rd->nrows) + job.perBlock - 1) /
                                      job.perBlock);
    const int32_t workers = threads < job.blocks ? threads : job.blocks;
    static std::atomic<uint64_t> tables{0};
    job.serial = ++tables;
    job.worker = 0;
    job.written = 0;
    job.noMemory = 0;
    job.short_ = 0;
    job.lines = static_cast<TextBuffer *>(malloc(static_cast<size_t>(workers) * sizeof(TextBuffer)));
    if (!job.lines) {
        text->failed = 1;
        return 0;
    }
    for (int32_t t = 0; t < workers; t++)
        TextBuffer_init(&job.lines[t]);
    Parallel_each(job.blocks, workers, formatBlock, &job);
    for (int32_t t = 0; t < workers; t++)
        TextBuffer_free(&job.lines[t]);
    free(job.lines);
    if (job.noMemory.load())
        text->failed = 1;
    return job.noMemory.load() || job.short_.load() ? 0 : 1;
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
    const RecordReport *rep = static_cast<const RecordReportFiles *>(context)->rep;
    const RotCoilData *rd = &rep->rd;
    const double radiiMm[2] = {rd->refr * 1000, rep->radius2 * 1000};
    TextBuffer_puts(b, "harmonic,mean,std\n");
    for (int second = 0; second < 2; second++)
        for (int32_t n = 0; n < rd->nharm; n++)
            for (int kind = 0; kind < 2; kind++) {
                const RotCoilStats s = RecordReport_stats(rep, second, kind, n);
                RecordReport_harmonicColumn(b, kind ? 'a' : 'b', n, radiiMm[second]);
                const double values[2] = {s.mean, s.spread};
                putCsvLine(b, "", values, 2);
            }

    char coefficient[32], integrated[32], name[64];
    RecordReport_mainUnits(rd->refp, coefficient, integrated, sizeof coefficient);
    TextBuffer_puts(b, "\nquantity,mean,std\n");
    // The magnet's offset (um) and roll (mrad): minus the centring's displacement and
    // rotation; a spread keeps its sign.
    const double x[2] = {-rep->centreX.mean * 1e6, rep->centreX.spread * 1e6};
    const double y[2] = {-rep->centreY.mean * 1e6, rep->centreY.spread * 1e6};
    const double roll[2] = {-rep->roll.mean * 1e3, rep->roll.spread * 1e3};
    const double field[2] = {rep->mainField.mean / rd->length, rep->mainField.spread / rd->length};
    const double total[2] = {rep->mainField.mean, rep->mainField.spread};
    putCsvLine(b, "offset_x_um", x, 2);
    putCsvLine(b, "offset_y_um", y, 2);
    putCsvLine(b, "roll_mrad", roll, 2);
    snprintf(name, sizeof name, "main field (%s)", coefficient);
    putCsvLine(b, name, field, 2);
    snprintf(name, sizeof name, "integrated main field (%s)", integrated);
    putCsvLine(b, name, total, 2);
    return 1;
}
