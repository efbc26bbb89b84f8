// The magnet pipeline: one raw coil file in, centred and aligned units tables out.
#ifndef ROTCOIL_ANALYSIS_MAGNETANALYSIS_H
#define ROTCOIL_ANALYSIS_MAGNETANALYSIS_H

#include <cstddef>
#include <cstdint>

#include "record/RotCoilData.h"
#include "support/Complex.h"

/// One magnet analysed: its record centred and aligned, with how far it was moved.
///
/// Ownership: lives in the caller's storage; MagnetAnalysis_run gives it the record's
/// matrices, MagnetAnalysis_free releases them. path is the caller's text and must outlive
/// the analysis.
struct MagnetAnalysis {
    const char *path; // the raw file as named by the caller (not owned)
    RotCoilData rd;   // one data row, centred and aligned; u at rd.refr, the measured radius
    double shift[2];  // total centring displacement DX, DY, m
    double angle;     // the rotation that made the main harmonic normal, rad
    double degrees;   // the same in degrees, as the note prints it
    int32_t records;  // records in the raw file, averaged into rd's one row
};

/// The radius of the second pair of tables, m.
constexpr double MAGNET_SECOND_RADIUS = 0.01;

/// processMagnet's analysis without its files: loads path (printing the loader's console
/// lines), centres on target and aligns. Returns 1; or 0 after reporting through the error
/// hook (when it returns), with ma holding nothing.
int MagnetAnalysis_run(MagnetAnalysis *ma, const char *path, double length, Complex target);

/// Makes out a copy of the analysed record with its units at radius (m). Returns 1; or 0
/// after reporting, with out holding nothing.
int MagnetAnalysis_at(const MagnetAnalysis *ma, double radius, RotCoilData *out);

/// Writes processMagnet's four files (units CSV with its note and LaTeX table, at the
/// measured radius and at 10 mm) into folder (the current directory when null or ""). All
/// four are complete before any replaces an earlier file. Returns 1; or 0 after reporting
/// a number that is not finite, the file that could not be created or written, or "Out of
/// memory", with every earlier file as it was.
int MagnetAnalysis_write(const MagnetAnalysis *ma, const char *folder);

/// Whether two of paths[0 .. count-1] have the same base name (baseName), so that their
/// results, which are named after it, would overwrite each other: 1 with the pair whose
/// later input comes first (*first < *second); 0 when every name is its own; -1 when memory
/// runs out.
int MagnetAnalysis_findSameName(const char *const *paths, int32_t count, int32_t *first,
                                int32_t *second);

/// Whether two of paths[0 .. count-1] have the same base name (Text_baseName), so that their
/// results, which are named after it, would overwrite each other: 1 with the pair whose
/// later input comes first (*first < *second); 0 when every name is its own; -1 when memory
/// runs out.
int MagnetAnalysis_findSameName(const char *const *paths, int32_t count, int32_t *first,
                                int32_t *second);

/// Releases what MagnetAnalysis_run gave ma and zeroes its record; a zeroed one is left as
/// it is.
void MagnetAnalysis_free(MagnetAnalysis *ma);

/// Loads the raw file at path, centres the magnet where its dipole equals target
/// (re = Bx, im = By, tesla), rolls the frame so the main harmonic is purely normal and
/// writes the units CSV with its note and the LaTeX table, at the measured reference
/// radius and at 10 mm, into the current directory. length is the nominal magnet length
/// in metres. A failure is reported through the error hook and ends the job.
void processMagnet(const char *path, double length, Complex target);

/// Whether every number the reports print from rd is finite: the main field and the
/// normal and skew units of every harmonic, of every data row, at rd->refr. Returns 1; or 0
/// with why holding the report (harmonic, radius, and record when there are several).
int MagnetAnalysis_unitsFinite(const RotCoilData *rd, const char *path, char *why, size_t room);

/// The same for data row record's centring displacement (m) and roll angle (rad).
int MagnetAnalysis_centreFinite(const RotCoilData *rd, int32_t record, double dx, double dy,
                                double angle, const char *path, char *why, size_t room);

/// Whether processMagnet would write ma, with second its copy at MAGNET_SECOND_RADIUS
/// (MagnetAnalysis_at): the centre and roll, then the units at the measured radius, then at
/// the second, all finite. Returns 1; or 0 with why holding the report of the first that is not.
int MagnetAnalysis_writable(const MagnetAnalysis *ma, const RotCoilData *second, char *why,
                            size_t room);

#endif
