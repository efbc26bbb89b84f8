// The magnet pipeline and its four files.
#include "analysis/MagnetAnalysis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/OutputFile.h"
#include "support/Text.h"

// --- Numbers that cannot be written ---

// "<what> from '<path>' <is> not finite", naming the record when rd holds several.
static int nonFinite(char *why, size_t room, const RotCoilData *rd, int32_t r, const char *what,
                     const char *is, const char *path)
{
    if (rd->nrows > 1)
        snprintf(why, room, "%s of record %d from '%s' %s not finite", what,
                 static_cast<int>(r + 1), path, is);
    else
        snprintf(why, room, "%s from '%s' %s not finite", what, path, is);
    return 0;
}

int MagnetAnalysis_unitsFinite(const RotCoilData *rd, const char *path, char *why, size_t room)
{
    const int32_t nrows = rd->nrows;
    for (int32_t r = 0; r < nrows; r++)
        if (!std::isfinite(rd->u[0][r]) || !std::isfinite(rd->pn[r][rd->refp]) ||
            !std::isfinite(rd->ps[r][rd->refp]))
            return nonFinite(why, room, rd, r, "Main field", "is", path);
    char scratch[32], what[96];
    for (int32_t n = 0; n < rd->nharm; n++)
        for (int skew = 0; skew < 2; skew++) {
            const double *units = rd->u[n + 1] + (skew ? nrows : 0);
            for (int32_t r = 0; r < nrows; r++)
                if (!std::isfinite(units[r])) {
                    snprintf(what, sizeof what, "%s units of %s at R=%lgmm",
                             skew ? "Skew" : "Normal", RotCoilData_harmonicName(n, scratch, sizeof scratch),
                             rd->refr * 1000);
                    return nonFinite(why, room, rd, r, what, "are", path);
                }
        }
    return 1;
}

int MagnetAnalysis_centreFinite(const RotCoilData *rd, int32_t record, double dx, double dy,
                                double angle, const char *path, char *why, size_t room)
{
    if (std::isfinite(dx) && std::isfinite(dy) && std::isfinite(angle))
        return 1;
    return nonFinite(why, room, rd, record, "Centre and roll", "are", path);
}

// --- The four files of one magnet ---

// The four files' writers read this: the analysis, its record at each radius, and each
// file's own name (the LaTeX caption and label quote it).
struct MagnetFiles {
    const MagnetAnalysis *ma;
    const RotCoilData *radii[2];
    const char *base;
    char suffix[4][64]; // units<R>mm.csv and .tex at each radius
    char *texName[2];   // <base><suffix> of each LaTeX file (malloc)
};

// The units CSV with its note.
static void unitsCsv(const MagnetFiles *files, int k, TextBuffer *b)
{
    const MagnetAnalysis *ma = files->ma;
    Matrix_formatCsv(files->radii[k]->u, b);
    TextBuffer_printf(b, "\nDisplaced magnet by DX=%.9lg DY=%.9lg metres\n", ma->shift[0],
                      ma->shift[1]);
    TextBuffer_printf(b, "Rotated A/C by %.9lg radians (%lg degrees)\n", ma->angle, ma->degrees);
}

static int csvMeasured(const void *files, TextBuffer *b, FILE *)
{
    unitsCsv(static_cast<const MagnetFiles *>(files), 0, b);
    return !b->failed;
}

static int csvSecond(const void *files, TextBuffer *b, FILE *)
{
    unitsCsv(static_cast<const MagnetFiles *>(files), 1, b);
    return !b->failed;
}

static int texMeasured(const void *context, TextBuffer *b, FILE *)
{
    const MagnetFiles *files = static_cast<const MagnetFiles *>(context);
    RotCoilData_formatTex(files->radii[0], files->texName[0], 0, b);
    return !b->failed;
}

static int texSecond(const void *context, TextBuffer *b, FILE *)
{
    const MagnetFiles *files = static_cast<const MagnetFiles *>(context);
    RotCoilData_formatTex(files->radii[1], files->texName[1], 0, b);
    return !b->failed;
}

int MagnetAnalysis_writable(const MagnetAnalysis *ma, const RotCoilData *second, char *why,
                            size_t room)
{
    return MagnetAnalysis_centreFinite(&ma->rd, 0, ma->shift[0], ma->shift[1], ma->angle,
                                       ma->path, why, room) &&
           MagnetAnalysis_unitsFinite(&ma->rd, ma->path, why, room) &&
           MagnetAnalysis_unitsFinite(second, ma->path, why, room);
}

