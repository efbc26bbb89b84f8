// The report files: records CSV, summary CSV, harmonics chart and HTML page.
#include "report/ReportFiles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/Pipeline.h"
#include "support/OutputFile.h"
#include "support/Text.h"
#include "support/Version.h"


// Turns an analysed report into its four files: two CSV tables, an SVG chart and an HTML page.
// Each kind of file has a writer that fills a stream opened elsewhere and reads the report without
// changing it. A single file goes through writeOneFile, while RecordReport_writeAll runs the same
// writers over one output set and publishes after the last of them has succeeded. The records
// table is formatted by shares working in their own memory and written in rounds; the other
// writers print as they go. The chart's code serves both the SVG file and the page.
char *RecordReport_magnetName(const char *path)
{
    const char *base = baseName(path);
    const size_t length = magnetNameLength(base);
    // One byte more than the name for the terminating zero, since memcpy copies a prefix of base
    // that has none. The caller frees the result; null means that memory ran out.
    char *name = static_cast<char *>(malloc(length + 1));
    if (!name)
        return nullptr;
    memcpy(name, base, length);
    name[length] = '\0';
    return name;
}

// Joins directory, base and suffix into a malloc'd path that the caller frees, or returns null
// when memory ran out. A null or empty outDir adds neither directory nor slash.
char *RecordReport_fileName(const char *outDir, const char *base, const char *suffix)
{
    const size_t dirLength = outDir ? strlen(outDir) : 0;
    const bool slash = dirLength > 0 && outDir[dirLength - 1] != '/';
    // Counts the slash only where one is added: "out", "Q1_" and "records.csv" need 3 + 1 + 3 + 11
    // = 18 bytes plus the terminating zero, while "out/" already ends in its slash and gets no
    // second one.
    const size_t length = dirLength + (slash ? 1 : 0) + strlen(base) + strlen(suffix);
    char *name = static_cast<char *>(malloc(length + 1));
    if (!name)
        return nullptr;
    char *p = name;
    if (dirLength) {
        memcpy(p, outDir, dirLength);
        p += dirLength;
    }
    if (slash)
        *p++ = '/';
    // strcpy has to come before strcat: it writes the terminating zero from which strcat finds the
    // place to go on.
    strcpy(p, base);
    strcat(p, suffix);
    return name;
}

// The shortest text that reads back as the same double (at most 17 significant digits,
// "-2.2250738585072014e-308" at the longest): every value of the table exactly, and
// several times faster than printf.
static const size_t NUMBER_ROOM = 32;
// Returns the end of the text and writes no terminating zero, so that calls can be chained. The
// caller must have NUMBER_ROOM bytes free at p; the result's error code is not looked at.
static char *putNumber(char *p, double value)
{
    return std::to_chars(p, p + NUMBER_ROOM, value).ptr;
}

// The unit of the main coefficient, T/m^refp, and of the integrated main field (times a
// length in metres), T/m^(refp-1), in plain text.
static void mainUnits(uint32_t refp, char *coefficient, char *integrated, size_t room)
{
    if (refp == 0)
        snprintf(coefficient, room, "T");
    else if (refp == 1)
        snprintf(coefficient, room, "T/m");
    else
        snprintf(coefficient, room, "T/m^%u", refp);
    // The integrated unit has one power of the metre less, and the exponents 0 and 1 are spelt out
    // instead of printed: refp 1 gives T/m and T, refp 2 gives T/m^2 and T/m, refp 3 gives T/m^3
    // and T/m^2.
    if (refp == 0)
        snprintf(integrated, room, "T m");
    else if (refp == 1)
        snprintf(integrated, room, "T");
    else if (refp == 2)
        snprintf(integrated, room, "T/m");
    else
        snprintf(integrated, room, "T/m^%u", refp - 1);
}

// Each file's contents go into a stream that the caller opened; a writer returns false
// only when memory ran out, since write errors are caught when the file is finished.
typedef bool (*ReportWriter)(const RecordReport *rep, FILE *f);

// One file of its own through a temporary file: 1, or 0 when it could not be written.
static int writeOneFile(const RecordReport *rep, const char *fileName, ReportWriter write)
{
    OutputFile out;
    FILE *f = OutputFile_open(&out, fileName);
    if (!f)
        return 0;
    // A writer that stopped halfway leaves a partial table behind, so its file is discarded and
    // never published under fileName.
    if (!write(rep, f)) {
        OutputFile_discard(&out);
        return 0;
    }
    // The result of publishing is the result of the call, because the writers themselves do not
    // check their prints.
    return OutputFile_publish(&out);
}

// Bytes of formatted lines that one share of the records table holds at a time.
static const size_t RECORDS_BLOCK_BYTES = 1 << 20;

