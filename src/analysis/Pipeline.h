// The magnet pipeline: one raw coil file in, centred and aligned units tables out.
#ifndef ROTCOIL_ANALYSIS_PIPELINE_H
#define ROTCOIL_ANALYSIS_PIPELINE_H

#include <cstddef>
#include <cstdint>

#include "record/RotCoilData.h"
#include "support/Complex.h"

/// Loads the raw file at path, centres the magnet where its dipole equals target
/// (re = Bx, im = By, tesla), rolls the frame so the main harmonic is purely normal and
/// writes the units CSV with its note and the LaTeX table, at the measured reference
/// radius and at 10 mm, into the current directory. length is the nominal magnet length
/// in metres. A failure is reported through the error hook and ends the job.
void processMagnet(const char *path, double length, Complex target);

/// Writes the LaTeX document with the booktabs table of data row row into fileName.
/// Returns 0 (after reporting) when the file cannot be created, 1 otherwise.
int RotCoilData_writeTex(const RotCoilData *rd, const char *fileName, int32_t row);

#endif