// The four files (units CSV and LaTeX table at each radius), all complete before any
// replaces an earlier one. Reports nothing but what MagnetAnalysis_at reports: any other
// failure is left in set->message, with every file released, for the caller to report.
static bool writeMagnetFiles(const MagnetAnalysis *ma, const char *folder, OutputSet *set)
{
    OutputSet_begin(set);
    RotCoilData second;
    if (!MagnetAnalysis_at(ma, MAGNET_SECOND_RADIUS, &second))
        return false;
    // Every number of both radii must be finite before any file is opened.
    bool good = MagnetAnalysis_writable(ma, &second, set->message, sizeof set->message);
    MagnetFiles files = {ma, {&ma->rd, &second}, Text_baseName(ma->path), {}, {nullptr, nullptr}};
    for (int k = 0; k < 2 && good; k++) {
        const double radiusMm = files.radii[k]->refr * 1000;
        snprintf(files.suffix[2 * k], sizeof files.suffix[0], "units%lgmm.csv", radiusMm);
        snprintf(files.suffix[2 * k + 1], sizeof files.suffix[0], "units%lgmm.tex", radiusMm);
        size_t room = 0;
        if (!Text_formatInto(&files.texName[k], &room, "%s%s", files.base,
                             files.suffix[2 * k + 1]))
            good = OutputSet_fail(set, "Out of memory");
    }
    const OutputJobFile table[4] = {{files.suffix[0], csvMeasured},
                                    {files.suffix[1], texMeasured},
                                    {files.suffix[2], csvSecond},
                                    {files.suffix[3], texSecond}};
    good = good && OutputSet_writeJob(set, folder, files.base, table, 4, &files, 1, nullptr);
    free(files.texName[0]);
    free(files.texName[1]);
    RotCoilData_free(&second);
    return good;
}

static void reportWriteFailure(const OutputSet *set)
{
    if (set->message[0])
        RotCoilData_report("%s", set->message);
}

int MagnetAnalysis_write(const MagnetAnalysis *ma, const char *folder)
{
    OutputSet files;
    if (writeMagnetFiles(ma, folder, &files))
        return 1;
    reportWriteFailure(&files);
    return 0;
}

int MagnetAnalysis_run(MagnetAnalysis *ma, const char *path, double length, Complex target)
{
    ma->path = path;
    RotCoilData *rd = &ma->rd;
    if (!RotCoilData_loadRawCounted(rd, path, length, &ma->records))
        return 0; // the loader has reported why

    if (!RotCoilData_canCentre(rd, 0)) {
        RotCoilData_free(rd);
        RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
        return 0;
    }

    // Target: re is Bx, compared with the skew dipole; im is By, with the normal dipole.
    // align leaves the main harmonic normal, refsk 0.
    if (!RotCoilData_centre(rd, target.re, target.im, ma->shift, 0) ||
        !RotCoilData_align(rd, &ma->angle, 0)) {
        RotCoilData_free(rd);
        return 0;
    }
    ma->degrees = ma->angle * 57.29577951308232;
    return 1;
}

int MagnetAnalysis_at(const MagnetAnalysis *ma, double radius, RotCoilData *out)
{
    RotCoilData_copy(out, &ma->rd); // all three matrices or none
    if (!out->u)
        return 0; // the copy has reported
    out->refr = radius;
    if (!RotCoilData_toUnits(out)) {
        RotCoilData_free(out);
        return 0;
    }
    return 1;
}

// An input's base name and its place on the command line, sorted by name, then place.
struct NamedInput {
    const char *base;
    int32_t index;
};

static int compareNamedInputs(const void *a, const void *b)
{
    const NamedInput *x = static_cast<const NamedInput *>(a);
    const NamedInput *y = static_cast<const NamedInput *>(b);
    const int byName = strcmp(x->base, y->base);
    return byName ? byName : (x->index > y->index) - (x->index < y->index);
}

int MagnetAnalysis_findSameName(const char *const *paths, int32_t count, int32_t *first,
                                int32_t *second)
{
    if (count < 2)
        return 0;
    NamedInput *inputs =
        static_cast<NamedInput *>(malloc(static_cast<size_t>(count) * sizeof(NamedInput)));
    if (!inputs)
        return -1;
    for (int32_t i = 0; i < count; i++)
        inputs[i] = {Text_baseName(paths[i]), i};
    qsort(inputs, static_cast<size_t>(count), sizeof *inputs, compareNamedInputs);
    int found = 0;
    for (int32_t i = 1; i < count; i++)
        if (strcmp(inputs[i - 1].base, inputs[i].base) == 0 &&
            (!found || inputs[i].index < *second)) {
            *first = inputs[i - 1].index;
            *second = inputs[i].index;
            found = 1;
        }
    free(inputs);
    return found;
}

void MagnetAnalysis_free(MagnetAnalysis *ma)
{
    if (ma->rd.u)
        RotCoilData_free(&ma->rd);
}

void processMagnet(const char *path, double length, Complex target)
{
    MagnetAnalysis ma;
    if (!MagnetAnalysis_run(&ma, path, length, target))
        return;
    OutputSet files;
    const bool written = writeMagnetFiles(&ma, nullptr, &files);
    MagnetAnalysis_free(&ma); // before the report, whose hook may not return
    if (!written)
        reportWriteFailure(&files);
}
