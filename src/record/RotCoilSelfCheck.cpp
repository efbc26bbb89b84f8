// Self-checks of the record: CSV tables that compare the field of a rotated or translated
// copy with the transformed field, and the divergence and curl of the field series, on a
// 21 x 21 grid around the origin. Only data row 0 is sampled.
#include "record/RotCoilData.h"

#include <cmath>
#include <cstdio>

#include "support/OutputFile.h"
#include "support/Text.h"

// The grid runs from -0.01 m in steps of 0.001 m built by repeated addition, so its values
// are those of the addition and not of -0.01 + k 0.001.
static const double GRID_START = -0.01;
static const double GRID_STEP = 0.001;
static const int GRID_COUNT = 21;

static const double ROTATION_ANGLE = 0.5;
static const double SHIFT_X = 0.002;
static const double SHIFT_Y = 0.001;
static const double DIFF_STEP = 1e-6;
// 1/h over a span of 2h: the printed div and curl are twice the central differences.
static const double DIFF_SCALE = 1e6;

// ---------------------------------------------------------------------------------------
// The files of one check: all written before any replaces an earlier one
// ---------------------------------------------------------------------------------------

// What the writers of a check's files read: the record and its transformed copy.
struct CheckFiles {
    const RotCoilData *rd;
    const RotCoilData *copy;
};

// Writes the check's table of files into the current directory; reports the failure, if
// any, once nothing is held any more. The check's status.
static int writeCheck(const OutputJobFile *table, int count, const CheckFiles *files,
                      RotCoilData *copy)
{
    OutputSet set;
    const int written = OutputSet_writeJob(&set, nullptr, "", table, count, files, 1, nullptr);
    if (copy)
        RotCoilData_free(copy);
    if (!written)
        RotCoilData_report("%s", set.message);
    return written;
}

// One line of the tables: every value as "%.16lg", a comma between them (and after the
// last when trailing is set), then the line end.
static void putRow(TextBuffer *b, const double *values, int count, bool trailing)
{
    for (int k = 0; k < count; k++) {
        TextBuffer_general(b, values[k], 16);
        if (k + 1 < count || trailing)
            TextBuffer_putc(b, ',');
    }
    TextBuffer_putc(b, '\n');
}

// A transformed copy of rd, made under a trap so that whatever the copy or the transform
// reports is reported only after the copy is released. False after that report.
static bool transformedCopy(RotCoilData *copy, const RotCoilData *rd, bool rotate)
{
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, 1);
    RotCoilData_copy(copy, rd);
    if (copy->u) {
        if (rotate)
            RotCoilData_rotate(copy, ROTATION_ANGLE);
        else
            RotCoilData_translate(copy, SHIFT_X, SHIFT_Y);
    }
    RotCoilTrap_end(&trap);
    if (!trap.failed)
        return true;
    if (copy->u)
        RotCoilData_free(copy);
    RotCoilData_report("%s", trap.message);
    return false;
}

// ---------------------------------------------------------------------------------------
// The three tables
// ---------------------------------------------------------------------------------------

// The grid values, x and y alike, by repeated addition.
static void gridValues(double *values)
{
    double v = GRID_START;
    for (int k = 0; k < GRID_COUNT; k++) {
        values[k] = v;
        v = v + GRID_STEP;
    }
}

// Turning the harmonics by theta must turn the field pattern with them: the field of the
// turned copy at the turned point equals the turned field vector.
static int rotationTable(const void *context, TextBuffer *b, FILE *)
{
    const CheckFiles *files = static_cast<const CheckFiles *>(context);
    const RotCoilData *rd = files->rd, *turned = files->copy;
    TextBuffer_puts(b, "px,y,qx,y,Bpx,y,Bqx,y,Bdiffx,y\n");
    double grid[GRID_COUNT];
    gridValues(grid);
    const double c = cos(ROTATION_ANGLE), s = sin(ROTATION_ANGLE);
    for (int i = 0; i < GRID_COUNT; i++)
        for (int j = 0; j < GRID_COUNT; j++) {
            const double x = grid[i], y = grid[j];
            const Complex B = RotCoilData_field(rd, x, y, 0);
            const double bpx = B.re * c - B.im * s;
            const double bpy = B.re * s + B.im * c;
            const double qx = x * c - y * s;
            const double qy = x * s + y * c;
            const Complex Bq = RotCoilData_field(turned, qx, qy, 0);
            const double row[10] = {x, y, qx, qy, bpx, bpy, Bq.re, Bq.im, Bq.re - bpx,
                                    Bq.im - bpy};
            putRow(b, row, 10, false);
        }
    return !b->failed;
}

