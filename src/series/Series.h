// Series qualification: a production series of magnets analysed against the tolerances of
// the lattice, magnet by magnet (accept or reject) and as a whole (systematic and random
// harmonics).
//
// Harmonics are named in the European convention: b<n> / a<n> is the normal / skew part of
// the 2n-pole, so b1 is the dipole, b2 the quadrupole, b3 the sextupole. That is harmonic
// index n - 1 of the record (record/RotCoilData.h).
//
// Failures are reported through the record library's hook (RotCoilData_report). The
// analysis of the files runs each file under its own RotCoilTrap, so a bad file becomes an
// error row and never reaches the hook.
//
// Ownership: SeriesTolerances and Series live in the caller's storage; what the functions
// here put into them (names, arrays, messages: malloc blocks) is released by
// SeriesTolerances_free and Series_free, both safe on a zeroed or released record. Input
// paths are the caller's and must outlive the Series.
#ifndef ROTCOIL_SERIES_SERIES_H
#define ROTCOIL_SERIES_SERIES_H

#include <cstddef>
#include <cstdint>

#include "support/Complex.h"

struct MagnetAnalysis;

/// A limit that is not set: no check.
constexpr double SERIES_NO_LIMIT = -1.0;

/// The table radius when neither the command line nor the tolerance file gives one, mm.
constexpr double SERIES_DEFAULT_RADIUS_MM = 10.0;
/// The range of table radii, mm, on the command line and in a tolerance file alike.
constexpr double SERIES_MIN_RADIUS_MM = 0.001;
constexpr double SERIES_MAX_RADIUS_MM = 10000.0;

/// Limits on one harmonic part, in units at the tolerance radius; each SERIES_NO_LIMIT or
/// >= 0.
struct SeriesLimits {
    double max;        // per magnet, on |unit|
    double systematic; // on |mean over the series|
    double random;     // on the sample standard deviation over the series (n - 1)
};

/// One harmonic named in the tolerance file.
struct SeriesNamedLimits {
    int32_t skew;   // 0: b<n>, 1: a<n>
    int32_t n;      // the harmonic number n of b<n> / a<n>, from 1
    int32_t line;   // the file's line of the key, for a message once the terms are known
    SeriesLimits limits;
};

/// What a tolerance file asks for. Absent keys are SERIES_NO_LIMIT (hasNominal 0).
struct SeriesTolerances {
    char *path;            // the file, for messages (own copy; null without a file)
    double radiusMm;       // radius_mm: where the units below apply
    int32_t hasNominal;    // 1 when [main] nominal is given
    double nominal;        // integrated main harmonic, T for a quadrupole
    double relative;       // |main - nominal| / |nominal| limit
    double maxOffsetUm;    // [centre] max_offset_um
    double maxRollMrad;    // [roll] max_mrad
    SeriesLimits fallback; // [harmonics] default: every part not named, the main one excepted
    SeriesNamedLimits *named; // [harmonics] b<n> / a<n>, in file order (malloc block)
    int32_t nnamed;
};

/// Status of one magnet.
enum SeriesStatus { SERIES_PASS, SERIES_FAIL, SERIES_ERROR };
/// "pass", "fail" or "error", as the table and the page print a status.
const char *SeriesStatus_name(int32_t status);

/// One magnet of the series: its numbers as rotcoil writes them (units to the 16 digits of
/// the units CSV, DX, DY and the angle to the 9 digits of its note), so raw and CSV inputs
/// give the same values.
struct SeriesMagnet {
    const char *path;    // the input (the caller's)
    char *name;          // base name cut before ".dat" or "units<R>mm.csv" (malloc)
    int32_t status;      // SeriesStatus
    int32_t records;     // records read from a raw file; -1 for a units CSV
    int32_t nharm;       // harmonic terms
    int32_t mainIndex;   // the main harmonic's record index (1 for a quadrupole: b2)
    double main;         // integrated main harmonic, row 0 of the units table
    double shift[2];     // centring displacement DX, DY, m
    double angle;        // alignment angle, rad
    double *units;       // 2 * nharm: normal units (b1..bN) then skew (a1..aN) at the table
                         // radius (malloc; null for an error)
    char *failed;        // "b3.max;centre" for a failure, the message for an error (malloc)
    const char *remark;  // the caller's note on this magnet, shown after its name in the
                         // page (not owned; null for none)
};

