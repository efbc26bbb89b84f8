// Internal to rotcoil_series: the writer of the series page for the output job table.
#ifndef ROTCOIL_SERIES_DETAIL_SERIESPAGE_H
#define ROTCOIL_SERIES_DETAIL_SERIESPAGE_H

#include <cstdio>

#include "series/Series.h"
#include "support/TextBuffer.h"

/// What the writers of the series files read.
struct SeriesFiles {
    const Series *s;
    const SeriesTolerances *tol;
};

/// series.html from a SeriesFiles: one self-contained page, inline SVG, no script.
int SeriesPage_text(const void *files, TextBuffer *b, FILE *f);

#endif
