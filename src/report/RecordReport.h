// The repeatability analysis of one raw file: every record centred and aligned on its own,
// exactly as the magnet pipeline centres and aligns the average of all records, and the
// spread of the results across records.
//
// Ownership: a RecordReport lives in the caller's storage. RecordReport_analyse gives it
// its record and two heap blocks; RecordReport_free releases them. The path is the
// caller's text and must outlive the report.
#ifndef ROTCOIL_REPORT_RECORDREPORT_H
#define ROTCOIL_REPORT_RECORDREPORT_H

#include <atomic>
#include <cstdint>

#include "record/RotCoilData.h"

struct RecordReport {
    const char *path;    // the raw file as named by the caller (not owned)
    RotCoilData rd;      // one data row per record, each centred and aligned on its own;
                         // u holds units at rd.refr (the measured radius); refsk is 0
    double targetBx;     // dipole field the centring aims at, T
    double targetBy;
    double radius2;      // the second reference radius, m
    double *dx;          // per record: centring displacement DX, m (one block of
    double *dy;          //   3 x records doubles: all DX, then all DY, then all angles)
    double *angle;       // per record: the rotation that made the main harmonic normal, rad
    RotCoilStats *units; // 4 x nharm: normal units at rd.refr, skew at rd.refr, normal at
                         //   radius2, skew at radius2; harmonic n at [n], [nharm + n], ...
    RotCoilStats centreX, centreY, roll; // over records: DX, DY (m), angle (rad)
    RotCoilStats mainField;              // over records: integrated main field, u[0][r]
    int32_t threads;     // worker threads for the records of large files
};

/// Loads path with every record as its own data row (RotCoilData_loadRawRecords, whose
/// console lines it prints) and centres each record on (bx, by) tesla and aligns it, as
/// processMagnet does the average: five centring passes, then one rotation. Then the mean
/// and spread of everything across records, at the measured radius and at radius2 (m).
/// Large files are shared out to `threads` worker threads (0: one per core, at most 8);
/// the results do not depend on the count. Returns 1; or 0 after reporting through the
/// error hook (a number that is not finite, naming the harmonic, the radius and the
/// record; "Out of memory"; the loader's messages), with rep holding nothing.
int RecordReport_analyse(RecordReport *rep, const char *path, double length, double bx,
                         double by, double radius2, int32_t threads);

/// Releases what RecordReport_analyse gave rep and zeroes it; a zeroed report is left as
/// it is.
void RecordReport_free(RecordReport *rep);

/// Puts the centred and aligned coefficients of record `record` into the one-row record
/// one (made by the caller with RotCoilData_alloc(one, 1, nharm)) with the radius `radius`
/// and computes its units: those of the record at that radius, computed exactly as the
/// pipeline computes its own.
void RecordReport_recordUnits(const RecordReport *rep, int32_t record, RotCoilData *one,
                              double radius);

/// Work on items first .. end-1, share `share` of a RecordReport_share call.
typedef void (*RecordWork)(void *context, int32_t share, int32_t first, int32_t end);

/// Splits items 0 .. count-1 into `shares` contiguous shares (at least one) and calls
/// work for each, every share but the first on a thread of its own (or on the calling
/// thread when no thread can be started, or no memory is left for one); returns when all
/// are done. A share must not report through the hook: it keeps its failure in a
/// RecordShareFailure, which the calling thread reports afterwards.
void RecordReport_share(int32_t count, int32_t shares, RecordWork work, void *context);

/// The first failure of the shares of one RecordReport_share call; failed starts at 0.
struct RecordShareFailure {
    std::atomic<int> failed;
    char message[sizeof(RotCoilTrap::message)]; // written once, by the first to fail
};

/// Keeps message as the failure unless another share has failed first.
void RecordReport_failShare(RecordShareFailure *failure, const char *message);

/// The units statistics of harmonic n: kind 0 normal, 1 skew; at the measured radius when
/// second is 0, at radius2 otherwise.
inline RotCoilStats RecordReport_stats(const RecordReport *rep, int second, int kind,
                                              int32_t n)
{
    return rep->units[(2 * (second ? 1 : 0) + (kind ? 1 : 0)) * rep->rd.nharm + n];
}

#endif
