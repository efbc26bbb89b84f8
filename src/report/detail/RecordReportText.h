// Internal to rotcoil_report: the four files of a report as writers of the output job table
// (support/OutputFile.h).
#ifndef ROTCOIL_REPORT_DETAIL_RECORDREPORTTEXT_H
#define ROTCOIL_REPORT_DETAIL_RECORDREPORTTEXT_H

#include <cstdio>

#include "report/RecordReport.h"
#include "report/detail/RecordShareFailure.h"
#include "support/TextBuffer.h"

// Each takes the RecordReport as its context (OutputJobFile's write).
int RecordReport_recordsText(const void *rep, TextBuffer *text, FILE *f);
int RecordReport_summaryText(const void *rep, TextBuffer *text, FILE *f);
int RecordReport_chartText(const void *rep, TextBuffer *text, FILE *f);
int RecordReport_pageText(const void *rep, TextBuffer *text, FILE *f);

/// The chart's <svg> element appended to text (see RecordReport_writeChart).
void RecordReport_chartInto(const RecordReport *rep, TextBuffer *text, int standalone);

/// The unit of the main coefficient, T/m^refp, and of the integrated main field (times a
/// length in metres), T/m^(refp-1), in plain text.
void RecordReport_mainUnits(uint32_t refp, char *coefficient, char *integrated, size_t room);

#endif
