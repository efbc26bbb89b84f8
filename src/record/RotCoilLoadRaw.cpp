// Loader of raw rotating-coil files: header parts, record blocks, averaging and scaling.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include <sys/stat.h>

#include "record/RotCoilData.h"
#include "record/detail/RawReader.h"
#include "record/detail/ScaledFactor.h"
#include "support/Growth.h"
#include "support/InputFile.h"
#include "support/Parallel.h"
#include "support/Text.h"

// ---------------------------------------------------------------------------------------
// Opening and the header
// ---------------------------------------------------------------------------------------

// A reader on the raw file; a backslash in the path is a directory separator. Null, with
// null after reporting, when the path cannot be copied or the file opened.
static RawReader *openRaw(const char *path)
{
    char *local = nullptr;
    if (Text_duplicate(&local, path) < 0) {
        RotCoilData_report("Out of memory");
        return nullptr;
    }
    for (char *p = local; *p; p++)
        if (*p == '\\')
            *p = '/';
    errno = 0;
    FILE *f = InputFile_open(local);
    const int cause = errno;
    free(local);
    if (!f) {
        if (cause == ENOMEM)
            RotCoilData_report("Out of memory");
        else
            RotCoilData_report("Cannot open raw file '%s': %s", path, InputFile_reason(cause));
        return nullptr;
    }
    RawReader *reader = RawReader_open(f);
    if (!reader)
        RotCoilData_report("Out of memory");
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
    RawReader *reader = openRaw(path);
    if (!reader)
        return nullptr;
    const char *failure = readRadius(reader, h);
    if (!failure)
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

// The values of the record block whose " H " line was just read, added into
// normal[0..nharm) and skew[0..nharm). Inside a block every line is taken by its position:
// nharm normal values, one line dropped, nharm skew values. A value that is not finite
// makes a bad value line, the reader's last line.
static BlockResult readRecordBody(RawReader *reader, int nharm, double *normal, double *skew)
{
    for (int half = 0; half < 2; half++) {
        double *sums = half == 0 ? normal : skew;
        for (int k = 0; k < nharm; k++) {
            double value;
            const int got = RawReader_nextValue(reader, &value);
            if (got < 0)
                return reader->failed ? BLOCK_FAILED : BLOCK_CUT;
            if (!got || !std::isfinite(value))
                return BLOCK_BAD_VALUE;
            sums[k] = sums[k] + value;
        }
        if (half == 0 && !RawReader_next(reader, nullptr))
            return reader->failed ? BLOCK_FAILED : BLOCK_CUT;
    }
    return BLOCK_READ;
}

// Finds the next record block and adds its values into normal[0..nharm) and skew[0..nharm).
// A value that is not finite makes a bad value line, whose number in the file goes to
// *badLine.
static BlockResult readBlock(RawReader *reader, int nharm, double *normal, double *skew,
                             long *badLine)
{
    if (!nextLineStarting(reader, " H "))
        return reader->failed ? BLOCK_FAILED : BLOCK_NONE;
    const BlockResult got = readRecordBody(reader, nharm, normal, skew);
    if (got == BLOCK_BAD_VALUE)
        *badLine = reader->lineNumber;
    return got;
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
static void unitsOfRows(void *context, int32_t, int32_t first, int32_t end)
{
    RotCoilData_toUnitsRows(static_cast<RotCoilData *>(context), first, end);
}

// The units of many rows are shared out to `shares` threads: every check that reports has
// been made before, on the calling thread.
static void finishLoad(RotCoilData *rd, int32_t shares = 1)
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
    Parallel_shares(rd->nrows, shares, unitsOfRows, rd);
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
    bool scaled;             // the rows are scaled already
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

// Zeroes row i of the units matrix: on `threads` threads, the pages of a large one are
// first touched side by side.
static void zeroRow(void *context, int32_t i)
{
    Matrix u = static_cast<Matrix>(context);
    memset(u[i], 0, static_cast<size_t>(Matrix_cols(u)) * sizeof(double));
}

// Gives rd one data row per record, each scaled as the averaging loader scales its one
// row (unless the rows are scaled already); the rows move from rows into rd. False when
// memory runs out (rows keep theirs).

static bool RecordRows_give(RecordRows *rows, RotCoilData *rd, const RawHeader *h,
                            double length, int32_t threads)
{
    const int32_t records = rows->records;
    Matrix u = Matrix_alloc(h->nharm + 1, 2 * records);
    if (u)
        Parallel_each(h->nharm + 1, threads, zeroRow, u);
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
        if (!rows->scaled)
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

// ---------------------------------------------------------------------------------------
// The per-record loader on several threads
// ---------------------------------------------------------------------------------------
// The records after the header are split into byte ranges, one per share. Share k starts
// at the first line start at or after its range's first byte, seeks the first record from
// there, and reads every record whose " H " line starts before the next range; then it
// seeks on, as one reader of the whole file would, and notes where the next record starts.
// Where that is exactly where share k+1 started, for every k, the shares read what one
// reader reads (the first share starts where it does). Anything else (a record line that
// only looks like a record's start, a bad or cut record, a failed read or allocation) makes
// the caller read the file again on one thread, which gives the exact message.

// Fewest bytes of records per share.
static const int64_t RECORD_BYTES_PER_SHARE = 4 << 20;

// One share's records and where its reading ended.
struct RecordShare {
    RecordRows rows;
    int64_t from, to;  // its range of bytes
    int64_t first;     // offset of its first record's " H " line; -1: none before the end
    int64_t next;      // offset of the record start after its last one; -1: the end
    bool good;         // every record read whole and every value finite
};

struct RecordShares {
    int fd;
    const RawHeader *header;
    double length;
    RecordShare *share;
};

// The next line starting with " H " (any case) from reader's position: its offset in
// *at, or -1 at the end of the file; false when the reading failed.
static bool seekRecord(RawReader *reader, int64_t *at)
{
    const char *line = nextLineStarting(reader, " H ");
    *at = line ? reader->lineAt : -1;
    return line || !reader->failed;
}

static void readShare(void *context, int32_t k, int32_t, int32_t)
{
    RecordShares *job = static_cast<RecordShares *>(context);
    RecordShare *share = &job->share[k];
    const int nharm = job->header->nharm;
    const size_t n = static_cast<size_t>(nharm);
    share->good = false;
    // The share's first line is the rest of the line that holds its range's first byte,
    // unless that byte is the first after a line end: starting one byte early makes the
    // second line always the first whole one.
    RawReader *reader = RawReader_openAt(job->fd, k > 0 ? share->from - 1 : share->from);
    if (!reader || (k > 0 && !RawReader_next(reader, nullptr) && reader->failed)) {
        RawReader_close(reader);
        return;
    }
    int64_t at;
    bool good = seekRecord(reader, &at);
    share->first = at;
    RecordRows *rows = &share->rows;
    while (good && at >= 0 && at < share->to) {
        double *normal = static_cast<double *>(calloc(n, sizeof(double)));
        double *skew = static_cast<double *>(calloc(n, sizeof(double)));
        if (!normal || !skew || !RecordRows_reserve(rows) ||
            readRecordBody(reader, nharm, normal, skew) != BLOCK_READ) {
            free(normal);
            free(skew);
            good = false;
            break;
        }
        rows->normal[rows->records] = normal;
        rows->skew[rows->records] = skew;
        rows->records++;
        good = seekRecord(reader, &at);
    }
    share->next = at;
    share->good = good;
    RawReader_close(reader);
}

// The rows of records first .. end-1 scaled as the averaging loader scales its one row.
struct ScaleRows {
    RecordRows *rows;
    const RawHeader *header;
    double length;
};

static void scaleRows(void *context, int32_t, int32_t first, int32_t end)
{
    const ScaleRows *job = static_cast<const ScaleRows *>(context);
    for (int32_t r = first; r < end; r++)
        scaleToCoefficients(job->header, 1, job->length, job->rows->normal[r],
                            job->rows->skew[r]);
}

// Reads the records of the open raw file after offset from (a line start, where the
// single reader stands) on `shares` threads into rows, sums them in the order of the file
// and scales them, on the threads. False when the shares did not read exactly what one
// reader would (rows then hold nothing); the caller reads it on one thread.
static bool readRecordsShared(RecordRows *rows, int fd, int64_t from, int64_t size,
                              const RawHeader *h, double length, int32_t shares)
{
    const int nharm = h->nharm;
    RecordShares job = {fd, h, length,
                        static_cast<RecordShare *>(
                            calloc(static_cast<size_t>(shares), sizeof(RecordShare)))};
    if (!job.share)
        return false;
    for (int32_t k = 0; k < shares; k++) {
        job.share[k].from = from + (size - from) * k / shares;
        job.share[k].to = from + (size - from) * (k + 1) / shares;
    }
    Parallel_shares(shares, shares, readShare, &job);
    bool same = true;
    int64_t records = 0;
    for (int32_t k = 0; k < shares; k++) {
        same = same && job.share[k].good &&
               (k + 1 == shares ? job.share[k].next == -1
                                : job.share[k].next == job.share[k + 1].first);
        records += job.share[k].rows.records;
    }
    same = same && records > 0 && records < INT32_MAX / 2;
    const size_t n = static_cast<size_t>(nharm);
    if (same) {
        rows->normal = static_cast<double **>(malloc(static_cast<size_t>(records) * sizeof(double *)));
        rows->skew = static_cast<double **>(malloc(static_cast<size_t>(records) * sizeof(double *)));
        rows->sumN = static_cast<double *>(calloc(n, sizeof(double)));
        rows->sumS = static_cast<double *>(calloc(n, sizeof(double)));
        same = rows->normal && rows->skew && rows->sumN && rows->sumS;
    }
    if (same) {
        // The sums run over the records in the order of the file, as one reader sums them.
        rows->room = static_cast<size_t>(records);
        for (int32_t k = 0; k < shares; k++) {
            RecordRows *part = &job.share[k].rows;
            for (int32_t r = 0; r < part->records; r++) {
                const double *normal = part->normal[r], *skew = part->skew[r];
                for (size_t i = 0; i < n; i++) {
                    rows->sumN[i] = rows->sumN[i] + normal[i];
                    rows->sumS[i] = rows->sumS[i] + skew[i];
                }
                rows->normal[rows->records] = part->normal[r];
                rows->skew[rows->records] = part->skew[r];
                rows->records++;
            }
            part->records = 0; // the rows are rows' now
        }
        ScaleRows scale = {rows, h, length};
        Parallel_shares(static_cast<int32_t>(records), shares, scaleRows, &scale);
        rows->scaled = true;
    } else {
        RecordRows_free(rows);
    }
    for (int32_t k = 0; k < shares; k++)
        RecordRows_free(&job.share[k].rows);
    free(job.share);
    return same;
}

int RotCoilData_loadRawRecords(RotCoilData *rd, const char *path, double length)
{
    return RotCoilData_loadRawRecordsShared(rd, path, length, 1);
}

int RotCoilData_loadRawRecordsShared(RotCoilData *rd, const char *path, double length,
                                     int32_t threads)
{
    RawHeader h;
    RawReader *reader = startLoad(rd, path, &h);
    if (!reader)
        return 0;
    RecordRows rows;
    memset(&rows, 0, sizeof rows);
    long badLine = 0;
    BlockResult got = BLOCK_NONE;
    struct stat info;
    memset(&info, 0, sizeof info);
    const int fd = fileno(reader->file);
    const int64_t from = reader->offset + static_cast<int64_t>(reader->start);
    int64_t shares = 0;
    if (threads > 1 && fstat(fd, &info) == 0 && info.st_size > from)
        shares = std::min<int64_t>(threads, (info.st_size - from) / RECORD_BYTES_PER_SHARE);
    if (shares < 2 ||
        !readRecordsShared(&rows, fd, from, info.st_size, &h, length,
                          static_cast<int32_t>(shares)))
        got = RecordRows_read(&rows, reader, h.nharm, &badLine);
    const int failed = got == BLOCK_FAILED && !reader->failed ? RAW_READER_NO_MEMORY
                                                              : reader->failed;
    RawReader_close(reader);
    if ((got != BLOCK_NONE && got != BLOCK_READ) || rows.records == 0) {
        const int32_t records = rows.records;
        RecordRows_free(&rows);
        reportBlocks(got, path, records, badLine, failed);
        return 0;
    }
    if (!RecordRows_give(&rows, rd, &h, length, shares >= 2 ? static_cast<int32_t>(shares) : 1)) {
        RecordRows_free(&rows);
        RotCoilData_report("Out of memory");
        return 0;
    }
    RotCoilData_say("%d records read\n", rd->nrows);

    // The main harmonic is the one the averaging loader finds, the same for every row.
    scaleToCoefficients(&h, rd->nrows, length, rows.sumN, rows.sumS);
    detectReference(rd, &h, rows.sumN, rows.sumS);
    RecordRows_free(&rows);
    finishLoad(rd, shares >= 2 ? static_cast<int32_t>(shares) : 1);
    return rd->u ? 1 : 0;
}
