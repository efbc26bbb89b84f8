// A job's files: the slot table, the errors for MAD-X and for Python codes, the optics
// along the table, and the page; all finished before any replaces an earlier result.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeFiles.h"
#include "support/OutputFile.h"
#include "support/Text.h"
#include "support/Version.h"

double LatticeFiles_relative(const LatticeSeries *s, int32_t m, int32_t skew, int32_t n)
{
    if (!skew && n == 1)
        return s->magnets[m].mainDevRel;
    return LatticeSeries_units(s, m)[skew * s->nharm + n] * 1e-4;
}

static const char *slotName(const LatticeJob *job, int32_t j)
{
    return TwissTable_name(&job->twiss, job->slots.row[j]);
}

static const TwissRow *slotRow(const LatticeJob *job, int32_t j)
{
    return &job->twiss.rows[job->slots.row[j]];
}

// ===== sort.csv ==================================================================

void LatticeFiles_table(TextBuffer *b, const LatticeJob *job)
{
    TextBuffer_puts(b, "slot,s_m,magnet,main_dev_rel,offset_x_um,offset_y_um,roll_mrad,"
                       "beta_x_m,beta_y_m\n");
    for (int32_t j = 0; j < job->slots.count; j++) {
        const int32_t m = LatticeJob_magnetAt(job, j);
        const LatticeMagnet *g = &job->series.magnets[m];
        const TwissRow *r = slotRow(job, j);
        TextBuffer_csvField(b, slotName(job, j));
        TextBuffer_putc(b, ',');
        TextBuffer_shortest(b, r->s);
        TextBuffer_putc(b, ',');
        TextBuffer_csvField(b, LatticeSeries_name(&job->series, m));
        for (double v :
             {g->mainDevRel, g->offsetUm[0], g->offsetUm[1], g->rollMrad, r->betx, r->bety}) {
            TextBuffer_putc(b, ',');
            TextBuffer_shortest(b, v);
        }
        TextBuffer_putc(b, '\n');
    }
}

// ===== errors.madx ===============================================================

// A comment line of MAD-X: "! " and text with no line end that could end it early.
static void madxComment(TextBuffer *b, const char *text)
{
    TextBuffer_puts(b, "! ");
    TextBuffer_console(b, text);
    TextBuffer_putc(b, '\n');
}

// The slot's name as a MAD-X pattern: the characters its patterns give a meaning escaped.
static void madxPattern(TextBuffer *b, const char *name)
{
    for (const char *p = name; *p; p++) {
        if (strchr("\\.[]*^$", *p))
            TextBuffer_putc(b, '\\');
        TextBuffer_putc(b, *p);
    }
}

static void madxList(TextBuffer *b, const LatticeJob *job, int32_t m, int32_t skew, int32_t terms)
{
    TextBuffer_putc(b, '{');
    for (int32_t n = 0; n < terms; n++) {
        if (n)
            TextBuffer_puts(b, ", ");
        TextBuffer_shortest(b, LatticeFiles_relative(&job->series, m, skew, n));
    }
    TextBuffer_putc(b, '}');
}

