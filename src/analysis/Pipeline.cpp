// The magnet pipeline and its report files.
#include "analysis/Pipeline.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/OutputFile.h"
#include "support/Text.h"

// Text_findNoCase allocates nothing: a name is cut while a report is being written, where
// running out of memory must not change it.
size_t magnetNameLength(const char *fileName)
{
    const char *cut = Text_findNoCase(fileName, ".dat");
    return cut ? static_cast<size_t>(cut - fileName) : strlen(fileName);
}

// The first `length` bytes of text as LaTeX reads them literally: each of the ten
// characters with a meaning of their own becomes its command. Nothing is allocated.
static void putTexEscaped(FILE *f, const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        switch (text[i]) {
        case '\\': fputs("\\textbackslash{}", f); break;
        case '^': fputs("\\^{}", f); break;
        case '~': fputs("\\~{}", f); break;
        case '{': case '}': case '$': case '&': case '#': case '_': case '%':
            fputc('\\', f);
            fputc(text[i], f);
            break;
        default: fputc(text[i], f);
        }
}

// A label is a name for \ref, not typeset text: only letters, digits and a few marks pass
// through \label and \ref unchanged, so every other byte is left out.
static void putTexLabel(FILE *f, const char *text)
{
    for (const char *p = text; *p; p++)
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
            strchr("-_.:/+=()@", *p))
            fputc(*p, f);
}

// The LaTeX document of data row row into f; fileName is the file's own name, without
// its folder, which the caption and the label quote.
static void writeTex(FILE *f, const RotCoilData *rd, const char *fileName, int32_t row)
{
    fputs("\\documentclass{article}\n", f);
    fputs("\\usepackage{booktabs}\n", f);
    fputs("\\begin{document}\n", f);
    fputs("\\begin{table}[htb]\n", f);

    fputs("\\caption[]{Field harmonics from ", f);
    putTexEscaped(f, fileName, magnetNameLength(fileName));
    fprintf(f,
            " at R=%lgmm. The nominal magnet length is %lgmm and the average field "
            "corresponds to %lg T",
            rd->refr * 1000, rd->length * 1000, rd->pn[row][rd->refp]);
    if (rd->refp > 1)
        fprintf(f, "/m$^%d$", static_cast<int>(rd->refp));
    else if (rd->refp == 1)
        fputs("/m", f);
    fputs(".}\n", f);

    fputs("\\begin{tabular*}{\\columnwidth}{@{\\extracolsep{\\fill}}lcc}\n", f);
    fputs("\\toprule\n", f);
    fputs("Field harmonic&Normal units&Skew units\\\\\n", f);
    fputs("\\midrule\n", f);
    char scratch[32];
    for (int32_t i = 0; i < rd->nharm; i++)
        fprintf(f, "%s&%.2lf&%.2lf\\\\\n", harmonicName(i, scratch, sizeof scratch),
                rd->u[i + 1][row], rd->u[i + 1][rd->nrows + row]);
    fputs("\\bottomrule\n", f);
    fputs("\\end{tabular*}\n", f);
    fputs("\\label{tab:rotcoil_", f);
    putTexLabel(f, fileName);
    fputs("}\n", f);
    fputs("\\end{table}\n", f);
    fputs("\\end{document}", f);
}

// Why an output file could not be opened: memory, or the file itself.
static const char *openFailure(void)
{
    return errno == ENOMEM ? "Out of memory" : "Cannot create output file '%s'";
}

int RotCoilData_writeTex(const RotCoilData *rd, const char *fileName, int32_t row)
{
    OutputFile out;
    errno = 0;
    FILE *f = OutputFile_open(&out, fileName);
    if (!f) {
        RotCoilData_report(openFailure(), fileName);
        return 0;
    }
    writeTex(f, rd, baseName(fileName), row);
    if (!OutputFile_publish(&out)) {
        RotCoilData_report("Cannot write output file '%s'", fileName);
        return 0;
    }
    return 1;
}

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
                             skew ? "Skew" : "Normal", harmonicName(n, scratch, sizeof scratch),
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

