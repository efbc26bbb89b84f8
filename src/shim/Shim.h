// Shimming: from a measured magnet to the lengths of iron wire, one per slot of a holder in
// the bore, that bring its harmonics into tolerance; and the magnet that those wires make.
//
// The model (docs/shim.md derives it). With the record's F(z) = B_y + i B_x = sum C_n z^n,
// a wire at z_k is magnetised along the unshimmed field there, B_x + i B_y = i conj(F(z_k)):
// saturated, mu0 m = mu0 Ms A B / |B|; linear, mu0 m = 2 (mu_r - 1) / (mu_r + 1) A B, for a
// wire of cross-section A and a moment per unit length m = m_x + i m_y. It acts as a line
// dipole, F(z) = i mu0 m / (2 pi (z - z_k)^2), whose coefficients inside the slot circle are
// dC_n = i mu0 m (n + 1) / (2 pi z_k^(n+2)). A wire of length l adds l dC_n to the integrated
// harmonics, l / L dC_n to the record's (L the nominal length), times the geometry's
// calibration scale. Wires do not act on each other or on the permanent magnet.
//
// The prediction after shimming is the measured record plus the wires' coefficients,
// centred on the same target and aligned again as the pipeline does it; the lengths minimise
// the weighted squares of that prediction's target harmonics, each length between 0 and the
// longest wire, and are then cut to the geometry's step.
//
// Harmonic parts are indexed as the series indexes them: k = skew * nharm + i for record
// index i (b1 .. bN, then a1 .. aN). Lengths are in mm, as the files give them; the physics
// runs in SI.
//
// Failures are reported through the record library's hook (RotCoilData_report); a function
// that fails releases what it made first and returns 0.
//
// Ownership: ShimGeometry, ShimSheet and ShimPlan live in the caller's storage; what the
// functions here put into them (malloc blocks) is released by their _free, which is safe on
// a zeroed or released record. The MagnetAnalysis and tolerances a plan is made from stay
// the caller's.
#ifndef ROTCOIL_SHIM_SHIM_H
#define ROTCOIL_SHIM_SHIM_H

#include <cstddef>
#include <cstdint>

#include "analysis/MagnetAnalysis.h"
#include "series/Series.h"
#include "support/Complex.h"
#include "support/TextBuffer.h"

/// Most slots a geometry may have.
constexpr int32_t SHIM_MAX_SLOTS = 1000;
/// A tolerance below this many units weighs as this many: a limit of 0 cannot be met, and
/// its weight 1/max must stay finite.
constexpr double SHIM_SMALLEST_LIMIT = 1e-6;
/// Largest shim sheet read, bytes (a sheet of SHIM_MAX_SLOTS slots is about 100 KB).
constexpr size_t SHIM_SHEET_MAX_BYTES = 1u << 20;

enum ShimMaterial { SHIM_SATURATED, SHIM_LINEAR };

/// One harmonic part named in the geometry's target list.
struct ShimTarget {
    int32_t skew; // 0: b<n>, 1: a<n>
    int32_t n;    // from 1
    int32_t line; // the file's line, for a message once the measured terms are known
};

/// A holder and its wire, as the geometry file gives them.
struct ShimGeometry {
    char *path;          // the file, for messages (own copy)
    int32_t nslots;
    double *xMm, *yMm;   // slot positions in the analysed magnet's frame, mm (one malloc
                         //   block: xMm[nslots], then yMm[nslots])
    int32_t listed;      // 1: positions_mm gave the slots; 0: radius_mm and slots
    int32_t slotsLine;   // line of radius_mm or positions_mm
    double wireAreaMm2;  // cross-section of the wire
    double maxLengthMm;  // longest wire in one slot
    double stepMm;       // lengths are cut to this step
    double scale;        // calibration factor on the whole response (default 1)
    double boreRadiusMm; // the bore, drawn on the page; 0 when not given
    int32_t material;    // ShimMaterial
    double mu0MsT;       // saturated: mu0 times the saturation magnetisation, T
    double muR;          // linear: relative permeability
    int32_t ntargets;    // -1: every harmonic the pipeline leaves free ("all")
    ShimTarget *targets; // ntargets parts, in file order (malloc; null for "all")
    int32_t targetsLine; // line of target.harmonics (1 when it is not given)
};

