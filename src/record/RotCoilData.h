// The harmonics record of one measured magnet and all of its operations.
//
// Harmonic n (from 0) is the 2(n+1)-pole: 0 dipole, 1 quadrupole, 2 sextupole, ...
// For data row r the complex coefficient is C_n = pn[r][n] + i ps[r][n] in T/m^n, and the
// field at z = x + i y (metres) is B_y + i B_x = sum_n C_n z^n. Units are
// 10000 C_n refr^n / (C_ref refr^refp): the main harmonic reads 10000 at the radius refr.
//
// Ownership: the record usually lives in the caller's storage; it owns its three matrices,
// which RotCoilData_free releases. Loaders and RotCoilData_alloc/_copy overwrite the
// matrix handles without releasing what the record held before.
//
// Failures are reported through the one global hook RotCoilData_onError; operations
// carry on (or return an empty record, where that is said) when the hook returns. The
// operations that can fail return 1 on success and 0 when they have reported, so that a
// caller whose hook returns (or who set a RotCoilTrap) tests the value it was given. An
// operation that fails releases what it made before it reports, so a hook that does not
// return (exit, longjmp, an exception) leaks nothing. A failed allocation is reported as
// "Out of memory".
#ifndef ROTCOIL_RECORD_ROTCOILDATA_H
#define ROTCOIL_RECORD_ROTCOILDATA_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "support/Complex.h"
#include "support/Matrix.h"
#include "support/Text.h"
#include "support/TextBuffer.h"
#include "support/Vector.h"

/// Most harmonic terms a record takes from a raw file: a corrupt count must not make the
/// loader allocate gigabytes.
constexpr int32_t ROTCOIL_MAX_HARMONICS = 1000;

struct RotCoilData {
    int32_t nrows;   // data rows (measurement sets); the raw loader makes 1
    int32_t nharm;   // harmonic terms, n = 0 .. nharm-1
    Matrix u;        // units: nharm+1 rows x 2*nrows columns (row 0: integrated main field)
    double refr;     // reference radius, m
    double length;   // nominal magnet length, m
    uint32_t refp;   // index of the reference (main) harmonic
    int32_t refsk;   // 0: the reference harmonic is normal; 1: skew
    Matrix pn;       // normal coefficients, nrows x nharm, T/m^n
    Matrix ps;       // skew coefficients, nrows x nharm, T/m^n
};

// --- Error hook ---

typedef void (*RotCoilErrorHandler)(const char *message);

/// The hook every failed check of the record's operations calls with its message.
extern RotCoilErrorHandler RotCoilData_onError;

/// The default hook: prints "Error: <message>", waits for one character on standard input
/// when that is a terminal, and ends the program with status 1.
[[noreturn]] void fatalError(const char *message);

/// Formats a message printf-style and passes it to the hook, or to the calling thread's
/// trap when one is set (see RotCoilTrap below).
void RotCoilData_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// How many reports the calling thread has made so far (for tests of the hook; a caller
/// learns of a failure from the status the operation returns).
uint64_t RotCoilData_reports(void);

/// Prints one console line (the loaders' progress) to standard output, printf-style,
/// unless the calling thread's trap asks for silence.
void RotCoilData_say(const char *format, ...) __attribute__((format(printf, 1, 2)));

/// A per-thread diversion of reports, for callers that run several jobs at once or must
/// never end the process (a series of files, a scripting binding). While a trap is set on
/// a thread, that thread's reports are counted and the first one is kept in message
/// instead of reaching the global hook, and the operations carry on as after a returning
/// hook. The trap lives in the caller's storage; traps nest.
struct RotCoilTrap {
    int32_t verbose;        // 1: the loaders' console lines are still printed
    int32_t failed;         // reports caught so far
    char message[TEXT_MESSAGE_ROOM]; // the first report, cut to fit
    RotCoilTrap *previous;  // the trap that was set before this one
    FILE *console;          // where verbose console lines go instead of standard output,
                            // or null (not owned)
};

/// Sets trap on the calling thread (failed 0, message "", console null).
void RotCoilTrap_begin(RotCoilTrap *trap, int32_t verbose);
/// Removes trap, which must be the calling thread's innermost, and restores the previous.
void RotCoilTrap_end(RotCoilTrap *trap);

/// Name of harmonic i (0 "Dipole" ... 5 "Dodecapole", then "14-pole", "16-pole", ...); a
/// name that must be formatted is written into scratch, which is returned.
const char *RotCoilData_harmonicName(int32_t i, char *scratch, size_t room);

// --- Allocation and release ---