// Opens the next file of files as folder/<base>units<R>mm.<suffix>.
static FILE *openMagnetFile(OutputSet *files, const char *folder, const char *base,
                            double radiusMm, const char *suffix)
{
    size_t room = 0;
    char *name = nullptr;
    const bool here = !folder || !*folder;
    if (!Text_formatInto(&name, &room, "%s%s%sunits%lgmm.%s", here ? "" : folder,
                         here ? "" : "/", base, radiusMm, suffix)) {
        free(name);
        name = nullptr;
    }
    return OutputSet_open(files, name);
}

// The units CSV with its note.
static void writeUnitsCsv(FILE *f, const MagnetAnalysis *ma, const RotCoilData *rd)
{
    Matrix_fwriteCsv(rd->u, f);
    fprintf(f, "\nDisplaced magnet by DX=%.9lg DY=%.9lg metres\n", ma->shift[0], ma->shift[1]);
    fprintf(f, "Rotated A/C by %.9lg radians (%lg degrees)\n", ma->angle, ma->degrees);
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
// failure is left in files->message, with every file released, for the caller to report.
static bool writeMagnetFiles(const MagnetAnalysis *ma, const char *folder, OutputSet *files)
{
    OutputSet_begin(files);
    RotCoilData second;
    if (!MagnetAnalysis_at(ma, MAGNET_SECOND_RADIUS, &second))
        return false;
    const RotCoilData *radii[2] = {&ma->rd, &second};
    const char *base = baseName(ma->path);

    // Every number of both radii must be finite before any file is opened.
    bool good = MagnetAnalysis_writable(ma, &second, files->message, sizeof files->message);
    for (int k = 0; k < 2 && good; k++) {
        const RotCoilData *rd = radii[k];
        const double radiusMm = rd->refr * 1000;
        FILE *f = openMagnetFile(files, folder, base, radiusMm, "csv");
        if (f)
            writeUnitsCsv(f, ma, rd);
        f = f ? openMagnetFile(files, folder, base, radiusMm, "tex") : nullptr;
        if (f)
            writeTex(f, rd, baseName(files->name[files->opened - 1]), 0);
        good = f != nullptr;
    }
    good = good && OutputSet_publish(files, nullptr);
    OutputSet_end(files);
    RotCoilData_free(&second);
    return good;
}

static void reportWriteFailure(const OutputSet *files)
{
    if (files->message[0])
        RotCoilData_report("%s", files->message);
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
    RotCoilData_loadRawCounted(rd, path, length, &ma->records);
    if (!rd->u)
        return 0; // the loader has reported why

    if (!RotCoilData_canCentre(rd, 0)) {
        RotCoilData_free(rd);
        RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
        return 0;
    }

    // Target: re is Bx, compared with the skew dipole; im is By, with the normal dipole.
    const uint64_t reports = RotCoilData_reports();
    RotCoilData_centre(rd, target.re, target.im, ma->shift, 0);
    RotCoilData_align(rd, &ma->angle, 0); // leaves the main harmonic normal, refsk 0
    ma->degrees = ma->angle * 57.29577951308232;
    if (RotCoilData_reports() != reports) {
        RotCoilData_free(rd);
        return 0;
    }
    return 1;
}

int MagnetAnalysis_at(const MagnetAnalysis *ma, double radius, RotCoilData *out)
{
    const uint64_t reports = RotCoilData_reports();
    RotCoilData_copy(out, &ma->rd); // all three matrices or none
    if (!out->u)
        return 0; // the copy has reported
    out->refr = radius;
    RotCoilData_toUnits(out);
    if (RotCoilData_reports() != reports) {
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
        inputs[i] = {baseName(paths[i]), i};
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
