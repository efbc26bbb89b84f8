// Loader of raw rotating-coil files: header parts, record blocks, averaging and scaling.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "record/detail/RawReader.h"
#include "record/RotCoilData.h"

// Largest number of harmonic terms a file may ask for; a corrupt count must not make the
// loader allocate gigabytes.
static const int RAW_MAX_HARMONICS = 1000;

static inline char foldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The line begins with key, letters compared without case.
static bool beginsWithNoCase(const char *line, size_t length, const char *key)
{
    size_t n = strlen(key);
    if (length < n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (foldCase(line[i]) != foldCase(key[i]))
            return false;
    return true;
}

// First occurrence of key in the line, letters compared without case, as Text_findNoCase
// finds it but without copying the line.
static const char *findNoCase(const char *line, size_t length, const char *key)
{
    size_t n = strlen(key);
    for (size_t i = 0; i + n <= length; i++)
        if (beginsWithNoCase(line + i, length - i, key))
            return line + i;
    return nullptr;
}

// Opens a raw file; a backslash in the path is a directory separator. Null when the file
// cannot be opened or is not a regular file.
static FILE *openRawFile(const char *path)
{
    char *local = strdup(path);
    for (char *p = local; *p; p++)
        if (*p == '\\')
            *p = '/';
    FILE *f = fopen(local, "rb");
    free(local);
    struct stat info;
    if (f && (fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode))) {
        fclose(f);
        f = nullptr;
    }
    return f;
}

static void clearRecord(RotCoilData *rd)
{
    memset(rd, 0, sizeof *rd);
}

// Everything half-built is released before the hook is called, so a hook that does not
// return leaves nothing behind.
static void failLoad(RotCoilData *rd, RawReader *reader)
{
    RawReader_close(reader);
    if (rd->u) {
        Matrix_free(rd->u);
        Matrix_free(rd->pn);
        Matrix_free(rd->ps);
    }
    clearRecord(rd);
}

// What the header of a raw file gives.
struct RawHeader {
    double refr;   // reference radius, m
    double tCoil;  // T coil length, m (sextupole and higher)
    double dqCoil; // D/Q coil length, m (dipole and quadrupole)
    int nharm;     // harmonic terms
};

// Starts a load: prints the first console line, empties the record, opens the file and
// reads the three header keys, each searched from the line after the previous one,
// printing the console line of each. Null, after reporting, on failure.
static RawReader *startLoad(RotCoilData *rd, const char *path, RawHeader *h)
{
    RotCoilData_say("Loading raw file '%s'\n", path);
    clearRecord(rd);
    FILE *file = openRawFile(path);
    if (!file) {
        RotCoilData_report("Cannot open raw file '%s'", path);
        return nullptr;
    }
    RawReader *reader = RawReader_open(file);
    char *line;
    size_t len;
    const char *hit = nullptr;

    // The reference radius, in millimetres, after its key anywhere on a line.
    while ((line = RawReader_next(reader, &len)) && !(hit = findNoCase(line, len, "Ref. radius:")))
        ;
    if (!line) {
        RawReader_close(reader);
        RotCoilData_report("No 'Ref. radius:' line in raw file '%s'", path);
        return nullptr;
    }
    h->refr = atof(hit + 12) * 0.001;
    RotCoilData_say("Coil radius = %lg m\n", h->refr);

    // The loop lengths, on the line after a line that starts with the key.
    while ((line = RawReader_next(reader, &len)) && !beginsWithNoCase(line, len, "Loop Lengths"))
        ;
    const char *missing = nullptr;
    if (!line)
        missing = "No 'Loop Lengths' line in raw file '%s'";
    else if (!(line = RawReader_next(reader, &len)))
        missing = "No line after 'Loop Lengths' in raw file '%s'";
    else if (sscanf(line, " %lf %lf", &h->tCoil, &h->dqCoil) != 2)
        missing = "Cannot read the loop lengths in raw file '%s'";
    if (missing) {
        RawReader_close(reader);
        RotCoilData_report(missing, path);
        return nullptr;
    }
    RotCoilData_say("Length of T coil = %lg m, D/Q coils = %lg m\n", h->tCoil, h->dqCoil);

    // The number of harmonic terms, after its key anywhere on a line.
    while ((line = RawReader_next(reader, &len)) && !(hit = findNoCase(line, len, "Hterms:")))
        ;
    if (!line) {
        RawReader_close(reader);
        RotCoilData_report("No 'Hterms:' line in raw file '%s'", path);
        return nullptr;
    }
    // atoi's reading, but a count beyond the int range stays out of range instead of
    // wrapping round to a small, plausible number.
    const long count = strtol(hit + 7, nullptr, 10);
    h->nharm = count > INT_MAX ? INT_MAX : count < INT_MIN ? INT_MIN : static_cast<int>(count);
    RotCoilData_say("Hterms (pm) = %d\n", h->nharm);
    if (h->nharm < 1 || h->nharm > RAW_MAX_HARMONICS) {
        RawReader_close(reader);
        RotCoilData_report("Bad number of harmonic terms %d in raw file '%s'", h->nharm, path);
        return nullptr;
    }
    return reader;
}