/// Sets nrows and nharm and gives rd zeroed u, pn, ps; other fields are left as they are.
/// When memory runs out rd gets no matrices and counts of 0 ("Out of memory").
RotCoilData *RotCoilData_alloc(RotCoilData *rd, int32_t nrows, int32_t nharm);
/// Deep copy of src into dst; whatever dst held is overwritten without being released.
/// When memory runs out dst gets no matrices and counts of 0 ("Out of memory").
RotCoilData *RotCoilData_copy(RotCoilData *dst, const RotCoilData *src);
/// Releases the three matrices and zeroes the record. Reports a null u and then does
/// nothing more.
void RotCoilData_free(RotCoilData *rd);
/// RotCoilData_alloc without the report, for callers that must release what they hold
/// before they report (the hook may not return): false, with no matrices and counts of 0,
/// when memory runs out.
bool RotCoilData_make(RotCoilData *rd, int32_t nrows, int32_t nharm);
/// Releases whichever matrices rd holds and zeroes it; no check, no report.
void RotCoilData_release(RotCoilData *rd);

// --- Units and reference ---

/// pn, ps from u, refr, length and refp. Reports missing matrices (and then returns) and a
/// radius not above 1e-10 m. Returns 1, or 0 after a report.
int RotCoilData_toSI(RotCoilData *rd);
/// u from pn, ps, refr, length, refp and refsk; the same checks and status as
/// RotCoilData_toSI.
int RotCoilData_toUnits(RotCoilData *rd);
/// RotCoilData_toUnits of data rows first .. end-1 alone, the others' units left as they
/// are: rows shared out to threads convert side by side.
int RotCoilData_toUnitsRows(RotCoilData *rd, int32_t first, int32_t end);
/// Sets refp and refsk to the strongest harmonic of data row 0 at the radius refr; u is
/// not recomputed. With nharm 0 nothing changes.
void RotCoilData_findRef(RotCoilData *rd);

// --- Transforms (each ends by recomputing u; 1, or 0 after a report) ---

/// Turns the field pattern of every row by theta (radians) counter-clockwise:
/// C_n becomes C_n e^(-i(n+1) theta).
int RotCoilData_rotate(RotCoilData *rd, double theta);
/// Moves the field pattern of every row by +(dx, dy) metres (feed-down): the new series is
/// G(z) = F(z - d). With nharm 0 there is nothing to move. It allocates nothing: the status
/// is that of the units conversion.
int RotCoilData_translate(RotCoilData *rd, double dx, double dy);
/// Five Newton steps that move the origin to where row's dipole equals (bx, by) tesla; the
/// total displacement goes to shift[0], shift[1] when shift is not null. A step that fails
/// ends the passes (the displacement made so far goes to shift).
int RotCoilData_centre(RotCoilData *rd, double bx, double by, double *shift, int32_t row);
/// RotCoilData_centre of row, then RotCoilData_align of row, on that row's coefficients
/// alone: the same numbers bit for bit, the displacement into shift[0], shift[1] and the
/// angle into *angle, but no units are computed (u no longer matches the row until
/// RotCoilData_toUnits), for a caller that converts once after centring many rows. The
/// row must pass RotCoilData_canCentre; nothing can fail and nothing is reported.
void RotCoilData_centreAlignRow(RotCoilData *rd, double bx, double by, int32_t row,
                                double *shift, double *angle);
/// Whether row can be centred: the centring divides by |C_1|^2, so it needs nharm >= 2 and
/// a quadrupole coefficient whose square norm is not 0. The row must exist.
bool RotCoilData_canCentre(const RotCoilData *rd, int32_t row);
/// One rotation that makes row's reference harmonic purely normal and positive; the angle
/// goes to *angle when angle is not null. The reference harmonic is normal afterwards, so
/// refsk becomes 0.
int RotCoilData_align(RotCoilData *rd, double *angle, int32_t row);

// --- Range ---
// A coefficient C_n = value / refr^n of a high order can leave the range of double where
// its units, the field at the radius, do not (and the other way round at another radius).
// The conversions carry the powers so that nothing overflows before the result does; a
// result that still is not finite is an error, never an output.

/// Where a record first holds a number that is not finite.
struct RotCoilRange {
    int32_t harmonic; // -1: every coefficient and unit is finite
    int32_t units;    // 0: a coefficient (pn, ps) of that harmonic; 1: one of its units
    double refr;      // the record's reference radius, m
};

/// The lowest harmonic with a coefficient that is not finite, else the lowest with a unit
/// that is not (row 0 of u counting as the reference harmonic's); harmonic -1 when all are
/// finite or a matrix is missing.
RotCoilRange RotCoilData_findNonFinite(const RotCoilData *rd);
/// Reports range: "Coefficient of harmonic %d (%s) leaves the range of double at R=%lg mm"
/// or "Units of harmonic %d (%s) leave the range of double at R=%lg mm", with the index,
/// the name (RotCoilData_harmonicName) and refr in millimetres. Nothing when harmonic is -1.
void RotCoilRange_report(const RotCoilRange *range);
/// 1 when every coefficient and unit of rd is finite; otherwise releases rd (as
/// RotCoilData_free, without its check), then reports as RotCoilRange_report and gives 0.
int RotCoilData_checkFinite(RotCoilData *rd);