void LatticeFiles_madx(TextBuffer *b, const LatticeJob *job)
{
    const int32_t nharm = job->series.nharm;
    const int32_t terms = nharm < LATTICE_MADX_TERMS ? nharm : LATTICE_MADX_TERMS;
    char line[TEXT_MESSAGE_ROOM];
    madxComment(
        b, "Measured errors of the magnets in their slots, written by rotcoil-sort " ROTCOIL_VERSION
           ".");
    if (job->sorted)
        snprintf(line, sizeof line,
                 "Optics '%s', magnets '%s'; the assignment sorted with seed %llu.",
                 job->twiss.path, job->series.path, static_cast<unsigned long long>(job->seed));
    else
        snprintf(line, sizeof line, "Optics '%s', magnets '%s'; the assignment given.",
                 job->twiss.path, job->series.path);
    madxComment(b, line);
    madxComment(b,
                "Load with call, file=\"errors.madx\"; once the sequence is in use (after USE).");
    madxComment(b, "EALIGN: DX, DY (m) where the magnet's field centre sits; DPSI (rad) its roll,");
    madxComment(b,
                "right-handed about s. EFCOMP: relative to the slot's K1 at RADIUS (m); DKNR(1)");
    madxComment(b, "is the gradient error, the other terms the measured harmonics (units / 1e4).");
    madxComment(b,
                "MAD-X's thick QUADRUPOLE takes K1 and K1S of them; thin multipoles and PTC all.");
    if (nharm > terms) {
        snprintf(line, sizeof line,
                 "EFCOMP takes orders 0 to %d: the terms beyond b%d and a%d "
                 "are in errors.json only.",
                 static_cast<int>(terms - 1), static_cast<int>(terms), static_cast<int>(terms));
        madxComment(b, line);
    }
    madxComment(b, "Patterns: the slots' names in lower case, as MAD-X holds them.");
    char name[512];
    for (int32_t j = 0; j < job->slots.count; j++) {
        const int32_t m = LatticeJob_magnetAt(job, j);
        const LatticeMagnet *g = &job->series.magnets[m];
        TextBuffer_putc(b, '\n');
        snprintf(line, sizeof line, "%s: %s", slotName(job, j),
                 LatticeSeries_name(&job->series, m));
        madxComment(b, line);
        TextBuffer_puts(b, "SELECT, FLAG=ERROR, CLEAR;\nSELECT, FLAG=ERROR, PATTERN=\"^");
        madxPattern(b, LatticeSlots_madxName(&job->twiss, job->slots.row[j], name, sizeof name));
        TextBuffer_puts(b, "$\";\nEALIGN, DX=");
        TextBuffer_shortest(b, LatticeMagnet_offsetM(g, 0));
        TextBuffer_puts(b, ", DY=");
        TextBuffer_shortest(b, LatticeMagnet_offsetM(g, 1));
        TextBuffer_puts(b, ", DPSI=");
        TextBuffer_shortest(b, LatticeMagnet_rollRad(g));
        TextBuffer_puts(b, ";\nEFCOMP, ORDER=1, RADIUS=");
        TextBuffer_shortest(b, job->radiusMm / 1e3);
        TextBuffer_puts(b, ", DKNR=");
        madxList(b, job, m, 0, terms);
        TextBuffer_puts(b, ", DKSR=");
        madxList(b, job, m, 1, terms);
        TextBuffer_puts(b, ";\n");
    }
    TextBuffer_puts(b, "\nSELECT, FLAG=ERROR, CLEAR;\n");
}

// ===== errors.json ===============================================================

static const char jsonDescription[] =
    "Measured errors of the magnets placed in the slots of the optics table. Frame: x "
    "horizontal, y up, s along the beam, right-handed; every magnet sits in its slot as it was "
    "measured, its bench axis along s. Per slot: dx_m, dy_m: where the magnet's field centre "
    "lies from the slot's axis (the element displaced by +dx_m, +dy_m); dpsi_rad: its roll, "
    "right-handed about s (counter-clockwise seen from downstream, looking against the beam); "
    "main_dev_rel: the relative error of its integrated gradient, dk1l = k1l * main_dev_rel; "
    "kick_x_rad = +k1l * dx_m and kick_y_rad = -k1l * dy_m, the orbit kicks at x = y = 0 "
    "(k1l > 0 focuses in x); dknr[n], dksr[n]: normal and skew components of order n (the "
    "2(n+1)-pole: 0 dipole, 1 quadrupole, 2 sextupole) relative to the main gradient at "
    "radius_m, so that the field is B_y + i B_x = B2 R sum_n (dknr[n] + i dksr[n]) ((x + i y) / "
    "R)^n "
    "beside the main term, with dknr[1] the gradient error. MAD-X: EALIGN DX = dx_m, "
    "DY = dy_m, DPSI = dpsi_rad; EFCOMP ORDER = 1, RADIUS = radius_m, DKNR = dknr, "
    "DKSR = dksr (errors.madx). elegant (KQUAD): DX = dx_m, DY = dy_m, TILT = dpsi_rad (a "
    "rotation about the longitudinal axis, in MAD's sense), FSE = main_dev_rel; the "
    "multipoles in a SYSTEMATIC_MULTIPOLES or RANDOM_MULTIPOLES file with referenceRadius = "
    "radius_m and one row per order n >= 2 giving its normal value dknr[n] and skew value "
    "dksr[n] (elegant's order n is the index here). Accelerator Toolbox: atshiftelem(elem, "
    "dx_m, dy_m) (T1 = -[dx 0 dy 0 0 0], T2 = +[dx 0 dy 0 0 0]); attiltelem(elem, dpsi_rad) "
    "(R1 = [c s; -s c] per plane pair: the element turned right-handed about s); PolynomB(2) "
    "scaled by 1 + main_dev_rel; and for n >= 2, PolynomB(n + 1) += PolynomB(2) * dknr[n] * "
    "radius_m^(1 - n) and PolynomA(n + 1) += PolynomB(2) * dksr[n] * radius_m^(1 - n) "
    "(MATLAB indices; PolynomB[n], PolynomA[n] in pyat), AT's B_y + i B_x = B rho sum "
    "(PolynomB + i PolynomA) (x + i y)^n having the signs used here.";

