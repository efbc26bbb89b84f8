// Loader of raw rotating-coil files: header parts, record blocks, averaging and scaling.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "record/RotCoilData.h"
#include "record/detail/RawReader.h"
#include "record/detail/ScaledFactor.h"
#include "support/Growth.h"
#include "support/InputFile.h"
#include "support/Text.h"

// ---------------------------------------------------------------------------------------
// Opening and the header
// ---------------------------------------------------------------------------------------

// A reader on the raw file; a backslash in the path is a directory separator. Null, with
// the message to report, when the path cannot be copied or the file opened.
static RawReader *openRaw(const char *path, const char **failure)
{
    char *local = nullptr;
    if (Text_duplicate(&local, path) < 0) {
        *failure = "Out of memory";
        return nullptr;
    }
    for (char *p = local; *p; p++)
        if (*p == '\\')
            *p = '/';
    errno = 0;
    FILE *f = InputFile_open(local);
    const bool noMemory = !f && errno == ENOMEM;
    free(local);
    if (!f) {
        *failure = noMemory ? "Out of memory" : "Cannot open raw file '%s'";
        return nullptr;
    }
    RawReader *reader = RawReader_open(f);
    if (!reader)
        *failure = "Out of memory";
    return reader;
}

// The message for lines that ran out: the reader's failure (RAW_READER_*), or missing when
// the file simply ended.
static const char *whenLinesEnd(int failed, const char *missing)
{
    if (failed == RAW_READER_NO_MEMORY)
        return "Out of memory";
    if (failed == RAW_READER_READ_ERROR)
        return "Cannot read raw file '%s'";
    return missing;
}

// The next line that contains key (any letter case), and in *hit where; null at the end.
static char *nextLineWith(RawReader *reader, const char *key, const char **hit)
{
    char *line;
    while ((line = RawReader_next(reader, nullptr)) && !(*hit = Text_findNoCase(line, key)))
        ;
    return line;
}

// The next line that begins with key (any letter case); null at the end.
static char *nextLineStarting(RawReader *reader, const char *key)
{
    char *line;
    while ((line = RawReader_next(reader, nullptr)) && !Text_beginsNoCase(line, key))
        ;
    return line;
}

// What the header of a raw file gives.
struct RawHeader {
    double refr;   // reference radius, m
    double tCoil;  // T coil length, m (sextupole and higher)
    double dqCoil; // D/Q coil length, m (dipole and quadrupole)
    int nharm;     // harmonic terms
};

// The file's first part: the reference radius, in millimetres, after its key anywhere on a line.
static const char *readRadius(RawReader *reader, RawHeader *h)
{
    const char *hit = nullptr;
    if (!nextLineWith(reader, "Ref. radius:", &hit))
        return whenLinesEnd(reader->failed, "No 'Ref. radius:' line in raw file '%s'");
    h->refr = atof(hit + 12) * 0.001;
    RotCoilData_say("Coil radius = %lg m\n", h->refr);
    return nullptr;
}

// The file's second part: the loop lengths, on the line after a line that starts with the
// key; both must be finite.
static const char *readLoopLengths(RawReader *reader, RawHeader *h)
{
    if (!nextLineStarting(reader, "Loop Lengths"))
        return whenLinesEnd(reader->failed, "No 'Loop Lengths' line in raw file '%s'");
    const char *line = RawReader_next(reader, nullptr);
    if (!line)
        return whenLinesEnd(reader->failed, "No line after 'Loop Lengths' in raw file '%s'");
    if (sscanf(line, " %lf %lf", &h->tCoil, &h->dqCoil) != 2 || !std::isfinite(h->tCoil) ||
        !std::isfinite(h->dqCoil))
        return "Cannot read the loop lengths in raw file '%s'";
    RotCoilData_say("Length of T coil = %lg m, D/Q coils = %lg m\n", h->tCoil, h->dqCoil);
    return nullptr;
}