enum BlockResult { BLOCK_READ, BLOCK_NONE, BLOCK_CUT, BLOCK_BAD_VALUE };

// Finds the next record block and adds its values into normal[0..nharm) and skew[0..nharm).
// Inside a block every line is taken by its position: nharm normal values, one line
// dropped, nharm skew values. For a bad value line, *badLine is its number in the file.
static BlockResult readBlock(RawReader *reader, int nharm, double *normal, double *skew,
                             long *badLine)
{
    char *line;
    size_t len;
    while ((line = RawReader_next(reader, &len)) && !beginsWithNoCase(line, len, " H "))
        ;
    if (!line)
        return BLOCK_NONE;
    for (int half = 0; half < 2; half++) {
        double *sums = half == 0 ? normal : skew;
        for (int k = 0; k < nharm; k++) {
            double value;
            if (!(line = RawReader_next(reader, &len)))
                return BLOCK_CUT;
            if (!RawReader_scanValue(line, &value)) {
                *badLine = reader->lineNumber;
                return BLOCK_BAD_VALUE;
            }
            sums[k] = sums[k] + value;
        }
        if (half == 0 && !RawReader_next(reader, &len))
            return BLOCK_CUT;
    }
    return BLOCK_READ;
}

// The message for a file without a complete set of blocks; record counts from 1.
static void reportBlocks(BlockResult result, const char *path, int32_t records, long badLine)
{
    if (result == BLOCK_CUT)
        RotCoilData_report("Raw file '%s' ends inside record %d", path, records + 1);
    else if (result == BLOCK_BAD_VALUE)
        RotCoilData_report("Bad value line %ld in raw file '%s'", badLine, path);
    else
        RotCoilData_report("No records in raw file '%s'", path);
}

