// Loader of raw rotating-coil files: header parts, record blocks, averaging and scaling.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "rotcoil/RawReader.h"
#include "rotcoil/RotCoilData.h"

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
static RotCoilData *failLoad(RotCoilData *rd, RawReader *reader)
{
    RawReader_close(reader);
    if (rd->u) {
        Matrix_free(rd->u);
        Matrix_free(rd->pn);
        Matrix_free(rd->ps);
    }
    clearRecord(rd);
    return rd;
}

RotCoilData *RotCoilData_loadRaw(RotCoilData *rd, const char *path, double length)
{
    printf("Loading raw file '%s'\n", path);
    clearRecord(rd);
    FILE *file = openRawFile(path);
    if (!file) {
        RotCoilData_report("Cannot open raw file '%s'", path);
        return rd;
    }
    RawReader *reader = RawReader_open(file);
    char *line;
    size_t len;
    const char *hit = nullptr;

    // Part 1: the reference radius, in millimetres.
    while ((line = RawReader_next(reader, &len)) && !(hit = findNoCase(line, len, "Ref. radius:")))
        ;
    if (!line) {
        failLoad(rd, reader);
        RotCoilData_report("No 'Ref. radius:' line in raw file '%s'", path);
        return rd;
    }
    const double refr = atof(hit + 12) * 0.001;
    printf("Coil radius = %lg m\n", refr);

    // Part 2: the loop lengths, on the line after "Loop Lengths".
    while ((line = RawReader_next(reader, &len)) && !beginsWithNoCase(line, len, "Loop Lengths"))
        ;
    if (!line) {
        failLoad(rd, reader);
        RotCoilData_report("No 'Loop Lengths' line in raw file '%s'", path);
        return rd;
    }
    line = RawReader_next(reader, &len);
    if (!line) {
        failLoad(rd, reader);
        RotCoilData_report("No line after 'Loop Lengths' in raw file '%s'", path);
        return rd;
    }
    double tCoil, dqCoil;
    if (sscanf(line, " %lf %lf", &tCoil, &dqCoil) != 2) {
        failLoad(rd, reader);
        RotCoilData_report("Cannot read the loop lengths in raw file '%s'", path);
        return rd;
    }
    printf("Length of T coil = %lg m, D/Q coils = %lg m\n", tCoil, dqCoil);

    // Part 3: the number of harmonic terms.
    while ((line = RawReader_next(reader, &len)) && !(hit = findNoCase(line, len, "Hterms:")))
        ;
    if (!line) {
        failLoad(rd, reader);
        RotCoilData_report("No 'Hterms:' line in raw file '%s'", path);
        return rd;
    }
    // atoi's result, without its undefined behaviour on overflow: a count beyond int
    // saturates, so that it cannot wrap around into a plausible one and is refused below.
    const long terms = strtol(hit + 7, nullptr, 10);
    const int nharm = terms > INT_MAX   ? INT_MAX
                      : terms < INT_MIN ? INT_MIN
                                        : static_cast<int>(terms);
    printf("Hterms (pm) = %d\n", nharm);
    if (nharm < 1 || nharm > RAW_MAX_HARMONICS) {
        failLoad(rd, reader);
        RotCoilData_report("Bad number of harmonic terms %d in raw file '%s'", nharm, path);
        return rd;
    }

    RotCoilData_alloc(rd, 1, nharm);
    rd->refr = refr;
    rd->length = length;
    double *sumN = rd->pn[0], *sumS = rd->ps[0];
    int32_t records = 0;

    // Part 4: record blocks. Inside a block every line is taken by its position: nharm
    // normal values, one line dropped, nharm skew values.
    while ((line = RawReader_next(reader, &len))) {
        if (!beginsWithNoCase(line, len, " H "))
            continue;
        for (int half = 0; half < 2; half++) {
            double *sums = half == 0 ? sumN : sumS;
            for (int k = 0; k < nharm; k++) {
                line = RawReader_next(reader, &len);
                double value;
                if (!line) {
                    failLoad(rd, reader);
                    RotCoilData_report("Raw file '%s' ends inside record %d", path, records + 1);
                    return rd;
                }
                if (!RawReader_scanValue(line, &value)) {
                    long number = reader->lineNumber;
                    failLoad(rd, reader);
                    RotCoilData_report("Bad value line %ld in raw file '%s'", number, path);
                    return rd;
                }
                sums[k] = sums[k] + value;
            }
            if (half == 0 && !RawReader_next(reader, &len)) {
                failLoad(rd, reader);
                RotCoilData_report("Raw file '%s' ends inside record %d", path, records + 1);
                return rd;
            }
        }
        records++;
    }
    if (records == 0) {
        failLoad(rd, reader);
        RotCoilData_report("No records in raw file '%s'", path);
        return rd;
    }

    // Average, times the coil length, per metre of magnet and per refr^i. The dipole and
    // quadrupole come from the D/Q coils, the higher harmonics from the T coil.
    double f = 1.0 / (records * length);
    for (int i = 0; i < nharm; i++) {
        double c = i < 2 ? dqCoil : tCoil;
        sumN[i] = (sumN[i] * c) * f;
        sumS[i] = (sumS[i] * c) * f;
        f = f / refr;
    }
    RawReader_close(reader);
    printf("%d records read\n", records);

    RotCoilData_findRef(rd);
    printf("Detected refp=%d refsk=%d\n", static_cast<int>(rd->refp), rd->refsk);

    if (rd->refr <= 1e-10) {
        // The conversion's own report, made after the record is released so that a hook
        // which does not return leaves nothing behind; the units would be meaningless.
        failLoad(rd, nullptr);
        RotCoilData_report("Called RotCoilData_toSI with rd->refr<=1e-10");
        return rd;
    }
    RotCoilData_toUnits(rd);
    return rd;
}