static void jsonNumber(TextBuffer *b, const char *key, double v, bool comma = true)
{
    TextBuffer_json(b, key);
    TextBuffer_puts(b, ": ");
    TextBuffer_shortest(b, v);
    if (comma)
        TextBuffer_puts(b, ", ");
}

static void jsonFigures(TextBuffer *b, const char *key, const LatticeFigures *f, bool comma = true)
{
    TextBuffer_puts(b, "    ");
    TextBuffer_json(b, key);
    TextBuffer_puts(b, ": {");
    jsonNumber(b, "beat_x_pct", f->rms[LATTICE_BEAT_X]);
    jsonNumber(b, "beat_y_pct", f->rms[LATTICE_BEAT_Y]);
    jsonNumber(b, "orbit_x_mm", f->rms[LATTICE_ORBIT_X]);
    jsonNumber(b, "orbit_y_mm", f->rms[LATTICE_ORBIT_Y]);
    jsonNumber(b, "objective", f->objective, false);
    TextBuffer_puts(b, comma ? "},\n" : "}\n");
}

static void jsonList(TextBuffer *b, const LatticeJob *job, int32_t m, int32_t skew)
{
    TextBuffer_putc(b, '[');
    for (int32_t n = 0; n < job->series.nharm; n++) {
        if (n)
            TextBuffer_puts(b, ", ");
        TextBuffer_shortest(b, LatticeFiles_relative(&job->series, m, skew, n));
    }
    TextBuffer_putc(b, ']');
}

void LatticeFiles_json(TextBuffer *b, const LatticeJob *job)
{
    TextBuffer_puts(b, "{\n  \"description\": ");
    TextBuffer_json(b, jsonDescription);
    TextBuffer_puts(b, ",\n  \"program\": \"rotcoil-sort " ROTCOIL_VERSION "\",\n  \"twiss\": ");
    TextBuffer_json(b, job->twiss.path);
    TextBuffer_puts(b, ",\n  \"series\": ");
    TextBuffer_json(b, job->series.path);
    TextBuffer_printf(b,
                      ",\n  \"lattice\": \"%s\",\n  \"assignment\": \"%s\",\n  \"seed\": %llu,\n  ",
                      job->line ? "line" : "ring", job->sorted ? "sorted" : "given",
                      static_cast<unsigned long long>(job->seed));
    jsonNumber(b, "radius_m", job->radiusMm / 1e3, false);
    TextBuffer_puts(b, ",\n  \"weights\": {");
    jsonNumber(b, "beat", job->weights.beat);
    jsonNumber(b, "orbit", job->weights.orbit, false);
    TextBuffer_puts(b, "},\n  \"figures\": {\n");
    jsonFigures(b, "result", &job->resultFigures);
    jsonFigures(b, "given", &job->givenFigures);
    jsonFigures(b, "random_median", &job->randoms.median);
    jsonFigures(b, "random_p5", &job->randoms.p5);
    jsonFigures(b, "median_random_assignment", &job->medianFigures, false);
    TextBuffer_puts(b, "  },\n  \"slots\": [\n");
    for (int32_t j = 0; j < job->slots.count; j++) {
        const int32_t m = LatticeJob_magnetAt(job, j);
        const LatticeMagnet *g = &job->series.magnets[m];
        const TwissRow *r = slotRow(job, j);
        TextBuffer_puts(b, "    {\"slot\": ");
        TextBuffer_json(b, slotName(job, j));
        TextBuffer_puts(b, ", ");
        jsonNumber(b, "s_m", r->s);
        jsonNumber(b, "k1l", r->k1l);
        TextBuffer_puts(b, "\"magnet\": ");
        TextBuffer_json(b, LatticeSeries_name(&job->series, m));
        TextBuffer_puts(b, ", ");
        jsonNumber(b, "main_dev_rel", g->mainDevRel);
        jsonNumber(b, "dk1l", r->k1l * g->mainDevRel);
        jsonNumber(b, "dx_m", LatticeMagnet_offsetM(g, 0));
        jsonNumber(b, "dy_m", LatticeMagnet_offsetM(g, 1));
        jsonNumber(b, "dpsi_rad", LatticeMagnet_rollRad(g));
        jsonNumber(b, "kick_x_rad", r->k1l * LatticeMagnet_offsetM(g, 0));
        jsonNumber(b, "kick_y_rad", -r->k1l * LatticeMagnet_offsetM(g, 1));
        TextBuffer_puts(b, "\"dknr\": ");
        jsonList(b, job, m, 0);
        TextBuffer_puts(b, ", \"dksr\": ");
        jsonList(b, job, m, 1);
        TextBuffer_puts(b, j + 1 < job->slots.count ? "},\n" : "}\n");
    }
    TextBuffer_puts(b, "  ],\n  \"spares\": [");
    for (int32_t k = job->slots.count; k < job->series.count; k++) {
        if (k > job->slots.count)
            TextBuffer_puts(b, ", ");
        TextBuffer_json(b, LatticeSeries_name(&job->series, job->result[k]));
    }
    TextBuffer_puts(b, "]\n}\n");
}

