// Synthetic rotating-coil bench files: a magnet of known harmonics, offset and roll, written
// in the raw layout that RotCoilData_loadRaw reads, so that the analysis can be checked
// against the magnet it should recover. Used by the tests and by the tool rotcoil-benchgen.
//
// Ownership: a BenchMagnet lives in the caller's storage and points at the caller's
// coefficient arrays, which it never frees; the functions here keep nothing after they
// return.
#ifndef ROTCOIL_BENCHGEN_BENCHMAGNET_H
#define ROTCOIL_BENCHGEN_BENCHMAGNET_H

#include <cstdint>

#include "record/RotCoilData.h"

/// Largest number of harmonic terms a bench file may carry: the raw loader's limit.
constexpr int32_t BENCH_MAX_HARMONICS = ROTCOIL_MAX_HARMONICS;

enum BenchLineEnd { BENCH_LINE_END_LF, BENCH_LINE_END_CRLF, BENCH_LINE_END_CR };

struct BenchMagnet {
    int32_t nharm;        // harmonic terms written, n = 0 .. nharm-1 (0 dipole, 1 quadrupole)
    const double *normal; // intrinsic C_n normal parts, T/m^n, nharm values or null for zeros
    const double *skew;   // intrinsic C_n skew parts, as normal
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

/// Null when m can be written; otherwise a fixed text saying which field is out of range.
const char *BenchMagnet_check(const BenchMagnet *m);

/// The coefficient C_n (T/m^n) of harmonic n that reads `units` at the radius refr against
/// a main quadrupole of gradient `gradient` (T/m).
double BenchMagnet_coefficientFromUnits(double units, double gradient, double refr, int32_t n);

/// The magnet's coefficients as seen on the coil axis, before noise: the intrinsic ones
/// rolled by roll and moved by (x0, y0). Fills m->nharm values into each of the caller's
/// arrays; returns 0 (and writes nothing) when BenchMagnet_check refuses m, 1 otherwise.
int BenchMagnet_coilCoefficients(const BenchMagnet *m, double *normal, double *skew);

/// Writes the raw file for m at path (created or replaced). Returns 1 on success, 0 when
/// BenchMagnet_check refuses m or the file cannot be created or written.
int BenchMagnet_writeRaw(const BenchMagnet *m, const char *path);

#endif
