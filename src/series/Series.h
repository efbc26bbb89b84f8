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
#include "support/TextBuffer.h"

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
    int32_t overAll;       // [series] over = "all": the series limits judge every analysed
                           // magnet; 0 (over = "accepted", the default): those that pass
    double tableRadiusMm;  // the radius the series' tables are at (Series_tableRadius): the
                           // harmonic limits, given at radiusMm, are converted to it; 0: none
};

/// Status of one magnet. A status added later goes before SERIES_STATUSES and gets its name
/// in SeriesStatus_name; the counts by status follow it. A magnet given again later (another
/// file of the same name, or the same file) is SERIES_SUPERSEDED: listed with its numbers
/// and checks, but only its latest input counts, in the statistics and in the verdict.
enum SeriesStatus { SERIES_PASS, SERIES_FAIL, SERIES_ERROR, SERIES_SUPERSEDED, SERIES_STATUSES };
/// "pass", "fail", "error" or "superseded", as the table and the page print a status.
const char *SeriesStatus_name(int32_t status);

/// What became of one check: no limit applies, it holds, it fails, or it could not be tested
/// (a random limit over fewer than two magnets: their spread is undefined).
enum SeriesCheck : uint8_t { SERIES_CHECK_NONE, SERIES_CHECK_PASS, SERIES_CHECK_FAIL,
                             SERIES_CHECK_UNTESTED };

/// The checks of one analysed magnet, as data: text is made only where it is printed
/// (SeriesMagnet_failedText).
struct SeriesVerdict {
    uint8_t *max;   // 2 * nharm SeriesCheck: the max limit of b1..bN, then a1..aN (malloc)
    uint8_t main;   // |main - nominal| / |nominal| against [main] relative
    uint8_t centre; // the offset against [centre] max_offset_um
    uint8_t roll;   // |roll| against [roll] max_mrad
};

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
    SeriesVerdict checks; // after Series_judge; all SERIES_CHECK_NONE for an error
    char *message;       // why the magnet is an error (malloc; null otherwise, or when no
                         // memory was left for it: "Out of memory")
    const char *remark;  // the caller's note on this magnet, shown after its name in the
                         // page (not owned; null for none)
    int32_t supersededBy; // 1 + the index of the later input that supersedes it; 0: current
    uint64_t device, inode; // the input file's identity, for one given twice (0 0: unknown)
};

/// Whether m has its numbers (pass, fail or superseded): every status but an error.
bool SeriesMagnet_hasValues(const SeriesMagnet *m);
/// Whether m counts in the series: analysed and current (pass or fail).
bool SeriesMagnet_counts(const SeriesMagnet *m);

/// Mean, spread, the uncertainty of the mean and the range of one part over a set of magnets.
struct SeriesMoments {
    int32_t count;      // magnets in the set
    double mean, std;   // std: the sample standard deviation (n - 1); 0 for one magnet
    double uncertainty; // of the mean: std / sqrt(count)
    double min, max;    // the fields are meaningful only when count > 0
};

/// One harmonic part over the series: over the accepted magnets (those that pass, which go
/// into the machine), over all analysed ones (every current magnet that passes or fails, as
/// vendors are told), and the series' checks on the set the tolerance file judges
/// (the accepted ones unless [series] over = "all"), whose numbers the first fields repeat.
struct SeriesHarmonicStats {
    int32_t count;       // magnets judged
    double mean, std, min, max; // over them; only meaningful when count > 0
    int32_t checked;     // 1 when a systematic or random limit applies
    int32_t passed;      // 1 when no limit that applies fails
    uint8_t systematic;  // SeriesCheck of |mean| against the systematic limit
    uint8_t random;      // SeriesCheck of the spread against the random limit
    SeriesMoments accepted, all;
};

/// What became of a part's series checks, as series-harmonics.csv prints it: "fail" when
/// one fails, else "untested" when one could not be tested, else "pass"; "" without a limit.
const char *SeriesHarmonicStats_verdict(const SeriesHarmonicStats *st);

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
    int32_t superseded;    // magnets given again later, after Series_judge
    int32_t seriesChecked; // 1 when any systematic or random limit applies, after Series_judge
    int32_t seriesFailed;  // 1 when any of them fails
    int32_t seriesUntested; // 1 when any of them could not be tested (too few magnets)
};

// --- Tolerances ---

/// Reads and checks the TOML tolerance file at path (series/SeriesToml.h: a regular file of
/// at most 1 MiB that passes the structural check). Returns 1; or 0 after reporting "Cannot
/// open tolerance file '<path>': <reason>" and the like, or "<file>:<line>: <key>: <what is
/// wrong>" (unknown key, wrong type, negative limit, bad harmonic name, syntax), with tol
/// cleared.
int SeriesTolerances_read(SeriesTolerances *tol, const char *path);
/// SeriesTolerances_read, also giving on success the text it parsed in *text (malloc,
/// NUL-terminated; the caller frees it) and its length: one read, so that a file replaced
/// meanwhile cannot give one version's limits beside another's text.
int SeriesTolerances_readKeep(SeriesTolerances *tol, const char *path, char **text,
                              size_t *length);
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

