// The magnet pipeline and its report files.
#include "analysis/Pipeline.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/OutputFile.h"
#include "support/Text.h"

// The LaTeX document of data row row into f; fileName is the file's own name, without
// its folder, which the caption and the label quote.
static void writeTex(FILE *f, const RotCoilData *rd, const char *fileName, int32_t row)
{
    fputs("\\documentclass{article}\n", f);
    fputs("\\usepackage{booktabs}\n", f);
    fputs("\\begin{document}\n", f);
    fputs("\\begin{table}[htb]\n", f);

    // The caption names the magnet: underscores escaped, cut before ".dat" in any case.
    char *caption = Text_replaceAll(fileName, "_", "\\_");
    char *cut = Text_findNoCase(caption, ".dat");
    if (cut)
        *cut = '\0';
    fprintf(f,
            "\\caption[]{Field harmonics from %s at R=%lgmm. The nominal magnet length is %lgmm "
            "and the average field corresponds to %lg T",
            caption, rd->refr * 1000, rd->length * 1000, rd->pn[row][rd->refp]);
    if (caption != fileName)
        free(caption);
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
    fprintf(f, "\\label{tab:rotcoil_%s}\n", fileName);
    fputs("\\end{table}\n", f);
    fputs("\\end{document}", f);
}

int RotCoilData_writeTex(const RotCoilData *rd, const char *fileName, int32_t row)
{
    OutputFile out;
    FILE *f = OutputFile_open(&out, fileName);
    if (!f) {
        RotCoilData_report("Cannot create output file '%s'", fileName);
        return 0;
    }
    writeTex(f, rd, baseName(fileName), row);
    if (!OutputFile_publish(&out)) {
        RotCoilData_report("Cannot write output file '%s'", fileName);
        return 0;
    }
    return 1;
}

// The four files of one magnet: units CSV and LaTeX table at each radius.
enum { MAGNET_FILES = 4 };

struct MagnetFiles {
    OutputFile out[MAGNET_FILES];
    char *name[MAGNET_FILES]; // the paths, folder included
    int opened;               // out[0 .. opened-1] are open
};

// What went wrong while writing a magnet's files, reported only once everything is
// released, so that a hook which does not return leaves nothing behind.
struct WriteFailure {
    const char *format; // null: nothing failed
    char *name;         // the file concerned (heap), or null
};

// Opens file i as folder/<base>units<R>mm.<suffix>; false, with failure set, when not.
static bool openMagnetFile(MagnetFiles *files, int i, const char *folder, const char *base,
                           double radiusMm, const char *suffix, WriteFailure *failure)
{
    size_t room = 0;
    char *name = nullptr;
    const bool here = !folder || !*folder;
    if (!Text_formatInto(&name, &room, "%s%s%sunits%lgmm.%s", here ? "" : folder,
                         here ? "" : "/", base, radiusMm, suffix)) {
        failure->format = "Out of memory";
        return false;
    }
    if (!OutputFile_open(&files->out[i], name)) {
        failure->format = "Cannot create output file '%s'";
        failure->name = name;
        return false;
    }
    files->name[i] = name;
    files->opened = i + 1;
    return true;
}

// The units CSV with its note.
static void writeUnitsCsv(FILE *f, const MagnetAnalysis *ma, const RotCoilData *rd)
{
    Matrix_fwriteCsv(rd->u, f);
    fprintf(f, "\nDisplaced magnet by DX=%.9lg DY=%.9lg metres\n", ma->shift[0], ma->shift[1]);
    fprintf(f, "Rotated A/C by %.9lg radians (%lg degrees)\n", ma->angle, ma->degrees);
}

// Finishes every file, then publishes every one; false, with failure set, at the first
// that cannot be written. Unpublished files are left for closeMagnetFiles to remove.
static bool publishMagnetFiles(MagnetFiles *files, WriteFailure *failure)
{
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < files->opened; i++) {
            const bool done = pass == 0 ? OutputFile_finish(&files->out[i])
                                        : OutputFile_publish(&files->out[i]);
            if (!done) {
                failure->format = "Cannot write output file '%s'";
                failure->name = files->name[i];
                files->name[i] = nullptr;
                return false;
            }
        }
    }
    return true;
}

static void closeMagnetFiles(MagnetFiles *files)
{
    for (int i = 0; i < files->opened; i++) {
        OutputFile_discard(&files->out[i]);
        free(files->name[i]);
    }
    files->opened = 0;
}

// The four files, all complete before any replaces an earlier one; reports nothing.
static bool writeMagnetFiles(const MagnetAnalysis *ma, const char *folder,
                             WriteFailure *failure)
{
    failure->format = nullptr;
    failure->name = nullptr;
    RotCoilData second;
    if (!MagnetAnalysis_at(ma, MAGNET_SECOND_RADIUS, &second)) {
        failure->format = "";
        return false;
    }
    const RotCoilData *radii[2] = {&ma->rd, &second};
    const char *base = baseName(ma->path);

    MagnetFiles files;
    files.opened = 0;
    bool good = true;
    for (int k = 0; k < 2 && good; k++) {
        const RotCoilData *rd = radii[k];
        const double radiusMm = rd->refr * 1000;
        good = openMagnetFile(&files, 2 * k, folder, base, radiusMm, "csv", failure);
        if (good)
            writeUnitsCsv(files.out[2 * k].stream, ma, rd);
        good = good && openMagnetFile(&files, 2 * k + 1, folder, base, radiusMm, "tex", failure);
        if (good)
            writeTex(files.out[2 * k + 1].stream, rd, baseName(files.name[2 * k + 1]), 0);
    }
    good = good && publishMagnetFiles(&files, failure);
    closeMagnetFiles(&files);
    RotCoilData_free(&second);
    return good;
}

// Reports a write failure (an empty format: already reported). The name is copied to the
// stack and released first, so that a hook which does not return leaves no heap block.
static void reportWriteFailure(WriteFailure *failure)
{
    char name[4096];
    snprintf(name, sizeof name, "%s", failure->name ? failure->name : "");
    free(failure->name);
    failure->name = nullptr;
    if (failure->format && *failure->format)
        RotCoilData_report(failure->format, name);
}

int MagnetAnalysis_write(const MagnetAnalysis *ma, const char *folder)
{
    WriteFailure failure;
    if (writeMagnetFiles(ma, folder, &failure))
        return 1;
    reportWriteFailure(&failure);
    return 0;
}

int MagnetAnalysis_run(MagnetAnalysis *ma, const char *path, double length, Complex target)
{
    ma->path = path;
    RotCoilData *rd = &ma->rd;
    RotCoilData_loadRaw(rd, path, length);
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
    RotCoilData_copy(out, &ma->rd);
    if (!out->u || !out->pn || !out->ps) {
        Matrix_free(out->u); // whichever were made
        Matrix_free(out->pn);
        Matrix_free(out->ps);
        out->u = out->pn = out->ps = nullptr;
        RotCoilData_report("Out of memory");
        return 0;
    }
    out->refr = radius;
    RotCoilData_toUnits(out);
    if (RotCoilData_reports() != reports) {
        RotCoilData_free(out);
        return 0;
    }
    return 1;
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
    WriteFailure failure;
    const bool written = writeMagnetFiles(&ma, nullptr, &failure);
    MagnetAnalysis_free(&ma); // before the report, whose hook may not return
    if (!written)
        reportWriteFailure(&failure);
}