// One round of the records table: shares of the records from `start` on, each formatted
// into its own block of `blockRoom` bytes of `blocks`, its length into lengths[share].
struct RecordLines {
    const RecordReport *rep;
    int32_t start;
    size_t lineRoom;  // the longest line: every value at NUMBER_ROOM bytes and its comma
    // A whole number of longest lines, and also the distance from one share's block to the next.
    size_t blockRoom;
    char *blocks;
    size_t *lengths;
    // Shared by the shares of a round, unlike the blocks and lengths, of which each share touches
    // its own.
    RecordShareFailure failure;
};

// The lines of records start+first .. start+end-1.
static void formatRecordLines(void *context, int32_t share, int32_t first, int32_t end)
{
    RecordLines *job = static_cast<RecordLines *>(context);
    const RecordReport *rep = job->rep;
    const RotCoilData *rd = &rep->rd;
    const int32_t nharm = rd->nharm, nrows = rd->nrows;
    // The share number is widened before the multiplication, so that the offset is computed in
    // size_t and not in 32 bits.
    char *const block = job->blocks + static_cast<size_t>(share) * job->blockRoom;
    char *p = block;
    // Set before anything can fail, so that a share that returns early leaves a defined length of
    // 0.
    job->lengths[share] = 0;
    // Room for a single record, refilled for each r with its harmonics at the second radius; one
    // per share, so that shares do not overwrite each other's values.
    RotCoilData one;
    if (!RotCoilData_make(&one, 1, nharm)) {
        RecordReport_failShare(&job->failure, "Out of memory");
        return;
    }
    // No bounds are checked while the lines are formed. The block is long enough as long as a
    // share gets no more records than blockRoom / lineRoom.
    for (int32_t r = job->start + first; r < job->start + end; r++) {
        RecordReport_recordUnits(rep, r, &one, rep->radius2);
        // Records are numbered from 1 in the table. Twelve bytes are enough for any 32-bit
        // integer, which takes at most ten digits and a sign.
        p = std::to_chars(p, p + 12, r + 1).ptr;
        const double centre[3] = {rep->dx[r], rep->dy[r], rep->angle[r]};
        for (const double v : centre) {
            *p++ = ',';
            p = putNumber(p, v);
        }
        for (int32_t n = 0; n < nharm; n++) {
            *p++ = ',';
            // A column u[n + 1] holds the normal parts of all records first and the skew parts
            // after them, hence the step of nrows. This order of normal before skew is the one in
            // the header line.
            p = putNumber(p, rd->u[n + 1][r]);
            *p++ = ',';
            p = putNumber(p, rd->u[n + 1][nrows + r]);
        }
        for (int32_t n = 0; n < nharm; n++) {
            *p++ = ',';
            // The same layout with a single row: the normal part is at index 0 and the skew part
            // at 1.
            p = putNumber(p, one.u[n + 1][0]);
            *p++ = ',';
            p = putNumber(p, one.u[n + 1][1]);
        }
        *p++ = '\n';
    }
    RotCoilData_free(&one);
    job->lengths[share] = static_cast<size_t>(p - block);
}

