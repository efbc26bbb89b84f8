// The repeatability analysis of one raw file: every record centred and aligned on its own,
// exactly as the magnet pipeline centres and aligns the average of all records, and the
// spread of the results across records; and its files: one CSV line per record, a summary
// CSV of means and spreads, a bar chart of the mean harmonics (SVG) and one self-contained
// HTML page.
//
// Each writer writes a temporary file beside its file and renames it over the file only
// when every byte is written, so an earlier file is never cut off; it reports nothing
// itself (RecordReport_writeAll does).
//
// Ownership: a RecordReport lives in the caller's storage. RecordReport_analyse gives it
// its record and two heap blocks; RecordReport_free releases them. The path is the
// caller's text and must outlive the report. Texts returned on the heap are the caller's,
// to be released with free.
#ifndef ROTCOIL_REPORT_RECORDREPORT_H
#define ROTCOIL_REPORT_RECORDREPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "record/RotCoilData.h"

struct RecordReport {
    const char *path;    // the raw file as named by the caller (not owned)
    RotCoilData rd;      // one data row per record, each centred and aligned on its own;
                         // u holds units at rd.refr (the measured radius); refsk is 0
    double targetBx;     // dipole field the centring aims at, T
    double targetBy;
    double radius2;      // the second reference radius, m
    double *dx;          // per record: centring displacement DX, m (one block of
    double *dy;          //   3 x records doubles: all DX, then all DY, then all angles)
    double *angle;       // per record: the rotation that made the main harmonic normal, rad
    RotCoilStats *units; // 4 x nharm: normal units at rd.refr, skew at rd.refr, normal at
                         //   radius2, skew at radius2; harmonic n at [n], [nharm + n], ...
    RotCoilStats centreX, centreY, roll; // over records: DX, DY (m), angle (rad)
    RotCoilStats mainField;              // over records: integrated main field, u[0][r]
    int32_t threads;     // worker threads for the records of large files
};

/// Loads path with every record as its own data row (RotCoilData_loadRawRecords, whose
/// console lines it prints) and centres each record on (bx, by) tesla and aligns it, as
/// processMagnet does the average: five centring passes, then one rotation. Then the mean
/// and spread of everything across records, at the measured radius and at radius2 (m).
/// Large files are shared out to `threads` worker threads (0: one per core, at most 8);
/// the results do not depend on the count. Returns 1; or 0 after reporting through the
/// error hook (a number that is not finite, naming the harmonic, the radius and the
/// record; "Out of memory"; the loader's messages), with rep holding nothing.
int RecordReport_analyse(RecordReport *rep, const char *path, double length, double bx,
                         double by, double radius2, int32_t threads);

/// Releases what RecordReport_analyse gave rep and zeroes it; a zeroed report is left as
/// it is.
void RecordReport_free(RecordReport *rep);

/// Puts the centred and aligned coefficients of record `record` into the one-row record
/// one (made by the caller with RotCoilData_alloc(one, 1, nharm)) with the radius `radius`
/// and computes its units: those of the record at that radius, computed exactly as the
/// pipeline computes its own. Returns the status of the conversion.
int RecordReport_recordUnits(const RecordReport *rep, int32_t record, RotCoilData *one,
                             double radius);

/// The units statistics of harmonic n: kind 0 normal, 1 skew; at the measured radius when
/// second is 0, at radius2 otherwise.
inline RotCoilStats RecordReport_stats(const RecordReport *rep, int second, int kind,
                                              int32_t n)
{
    return rep->units[(2 * (second ? 1 : 0) + (kind ? 1 : 0)) * rep->rd.nharm + n];
}

// --- Files ---

/// The magnet's name: the base name of path cut before the first ".dat" in any letter
/// case. A new heap text, or null when memory runs out.
char *RecordReport_magnetName(const char *path);

/// outDir, a '/' unless outDir is empty or already ends with one, base and suffix: a new
/// heap text of whatever length, or null when memory runs out. outDir may be null (the
/// current directory).
char *RecordReport_fileName(const char *outDir, const char *base, const char *suffix);

/// A header line, then per record: number (from 1), DX, DY (m), angle (rad), then normal
/// and skew units of every harmonic at the measured radius, then the same at the second
/// radius. Numbers in both CSV files are the shortest texts that read back as the same
/// doubles. Returns 1, or 0 when the file cannot be written.
int RecordReport_writeRecordsCsv(const RecordReport *rep, const char *fileName);

/// Per harmonic and radius the mean and standard deviation of normal and skew units; an
/// empty line; then mean and standard deviation of DX, DY, the angle and the main field.
/// Returns 1, or 0 when the file cannot be written.
int RecordReport_writeSummaryCsv(const RecordReport *rep, const char *fileName);

/// The chart as an <svg> element into f: one bar per harmonic and series (normal, skew)
/// at the measured radius, the main harmonic left out, with standard-deviation error
/// bars on a symmetric logarithmic scale. standalone adds the XML declaration and the SVG
/// namespace for a file of its own.
void RecordReport_writeChart(const RecordReport *rep, FILE *f, int standalone);

/// The chart as a file of its own. Returns 1, or 0 when the file cannot be written.
int RecordReport_writeChartFile(const RecordReport *rep, const char *fileName);

/// The HTML page: the magnet, radii, main field, centre and roll with their spread, the
/// chart inline and the table of means and spreads; nothing outside the page is loaded.
/// Returns 1, or 0 when the file cannot be written.
int RecordReport_writeHtml(const RecordReport *rep, const char *fileName);

/// Writes the four files into outDir (null or "" for the current directory), named after
/// the raw file's base name like the pipeline's files: records.csv, summary.csv,
/// harmonics.svg and report.html appended. All four are complete before any replaces an
/// earlier file; then each replaces its file and "Wrote '<name>'" is printed. At the first
/// failure it removes what it wrote, reports "Cannot create output file '<name>'",
/// "Cannot write output file '<name>'" or "Out of memory", and returns 0; 1 when all four
/// were written.
int RecordReport_writeAll(const RecordReport *rep, const char *outDir);

#endif