// The file's third part: the number of harmonic terms, after its key anywhere on a line. Its
// message carries the count, so it is reported here, after the reader is closed.
static bool readHarmonicCount(RawReader *reader, RawHeader *h, const char *path)
{
    const char *hit = nullptr;
    if (!nextLineWith(reader, "Hterms:", &hit)) {
        const char *failure = whenLinesEnd(reader->failed, "No 'Hterms:' line in raw file '%s'");
        RawReader_close(reader);
        RotCoilData_report(failure, path);
        return false;
    }
    // atoi's reading, but a count beyond the int range stays out of range instead of
    // wrapping round to a small, plausible number.
    const long count = strtol(hit + 7, nullptr, 10);
    h->nharm = count > INT_MAX ? INT_MAX : count < INT_MIN ? INT_MIN : static_cast<int>(count);
    RotCoilData_say("Hterms (pm) = %d\n", h->nharm);
    if (h->nharm < 1 || h->nharm > ROTCOIL_MAX_HARMONICS) {
        RawReader_close(reader);
        RotCoilData_report("Bad number of harmonic terms %d in raw file '%s'", h->nharm, path);
        return false;
    }
    return true;
}

// Starts a load: prints the first console line, empties the record, opens the file and
// reads the three header parts, each searched from the line after the previous one.
// Null, after reporting, on failure.
static RawReader *startLoad(RotCoilData *rd, const char *path, RawHeader *h)
{
    RotCoilData_say("Loading raw file '%s'\n", path);
    memset(rd, 0, sizeof *rd);
    const char *failure = nullptr;
    RawReader *reader = openRaw(path, &failure);
    if (reader && !(failure = readRadius(reader, h)))
        failure = readLoopLengths(reader, h);
    if (failure) {
        RawReader_close(reader);
        RotCoilData_report(failure, path);
        return nullptr;
    }
    return readHarmonicCount(reader, h, path) ? reader : nullptr;
}

// ---------------------------------------------------------------------------------------
// Record blocks
// ---------------------------------------------------------------------------------------

enum BlockResult { BLOCK_READ, BLOCK_NONE, BLOCK_CUT, BLOCK_BAD_VALUE, BLOCK_FAILED };

// Finds the next record block and adds its values into normal[0..nharm) and skew[0..nharm).
// Inside a block every line is taken by its position: nharm normal values, one line
// dropped, nharm skew values. A value that is not finite makes a bad value line, whose
// number in the file goes to *badLine.
static BlockResult readBlock(RawReader *reader, int nharm, double *normal, double *skew,
                             long *badLine)
{
    const char *line = nextLineStarting(reader, " H ");
    if (!line)
        return reader->failed ? BLOCK_FAILED : BLOCK_NONE;
    for (int half = 0; half < 2; half++) {
        double *sums = half == 0 ? normal : skew;
        for (int k = 0; k < nharm; k++) {
            double value;
            if (!(line = RawReader_next(reader, nullptr)))
                return reader->failed ? BLOCK_FAILED : BLOCK_CUT;
            if (!RawReader_scanValue(line, &value) || !std::isfinite(value)) {
                *badLine = reader->lineNumber;
                return BLOCK_BAD_VALUE;
            }
            sums[k] = sums[k] + value;
        }
        if (half == 0 && !RawReader_next(reader, nullptr))
            return reader->failed ? BLOCK_FAILED : BLOCK_CUT;
    }
    return BLOCK_READ;
}

// The message for a file without a complete set of blocks; record counts from 1. The
// reader is closed first; failed is the reader's failure.
static void reportBlocks(BlockResult result, const char *path, int32_t records, long badLine,
                         int failed)
{
    if (result == BLOCK_FAILED)
        RotCoilData_report(whenLinesEnd(failed, "Cannot read raw file '%s'"), path);
    else if (result == BLOCK_CUT)
        RotCoilData_report("Raw file '%s' ends inside record %d", path, records + 1);
    else if (result == BLOCK_BAD_VALUE)
        RotCoilData_report("Bad value line %ld in raw file '%s'", badLine, path);
    else
        RotCoilData_report("No records in raw file '%s'", path);
}

// ---------------------------------------------------------------------------------------
// Scaling and the reference
// ---------------------------------------------------------------------------------------

// Average over `records`, times the coil length, per metre of magnet and per refr^i: the
// dipole and quadrupole come from the D/Q coils, the higher harmonics from the T coil.
// The factor 1 / (records length refr^i) runs in the scaled form: for a few hundred terms
// at a radius of centimetres it alone would overflow, while the coefficients need not.
static void scaleToCoefficients(const RawHeader *h, int32_t records, double length,
                                double *normal, double *skew)
{
    ScaledFactor f = ScaledFactor_of(1.0 / (records * length));
    const ScaledStep byRefr = ScaledStep_of(h->refr);
    for (int i = 0; i < h->nharm; i++) {
        double c = i < 2 ? h->dqCoil : h->tCoil;
        normal[i] = ScaledFactor_times(&f, normal[i] * c);
        skew[i] = ScaledFactor_times(&f, skew[i] * c);
        ScaledFactor_div(&f, byRefr);
    }
}