// Writes the header, then the records in rounds. False means that memory ran out, possibly after
// some rounds have already been written, so the caller must not publish the file then. A report
// without records gives the header alone.
static bool recordsCsv(const RecordReport *rep, FILE *f)
{
    const RotCoilData *rd = &rep->rd;
    const int32_t nharm = rd->nharm;
    const double radiiMm[2] = {rd->refr * 1000, rep->radius2 * 1000};

    fputs("record,DX (m),DY (m),angle (rad)", f);
    char scratch[32];
    // Column names follow the order in which formatRecordLines puts its values: the measured
    // radius with its harmonics first, then the second radius.
    for (const double mm : radiiMm)
        for (int32_t n = 0; n < nharm; n++) {
            const char *name = harmonicName(n, scratch, sizeof scratch);
            fprintf(f, ",%s normal %lgmm,%s skew %lgmm", name, mm, name, mm);
        }
    fputc('\n', f);

    // Rounds of a few blocks of lines, formatted side by side and written in order, so that
    // the memory used stays the same whatever the number of records. nharm is at most
    // ROTCOIL_MAX_HARMONICS, so no size here can overflow.
    const int32_t threads = rep->threads > 0 ? rep->threads : 1;
    RecordLines job;
    job.rep = rep;
    // Cleared before the first round, because the shares only ever report a failure and the loop
    // below reads the flag after each round.
    job.failure.failed = 0;
    // Four numbers for the record and its centre and angle, four per harmonic for two parts at two
    // radii, each with a separator, and one byte for the line's end. With 15 harmonics that is 64
    // * 33 + 1 = 2113 bytes.
    job.lineRoom = (4 + 4 * static_cast<size_t>(nharm)) * (NUMBER_ROOM + 1) + 1;
    // At least one line, even if a line were longer than the block size. For lines of 2113 bytes
    // it is 1048576 / 2113 = 496 lines, a block of 1048048 bytes.
    const size_t perBlock =
        RECORDS_BLOCK_BYTES / job.lineRoom > 0 ? RECORDS_BLOCK_BYTES / job.lineRoom : 1;
    job.blockRoom = perBlock * job.lineRoom;
    job.blocks = static_cast<char *>(malloc(static_cast<size_t>(threads) * job.blockRoom));
    job.lengths = static_cast<size_t *>(malloc(static_cast<size_t>(threads) * sizeof(size_t)));
    // The two allocations are tested here and not after malloc: if either failed, the loop is
    // skipped, done becomes false, and the frees below accept the null.
    for (int32_t start = 0; start < rd->nrows && job.blocks && job.lengths;) {
        // 64-bit, like block, so that block * shares cannot overflow however many threads there
        // are.
        const int64_t left = rd->nrows - start;
        const int64_t block = static_cast<int64_t>(perBlock);
        int32_t shares = threads;
        // The last round uses no more shares than it can fill, rounding up: 1000 records left with
        // blocks of 496 need (1000 + 495) / 496 = 3 shares, even if there are 8 threads.
        if (left < block * shares)
            shares = static_cast<int32_t>((left + block - 1) / block);
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(left, block * shares));
        job.start = start;
        RecordReport_share(count, shares, formatRecordLines, &job);
        // Tested before the blocks are written, since a share that failed has no lines and the
        // table would go on with a gap.
        if (job.failure.failed)
            break;
        // Written by share number after the round is over, which keeps the records in order
        // whichever share finished first.
        for (int32_t t = 0; t < shares; t++)
            fwrite(job.blocks + static_cast<size_t>(t) * job.blockRoom, 1, job.lengths[t], f);
        start += count;
    }
    const bool done = job.blocks && job.lengths && !job.failure.failed;
    free(job.blocks);
    free(job.lengths);
    return done;
}

int RecordReport_writeRecordsCsv(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, recordsCsv);
}

// One CSV line: a name, then the numbers, each exactly.
static void putCsvLine(FILE *f, const char *name, const double *values, int count)
{
    // Room for eight numbers with their commas and the line's end; the limit of 8 in the loop
    // belongs to this size and has to change with it. The name is not held here, so its length
    // does not matter.
    char line[8 * (NUMBER_ROOM + 1) + 2];
    char *p = line;
    for (int i = 0; i < count && i < 8; i++) {
        *p++ = ',';
        p = putNumber(p, values[i]);
    }
    *p++ = '\n';
    // The name is written as it stands, without quotes, so a comma in it starts a new column.
    // summaryCsv relies on this.
    fputs(name, f);
    fwrite(line, 1, static_cast<size_t>(p - line), f);
}

// Two tables in one file, parted by an empty line: the harmonics at both radii, then the centring
// and the main field. Needs no memory of its own, hence the constant result.
static bool summaryCsv(const RecordReport *rep, FILE *f)
{
    const RotCoilData *rd = &rep->rd;
    const double radiiMm[2] = {rd->refr * 1000, rep->radius2 * 1000};
    fputs("harmonic,radius (mm),normal mean,normal std,skew mean,skew std\n", f);
    char scratch[32], name[64];
    for (int second = 0; second < 2; second++)
        for (int32_t n = 0; n < rd->nharm; n++) {
            const RotCoilStats b = RecordReport_stats(rep, second, 0, n);
            const RotCoilStats a = RecordReport_stats(rep, second, 1, n);
            // The comma inside the name makes one argument fill the first two columns: at a radius
            // of 0.017 m the harmonic's name is followed by ",17".
            snprintf(name, sizeof name, "%s,%lg",
                     harmonicName(n, scratch, sizeof scratch), radiiMm[second]);
            const double values[4] = {b.mean, b.spread, a.mean, a.spread};
            putCsvLine(f, name, values, 4);
        }

    char coefficient[32], integrated[32];
    mainUnits(rd->refp, coefficient, integrated, sizeof coefficient);
    fputs("\nquantity,mean,std\n", f);
    const double dx[2] = {rep->centreX.mean, rep->centreX.spread};
    const double dy[2] = {rep->centreY.mean, rep->centreY.spread};
    const double angle[2] = {rep->roll.mean, rep->roll.spread};
    // The stored main field is integrated over the length, so mean and spread are both divided by
    // it to give the field itself.
    const double field[2] = {rep->mainField.mean / rd->length, rep->mainField.spread / rd->length};
    const double total[2] = {rep->mainField.mean, rep->mainField.spread};
    putCsvLine(f, "DX (m)", dx, 2);
    putCsvLine(f, "DY (m)", dy, 2);
    putCsvLine(f, "angle (rad)", angle, 2);
    snprintf(name, sizeof name, "main field (%s)", coefficient);
    putCsvLine(f, name, field, 2);
    snprintf(name, sizeof name, "integrated main field (%s)", integrated);
    putCsvLine(f, name, total, 2);
    return true;
}