// Average over `records`, times the coil length, per metre of magnet and per refr^i: the
// dipole and quadrupole come from the D/Q coils, the higher harmonics from the T coil.
static void scaleToCoefficients(const RawHeader *h, int32_t records, double length,
                                double *normal, double *skew)
{
    double f = 1.0 / (records * length);
    for (int i = 0; i < h->nharm; i++) {
        double c = i < 2 ? h->dqCoil : h->tCoil;
        normal[i] = (normal[i] * c) * f;
        skew[i] = (skew[i] * c) * f;
        f = f / h->refr;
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

// A radius at or below 1e-10 m is what the units conversion reports; the record is
// released first so that a hook which does not return leaks nothing, and no record with
// meaningless units is returned.
static bool radiusUsable(RotCoilData *rd)
{
    if (rd->refr > 1e-10)
        return true;
    failLoad(rd, nullptr);
    RotCoilData_report("Called RotCoilData_toSI with rd->refr<=1e-10");
    return false;
}

RotCoilData *RotCoilData_loadRaw(RotCoilData *rd, const char *path, double length)
{
    RawHeader h;
    RawReader *reader = startLoad(rd, path, &h);
    if (!reader)
        return rd;

    RotCoilData_alloc(rd, 1, h.nharm);
    rd->refr = h.refr;
    rd->length = length;
    double *sumN = rd->pn[0], *sumS = rd->ps[0];
    int32_t records = 0;
    long badLine = 0;
    BlockResult got;
    while ((got = readBlock(reader, h.nharm, sumN, sumS, &badLine)) == BLOCK_READ)
        records++;
    if (got != BLOCK_NONE || records == 0) {
        failLoad(rd, reader);
        reportBlocks(got, path, records, badLine);
        return rd;
    }
    RawReader_close(reader);
    scaleToCoefficients(&h, records, length, sumN, sumS);
    RotCoilData_say("%d records read\n", records);

    detectReference(rd, &h, sumN, sumS);
    if (radiusUsable(rd))
        RotCoilData_toUnits(rd);
    return rd;
}

RotCoilData *RotCoilData_loadRawRecords(RotCoilData *rd, const char *path, double length)
{
    RawHeader h;
    RawReader *reader = startLoad(rd, path, &h);
    if (!reader)
        return rd;

    // Each record gets its own pair of row blocks as it arrives; only the arrays of row
    // pointers grow, so memory beyond the rows themselves stays small.
    const size_t rowBytes = static_cast<size_t>(h.nharm) * sizeof(double);
    double *sumN = static_cast<double *>(calloc(static_cast<size_t>(h.nharm), sizeof(double)));
    double *sumS = static_cast<double *>(calloc(static_cast<size_t>(h.nharm), sizeof(double)));
    double **rowsN = nullptr, **rowsS = nullptr;
    size_t room = 0;
    int32_t records = 0;
    long badLine = 0;
    BlockResult got;
    for (;;) {
        if (static_cast<size_t>(records) == room) {
            room = room ? room * 2 : 16;
            rowsN = static_cast<double **>(realloc(rowsN, room * sizeof(double *)));
            rowsS = static_cast<double **>(realloc(rowsS, room * sizeof(double *)));
        }
        double *n = static_cast<double *>(calloc(1, rowBytes));
        double *s = static_cast<double *>(calloc(1, rowBytes));
        got = readBlock(reader, h.nharm, n, s, &badLine);
        if (got != BLOCK_READ || records == INT32_MAX / 2) {
            free(n);
            free(s);
            break;
        }
        for (int k = 0; k < h.nharm; k++) {
            sumN[k] = sumN[k] + n[k];
            sumS[k] = sumS[k] + s[k];
        }
        rowsN[records] = n;
        rowsS[records] = s;
        records++;
    }
    RawReader_close(reader);
    if ((got != BLOCK_NONE && got != BLOCK_READ) || records == 0) {
        for (int32_t r = records - 1; r >= 0; r--) {
            free(rowsN[r]);
            free(rowsS[r]);
        }
        free(rowsN);
        free(rowsS);
        free(sumN);
        free(sumS);
        reportBlocks(got, path, records, badLine);
        return rd;
    }

    rd->nrows = records;
    rd->nharm = h.nharm;
    rd->refr = h.refr;
    rd->length = length;
    rd->u = Matrix_allocZeroed(h.nharm + 1, 2 * records);
    rd->pn = Matrix_allocHeader(records, h.nharm);
    rd->ps = Matrix_allocHeader(records, h.nharm);
    for (int32_t r = 0; r < records; r++) {
        rd->pn[r] = rowsN[r];
        rd->ps[r] = rowsS[r];
        scaleToCoefficients(&h, 1, length, rd->pn[r], rd->ps[r]);
    }
    free(rowsN);
    free(rowsS);
    RotCoilData_say("%d records read\n", records);

    // The main harmonic is the one the averaging loader finds, the same for every row.
    scaleToCoefficients(&h, records, length, sumN, sumS);
    detectReference(rd, &h, sumN, sumS);
    free(sumN);
    free(sumS);
    if (radiusUsable(rd))
        RotCoilData_toUnits(rd);
    return rd;
}
