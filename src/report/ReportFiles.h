// The files of a repeatability report: one CSV line per record, a summary CSV of means and
// spreads, a bar chart of the mean harmonics (SVG) and one self-contained HTML page.
//
// Each writer writes a temporary file beside its file and renames it over the file only
// when every byte is written, so an earlier file is never cut off; it reports nothing
// itself (RecordReport_writeAll does). Texts returned on the heap are the caller's, to be
// released with free.
#ifndef ROTCOIL_REPORT_REPORTFILES_H
#define ROTCOIL_REPORT_REPORTFILES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "report/RecordReport.h"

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