int RecordReport_writeSummaryCsv(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, summaryCsv);
}

// The first `length` bytes of text for XML and HTML: the five characters with a meaning
// there become entities.
static void putEscaped(FILE *f, const char *text, size_t length)
{
    // Goes by length and not by a terminating zero, because the magnet's name is passed as the
    // front part of a longer file name.
    for (const char *p = text; p < text + length; p++)
        switch (*p) {
        case '&': fputs("&amp;", f); break;
        case '<': fputs("&lt;", f); break;
        case '>': fputs("&gt;", f); break;
        case '"': fputs("&quot;", f); break;
        case '\'': fputs("&#39;", f); break;
        default: fputc(*p, f);
        }
}

// The chart's value scale: sign(v) log10(1 + |v| / c). Linear well below c, one decade per
// step well above, so a 50-unit sextupole and a 0.01-unit 30-pole are both readable.
static const double SYMLOG_LINEAR = 0.01;

// For example 0.01 gives log10(2) = 0.301, 1 gives 2.004 and 50 gives 3.699, with the sign of v
// put back by copysign. Infinite and undefined values become 0, so that no "nan" or "inf"
// coordinate gets into the SVG.
static double symlog(double v)
{
    if (!std::isfinite(v))
        return 0.0;
    return copysign(log10(1.0 + fabs(v) / SYMLOG_LINEAR), v);
}

// Chart geometry, in SVG user units (px).
static const double CHART_WIDTH = 960, CHART_HEIGHT = 432;
// The plot is 860 wide and 286 high, which puts the zero line at y = 207. Title and legend use the
// space above it, the slanted harmonic names the space below.
static const double PLOT_LEFT = 84, PLOT_RIGHT = 944, PLOT_TOP = 64, PLOT_BOTTOM = 350;
static const char *const NORMAL_COLOUR = "#2b6cb0";
static const char *const SKEW_COLOUR = "#dd8a1e";

struct ChartScale {
    double top;   // the largest value on the axis, a power of ten
    double tMax;  // symlog(top)
};

static double chartY(const ChartScale *s, double v)
{
    const double half = (PLOT_BOTTOM - PLOT_TOP) / 2;
    // SVG's y grows downwards, so larger values give smaller y: top lands on PLOT_TOP, 0 in the
    // middle and -top on PLOT_BOTTOM. With top at 100, a value of 1 lies at 64 + 143 * (1 - 2.004
    // / 4.000), about 135.
    return PLOT_TOP + half * (1.0 - symlog(v) / s->tMax);
}

// The axis reaches the decade above the largest |mean| + spread of the harmonics shown.
static ChartScale chartScale(const RecordReport *rep)
{
    // The smallest reach of the axis, so that a report whose harmonics are all zero still gets a
    // scale and chartY never divides by zero.
    double largest = 0.1;
    for (int32_t n = 0; n < rep->rd.nharm; n++) {
        // The main harmonic is left out here as it is from the bars; its 10000 units would press
        // the others flat against the zero line.
        if (static_cast<uint32_t>(n) == rep->rd.refp)
            continue;
        for (int kind = 0; kind < 2; kind++) {
            const RotCoilStats s = RecordReport_stats(rep, 0, kind, n);
            // A spread that is not finite counts as 0, so that the mean still has its say in the
            // scale. A mean that is not finite is dropped by the next test.
            const double reach = fabs(s.mean) + (std::isfinite(s.spread) ? s.spread : 0.0);
            if (std::isfinite(reach) && reach > largest)
                largest = reach;
        }
    }
    // Climbs by decades from the linear threshold: a largest reach of 50 goes through 0.01, 0.1, 1
    // and 10 and stops at 100. The bound of 1e300 ends the climb before top can overflow to
    // infinity.
    double top = SYMLOG_LINEAR;
    while (top < largest && top < 1e300)
        top *= 10;
    return ChartScale{top, symlog(top)};
}

static void tickLabel(char *text, size_t room, double v)
{
    snprintf(text, room, "%g", v);
}

