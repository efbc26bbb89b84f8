// Sorting measured magnets onto the quadrupole slots of a lattice, and handing their
// measured errors to the optics codes.
//
// Inputs: the lattice's optics as MAD-X writes it with TWISS (a TFS table, read below),
// and a series table (series.csv) as the series qualification writes it. The slots are
// rows of the table; each gets one magnet of the series, the rest are spares.
//
// The physics, linear in the errors (docs/lattice.md derives each form and sign). A magnet
// of relative gradient error d in a slot of integrated strength K1L changes it by
// dK = K1L d; its magnetic centre, offset by (x0, y0) from the slot's axis, kicks the orbit
// by +K1L x0 in x and -K1L y0 in y (K1L > 0 focuses in x). For a ring of tune Q, with
// phases phi in radians:
//   beta-beat  dbx/bx(s) = -sum_j bx_j dK_j cos(2|phi - phi_j| - 2 pi Qx) / (2 sin 2 pi Qx)
//              dby/by(s) = +sum_j by_j dK_j cos(2|phi - phi_j| - 2 pi Qy) / (2 sin 2 pi Qy)
//   orbit      x(s) = sqrt(bx(s)) sum_j sqrt(bx_j) kx_j cos(|phi - phi_j| - pi Qx) / (2 sin pi Qx)
// and for a transfer line, with each error acting downstream only:
//   dbx/bx(s) = -sum_{j before s} bx_j dK_j sin 2(phi - phi_j),   dby/by: the opposite sign
//   x(s) = sum_{j before s} sqrt(bx(s) bx_j) kx_j sin(phi - phi_j).
// The figures are the rms over every row of the table of the beta-beat (in %) and the
// orbit (in mm) of each plane; the objective weighs them as
//   beat weight x (beat x + beat y) + orbit weight x (orbit x + orbit y).
//
// Errors: every function that can fail returns 1, or 0 with the reason in the caller's
// LatticeError (its kind tells a program its exit status) and its outputs released. Nothing
// here reports through a global hook or prints.
//
// Ownership: every record lives in the caller's storage; what the functions put into it
// (arrays, names: malloc blocks) is released by its _free function, which is safe on a
// zeroed or released record. Paths are copied.
#ifndef ROTCOIL_LATTICE_LATTICE_H
#define ROTCOIL_LATTICE_LATTICE_H

#include <cstddef>
#include <cstdint>

#include "support/Text.h"

// --- Errors ---

/// Why a function failed.
enum LatticeFailure {
    LATTICE_OK = 0,
    LATTICE_NO_MEMORY,   // memory ran out
    LATTICE_UNREADABLE,  // an input file could not be opened or read
    LATTICE_BAD_TABLE,   // the optics table is malformed or unusable
    LATTICE_BAD_INPUT,   // the series or the assignment file is malformed or unusable
    LATTICE_BAD_REQUEST, // the request itself (slot pattern, weights, radius)
    LATTICE_NOT_WRITTEN, // an output file could not be created or written
};

struct LatticeError {
    int32_t kind;                    // LatticeFailure
    char message[TEXT_MESSAGE_ROOM]; // what to print; "" while kind is LATTICE_OK
};