// The strongest harmonic at the reference radius of the given coefficients.
static void detectReference(RotCoilData *rd, const RawHeader *h, double *normal, double *skew)
{
    RotCoilData probe = {};
    probe.nharm = h->nharm;
    probe.refr = h->refr;
    probe.pn = &normal;
    probe.ps = &skew;
    RotCoilData_findRef(&probe);
    rd->refp = probe.refp;
    rd->refsk = probe.refsk;
    RotCoilData_say("Detected refp=%d refsk=%d\n", static_cast<int>(rd->refp), rd->refsk);
}

// The last steps of both loaders, once the coefficients are in rd: a radius at or below
// 1e-10 m is what the units conversion would report, then the range of the coefficients,
// then the units. On a failure the record is released before the report, so that a hook
// which does not return leaks nothing and no record with meaningless numbers is returned.
// Units that are not finite come only from a data row whose main harmonic is zero (every
// other unit is at most 10000 for the average, and the per-record units are recomputed
// after centring): the caller's centring refuses that row, naming it.
static void finishLoad(RotCoilData *rd)
{
    if (!(rd->refr > 1e-10)) {
        RotCoilData_release(rd);
        RotCoilData_report("Called RotCoilData_toSI with rd->refr<=1e-10");
        return;
    }
    const RotCoilRange range = RotCoilData_findNonFinite(rd);
    if (range.harmonic >= 0 && !range.units) {
        RotCoilData_release(rd);
        RotCoilRange_report(&range);
        return;
    }
    RotCoilData_toUnits(rd);
}

// ---------------------------------------------------------------------------------------
// The averaging loader
// ---------------------------------------------------------------------------------------

int RotCoilData_loadRaw(RotCoilData *rd, const char *path, double length)
{
    return RotCoilData_loadRawCounted(rd, path, length, nullptr);
}