static void writeAxes(const RecordReport *rep, const ChartScale *s, FILE *f)
{
    fprintf(f, "<g class=\"grid\" stroke=\"#e2e2e2\" stroke-width=\"1\">\n");
    // v is built by repeated multiplication as top was, and the small factor keeps rounding from
    // losing the last decade. With top at 100 this gives five values and, with both signs, ten
    // lines.
    for (double v = SYMLOG_LINEAR; v <= s->top * 1.0000001; v *= 10)
        for (int sign = -1; sign <= 1; sign += 2) {
            const double y = chartY(s, sign * v);
            fprintf(f, "<line x1=\"%.1f\" y1=\"%.2f\" x2=\"%.1f\" y2=\"%.2f\"/>\n", PLOT_LEFT, y,
                    PLOT_RIGHT, y);
        }
    fprintf(f, "</g>\n");

    fprintf(f, "<g class=\"ticks\" font-size=\"11\" text-anchor=\"end\" fill=\"#333\">\n");
    char text[32];
    // Zero is labelled on its own, as the loop over decades never reaches it. The added 4 moves
    // the text's baseline down so that the digits sit centred on their grid line.
    fprintf(f, "<text x=\"%.1f\" y=\"%.2f\">0</text>\n", PLOT_LEFT - 6, chartY(s, 0) + 4);
    for (double v = SYMLOG_LINEAR; v <= s->top * 1.0000001; v *= 10)
        for (int sign = -1; sign <= 1; sign += 2) {
            tickLabel(text, sizeof text, sign * v);
            fprintf(f, "<text x=\"%.1f\" y=\"%.2f\">%s</text>\n", PLOT_LEFT - 6,
                    chartY(s, sign * v) + 4, text);
        }
    fprintf(f, "</g>\n");

    fprintf(f,
            "<g class=\"axes\" stroke=\"#333\" stroke-width=\"1\">\n"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n"
            "<line x1=\"%.1f\" y1=\"%.2f\" x2=\"%.1f\" y2=\"%.2f\"/>\n</g>\n",
            PLOT_LEFT, PLOT_TOP, PLOT_LEFT, PLOT_BOTTOM, PLOT_LEFT, chartY(s, 0), PLOT_RIGHT,
            chartY(s, 0));

    const double middle = (PLOT_TOP + PLOT_BOTTOM) / 2;
    fprintf(f,
            "<text class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" "
            "transform=\"translate(20,%.1f) rotate(-90)\">Mean units at R = %lg mm "
            "(symmetric log scale)</text>\n",
            middle, rep->rd.refr * 1000);
    fprintf(f,
            "<text class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" x=\"%.1f\" "
            "y=\"%.1f\">Harmonic</text>\n",
            (PLOT_LEFT + PLOT_RIGHT) / 2, CHART_HEIGHT - 8);
}

static void writeLegend(const RecordReport *rep, FILE *f)
{
    char scratch[32];
    fprintf(f,
            "<text class=\"title\" font-size=\"15\" font-weight=\"bold\" x=\"%.1f\" "
            "y=\"24\">Mean field harmonics of %d record%s</text>\n",
            PLOT_LEFT, static_cast<int>(rep->rd.nrows), rep->rd.nrows == 1 ? "" : "s");
    fprintf(f,
            "<text class=\"subtitle\" font-size=\"12\" fill=\"#555\" x=\"%.1f\" y=\"44\">main "
            "harmonic (%s, 10000 units) not shown; error bars: one standard deviation</text>\n",
            PLOT_LEFT,
            harmonicName(static_cast<int32_t>(rep->rd.refp), scratch,
                                      sizeof scratch));
    // The legend hangs from the right edge of the plot: it starts at 644, the swatches are at 644
    // and 724, and the sample error bar stands at 799 with its text from 810.
    const double x = PLOT_RIGHT - 300;
    fprintf(f,
            "<g class=\"legend\" font-size=\"12\">\n"
            "<rect x=\"%.1f\" y=\"14\" width=\"14\" height=\"12\" fill=\"%s\"/>\n"
            "<text x=\"%.1f\" y=\"25\">normal</text>\n"
            "<rect x=\"%.1f\" y=\"14\" width=\"14\" height=\"12\" fill=\"%s\"/>\n"
            "<text x=\"%.1f\" y=\"25\">skew</text>\n"
            "<path d=\"M%.1f,13 V27 M%.1f,13 H%.1f M%.1f,27 H%.1f\" stroke=\"#222\" "
            "fill=\"none\"/>\n"
            "<text x=\"%.1f\" y=\"25\">&#177;1 standard deviation</text>\n</g>\n",
            x, NORMAL_COLOUR, x + 20, x + 80, SKEW_COLOUR, x + 100, x + 155, x + 151, x + 159,
            x + 151, x + 159, x + 166);
}