// ===== sort-optics.csv ===========================================================

void LatticeFiles_optics(TextBuffer *b, const LatticeJob *job, const LatticeCurves *curves)
{
    TextBuffer_puts(b, "name,s_m,beat_x_pct,beat_y_pct,orbit_x_mm,orbit_y_mm\n");
    for (int32_t i = 0; i < job->twiss.count; i++) {
        TextBuffer_csvField(b, TwissTable_name(&job->twiss, i));
        TextBuffer_putc(b, ',');
        TextBuffer_shortest(b, job->twiss.rows[i].s);
        for (int32_t f = 0; f < LATTICE_FIGURES; f++) {
            TextBuffer_putc(b, ',');
            TextBuffer_shortest(b, LatticeCurves_at(curves, CURVE_RESULT, f, i));
        }
        TextBuffer_putc(b, '\n');
    }
}

// ===== The write job =============================================================

enum { LATTICE_FILES = 5 };
static_assert(LATTICE_FILES <= OUTPUT_SET_FILES);
static const char *const latticeFileNames[LATTICE_FILES] = {
    "sort.csv", "errors.madx", "errors.json", "sort-optics.csv", "sort.html"};

int LatticeJob_write(const LatticeJob *job, const char *folder, void (*published)(const char *path),
                     LatticeError *err)
{
    // The figures of the three assignments at every row, for the optics table and the page.
    const int32_t n = job->twiss.count;
    const size_t count = static_cast<size_t>(CURVES) * LATTICE_FIGURES * static_cast<size_t>(n);
    double *values = static_cast<double *>(malloc(count * sizeof *values));
    if (!values)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    const int32_t *perms[CURVES] = {job->result, job->given, job->median};
    for (int32_t c = 0; c < CURVES; c++) {
        LatticeFigures f;
        if (!LatticeModel_figures(&job->model, &job->series, perms[c], &job->weights, &f,
                                  values + static_cast<size_t>(c) * LATTICE_FIGURES * n, err)) {
            free(values);
            return 0;
        }
    }
    const LatticeCurves curves = {values, n};
    OutputSet out;
    OutputSet_begin(&out);
    bool good = true, memory = false;
    TextBuffer b;
    TextBuffer_init(&b);
    for (int i = 0; i < LATTICE_FILES && good; i++) {
        FILE *f = OutputSet_open(&out, Text_joinPath(folder, latticeFileNames[i]));
        good = f != nullptr;
        if (!good)
            break;
        switch (i) {
        case 0: LatticeFiles_table(&b, job); break;
        case 1: LatticeFiles_madx(&b, job); break;
        case 2: LatticeFiles_json(&b, job); break;
        case 3: LatticeFiles_optics(&b, job, &curves); break;
        default: LatticePage_write(&b, job, &curves);
        }
        memory = b.failed != 0;
        good = !memory;
        // A write that falls short leaves the stream's error flag, which the publication
        // reports with the file's name.
        if (good && !TextBuffer_write(&b, f))
            continue;
    }
    TextBuffer_free(&b);
    free(values);
    good = good && OutputSet_publish(&out, published);
    OutputSet_end(&out);
    if (memory)
        return LatticeError_set(err, LATTICE_NO_MEMORY, "Out of memory");
    if (!good)
        return LatticeError_set(err,
                                strcmp(out.message, "Out of memory") == 0 ? LATTICE_NO_MEMORY
                                                                          : LATTICE_NOT_WRITTEN,
                                "%s", out.message);
    return 1;
}
