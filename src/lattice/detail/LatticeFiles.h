// Internal to rotcoil_lattice: the writers of a job's files into text buffers.
#ifndef ROTCOIL_LATTICE_DETAIL_LATTICEFILES_H
#define ROTCOIL_LATTICE_DETAIL_LATTICEFILES_H

#include "lattice/Lattice.h"
#include "support/TextBuffer.h"

/// The most terms of EFCOMP's DKNR and DKSR: orders 0 to 20.
constexpr int32_t LATTICE_MADX_TERMS = 21;

/// The assignments a job's curves show, in the order of the curves' blocks.
enum { CURVE_RESULT, CURVE_GIVEN, CURVE_MEDIAN, CURVES };

/// The rows of the figures along the table: curves[(c * LATTICE_FIGURES + f) * rows + i].
struct LatticeCurves {
    const double *values;
    int32_t rows;
};

inline double LatticeCurves_at(const LatticeCurves *c, int32_t curve, int32_t figure, int32_t i)
{
    return c->values[(static_cast<size_t>(curve) * LATTICE_FIGURES + figure) * c->rows + i];
}

/// The magnet in slot j of the job's result.
inline int32_t LatticeJob_magnetAt(const LatticeJob *job, int32_t j)
{
    return job->result[j];
}

/// The relative multipole of record index n (normal: skew 0) of magnet m: its units / 1e4,
/// the quadrupole term being its gradient error.
double LatticeFiles_relative(const LatticeSeries *s, int32_t m, int32_t skew, int32_t n);

void LatticeFiles_table(TextBuffer *b, const LatticeJob *job);
void LatticeFiles_madx(TextBuffer *b, const LatticeJob *job);
void LatticeFiles_json(TextBuffer *b, const LatticeJob *job);
void LatticeFiles_optics(TextBuffer *b, const LatticeJob *job, const LatticeCurves *curves);
void LatticePage_write(TextBuffer *b, const LatticeJob *job, const LatticeCurves *curves);

#endif