// --- Loaders ---
// A path that is not a regular file (a folder, a FIFO, a device) is refused at once,
// without waiting for a writer, as one that cannot be opened. Each returns 1 when rd holds
// the loaded record, 0 after a report.

/// Reads a raw rotating-coil file into a record of one data row: the average of all its
/// records, scaled to SI coefficients, with the reference harmonic detected and u filled.
/// Prints its progress lines. On a bad file it reports through the hook and, if the hook
/// returns, leaves rd empty (zeroed, no matrices). Bad files: one that cannot be opened or
/// read, a header part missing, loop lengths that are not two finite numbers, a number of
/// terms outside 1 .. ROTCOIL_MAX_HARMONICS, a value line without a finite value ("Bad
/// value line ..."), a block cut short, no block, a radius not above 1e-10 m, and
/// coefficients that leave the range of double (RotCoilRange_report).
int RotCoilData_loadRaw(RotCoilData *rd, const char *path, double length);
/// RotCoilData_loadRaw, which also stores in *counted (when not null) how many records it
/// averaged: 0 when the load failed.
int RotCoilData_loadRawCounted(RotCoilData *rd, const char *path, double length,
                               int32_t *counted);
/// Reads a raw file as RotCoilData_loadRaw does, with the same console lines and messages,
/// but keeps every record as its own data row (nrows = records), each scaled as the
/// averaging loader scales its one row; the reference harmonic is the one of the average.
int RotCoilData_loadRawRecords(RotCoilData *rd, const char *path, double length);
/// RotCoilData_loadRawRecords with the records of a large file read by up to `threads`
/// threads (Parallel_shares), each from its own range of bytes: the same record, console
/// lines and messages, whatever the count.
int RotCoilData_loadRawRecordsShared(RotCoilData *rd, const char *path, double length,
                                     int32_t threads);
/// Reads a units CSV written by the pipeline back into rd (whose old contents are
/// overwritten, not released) and restores the SI coefficients for the given radius and
/// nominal length. The table ends at the first line with fewer fields than its first line,
/// so the pipeline's note is skipped, and the file is read no further. nharm = lines - 1,
/// nrows = fields / 2; values are read as atof reads them. The reference harmonic is the
/// first one whose first-row unit is 10000, normal before skew, to within 1e-10 (the 16
/// digits that the file prints of the pipeline's own 10000, which may read
/// 9999.999999999998) ("Could not find reference pole in RotCoilData_load" otherwise; refp
/// and refsk then keep their values). A file that cannot be opened ("Cannot open units file
/// '%s': <reason>"), whose first line has fewer than two fields ("No units table in '%s'"),
/// whose table holds a value that is not finite ("Bad value line %d in units file '%s'"), a
/// line longer than 1 MiB or more than ROTCOIL_MAX_HARMONICS terms, or that cannot be read
/// ("Out of memory", "Cannot read units file '%s'") is reported before rd is touched. Coefficients
/// that leave the range of double leave rd empty after the report (RotCoilRange_report). A
/// table without its reference harmonic is loaded all the same (rd holds it) and returns 0
/// after its report.
int RotCoilData_load(RotCoilData *rd, const char *path, double refr, double length);

/// What the note at the end of the pipeline's units CSV says.
struct RotCoilNote {
    double shift[2]; // "Displaced magnet by DX=... DY=... metres": the centring displacement, m
    double angle;    // "Rotated A/C by ... radians": the alignment angle, rad
};

/// RotCoilData_load for a caller that judges what it reads (a series), reading the file once,
/// table and note: every field must be a whole decimal number (no blank, no hex, no inf or
/// nan, no byte-order mark), every line of the table as many fields as the first, and the
/// note there once, exactly as the pipeline writes it, with nothing after it; its numbers go
/// to *note. A file that is not so is reported as "Line <n> of units file '<path>': <what>"
/// or "No displacement and rotation note in units file '<path>' (line <n>)", before rd is
/// touched; a table without its main harmonic as "No main harmonic (a unit of 10000 in the
/// first row) in units file '<path>'".
int RotCoilData_loadUnits(RotCoilData *rd, const char *path, double refr, double length,
                          RotCoilNote *note);

// --- LaTeX ---

