// Synthetic rotating-coil bench files: a magnet of known harmonics, offset and roll, written
// in the raw layout that RotCoilData_loadRaw reads, so that the analysis can be checked
// against the magnet it should recover. Used by the tests and by the tool rotcoil-benchgen.
//
// Ownership: a BenchMagnet lives in the caller's storage and points at the caller's
// coefficient arrays, which it never frees; the functions here keep nothing after they
// return.
#ifndef ROTCOIL_BENCHGEN_BENCHMAGNET_H
#define ROTCOIL_BENCHGEN_BENCHMAGNET_H

#include <cstddef>
#include <cstdint>

#include "record/RotCoilData.h"
#include "support/TextBuffer.h"

/// Largest number of harmonic terms a bench file may carry: the raw loader's limit.
constexpr int32_t BENCH_MAX_HARMONICS = ROTCOIL_MAX_HARMONICS;

enum BenchLineEnd { BENCH_LINE_END_LF, BENCH_LINE_END_CRLF, BENCH_LINE_END_CR };

struct BenchMagnet {
    int32_t nharm;        // harmonic terms written, n = 0 .. nharm-1 (0 dipole, 1 quadrupole)
    const double *normal; // intrinsic C_n normal parts, T/m^n, nharm values or null for zeros
    const double *skew;   // intrinsic C_n skew parts, as normal
    int32_t atRadius;     // 1: normal and skew hold C_n refr^n instead, the field of each
                          //   harmonic at the reference radius in T (finite at any order)
    double x0, y0;        // magnet centre as seen from the coil axis, m
    double roll;          // magnet roll about its axis, rad, counter-clockwise
    double refr;          // coil reference radius, m (the file states it in mm)
    double tCoil;         // T coil length, m: scales the sextupole and higher
    double dqCoil;        // D/Q coil length, m: scales the dipole and quadrupole
    double nominal;       // nominal magnet length that the analysis will pass to the loader, m
    int32_t records;      // measurement records written
    double noiseRelative; // per value and record: uniform noise of +-(noiseRelative |v|
    double noiseAbsolute; //   + noiseAbsolute), v and noiseAbsolute in the file's value units
    uint64_t seed;        // seed of the noise generator; equal seeds give equal files
    BenchLineEnd lineEnd;
};

/// Every field zero or null, except records 1 and LF line ends.
void BenchMagnet_init(BenchMagnet *m);

/// Null when m can be written; otherwise why not, in a few words: a fixed text for a
/// field out of range, or a text written into scratch (room bytes, cut to fit) that names
/// the harmonic and the radius of a coefficient or value that is not finite or whose value
/// at the radius leaves the range of double (without scratch, a fixed text says so).
/// When memory runs out the reason is BENCH_OUT_OF_MEMORY itself.
const char *BenchMagnet_check(const BenchMagnet *m, char *scratch = nullptr, size_t room = 0);

/// "out of memory": the reason BenchMagnet_check gives when it could not allocate.
extern const char BENCH_OUT_OF_MEMORY[];

/// The coefficient C_n (T/m^n) of harmonic n that reads `units` at the radius refr against
/// a main quadrupole of gradient `gradient` (T/m).
double BenchMagnet_coefficientFromUnits(double units, double gradient, double refr, int32_t n);

/// Fills the caller's arrays normal and skew (m->nharm values each, from units of m->nharm
/// values, against a main normal quadrupole of `gradient` T/m at m->refr) and points m at
/// them: as C_n while every C_n and refr^n is an ordinary double, otherwise as fields at
/// the radius (atRadius 1), so that any number of terms up to the limit can be written.
void BenchMagnet_setUnits(BenchMagnet *m, double gradient, const double *normalUnits,
                          const double *skewUnits, double *normal, double *skew);

/// The magnet's coefficients as seen on the coil axis, before noise, in its own terms (C_n,
/// or C_n refr^n when atRadius): the intrinsic ones rolled by roll and moved by (x0, y0).
/// Fills m->nharm values into each of the caller's arrays; returns 0 when BenchMagnet_check
/// refuses m (the arrays are then unchanged), 1 otherwise.
int BenchMagnet_coilCoefficients(const BenchMagnet *m, double *normal, double *skew);

/// Appends m as the tools name and sign what they report, as two CSV lines: the names,
/// then the values (10 significant digits): radius_mm (the coil's reference radius), main
/// (the normal quadrupole times the nominal length, T), offset_x_um, offset_y_um and
/// offset_um (x0, y0 and their distance from the coil axis), roll_mrad (positive
/// counter-clockwise), then b1..bN and a1..aN, the magnet's own normal and skew units at
/// radius_mm against its normal quadrupole (empty without one, or where not finite). A
/// failed allocation leaves b->failed set.
void BenchMagnet_describe(const BenchMagnet *m, TextBuffer *b);

/// Writes the raw file for m at path, which is replaced only once the file is complete.
/// Returns 1 on success, 0 when BenchMagnet_check refuses m or the file cannot be created
/// or written (an earlier file of that name is then left as it was).
int BenchMagnet_writeRaw(const BenchMagnet *m, const char *path);

#endif
