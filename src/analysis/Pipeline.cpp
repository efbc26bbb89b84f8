// The magnet pipeline and its report files.
#include "analysis/Pipeline.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Text.h"

// The output file name, formatted printf-style into one buffer that is kept for the life of
// the program: names of any length, and nothing to release when a report stops the job.
static const char *outputName(const char *base, const char *suffix, double radiusMm)
{
    static char *name = nullptr;
    static size_t room = 0;
    return Text_formatInto(&name, &room, "%sunits%lgmm.%s", base, radiusMm, suffix);
}

// The LaTeX document; false when the file cannot be created.
static bool writeTexFile(const RotCoilData *rd, const char *fileName, int32_t row)
{
    FILE *f = fopen(fileName, "wt");
    if (!f)
        return false;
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
    fclose(f);
    return true;
}

int RotCoilData_writeTex(const RotCoilData *rd, const char *fileName, int32_t row)
{
    if (writeTexFile(rd, fileName, row))
        return 1;
    RotCoilData_report("Cannot create output file '%s'", fileName);
    return 0;
}

// The units CSV with its note, then the LaTeX table, for the record's current radius.
// Returns null, or the name of the file that could not be created.
static const char *writeReports(const RotCoilData *rd, const char *base, const double shift[2],
                                double angle, double degrees)
{
    const double radiusMm = rd->refr * 1000;
    const char *csvName = outputName(base, "csv", radiusMm);
    FILE *f = fopen(csvName, "wt");
    if (f) {
        Matrix_fwriteCsv(rd->u, f);
        fclose(f);
        f = fopen(csvName, "at");
    }
    if (!f)
        return csvName;
    fprintf(f, "\nDisplaced magnet by DX=%.9lg DY=%.9lg metres\n", shift[0], shift[1]);
    fprintf(f, "Rotated A/C by %.9lg radians (%lg degrees)\n", angle, degrees);
    fclose(f);

    const char *texName = outputName(base, "tex", radiusMm);
    return writeTexFile(rd, texName, 0) ? nullptr : texName;
}

void processMagnet(const char *path, double length, Complex target)
{
    RotCoilData rd;
    RotCoilData_loadRaw(&rd, path, length);
    if (!rd.u)
        return; // the loader has reported why

    // Centring divides by |C_1|^2 and needs the dipole and quadrupole terms.
    if (rd.nharm < 2 || rd.pn[0][1] * rd.pn[0][1] + rd.ps[0][1] * rd.ps[0][1] == 0.0) {
        RotCoilData_free(&rd);
        RotCoilData_report("Cannot centre magnet from '%s': no quadrupole term", path);
        return;
    }

    // Target: re is Bx, compared with the skew dipole; im is By, with the normal dipole.
    double shift[2];
    RotCoilData_centre(&rd, target.re, target.im, shift, 0);
    double angle;
    RotCoilData_align(&rd, &angle, 0); // leaves the main harmonic normal, refsk 0
    const double degrees = angle * 57.29577951308232;

    const char *base = baseName(path);
    const char *failed = writeReports(&rd, base, shift, angle, degrees);
    if (!failed) {
        rd.refr = 0.01;
        RotCoilData_toUnits(&rd);
        failed = writeReports(&rd, base, shift, angle, degrees);
    }
    RotCoilData_free(&rd);
    if (failed)
        RotCoilData_report("Cannot create output file '%s'", failed);
}
