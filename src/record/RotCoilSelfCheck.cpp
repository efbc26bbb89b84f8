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

// A file of the check under a fixed name, of which the set keeps a copy.
static FILE *openCheckFile(OutputSet *files, const char *name)
{
    char *copy = nullptr;
    Text_duplicate(&copy, name); // null when out of memory, which the set then reports
    return OutputSet_open(files, copy);
}

// Publishes the check's files unless one has failed already, and releases them all; the
// set's message then says what failed, if anything.
static void finishCheck(OutputSet *files)
{
    if (!files->message[0])
        static_cast<void>(OutputSet_publish(files, nullptr));
    OutputSet_end(files);
}

// Reports the failure, if any; called once nothing is held any more. The check's status.
static int reportCheck(const OutputSet *files)
{
    if (!files->message[0])
        return 1;
    RotCoilData_report("%s", files->message);
    return 0;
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
static void writeRotationTable(FILE *f, const RotCoilData *rd, const RotCoilData *turned)
{
    fputs("px,y,qx,y,Bpx,y,Bqx,y,Bdiffx,y\n", f);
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
            fprintf(f,
                    "%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg\n",
                    x, y, qx, qy, bpx, bpy, Bq.re, Bq.im, Bq.re - bpx, Bq.im - bpy);
        }
}

// The translated series is G(z) = F(z - d): its field at p + d equals the field at p.
static void writeTranslationTable(FILE *f, const RotCoilData *rd, const RotCoilData *moved)
{
    fputs("px,y,Bpx,y,Bqx,y,Bdiffx,y\n", f);
    double grid[GRID_COUNT];
    gridValues(grid);
    for (int i = 0; i < GRID_COUNT; i++)
        for (int j = 0; j < GRID_COUNT; j++) {
            const double x = grid[i], y = grid[j];
            const Complex Bp = RotCoilData_field(rd, x, y, 0);
            const double qx = x + SHIFT_X;
            const double qy = y + SHIFT_Y;
            const Complex Bq = RotCoilData_field(moved, qx, qy, 0);
            fprintf(f, "%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg\n", x, y, Bp.re,
                    Bp.im, Bq.re, Bq.im, Bq.re - Bp.re, Bq.im - Bp.im);
        }
}

// B_y + i B_x is analytic in x + i y, so the field has neither divergence nor curl; what
// the central differences leave is truncation and rounding.
static void writeMaxwellTable(FILE *f, const RotCoilData *rd)
{
    fputs("px,y,div,curl\n", f);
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
            fprintf(f, "%.16lg,%.16lg,%.16lg,%.16lg,\n", x, y, div, curl);
        }
}

// ---------------------------------------------------------------------------------------
// The three checks
// ---------------------------------------------------------------------------------------

int RotCoilData_testRotation(RotCoilData rd)
{
    RotCoilData turned;
    if (!transformedCopy(&turned, &rd, true))
        return 0;
    OutputSet files;
    OutputSet_begin(&files);
    if (FILE *f = openCheckFile(&files, "rotation_test.csv"))
        writeRotationTable(f, &rd, &turned);
    finishCheck(&files);
    RotCoilData_free(&turned);
    return reportCheck(&files);
}

int RotCoilData_testTranslation(RotCoilData rd)
{
    RotCoilData moved;
    if (!transformedCopy(&moved, &rd, false))
        return 0;
    OutputSet files;
    OutputSet_begin(&files);
    const Matrix dumps[4] = {rd.pn, rd.ps, moved.pn, moved.ps};
    const char *const dumpNames[4] = {"c_pn.csv", "c_ps.csv", "d_pn.csv", "d_ps.csv"};
    for (int k = 0; k < 4 && !files.message[0]; k++)
        if (FILE *dump = openCheckFile(&files, dumpNames[k]))
            Matrix_fwriteCsv(dumps[k], dump); // its errors show when the file is finished
    if (!files.message[0])
        if (FILE *f = openCheckFile(&files, "translation_test.csv"))
            writeTranslationTable(f, &rd, &moved);
    finishCheck(&files);
    RotCoilData_free(&moved);
    return reportCheck(&files);
}

int RotCoilData_testMaxwell(RotCoilData rd)
{
    OutputSet files;
    OutputSet_begin(&files);
    if (FILE *f = openCheckFile(&files, "maxwell_test.csv"))
        writeMaxwellTable(f, &rd);
    finishCheck(&files);
    return reportCheck(&files);
}