/// The wire lengths of a shim sheet, one per slot of its geometry.
struct ShimSheet {
    int32_t nslots;
    double *lengthMm; // length_mm of each slot (malloc)
};

/// What a plan is asked for.
struct ShimRequest {
    const ShimGeometry *geometry;
    const SeriesTolerances *tolerances; // the limits and weights (cleared for none)
    double radiusMm;                    // radius of the units, the table radius
    Complex target;                     // dipole the pipeline centres on: re = Bx, im = By, T
    const double *appliedMm;            // lengths the measured magnet already carries, or null
};

/// Flags of the checks a prediction fails besides the harmonics.
enum ShimCheck { SHIM_CHECK_MAIN = 1, SHIM_CHECK_CENTRE = 2, SHIM_CHECK_ROLL = 4 };

/// The wires for one measured magnet and the magnet they are predicted to make.
struct ShimPlan {
    int32_t nslots;
    int32_t nharm;        // terms of the measured record
    int32_t mainIndex;    // its main harmonic's record index
    double radiusMm;      // radius of the units below
    double coilRadiusMm;  // the record's own radius, drawn on the page
    double *lengthMm;     // the cut lengths, the sheet (one malloc block for the slot arrays)
    double *optimumMm;    // the lengths before cutting
    double *appliedMm;    // the applied lengths (copies), or null without them
    double *before;       // 2 nharm units of the measured magnet (one malloc block for the
    double *after;        //   part arrays): predicted from the cut lengths,
    double *optimum;      //   predicted from the uncut lengths,
    double *limit;        //   the max that applies (SERIES_NO_LIMIT for none),
    double *weight;       //   the weight of a target part, 0 for any other part
    uint8_t *failed;      // 2 nharm: 1 where the prediction breaks that part's max
    int32_t checks;       // ShimCheck flags the prediction fails
    double mainBefore, mainAfter; // integrated main harmonic, as the units CSV's row 0
    double offsetUm[2];   // predicted magnetic centre seen from the coil axis
    double rollMrad;      // predicted roll
    int32_t iterations;   // Gauss-Newton steps taken
};

// --- Geometry and sheets ---

/// Reads and checks the geometry file at path (series/SeriesToml.h: a regular file of at most
/// 1 MiB that passes the structural check). Returns 1; or 0 after reporting "Cannot open
/// geometry file '<path>': <reason>" and the like, or "<file>:<line>: <key>: <what is wrong>"
/// (unknown key, wrong type, a value out of its range, a missing key, a bad harmonic name,
/// syntax), with g zeroed.
int ShimGeometry_read(ShimGeometry *g, const char *path);
/// The same for the text of a geometry file (length bytes), named name in messages.
int ShimGeometry_readText(ShimGeometry *g, const char *text, size_t length, const char *name);
/// Checks g against an analysed record: every target exists among its terms and is not one
/// the pipeline sets (b1 and a1 by centring, the main harmonic's skew part by alignment, its
/// normal part), and every slot lies outside the record's radius, where the coil measures.
/// Returns 1; or 0 after reporting the first fault with the file, line and key.
int ShimGeometry_checkRecord(const ShimGeometry *g, const RotCoilData *rd);
/// Whether part k of a record of nharm terms with main index mainIndex is one the lengths
/// are solved for.
int ShimGeometry_targets(const ShimGeometry *g, int32_t k, int32_t nharm, int32_t mainIndex);
/// Slot k's angle counter-clockwise from +x, degrees in [0, 360).
double ShimGeometry_angleDeg(const ShimGeometry *g, int32_t k);
/// Releases what ShimGeometry_read gave g and zeroes it.
void ShimGeometry_free(ShimGeometry *g);

/// Reads the shim sheet at path (a <magnet>shims.csv) for g: its slots must be g's, in order
/// and at g's positions, and each length_mm from 0 to g's longest wire. Returns 1; or 0 after
/// reporting "<file>:<line>: <column>: <what is wrong>" or why the file cannot be read, with
/// sheet zeroed.
int ShimSheet_read(ShimSheet *sheet, const char *path, const ShimGeometry *g);
/// Releases the lengths and zeroes sheet.
void ShimSheet_free(ShimSheet *sheet);

// --- The wires' field ---
// A series here holds C_n radius^n (radius 1 for the record's C_n themselves, or a field at a
// reference radius, finite at any order); pn and ps of nharm terms each.