// With standalone set, the SVG is a document of its own and needs the XML declaration and the
// namespace. Inside an HTML page the declaration would be out of place, and the HTML parser
// supplies the namespace itself.
void RecordReport_writeChart(const RecordReport *rep, FILE *f, int standalone)
{
    const RotCoilData *rd = &rep->rd;
    if (standalone)
        fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
    fprintf(f, "<svg%s class=\"harmonics-chart\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
            standalone ? " xmlns=\"http://www.w3.org/2000/svg\"" : "", CHART_WIDTH, CHART_HEIGHT,
            CHART_WIDTH, CHART_HEIGHT);
    fprintf(f, "<rect class=\"background\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
            CHART_WIDTH, CHART_HEIGHT);
    // Computed once and shared by axes and bars, which would no longer agree if either used
    // another scale.
    const ChartScale scale = chartScale(rep);
    writeLegend(rep, f);
    writeAxes(rep, &scale, f);

    const int32_t shown = rd->nharm - 1;
    // With the main harmonic as the only one, nothing is shown and the division is by 1 instead of
    // 0.
    const double group = (PLOT_RIGHT - PLOT_LEFT) / (shown > 0 ? shown : 1);
    // Two bars take 72 percent of a group and the rest is the gap to the next one. With 14
    // harmonics shown, a group is 61.4 wide, a bar 22.1 and half an error bar's cap 5.5.
    const double bar = group * 0.36, cap = bar * 0.25;
    // Keeps the names to about 40 at most so that they do not overlap: 40 harmonics are all
    // labelled, 41 give (41 + 39) / 40 = 2, every second one.
    const int32_t labelEvery = shown > 40 ? (shown + 39) / 40 : 1;
    const double zero = chartY(&scale, 0);
    char scratch[32];
    // Counts the harmonics drawn, not n, so that the skipped main harmonic leaves no empty group.
    int32_t slot = 0;
    fprintf(f, "<g class=\"bars\">\n");
    for (int32_t n = 0; n < rd->nharm; n++) {
        if (static_cast<uint32_t>(n) == rd->refp)
            continue;
        const char *name = harmonicName(n, scratch, sizeof scratch);
        const double centre = PLOT_LEFT + group * (slot + 0.5);
        for (int kind = 0; kind < 2; kind++) {
            const RotCoilStats s = RecordReport_stats(rep, 0, kind, n);
            const char *series = kind ? "skew" : "normal";
            // The normal bar ends half a pixel left of the centre and the skew bar starts half a
            // pixel right of it, a gap of one pixel.
            const double x = kind ? centre + 0.5 : centre - 0.5 - bar;
            const double y = chartY(&scale, s.mean);
            // A rectangle's height may not be negative, so it starts at whichever is higher up,
            // the value or the zero line: a positive mean hangs from y down to zero, a negative
            // one from zero down to y.
            fprintf(f,
                    "<rect class=\"bar %s\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                    "height=\"%.2f\" fill=\"%s\"><title>%s %s: %.4f &#177; %.4f units</title>"
                    "</rect>\n",
                    series, x, y < zero ? y : zero, bar, fabs(y - zero),
                    kind ? SKEW_COLOUR : NORMAL_COLOUR, name, series, s.mean, s.spread);
            // Without this test, symlog would turn an undefined end into 0 and the error bar would
            // run to the zero line as if it had been measured.
            if (std::isfinite(s.mean) && std::isfinite(s.spread)) {
                const double mid = x + bar / 2;
                // Both ends go through the scale separately, because it is not linear: the same
                // spread looks longer on the side towards zero.
                const double lo = chartY(&scale, s.mean - s.spread);
                const double hi = chartY(&scale, s.mean + s.spread);
                fprintf(f,
                        "<path class=\"errorbar %s\" d=\"M%.2f,%.2f V%.2f M%.2f,%.2f H%.2f "
                        "M%.2f,%.2f H%.2f\" stroke=\"#222\" stroke-width=\"1.2\" "
                        "fill=\"none\"/>\n",
                        series, mid, lo, hi, mid - cap, lo, mid + cap, mid - cap, hi, mid + cap);
            }
        }
        if (slot % labelEvery == 0)
            fprintf(f,
                    "<text class=\"harmonic\" font-size=\"12\" text-anchor=\"end\" "
                    "transform=\"translate(%.2f,%.1f) rotate(-40)\">%s</text>\n",
                    centre + 4, PLOT_BOTTOM + 14, name);
        slot++;
    }
    fprintf(f, "</g>\n</svg>\n");
}

static bool chartFile(const RecordReport *rep, FILE *f)
{
    RecordReport_writeChart(rep, f, 1);
    return true;
}

int RecordReport_writeChartFile(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, chartFile);
}