/// How many leading bytes of fileName name the magnet: up to the first ".dat" in any
/// letter case, or all of it.
size_t RotCoilData_magnetNameLength(const char *fileName);
/// The LaTeX document with the booktabs table of data row row, appended to b. The caption
/// quotes the magnet's name from fileName (the file's own name, without its folder) with
/// LaTeX's special characters escaped; the label keeps only the letters, digits and marks
/// a label accepts.
void RotCoilData_formatTex(const RotCoilData *rd, const char *fileName, int32_t row,
                           TextBuffer *b);
/// Writes that document into fileName. Returns 1; or 0 after reporting a file that cannot
/// be created or written, or "Out of memory".
int RotCoilData_writeTex(const RotCoilData *rd, const char *fileName, int32_t row);

// --- Field evaluation (reads the record only) ---

/// Field (B_x in .re, B_y in .im, tesla) of data row row at (x, y) metres; (0, 0) when
/// nharm <= 0. The row must exist.
Complex RotCoilData_field(const RotCoilData *rd, double x, double y, int32_t row);
/// RotCoilData_field of row at each of count points (x[i], y[i]): B_x into bx[i * stride],
/// B_y into by[i * stride], the same numbers bit for bit, the points taken several at a time.
void RotCoilData_fieldAt(const RotCoilData *rd, int32_t row, const double *x, const double *y,
                         size_t count, double *bx, double *by, size_t stride);
/// (re, im) of sum_{n>=1} n C_n (x - i y)^(n-1) for data row row: the series' derivative at
/// the conjugate point, so (dB_y/dx, dB_y/dy) for a row without skew terms. (0, 0) when
/// nharm <= 1.
Complex RotCoilData_derivSeries(const RotCoilData *rd, double x, double y, int32_t row);
/// Adds x^n (C_n - ref_n), normal into sumN and skew into sumS, for n below
/// min(nharm, count of sumN); nothing when that is <= 0. sumS, refN and refS must hold as
/// many elements; only the count of sumN is read.
void RotCoilData_addCoeffDiff(const RotCoilData *rd, int32_t row, Vector sumN, Vector sumS,
                              double x, const double *refN, const double *refS);
/// Adds the field of row at (x, y) minus the field of the reference coefficients
/// refN + i refS (count of refN terms, none for an empty refN) into sum[0] (B_x) and
/// sum[1] (B_y). refS must hold as many elements as refN.
void RotCoilData_addFieldDiff(const RotCoilData *rd, int32_t row, double *sum, double x,
                              double y, Vector refN, const double *refS);

// --- Self-checks (take the record by value; the caller's record is unchanged) ---
// The by-value copy shares the caller's matrices: the checks only read them and never
// release them through the copy; they stay the caller's to free.
// Each samples data row 0 on a 21 x 21 grid from -0.01 to 0.01 m and writes its files into
// the current directory. Every file is written to a temporary file beside it, and all of
// a check's files are complete before any replaces an earlier one; a file that cannot be
// created ("Cannot create output file '<name>'") or written ("Cannot write output file
// '<name>'") is reported, after everything is released, and leaves every earlier file of
// that check as it was. Whatever making or transforming the check's own copy reports
// ("Out of memory", the conversion's checks) ends the check with that report, made after
// the copy is released.

/// Writes rotation_test.csv: the field of a copy rotated by 0.5 rad against the rotated
/// field. The copy is released before returning. Returns 1, or 0 after a report (so do
/// the other two).
int RotCoilData_testRotation(RotCoilData rd);
/// Writes c_pn.csv, c_ps.csv (rd's coefficients), d_pn.csv, d_ps.csv (a copy moved by
/// (0.002, 0.001) m) and translation_test.csv, its field against rd's. Needs nharm >= 1.
int RotCoilData_testTranslation(RotCoilData rd);
/// Writes maxwell_test.csv: divergence and curl of the field by central differences with
/// h = 1e-6 m, scaled by 1/h (twice the derivative estimates); zeros when nharm <= 0.
int RotCoilData_testMaxwell(RotCoilData rd);

// --- Statistics over data rows ---
// Mean and sample standard deviation (divisor n - 1) across the data rows of a record: the
// spread of repeated measurements of one magnet.

/// Mean and sample standard deviation of one quantity.
struct RotCoilStats {
    double mean;
    double spread;
};

/// Mean and sample standard deviation of values[0 .. count-1], finite whenever they are,
/// however near the range of double the values lie. One value has a spread of 0; count <= 0
/// gives NaN for both (values may then be null).
RotCoilStats RotCoilStats_compute(const double *values, int32_t count);
/// Mean and spread over the data rows of the units of every harmonic n: normal units into
/// normal[n], skew units into skew[n], n = 0 .. nharm-1 (the caller's arrays of nharm
/// elements). Reports a null u ("Called RotCoilData_unitStats with rd->u=NULL") and then
/// leaves both arrays untouched.
void RotCoilData_unitStats(const RotCoilData *rd, RotCoilStats *normal, RotCoilStats *skew);

#endif