/// Analyses every input with opt->jobs threads: a raw file as rotcoil analyses it, a units
/// CSV reloaded (strictly: RotCoilData_loadUnits); units at opt->radiusMm. A file that
/// cannot be analysed becomes a SERIES_ERROR magnet with its message, and nothing is
/// reported; so is a magnet whose terms or main harmonic differ from the first analysed
/// one's, which sets the series' kind. A magnet given again is superseded by its latest input
/// (Series_supersede).
/// Returns 1; or 0 after reporting "Out of memory", with s released.
int Series_analyse(Series *s, const char *const *paths, int32_t count, const SeriesOptions *opt);

/// A series of count zeroed magnets whose analysis the caller fills in (name, path, status
/// SERIES_PASS or SERIES_ERROR with its message in message, records, nharm, mainIndex, main,
/// shift, angle, units: malloc blocks as Series_analyse gives them, which Series_free
/// releases), then Series_settle. Returns 1; or 0 after reporting "Out of memory".
int Series_create(Series *s, int32_t count, double radiusMm);

/// Sets the series' kind (terms, main harmonic) from its first analysed magnet and makes
/// every analysed magnet of another kind an error, as Series_analyse does.
void Series_settle(Series *s);

/// Marks every analysed magnet that is given again later (another input of the same name, or
/// the same file under another name) as superseded by its latest input, which alone counts.
/// Errors stay errors. Returns 1; or 0 when memory runs out (nothing is reported).
int Series_supersede(Series *s);

/// Digits of the units CSV's numbers and of its note's DX, DY and angle.
constexpr int SERIES_UNITS_DIGITS = 16;
constexpr int SERIES_NOTE_DIGITS = 9;

/// v as printed to `digits` significant digits ("%.<digits>g") and read back: the value
/// that a reader of rotcoil's files gets. Not finite: v itself.
double Series_printed(double v, int digits);

/// Applies tol to every analysed magnet (status, failed checks) and computes the series
/// statistics, over the accepted and over all analysed magnets, and their checks on the set
/// tol judges. Returns 1; or 0 after reporting "Out of memory" or a mean or spread beyond the
/// range of double (only values near that range themselves can give one).
int Series_judge(Series *s, const SeriesTolerances *tol);

/// Releases everything of s and zeroes it.
void Series_free(Series *s);

// --- Verdict and exit status, for every program and binding alike ---

/// The table radius, mm: radiusMm when given is 1 (the caller's choice), else the tolerance
/// file's radius_mm, else SERIES_DEFAULT_RADIUS_MM, into *out and tol->tableRadiusMm, so that
/// a table radius other than radius_mm converts the harmonic limits to it (units scale as
/// (R2/R1)^(n - m)). Returns 1.
int Series_tableRadius(SeriesTolerances *tol, int32_t given, double radiusMm, double *out);
/// The console's line that says the limits were converted to another radius, appended to b;
/// nothing when they were not.
void Series_formatRadiusNote(const SeriesTolerances *tol, TextBuffer *b);
/// The failed checks of an analysed magnet, in the order b1..bN, a1..aN (".max"), main,
/// centre, roll, separated by sep, appended to b; nothing when none failed.
void SeriesMagnet_failedText(const SeriesMagnet *m, int32_t nharm, const char *sep,
                             TextBuffer *b);
/// The series' failed checks, b1, a1, b2, a2, ... (".systematic" before ".random"),
/// separated by sep, appended to b.
void Series_failedText(const Series *s, const char *sep, TextBuffer *b);
/// The same for the series' checks that could not be tested (too few magnets).
void Series_untestedText(const Series *s, const char *sep, TextBuffer *b);
/// The console's verdict, appended to b: one line per magnet ("<magnet>: pass",
/// "<magnet>: fail (b3.max, centre)", "<magnet>: error: <message>", "<magnet>: superseded by
/// '<later input>'"), then "N magnets: P pass, F fail, E error" (", S superseded" when there
/// are), then, when a series limit applies, "series: pass", or "series: fail (...)" and
/// "series: untested (...: too few magnets)" as the case may be.
void Series_formatVerdict(const Series *s, TextBuffer *b);
/// The exit status of a judged series: 1 when a magnet is an error or the files were not
/// written, else 3 when a magnet or a series limit fails or a series limit could not be
/// tested, else 0.
int Series_exitStatus(const Series *s, int written);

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
/// Whether the tolerance file names part skew of harmonic index i in [harmonics] with a
/// limit of its own (not only the default).
bool SeriesTolerances_hasOwnLimit(const SeriesTolerances *tol, int32_t skew, int32_t i);
/// Whether part skew of harmonic index i is allowed by the symmetry of a perfect magnet whose
/// main harmonic has index mainIndex: of a 2m-pole (m = mainIndex + 1) only the normal
/// b(m(2k+1)), k = 0, 1, 2, ... (b2, b6, b10, ... of a quadrupole). False for a negative index.
bool Series_isAllowed(int32_t mainIndex, int32_t skew, int32_t i);

// --- Files ---

/// Writes series.csv, series-harmonics.csv and series.html into folder (the current
/// directory when null or ""). All three are complete before any replaces an earlier file.
/// Returns 1; or 0 after reporting "Cannot create output file '%s'" or "Cannot write
/// output file '%s'", with every earlier file as it was.
int Series_write(const Series *s, const SeriesTolerances *tol, const char *folder);

#endif