// The translated series is G(z) = F(z - d): its field at p + d equals the field at p.
static int translationTable(const void *context, TextBuffer *b, FILE *)
{
    const CheckFiles *files = static_cast<const CheckFiles *>(context);
    const RotCoilData *rd = files->rd, *moved = files->copy;
    TextBuffer_puts(b, "px,y,Bpx,y,Bqx,y,Bdiffx,y\n");
    double grid[GRID_COUNT];
    gridValues(grid);
    for (int i = 0; i < GRID_COUNT; i++)
        for (int j = 0; j < GRID_COUNT; j++) {
            const double x = grid[i], y = grid[j];
            const Complex Bp = RotCoilData_field(rd, x, y, 0);
            const double qx = x + SHIFT_X;
            const double qy = y + SHIFT_Y;
            const Complex Bq = RotCoilData_field(moved, qx, qy, 0);
            const double row[8] = {x, y, Bp.re, Bp.im, Bq.re, Bq.im, Bq.re - Bp.re,
                                   Bq.im - Bp.im};
            putRow(b, row, 8, false);
        }
    return !b->failed;
}

// B_y + i B_x is analytic in x + i y, so the field has neither divergence nor curl; what
// the central differences leave is truncation and rounding.
static int maxwellTable(const void *context, TextBuffer *b, FILE *)
{
    const RotCoilData *rd = static_cast<const CheckFiles *>(context)->rd;
    TextBuffer_puts(b, "px,y,div,curl\n");
    double grid[GRID_COUNT];
    gridValues(grid);
    for (int i = 0; i < GRID_COUNT; i++)
        for (int j = 0; j < GRID_COUNT; j++) {
            const double x = grid[i], y = grid[j];
            double div = 0.0, curl = 0.0;
            if (rd->nharm > 0) {
                const double xp = x + DIFF_STEP, xm = x - DIFF_STEP;
                const double yp = y + DIFF_STEP, ym = y - DIFF_STEP;
                const Complex atXp = RotCoilData_field(rd, xp, y, 0);
                const Complex atXm = RotCoilData_field(rd, xm, y, 0);
                const Complex atYp = RotCoilData_field(rd, x, yp, 0);
                const Complex atYm = RotCoilData_field(rd, x, ym, 0);
                div = ((atXp.re - atXm.re) + atYp.im - atYm.im) * DIFF_SCALE;
                curl = (atYm.re + ((atXp.im - atXm.im) - atYp.re)) * DIFF_SCALE;
            }
            const double row[4] = {x, y, div, curl};
            putRow(b, row, 4, true);
        }
    return !b->failed;
}

// The coefficients dumped by the translation check: rd's, then the moved copy's.
static int originalNormal(const void *context, TextBuffer *b, FILE *)
{
    Matrix_formatCsv(static_cast<const CheckFiles *>(context)->rd->pn, b);
    return !b->failed;
}

static int originalSkew(const void *context, TextBuffer *b, FILE *)
{
    Matrix_formatCsv(static_cast<const CheckFiles *>(context)->rd->ps, b);
    return !b->failed;
}

static int movedNormal(const void *context, TextBuffer *b, FILE *)
{
    Matrix_formatCsv(static_cast<const CheckFiles *>(context)->copy->pn, b);
    return !b->failed;
}

static int movedSkew(const void *context, TextBuffer *b, FILE *)
{
    Matrix_formatCsv(static_cast<const CheckFiles *>(context)->copy->ps, b);
    return !b->failed;
}

// ---------------------------------------------------------------------------------------
// The three checks
// ---------------------------------------------------------------------------------------

int RotCoilData_testRotation(RotCoilData rd)
{
    RotCoilData turned;
    if (!transformedCopy(&turned, &rd, true))
        return 0;
    const CheckFiles files = {&rd, &turned};
    const OutputJobFile table[] = {{"rotation_test.csv", rotationTable}};
    return writeCheck(table, 1, &files, &turned);
}

int RotCoilData_testTranslation(RotCoilData rd)
{
    RotCoilData moved;
    if (!transformedCopy(&moved, &rd, false))
        return 0;
    const CheckFiles files = {&rd, &moved};
    const OutputJobFile table[] = {{"c_pn.csv", originalNormal},
                                   {"c_ps.csv", originalSkew},
                                   {"d_pn.csv", movedNormal},
                                   {"d_ps.csv", movedSkew},
                                   {"translation_test.csv", translationTable}};
    return writeCheck(table, 5, &files, &moved);
}

int RotCoilData_testMaxwell(RotCoilData rd)
{
    const CheckFiles files = {&rd, nullptr};
    const OutputJobFile table[] = {{"maxwell_test.csv", maxwellTable}};
    return writeCheck(table, 1, &files, nullptr);
}