/// mu0 m (T m^2, m_x + i m_y per unit length) of g's wire magnetised by the field B_x + i B_y
/// (T, as RotCoilData_field gives it); without the calibration scale. 0 in a field of 0.
Complex ShimWire_moment(const ShimGeometry *g, Complex field);
/// Adds factor times the coefficients of the line dipole of moment mu0m (T m^2) at z (m)
/// to the series.
void ShimWire_addCoefficients(Complex mu0m, Complex z, double factor, double radius,
                              int32_t nharm, double *pn, double *ps);
/// The moment of the wire in each of g's slots (g->nslots values into moments), magnetised
/// by the field of the series at the slot.
void ShimWires_moments(const ShimGeometry *g, const double *pn, const double *ps,
                       int32_t nharm, double radius, Complex *moments);
/// Adds the wires of lengthsMm to the series: slot k's of moments[k], times scale / nominal
/// (m); a length of 0 adds nothing.
void ShimWires_add(const ShimGeometry *g, const Complex *moments, const double *lengthsMm,
                   double scale, double nominal, double radius, int32_t nharm, double *pn,
                   double *ps);

// --- Input ---

/// Analyses path as rotcoil does (a raw file: MagnetAnalysis_run) or reloads a units CSV
/// written by rotcoil (<name>units<R>mm.csv: RotCoilData_loadUnits). Returns 1; or 0 after
/// reporting, with ma holding nothing.
int Shim_load(MagnetAnalysis *ma, const char *path, double length, Complex target,
              int32_t verbose);

// --- Plans ---

/// Solves for the wires of the magnet ma and predicts the shimmed magnet. With
/// req->appliedMm, ma carries those wires and the plan's lengths are the totals. Returns 1;
/// or 0 after reporting (a prediction that cannot be centred or leaves the range of double,
/// a solver that fails, "Out of memory"), with plan zeroed.
int ShimPlan_make(ShimPlan *plan, const MagnetAnalysis *ma, const ShimRequest *req);
/// Slots with a wire (a cut length above 0).
int32_t ShimPlan_slotsUsed(const ShimPlan *plan);
/// Sum of the cut lengths, mm.
double ShimPlan_totalMm(const ShimPlan *plan);
/// The target part with the largest |after|, or -1 when there is none.
int32_t ShimPlan_largestRemaining(const ShimPlan *plan);
/// Whether the prediction meets every limit of the tolerances.
int ShimPlan_passes(const ShimPlan *plan);
/// The checks the prediction fails, named as the series names them ("b3.max", "main",
/// "centre", "roll") and joined by separator, into b; nothing when it passes.
void ShimPlan_putFailed(const ShimPlan *plan, TextBuffer *b, const char *separator);
/// The console's line into b, without a line end: the slots used, the total wire, the largest
/// remaining target part, then "predicted: pass" or "predicted: fail (b3.max, ...)".
void ShimPlan_putSummary(const ShimPlan *plan, TextBuffer *b);
/// Releases everything of plan and zeroes it.
void ShimPlan_free(ShimPlan *plan);

/// Writes <name>shims.csv, <name>shim-prediction.csv and <name>shim.html into folder (the
/// current directory when null or ""), all complete before any replaces an earlier file.
/// title names the magnet on the page. Returns 1; or 0 after reporting "Cannot create output
/// file '%s'", "Cannot write output file '%s'" or "Out of memory", with every earlier file as
/// it was.
int ShimPlan_write(const ShimPlan *plan, const ShimGeometry *g, const char *folder,
                   const char *name);

// --- Calibration ---

/// The scale that best explains the change from before (unshimmed) to after (measured with
/// the sheet's lengthsMm fitted): least squares over the target parts of the units at
/// radiusMm, after against before plus the wires, centred and aligned again. *count gets the
/// parts fitted, *rms the root mean square of what the fitted scale leaves unexplained
/// (units). Returns 1; or 0 after reporting (no wire, a change the wires do not explain, a
/// prediction that fails).
int Shim_fitScale(const MagnetAnalysis *before, const MagnetAnalysis *after,
                  const ShimGeometry *g, const double *lengthsMm, double radiusMm,
                  Complex target, double *scale, double *rms, int32_t *count);

#endif