/// Clears e.
void LatticeError_clear(LatticeError *e);
/// Sets e to kind with a printf-style message (cut to fit) and returns 0.
int LatticeError_set(LatticeError *e, int32_t kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
/// LatticeError_set of "<path>:<line>: " and the message: what the readers refuse.
int LatticeError_at(LatticeError *e, int32_t kind, const char *path, int32_t line,
                    const char *format, ...) __attribute__((format(printf, 5, 6)));

// --- The optics table (TFS) ---
//
// Format: header lines "@ NAME %type value" (the tunes Q1 and Q2 among them), one line
// "* COLUMN ..." of column names, one line "$ %type ..." of their types, then one row a
// line, fields apart by blanks, strings in double quotes (blanks allowed inside, no quote).
// Lines beginning with # are comments; blank lines are skipped. Types are %s or %<n>s for
// strings, %b for logicals, and number types such as %le, %lf, %d. Columns come in any
// order, extra columns are read past; NAME and KEYWORD (strings) and S, L, BETX, ALFX,
// MUX, BETY, ALFY, MUY, K1L (numbers; MUX and MUY in units of 2 pi) must be there.
//
// The reader refuses, as "<file>:<line>: <reason>" (LATTICE_BAD_TABLE): a line that does
// not parse (a header line short of its parts, a string not closed, an unknown type); a
// row before the column and type lines; a second column or type line; a type line that
// disagrees with the column line (another count of fields, a number type for NAME or
// KEYWORD, a string type for a number column); a column named twice; a missing column; a
// row with another count of fields than the columns; a field of a number column read here
// that is not a finite number; a string holding a control byte; BETX or BETY not positive;
// S, MUX or MUY decreasing from one row to the next; no rows. For a ring it also refuses a
// header without finite Q1 and Q2, phases that span more than a turn, and a tune on an
// integer or half integer, where the linear forms above have no finite value.

/// One row of the table: an element, its optics at its exit (MAD-X's TWISS; with CENTRE,
/// at its middle).
struct TwissRow {
    int32_t line;           // line of the file, from 1
    int32_t quadrupole;     // 1 when KEYWORD is QUADRUPOLE (any letter case)
    int32_t name;           // offset of the NAME in the table's names block
    double s, l;            // m
    double betx, alfx, mux; // m, 1, 2 pi
    double bety, alfy, muy;
    double k1l; // 1/m
};

struct TwissTable {
    char *path;     // the file, for messages (own copy)
    TwissRow *rows; // count rows in file order (malloc)
    int32_t count;
    char *names;   // the rows' NAMEs, each NUL-terminated (malloc)
    int32_t ring;  // 1 when read as a ring (tunes checked)
    double q1, q2; // tunes from the header; NaN when absent (a transfer line)
};

/// Reads the table in text (length bytes, the file's whole contents; path names it in
/// messages). ring: 1 for a ring, 0 for a transfer line. Returns 1, or 0 with t cleared.
int TwissTable_parse(TwissTable *t, const char *text, size_t length, const char *path, int32_t ring,
                     LatticeError *err);
/// TwissTable_parse of the regular file at path (LATTICE_UNREADABLE when it cannot be read).
int TwissTable_read(TwissTable *t, const char *path, int32_t ring, LatticeError *err);
/// Row i's NAME.
inline const char *TwissTable_name(const TwissTable *t, int32_t i)
{
    return t->names + t->rows[i].name;
}
/// Releases everything of t and zeroes it.
void TwissTable_free(TwissTable *t);

// --- The magnets (series.csv) ---
//
// The table is read by column name: magnet, status, main_dev_rel, offset_x_um,
// offset_y_um, roll_mrad and the harmonics b1..bN, a1..aN (units at the series' table
// radius, b2 the main one: 10000). Fields are unquoted and unguarded as TextBuffer_csvField
// wrote them. The rows taken are those of status "pass"; with all, "fail" too. Every
// other status (an error, and any status this reader does not know) is left out. When no
// row has main_dev_rel (a series qualified without a nominal main field), the gradient
// errors are taken from the mean of the main field of the rows taken. Refused, as
// "<file>:<line>: <reason>" (LATTICE_BAD_INPUT): a missing column, a field of a row taken
// that is not a finite number, b2 not 10000 (a series of another kind than quadrupoles),
// a magnet name taken twice, a quote not closed.

struct LatticeMagnet {
    int32_t name;       // offset of the name in the series' names block
    int32_t line;       // line of series.csv
    double mainDevRel;  // relative error of the integrated main field
    double offsetUm[2]; // magnetic centre seen from the coil axis, x and y, um
    double rollMrad;    // roll, counter-clockwise positive, mrad
    int32_t units;      // offset of its 2 nharm units (b1..bN, a1..aN) in the units block
};

struct LatticeSeries {
    char *path;             // the file (own copy)
    LatticeMagnet *magnets; // count magnets taken, in file order (malloc)
    int32_t count;
    int32_t nharm;    // harmonics of the table, N of bN
    double *units;    // count x 2 nharm units (malloc)
    char *names;      // magnet names, NUL-terminated (malloc)
    int32_t fromMean; // 1 when mainDevRel was derived from the mean main field
    int32_t left;     // rows left out for their status
};

/// The magnet's centre offset along axis (0 x, 1 y) in metres, and its roll in radians:
/// the table's micrometres and milliradians divided, so that the value is the table's
/// number correctly rounded.
inline double LatticeMagnet_offsetM(const LatticeMagnet *g, int32_t axis)
{
    return g->offsetUm[axis] / 1e6;
}
inline double LatticeMagnet_rollRad(const LatticeMagnet *g)
{
    return g->rollMrad / 1e3;
}

/// Reads series.csv from text (length bytes; path names it). Returns 1, or 0 with s cleared.
int LatticeSeries_parse(LatticeSeries *s, const char *text, size_t length, const char *path,
                        int32_t all, LatticeError *err);
/// LatticeSeries_parse of the regular file at path.
int LatticeSeries_read(LatticeSeries *s, const char *path, int32_t all, LatticeError *err);
inline const char *LatticeSeries_name(const LatticeSeries *s, int32_t m)
{
    return s->names + s->magnets[m].name;
}
/// Magnet m's 2 nharm units: normal b1..bN, then skew a1..aN.
inline const double *LatticeSeries_units(const LatticeSeries *s, int32_t m)
{
    return s->units + s->magnets[m].units;
}
/// The index of the magnet named name, or -1.
int32_t LatticeSeries_find(const LatticeSeries *s, const char *name);
void LatticeSeries_free(LatticeSeries *s);

// --- The slots ---

/// The most slots a job takes: its tables of the sort grow with the square of the count
/// (four of slots x slots doubles: 512 MiB at this count).
constexpr int32_t LATTICE_MAX_SLOTS = 4096;

struct LatticeSlots {
    int32_t *row; // the rows of the slots, in table order (malloc)
    int32_t count;
};

/// The QUADRUPOLE rows whose NAME matches pattern (a POSIX extended regular expression,
/// searched anywhere in the name, letter case ignored as MAD-X ignores it).
/// Refused: a pattern that does not compile or matches no quadrupole (LATTICE_BAD_REQUEST);
/// a slot of K1L = 0, two slots that MAD-X would take for one element, more than
/// LATTICE_MAX_SLOTS slots (LATTICE_BAD_TABLE). Returns 1, or 0 with slots cleared.
int LatticeSlots_select(LatticeSlots *slots, const TwissTable *t, const char *pattern,
                        LatticeError *err);
/// The name MAD-X selects the element of slot row by: NAME without a trailing
/// ":<occurrence>" that MAD-X's internal tables append, in lower case. Written into name
/// (room bytes, cut to fit) and returned.
char *LatticeSlots_madxName(const TwissTable *t, int32_t row, char *name, size_t room);
void LatticeSlots_free(LatticeSlots *slots);

// --- The linear model and the sort ---

enum LatticeFigure {
    LATTICE_BEAT_X, // rms beta-beat, horizontal, %
    LATTICE_BEAT_Y,
    LATTICE_ORBIT_X, // rms closed orbit (ring) or trajectory (line), horizontal, mm
    LATTICE_ORBIT_Y,
    LATTICE_FIGURES
};

struct LatticeWeights {
    double beat;  // per % of rms beta-beat
    double orbit; // per mm of rms orbit
};

struct LatticeFigures {
    double rms[LATTICE_FIGURES];
    double objective;
};

/// An assignment is a permutation perm of the series' magnets 0 .. count-1: perm[j] is the
/// magnet in slot j for j < slots, the rest are spares.

/// The model's tables for one figure (layout in lattice/detail/LatticeModel.h).
struct LatticeResponse;

/// The linear response of every row of the table to errors at the slots.
struct LatticeModel {
    const TwissTable *twiss; // the caller's; must outlive the model
    const LatticeSlots *slots;
    int32_t line;              // 1: the transfer-line forms
    LatticeResponse *response; // LATTICE_FIGURES responses (malloc)
};

/// Builds the model of t with its slots. Returns 1, or 0 with m cleared.
int LatticeModel_build(LatticeModel *m, const TwissTable *t, const LatticeSlots *slots,
                       int32_t line, LatticeError *err);
/// The figures of assignment perm by the sums over every row, and, unless rows is null,
/// each row's beta-beat (%) and orbit (mm): rows[figure * t->count + i]. Returns 1, or 0
/// when a figure is not finite (LATTICE_BAD_TABLE).
int LatticeModel_figures(const LatticeModel *m, const LatticeSeries *s, const int32_t *perm,
                         const LatticeWeights *w, LatticeFigures *out, double *rows,
                         LatticeError *err);
/// Sorts by simulated annealing over exchanges of two slots' magnets and of a slot's magnet
/// with a spare, from perm, which it replaces with the best assignment found; the same seed
/// gives the same result. Returns 1, or 0 (perm unchanged) when memory runs out.
int LatticeModel_sort(const LatticeModel *m, const LatticeSeries *s, int32_t *perm,
                      const LatticeWeights *w, uint64_t seed, LatticeError *err);
void LatticeModel_free(LatticeModel *m);

// --- The job: everything rotcoil-sort does but print ---

/// The random assignments a job compares its result with.
constexpr int32_t LATTICE_RANDOMS = 1000;

struct LatticeRequest {
    const char *twiss;  // the optics table
    const char *series; // series.csv
    const char *slots;  // the slot pattern
    const char
        *assign;  // a CSV with columns slot and magnet to evaluate instead of sorting, or null
    int32_t line; // 1: a transfer line
    int32_t all;  // 1: every analysed magnet, not only those that pass
    uint64_t seed;
    LatticeWeights weights;
    double radiusMm; // the series' table radius, mm
};

/// Where an assignment stands among random ones: per figure and for the objective.
struct LatticeRandomStats {
    LatticeFigures median;
    LatticeFigures p5; // 5th percentile
};

struct LatticeJob {
    TwissTable twiss;
    LatticeSeries series;
    LatticeSlots slots;
    LatticeModel model;
    int32_t line, sorted; // sorted: 0 when the assignment was given (--assign)
    uint64_t seed;        // of the sort and the random assignments
    double radiusMm;
    LatticeWeights weights;
    int32_t *given;  // the starting assignment: series order, or the given one
    int32_t *result; // the sorted assignment (the given one without sorting)
    int32_t *median; // the random assignment of median objective
    LatticeFigures givenFigures, resultFigures, medianFigures;
    LatticeRandomStats randoms;
};

/// Reads the inputs, selects the slots, sorts (or evaluates the assignment given) and
/// draws the random assignments. Returns 1, or 0 with job released.
int LatticeJob_run(LatticeJob *job, const LatticeRequest *req, LatticeError *err);
/// The number of spares: series magnets in no slot.
inline int32_t LatticeJob_spares(const LatticeJob *job)
{
    return job->series.count - job->slots.count;
}
/// Writes sort.csv, errors.madx, errors.json, sort-optics.csv and sort.html into folder
/// (the current directory when null or ""), all complete before any replaces an earlier
/// file; published (unless null) is called with each path once it stands. Returns 1, or
/// 0 (LATTICE_NOT_WRITTEN or LATTICE_NO_MEMORY) with every earlier file as it was.
int LatticeJob_write(const LatticeJob *job, const char *folder, void (*published)(const char *path),
                     LatticeError *err);
void LatticeJob_free(LatticeJob *job);

#endif
