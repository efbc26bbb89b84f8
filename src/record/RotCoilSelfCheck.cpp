// Self-checks of the record: CSV tables that compare the field of a rotated or translated
// copy with the transformed field, and the divergence and curl of the field series, on a
// 21 x 21 grid around the origin. Only data row 0 is sampled.
#include "record/RotCoilData.h"

#include <cmath>
#include <cstdio>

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

// Creates path for writing; on failure reports it and gives null.
static FILE *createOutput(const char *path)
{
    FILE *f = fopen(path, "wt");
    if (!f)
        RotCoilData_report("Cannot create output file '%s'", path);
    return f;
}

// Writes m as matrix CSV text into a new file; false (after the report) when it cannot be
// created.
static bool writeCoefficients(Matrix m, const char *path)
{
    FILE *f = createOutput(path);
    if (!f)
        return false;
    Matrix_fwriteCsv(m, f);
    fclose(f);
    return true;
}

void RotCoilData_testRotation(RotCoilData rd)
{
    RotCoilData turned;
    RotCoilData_copy(&turned, &rd);
    RotCoilData_rotate(&turned, ROTATION_ANGLE);

    FILE *f = createOutput("rotation_test.csv");
    if (!f) {
        RotCoilData_free(&turned);
        return;
    }
    fputs("px,y,qx,y,Bpx,y,Bqx,y,Bdiffx,y\n", f);

    // Turning the harmonics by theta must turn the field pattern with them: the field of
    // the turned copy at the turned point equals the turned field vector.
    const double c = cos(ROTATION_ANGLE), s = sin(ROTATION_ANGLE);
    double x = GRID_START;
    for (int i = 0; i < GRID_COUNT; i++) {
        double y = GRID_START;
        for (int j = 0; j < GRID_COUNT; j++) {
            const Complex B = RotCoilData_field(&rd, x, y, 0);
            const double bpx = B.re * c - B.im * s;
            const double bpy = B.re * s + B.im * c;
            const double qx = x * c - y * s;
            const double qy = x * s + y * c;
            const Complex Bq = RotCoilData_field(&turned, qx, qy, 0);
            fprintf(f,
                    "%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg\n",
                    x, y, qx, qy, bpx, bpy, Bq.re, Bq.im, Bq.re - bpx, Bq.im - bpy);
            y = y + GRID_STEP;
        }
        x = x + GRID_STEP;
    }
    fclose(f);
    RotCoilData_free(&turned);
}

void RotCoilData_testTranslation(RotCoilData rd)
{
    RotCoilData moved;
    RotCoilData_copy(&moved, &rd);
    RotCoilData_translate(&moved, SHIFT_X, SHIFT_Y);

    if (!writeCoefficients(rd.pn, "c_pn.csv") || !writeCoefficients(rd.ps, "c_ps.csv") ||
        !writeCoefficients(moved.pn, "d_pn.csv") || !writeCoefficients(moved.ps, "d_ps.csv")) {
        RotCoilData_free(&moved);
        return;
    }

    FILE *f = createOutput("translation_test.csv");
    if (!f) {
        RotCoilData_free(&moved);
        return;
    }
    fputs("px,y,Bpx,y,Bqx,y,Bdiffx,y\n", f);

    // The translated series is G(z) = F(z - d): its field at p + d equals the field at p.
    double x = GRID_START;
    for (int i = 0; i < GRID_COUNT; i++) {
        double y = GRID_START;
        for (int j = 0; j < GRID_COUNT; j++) {
            const Complex Bp = RotCoilData_field(&rd, x, y, 0);
            const double qx = x + SHIFT_X;
            const double qy = y + SHIFT_Y;
            const Complex Bq = RotCoilData_field(&moved, qx, qy, 0);
            fprintf(f, "%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg,%.16lg\n", x, y, Bp.re,
                    Bp.im, Bq.re, Bq.im, Bq.re - Bp.re, Bq.im - Bp.im);
            y = y + GRID_STEP;
        }
        x = x + GRID_STEP;
    }
    fclose(f);
    RotCoilData_free(&moved);
}

void RotCoilData_testMaxwell(RotCoilData rd)
{
    FILE *f = createOutput("maxwell_test.csv");
    if (!f)
        return;
    fputs("px,y,div,curl\n", f);

    // B_y + i B_x is analytic in x + i y, so the field has neither divergence nor curl;
    // what the central differences leave is truncation and rounding.
    double x = GRID_START;
    for (int i = 0; i < GRID_COUNT; i++) {
        double y = GRID_START;
        for (int j = 0; j < GRID_COUNT; j++) {
            double div = 0.0, curl = 0.0;
            if (rd.nharm > 0) {
                const double xp = x + DIFF_STEP, xm = x - DIFF_STEP;
                const double yp = y + DIFF_STEP, ym = y - DIFF_STEP;
                const Complex atXp = RotCoilData_field(&rd, xp, y, 0);
                const Complex atXm = RotCoilData_field(&rd, xm, y, 0);
                const Complex atYp = RotCoilData_field(&rd, x, yp, 0);
                const Complex atYm = RotCoilData_field(&rd, x, ym, 0);
                div = ((atXp.re - atXm.re) + atYp.im - atYm.im) * DIFF_SCALE;
                curl = (atYm.re + ((atXp.im - atXm.im) - atYp.re)) * DIFF_SCALE;
            }
            fprintf(f, "%.16lg,%.16lg,%.16lg,%.16lg,\n", x, y, div, curl);
            y = y + GRID_STEP;
        }
        x = x + GRID_STEP;
    }
    fclose(f);
}