static const char HTML_STYLE[] =
    "body{font-family:sans-serif;color:#222;margin:24px 32px;max-width:1120px}\n"
    "h1{font-size:24px;margin:0 0 4px}\n"
    "h2{font-size:17px;margin:22px 0 8px}\n"
    ".file{color:#555;font-size:13px;margin:0 0 14px;word-break:break-all}\n"
    "table{border-collapse:collapse;font-size:13px}\n"
    "th,td{padding:3px 10px;border-bottom:1px solid #ddd}\n"
    "td{text-align:right;font-variant-numeric:tabular-nums}\n"
    "th{text-align:left;font-weight:600}\n"
    ".facts td{text-align:left}\n"
    ".harmonics thead th{text-align:right;background:#f3f5f8}\n"
    ".harmonics tbody th{font-weight:normal}\n"
    ".harmonics tr.main{font-weight:bold;background:#f8f8f8}\n"
    ".note{background:#fff6d6;border:1px solid #e3c35a;padding:6px 10px;display:inline-block}\n"
    ".chart svg{width:100%;height:auto;border:1px solid #ddd}\n"
    ".foot{color:#777;font-size:12px;margin-top:18px}\n";

static void writeFacts(const RecordReport *rep, FILE *f)
{
    const RotCoilData *rd = &rep->rd;
    char scratch[32], coefficient[32], integrated[32];
    // One size serves both texts, so the two arrays must be equally long.
    mainUnits(rd->refp, coefficient, integrated, sizeof coefficient);
    fputs("<table class=\"facts\">\n", f);
    fprintf(f, "<tr><th>Records</th><td>%d</td></tr>\n", static_cast<int>(rd->nrows));
    fprintf(f, "<tr><th>Measured reference radius</th><td>%lg mm</td></tr>\n", rd->refr * 1000);
    fprintf(f, "<tr><th>Second reference radius</th><td>%lg mm</td></tr>\n",
            rep->radius2 * 1000);
    fprintf(f, "<tr><th>Nominal magnet length</th><td>%lg mm</td></tr>\n", rd->length * 1000);
    fprintf(f, "<tr><th>Target dipole (Bx, By)</th><td>(%lg, %lg) T</td></tr>\n", rep->targetBx,
            rep->targetBy);
    // Mean and spread of the integrated field are divided by the length for the first pair of
    // numbers and printed unchanged for the second, each with its own unit from mainUnits.
    fprintf(f,
            "<tr><th>Main field</th><td>%s: %.6g &#177; %.3g %s (integrated over the nominal "
            "length: %.6g &#177; %.3g %s)</td></tr>\n",
            harmonicName(static_cast<int32_t>(rd->refp), scratch, sizeof scratch),
            rep->mainField.mean / rd->length, rep->mainField.spread / rd->length, coefficient,
            rep->mainField.mean, rep->mainField.spread, integrated);
    // Metres become micrometres and radians milliradians. These are the displacement and rotation
    // with the sign in which they are stored.
    fprintf(f,
            "<tr><th>Centring displacement DX</th><td>%.3f &#177; %.3f &#181;m</td></tr>\n"
            "<tr><th>Centring displacement DY</th><td>%.3f &#177; %.3f &#181;m</td></tr>\n"
            "<tr><th>Rotation (roll correction)</th><td>%.4f &#177; %.4f mrad</td></tr>\n",
            rep->centreX.mean * 1e6, rep->centreX.spread * 1e6, rep->centreY.mean * 1e6,
            rep->centreY.spread * 1e6, rep->roll.mean * 1e3, rep->roll.spread * 1e3);
    fputs("</table>\n", f);
}

// "%.*f", without the sign of a value that rounds to zero ("-0.0000" reads as a sign that
// is not there).
static void putFixed(FILE *f, double value, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    const char *shown = text;
    // True when nothing but zeros and the point follows the sign: with 4 decimals, -0.00003
    // becomes "-0.0000" and is shown as "0.0000", while -0.00006 becomes "-0.0001" and keeps its
    // sign.
    if (text[0] == '-' && strspn(text + 1, "0.") == strlen(text + 1))
        shown = text + 1;
    fputs(shown, f);
}

static void writeHarmonicsTable(const RecordReport *rep, FILE *f)
{
    const RotCoilData *rd = &rep->rd;
    fputs("<table class=\"harmonics\">\n<thead>\n<tr><th rowspan=\"2\">Harmonic</th>", f);
    fprintf(f, "<th colspan=\"4\">R = %lg mm</th><th colspan=\"4\">R = %lg mm</th></tr>\n",
            rd->refr * 1000, rep->radius2 * 1000);
    fputs("<tr>", f);
    for (int second = 0; second < 2; second++)
        fputs("<th>normal mean</th><th>normal std</th><th>skew mean</th><th>skew std</th>", f);
    fputs("</tr>\n</thead>\n<tbody>\n", f);
    char scratch[32];
    for (int32_t n = 0; n < rd->nharm; n++) {
        fprintf(f, "<tr%s><th>%s</th>",
                static_cast<uint32_t>(n) == rd->refp ? " class=\"main\"" : "",
                harmonicName(n, scratch, sizeof scratch));
        // Eight cells in the order of the two header rows: for each radius the normal mean and
        // spread, then the skew ones.
        for (int second = 0; second < 2; second++)
            for (int kind = 0; kind < 2; kind++) {
                const RotCoilStats s = RecordReport_stats(rep, second, kind, n);
                fputs("<td>", f);
                putFixed(f, s.mean, 4);
                fputs("</td><td>", f);
                putFixed(f, s.spread, 4);
                fputs("</td>", f);
            }
        fputs("</tr>\n", f);
    }
    fputs("</tbody>\n</table>\n", f);
}

