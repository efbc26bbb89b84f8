// The record's matrices taken and released without a report, for the loaders, which must
// release everything they hold before they report (the hook may not return). Internal to
// the record's library.
#ifndef ROTCOIL_RECORD_DETAIL_RECORDMEMORY_H
#define ROTCOIL_RECORD_DETAIL_RECORDMEMORY_H

#include <cstdint>

#include "record/RotCoilData.h"

/// RotCoilData_alloc without the report: false, with no matrices and counts of 0, when
/// memory runs out.
bool RotCoilData_make(RotCoilData *rd, int32_t nrows, int32_t nharm);

/// Releases whichever matrices rd holds and zeroes it; no check, no report.
void RotCoilData_release(RotCoilData *rd);

#endif