/// Mean, spread and range of one harmonic part over the magnets that were analysed.
struct SeriesHarmonicStats {
    int32_t count;       // magnets contributing
    double mean, std, min, max; // only meaningful when count > 0
    int32_t checked;     // 1 when a systematic or random limit applies
    int32_t passed;      // 1 when every limit that applies holds
};

/// How the inputs are analysed.
struct SeriesOptions {
    double length;   // nominal magnet length, m (raw and CSV inputs)
    Complex target;  // dipole field to centre raw files on: re = Bx, im = By, T
    double radiusMm; // table radius, mm
    int32_t jobs;    // worker threads (at least 1); the results do not depend on it
    int32_t verbose; // 1: the loaders' console lines are printed
};

/// A whole series.
struct Series {
    SeriesMagnet *magnets; // count magnets, in input order (malloc block)
    int32_t count;
    int32_t nharm;         // terms of the series (its first analysed magnet); 0 when none
    int32_t mainIndex;     // main harmonic index of the series
    double radiusMm;       // table radius, mm
    SeriesHarmonicStats *stats; // 2 * nharm: b1..bN then a1..aN (malloc; null when none)
    int32_t pass, fail, error;  // magnets by status, after Series_judge
    char *seriesFailed;    // failed series checks ("b3.systematic;b3.random"), or null
};

// --- Tolerances ---

/// Reads and checks the TOML tolerance file at path (series/SeriesToml.h: a regular file of
/// at most 1 MiB that passes the structural check). Returns 1; or 0 after reporting "Cannot
/// open tolerance file '<path>': <reason>" and the like, or "<file>:<line>: <key>: <what is
/// wrong>" (unknown key, wrong type, negative limit, bad harmonic name, syntax), with tol
/// cleared.
int SeriesTolerances_read(SeriesTolerances *tol, const char *path);
/// The same for a tolerance file's text, kept elsewhere (a campaign database); name stands
/// for the file in the messages and in tol->path.
int SeriesTolerances_readText(SeriesTolerances *tol, const char *text, size_t length,
                              const char *name);
/// Whether tol sets no limit at all (an empty file, or one of tables without limits).
int SeriesTolerances_isEmpty(const SeriesTolerances *tol);
/// No checks at all (no file).
void SeriesTolerances_clear(SeriesTolerances *tol);
/// Checks that every named harmonic exists among nharm measured terms and is not the main
/// harmonic (record index mainIndex), whose units are 10000 in every magnet. Returns 1; or 0
/// after reporting the first that fails, with its file, line and key.
int SeriesTolerances_checkTerms(const SeriesTolerances *tol, int32_t nharm, int32_t mainIndex);
/// Releases what SeriesTolerances_read gave tol and clears it.
void SeriesTolerances_free(SeriesTolerances *tol);

// --- Analysis ---

/// The magnet's name for a path: its base name, cut before ".dat" (any letter case) or
/// before "units<R>mm.csv", whichever comes first. Writes into name (room bytes, cut to
/// fit) and returns it.
char *Series_magnetName(const char *path, char *name, size_t room);
/// The radius R (mm) of a units CSV named "...units<R>mm.csv"; 0 when path is not so named
/// (it is then a raw file).
double Series_unitsCsvRadiusMm(const char *path);
/// The harmonic number n of the name b<n> or a<n> (length bytes; n from 1 without a leading
/// zero, up to ROTCOIL_MAX_HARMONICS), with *skew 0 for b and 1 for a; 0 for any other name.
int32_t Series_harmonicNumber(const char *name, size_t length, int32_t *skew);