// Puts the page together from top to bottom straight into f. Names and the path come from the file
// system and go through putEscaped, since a file name may hold characters such as & or <.
static bool htmlPage(const RecordReport *rep, FILE *f)
{
    const char *name = baseName(rep->path);
    const size_t nameLength = magnetNameLength(name);
    fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n", f);
    fputs("<title>Repeatability report: ", f);
    putEscaped(f, name, nameLength);
    // The style sheet is an argument and not part of the format, because its "width:100%" would be
    // read as a conversion.
    fprintf(f, "</title>\n<style>\n%s</style>\n</head>\n<body>\n<h1>", HTML_STYLE);
    putEscaped(f, name, nameLength);
    fputs("</h1>\n<p class=\"file\">Repeatability report of the raw file ", f);
    putEscaped(f, rep->path, strlen(rep->path));
    fputs("</p>\n", f);

    writeFacts(rep, f);
    if (rep->rd.nrows == 1)
        fputs("<p class=\"note\">Only one record: the spread of a single measurement cannot be "
              "estimated and is reported as 0.</p>\n",
              f);
    fputs("<h2>Harmonics chart</h2>\n<div class=\"chart\">\n", f);
    // The 0 asks for the form that goes inside a page; the chart file asks for the other one.
    RecordReport_writeChart(rep, f, 0);
    fprintf(f,
            "</div>\n<h2>Harmonics in units: mean and standard deviation over %d record%s</h2>\n",
            static_cast<int>(rep->rd.nrows), rep->rd.nrows == 1 ? "" : "s");
    writeHarmonicsTable(rep, f);
    fputs("<p class=\"foot\">Each record centred and aligned on its own; written by "
          "rotcoil-report " ROTCOIL_VERSION ".</p>\n</body>\n</html>\n",
          f);
    return true;
}

int RecordReport_writeHtml(const RecordReport *rep, const char *fileName)
{
    return writeOneFile(rep, fileName, htmlPage);
}

// --- The four files of one report ---

enum { REPORT_FILES = 4 };
static_assert(REPORT_FILES <= OUTPUT_SET_FILES);

// The order here is the order in which the files are opened and filled. A new entry needs
// REPORT_FILES raised too, and the assertion above keeps the count within what an output set can
// hold.
static const struct {
    const char *suffix;
    ReportWriter write;
} reportFiles[REPORT_FILES] = {
    {"records.csv", recordsCsv},
    {"summary.csv", summaryCsv},
    {"harmonics.svg", chartFile},
    {"report.html", htmlPage},
};

// Opens and fills every file of the job; false at the first that fails.
static bool writeJobFiles(const RecordReport *rep, const char *outDir, OutputSet *job)
{
    const char *base = baseName(rep->path);
    for (int i = 0; i < REPORT_FILES; i++) {
        // The malloc'd path is handed to the set and not freed here.
        FILE *f = OutputSet_open(job, RecordReport_fileName(outDir, base, reportFiles[i].suffix));
        if (!f)
            return false;
        // The stream is left to the set in both cases. OutputSet_fail records the reason in the
        // job, from where RecordReport_writeAll reports it.
        if (!reportFiles[i].write(rep, f))
            return OutputSet_fail(job, "Out of memory");
    }
    return true;
}

static void sayWritten(const char *path)
{
    Text_printConsole(stdout, "Wrote '%s'\n", path);
}

int RecordReport_writeAll(const RecordReport *rep, const char *outDir)
{
    OutputSet job;
    OutputSet_begin(&job);
    // Publishing is reached only when the four files have been filled, so a report that fails on
    // its last file does not publish the first three.
    const bool written = writeJobFiles(rep, outDir, &job) && OutputSet_publish(&job, sayWritten);
    // Run on success and on failure alike. The message is read after this call, so ending the set
    // must leave job.message in place.
    OutputSet_end(&job);
    if (!written)
        RotCoilData_report("%s", job.message);
    return written ? 1 : 0;
}