int RotCoilData_loadRawCounted(RotCoilData *rd, const char *path, double length,
                               int32_t *counted)
{
    if (counted)
        *counted = 0;
    RawHeader h;
    RawReader *reader = startLoad(rd, path, &h);
    if (!reader)
        return 0;
    if (!RotCoilData_make(rd, 1, h.nharm)) {
        RawReader_close(reader);
        RotCoilData_report("Out of memory");
        return 0;
    }
    rd->refr = h.refr;
    rd->length = length;
    double *sumN = rd->pn[0], *sumS = rd->ps[0];
    int32_t records = 0;
    long badLine = 0;
    BlockResult got;
    while ((got = readBlock(reader, h.nharm, sumN, sumS, &badLine)) == BLOCK_READ)
        records++;
    const int failed = reader->failed;
    RawReader_close(reader);
    if (got != BLOCK_NONE || records == 0) {
        RotCoilData_release(rd);
        reportBlocks(got, path, records, badLine, failed);
        return 0;
    }
    scaleToCoefficients(&h, records, length, sumN, sumS);
    RotCoilData_say("%d records read\n", records);
    detectReference(rd, &h, sumN, sumS);
    finishLoad(rd);
    if (counted && rd->u)
        *counted = records;
    return rd->u ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// The per-record loader
// ---------------------------------------------------------------------------------------

// The records of a file as they arrive: one pair of row blocks each, and their sums.
struct RecordRows {
    double **normal, **skew; // row blocks of nharm values, records of them in use
    size_t room;             // row pointers allocated in each array
    int32_t records;
    double *sumN, *sumS;     // the sums over all records, for the reference harmonic
};

static void RecordRows_free(RecordRows *rows)
{
    for (int32_t r = rows->records - 1; r >= 0; r--) {
        free(rows->normal[r]);
        free(rows->skew[r]);
    }
    free(rows->normal);
    free(rows->skew);
    free(rows->sumN);
    free(rows->sumS);
    memset(rows, 0, sizeof *rows);
}

// Room for one more record's row pointers; false when memory runs out.
static bool RecordRows_reserve(RecordRows *rows)
{
    // Both arrays grow to the same room: the skew one follows the normal one.
    const size_t need = static_cast<size_t>(rows->records) + 1;
    void *normal = rows->normal, *skew = rows->skew;
    size_t normalRoom = rows->room, skewRoom = rows->room;
    const bool grown = Growth_block(&normal, &normalRoom, need, sizeof(double *), 16);
    rows->normal = static_cast<double **>(normal);
    if (!grown || !Growth_block(&skew, &skewRoom, normalRoom, sizeof(double *), 16))
        return false;
    rows->skew = static_cast<double **>(skew);
    rows->room = normalRoom;
    return true;
}

// Reads every block into its own pair of rows, adding each into the sums. Only the
// arrays of row pointers grow, so memory beyond the rows themselves stays small.
static BlockResult RecordRows_read(RecordRows *rows, RawReader *reader, int nharm,
                                   long *badLine)
{
    const size_t n = static_cast<size_t>(nharm);
    rows->sumN = static_cast<double *>(calloc(n, sizeof(double)));
    rows->sumS = static_cast<double *>(calloc(n, sizeof(double)));
    for (;;) {
        if (!rows->sumN || !rows->sumS || !RecordRows_reserve(rows))
            return BLOCK_FAILED;
        double *normal = static_cast<double *>(calloc(n, sizeof(double)));
        double *skew = static_cast<double *>(calloc(n, sizeof(double)));
        const BlockResult got = (normal && skew)
                                    ? readBlock(reader, nharm, normal, skew, badLine)
                                    : BLOCK_FAILED;
        if (got != BLOCK_READ || rows->records == INT32_MAX / 2) {
            free(normal);
            free(skew);
            return got;
        }
        for (size_t k = 0; k < n; k++) {
            rows->sumN[k] = rows->sumN[k] + normal[k];
            rows->sumS[k] = rows->sumS[k] + skew[k];
        }
        rows->normal[rows->records] = normal;
        rows->skew[rows->records] = skew;
        rows->records++;
    }
}

// Gives rd one data row per record, each scaled as the averaging loader scales its one
// row; the rows move from rows into rd. False when memory runs out (rows keep theirs).
static bool RecordRows_give(RecordRows *rows, RotCoilData *rd, const RawHeader *h,
                            double length)
{
    const int32_t records = rows->records;
    Matrix u = Matrix_allocZeroed(h->nharm + 1, 2 * records);
    Matrix pn = Matrix_allocHeader(records, h->nharm);
    Matrix ps = Matrix_allocHeader(records, h->nharm);
    if (!u || !pn || !ps) {
        Matrix_free(u);
        free(pn ? Matrix_header(pn) : nullptr); // headers whose rows are not set
        free(ps ? Matrix_header(ps) : nullptr);
        return false;
    }
    for (int32_t r = 0; r < records; r++) {
        pn[r] = rows->normal[r];
        ps[r] = rows->skew[r];
        scaleToCoefficients(h, 1, length, pn[r], ps[r]);
    }
    rows->records = 0; // the rows belong to rd now
    rd->nrows = records;
    rd->nharm = h->nharm;
    rd->refr = h->refr;
    rd->length = length;
    rd->u = u;
    rd->pn = pn;
    rd->ps = ps;
    return true;
}

int RotCoilData_loadRawRecords(RotCoilData *rd, const char *path, double length)
{
    RawHeader h;
    RawReader *reader = startLoad(rd, path, &h);
    if (!reader)
        return 0;
    RecordRows rows;
    memset(&rows, 0, sizeof rows);
    long badLine = 0;
    const BlockResult got = RecordRows_read(&rows, reader, h.nharm, &badLine);
    const int failed = got == BLOCK_FAILED && !reader->failed ? RAW_READER_NO_MEMORY
                                                              : reader->failed;
    RawReader_close(reader);
    if ((got != BLOCK_NONE && got != BLOCK_READ) || rows.records == 0) {
        const int32_t records = rows.records;
        RecordRows_free(&rows);
        reportBlocks(got, path, records, badLine, failed);
        return 0;
    }
    if (!RecordRows_give(&rows, rd, &h, length)) {
        RecordRows_free(&rows);
        RotCoilData_report("Out of memory");
        return 0;
    }
    RotCoilData_say("%d records read\n", rd->nrows);

    // The main harmonic is the one the averaging loader finds, the same for every row.
    scaleToCoefficients(&h, rd->nrows, length, rows.sumN, rows.sumS);
    detectReference(rd, &h, rows.sumN, rows.sumS);
    RecordRows_free(&rows);
    finishLoad(rd);
    return rd->u ? 1 : 0;
}
