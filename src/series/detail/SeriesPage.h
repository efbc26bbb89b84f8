// Internal to rotcoil_series: the writers of the three series files into open streams.
#ifndef ROTCOIL_SERIES_DETAIL_SERIESPAGE_H
#define ROTCOIL_SERIES_DETAIL_SERIESPAGE_H

#include <cstdio>

#include "series/Series.h"

/// series.csv into f.
void SeriesFiles_writeTable(FILE *f, const Series *s, const SeriesTolerances *tol);
/// series-harmonics.csv into f.
void SeriesFiles_writeHarmonics(FILE *f, const Series *s, const SeriesTolerances *tol);
/// series.html into f: one self-contained page, inline SVG, no script.
void SeriesPage_write(FILE *f, const Series *s, const SeriesTolerances *tol);

/// 1 when the ";"-separated list holds the check name exactly.
int SeriesFiles_hasCheck(const char *list, const char *check);

#endif