/// Reloads a units CSV written by rotcoil, whose table is at fileRadiusMm, into ma as
/// MagnetAnalysis_run leaves a raw file: the SI coefficients restored for length, the centring
/// and the rotation from its note, records -1. Returns 1; or 0 after reporting the loader's
/// message, "No harmonics in units file '%s'", "The main harmonic is skew in units file '%s'"
/// or "No displacement and rotation note in units file '%s'", with ma holding nothing.
int Series_loadUnits(MagnetAnalysis *ma, const char *path, double fileRadiusMm, double length,
                     int32_t verbose);

/// Analyses every input with opt->jobs threads: a raw file as rotcoil analyses it, a units
/// CSV reloaded; units at opt->radiusMm. A file that cannot be analysed becomes a
/// SERIES_ERROR magnet with its message, and nothing is reported; so is a magnet whose terms
/// or main harmonic differ from the first analysed one's, which sets the series' kind.
/// Returns 1; or 0 after reporting "Out of memory", with s released.
int Series_analyse(Series *s, const char *const *paths, int32_t count, const SeriesOptions *opt);

/// A series of count zeroed magnets whose analysis the caller fills in (name, path, status
/// SERIES_PASS or SERIES_ERROR with its message in failed, records, nharm, mainIndex, main,
/// shift, angle, units: malloc blocks as Series_analyse gives them, which Series_free
/// releases), then Series_settle. Returns 1; or 0 after reporting "Out of memory".
int Series_create(Series *s, int32_t count, double radiusMm);

/// Sets the series' kind (terms, main harmonic) from its first analysed magnet and makes
/// every analysed magnet of another kind an error, as Series_analyse does.
void Series_settle(Series *s);

/// Digits of the units CSV's numbers and of its note's DX, DY and angle.
constexpr int SERIES_UNITS_DIGITS = 16;
constexpr int SERIES_NOTE_DIGITS = 9;

/// v as printed to `digits` significant digits ("%.<digits>g") and read back: the value
/// that a reader of rotcoil's files gets. Not finite: v itself.
double Series_printed(double v, int digits);

/// Applies tol to every analysed magnet (status, failed checks) and computes the series
/// statistics and their checks. Returns 1; or 0 after reporting "Out of memory" or a mean
/// or spread that is not finite (values near the double range).
int Series_judge(Series *s, const SeriesTolerances *tol);

/// Releases everything of s and zeroes it.
void Series_free(Series *s);

// --- Derived quantities, as the table gives them ---

/// Relative deviation of the main harmonic from the nominal; NaN without a nominal.
double SeriesMagnet_mainDeviation(const SeriesMagnet *m, const SeriesTolerances *tol);
/// Magnetic centre seen from the coil axis, um: minus the centring displacement.
double SeriesMagnet_offsetUm(const SeriesMagnet *m, int32_t axis);
/// Distance of the magnetic centre from the coil axis, um.
double SeriesMagnet_offsetTotalUm(const SeriesMagnet *m);
/// The magnet's roll, mrad: minus the alignment angle.
double SeriesMagnet_rollMrad(const SeriesMagnet *m);
/// The limits that apply to part skew (0 normal, 1 skew) of harmonic index i of a series
/// whose main harmonic index is mainIndex: the named ones, else the default, else none.
SeriesLimits SeriesTolerances_limits(const SeriesTolerances *tol, int32_t skew, int32_t i,
                                     int32_t mainIndex);

// --- Files ---

/// Writes series.csv, series-harmonics.csv and series.html into folder (the current
/// directory when null or ""). All three are complete before any replaces an earlier file.
/// Returns 1; or 0 after reporting "Cannot create output file '%s'" or "Cannot write
/// output file '%s'", with every earlier file as it was.
int Series_write(const Series *s, const SeriesTolerances *tol, const char *folder);

#endif
