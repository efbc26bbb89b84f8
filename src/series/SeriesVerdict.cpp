// What a judged series says: its failed checks as text, the console's verdict, the exit
// status, and the radius its tables are given at.
#include <cstdio>

#include "record/RotCoilData.h"
#include "series/Series.h"

// Settles the radius the tables are given at, then turns check states already stored in the series
// into text and an exit status; no check is evaluated here. A given radius wins, then a positive
// radius_mm from the tolerances, then the default. The choice is also stored in the tolerances, so
// it must be made before Series_formatRadiusNote compares the two radii. Series_formatVerdict
// builds its lists through the failed and untested text functions, which share one separator rule.
int Series_tableRadius(SeriesTolerances *tol, int32_t given, double radiusMm, double *out)
{
    *out = given ? radiusMm : tol->radiusMm > 0 ? tol->radiusMm : SERIES_DEFAULT_RADIUS_MM;
    tol->tableRadiusMm = *out;
    return 1;
}

void Series_formatRadiusNote(const SeriesTolerances *tol, TextBuffer *b)
{
    // The note appears only when both radii are positive and differ. With radius_mm 10, a table
    // radius of 20 and main harmonic n = 2, the printed rule multiplies the limit of b4 by
    // (20/10)^2 = 4.
    if (!(tol->radiusMm > 0 && tol->tableRadiusMm > 0) || tol->radiusMm == tol->tableRadiusMm)
        return;
    TextBuffer_puts(b, "limits of '");
    TextBuffer_console(b, tol->path ? tol->path : "");
    TextBuffer_printf(b, "' converted from radius_mm = %g to the table radius %g mm: times "
                         "(%g/%g)^(n - m) for b<n> and a<n>, m the main harmonic's n\n",
                      tol->radiusMm, tol->tableRadiusMm, tol->tableRadiusMm, tol->radiusMm);
}

// Appends one check's name, after sep unless it is the first of the list.
static void putCheck(TextBuffer *b, bool *first, const char *sep, const char *format, int32_t n)
{
    // The flag belongs to the caller and lasts for its whole list, so the separator falls between
    // names whichever check comes first.
    if (!*first)
        TextBuffer_puts(b, sep);
    *first = false;
    TextBuffer_printf(b, format, static_cast<int>(n));
}

void SeriesMagnet_failedText(const SeriesMagnet *m, int32_t nharm, const char *sep,
                             TextBuffer *b)
{
    const SeriesVerdict *v = &m->checks;
    bool first = true;
    // Without a max array the harmonic part is skipped. Normal parts fill the first nharm entries
    // and skew parts the rest: with nharm = 10, k = 12 gives a3.max.
    for (int32_t k = 0; v->max && k < 2 * nharm; k++)
        if (v->max[k] == SERIES_CHECK_FAIL)
            putCheck(b, &first, sep, k < nharm ? "b%d.max" : "a%d.max", k % nharm + 1);
    // This name has no conversion in it, so the 0 passed as n is ignored.
    if (v->main == SERIES_CHECK_FAIL)
        putCheck(b, &first, sep, "main", 0);
    if (v->centre == SERIES_CHECK_FAIL)
        putCheck(b, &first, sep, "centre", 0);
    if (v->roll == SERIES_CHECK_FAIL)
        putCheck(b, &first, sep, "roll", 0);
}

// The series' checks in state `state`, b1, a1, b2, a2, ... (".systematic" before ".random").
static void seriesChecksText(const Series *s, SeriesCheck state, const char *sep, TextBuffer *b)
{
    bool first = true;
    for (int32_t i = 0; s->stats && i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            // Storage holds all normal parts before the skew ones, while the text alternates them:
            // with nharm = 10, i = 2 and skew = 1 read entry 12, named a3.
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            if (st->systematic == state)
                putCheck(b, &first, sep, skew ? "a%d.systematic" : "b%d.systematic", i + 1);
            if (st->random == state)
                putCheck(b, &first, sep, skew ? "a%d.random" : "b%d.random", i + 1);
        }
}

void Series_failedText(const Series *s, const char *sep, TextBuffer *b)
{
    seriesChecksText(s, SERIES_CHECK_FAIL, sep, b);
}

void Series_untestedText(const Series *s, const char *sep, TextBuffer *b)
{
    seriesChecksText(s, SERIES_CHECK_UNTESTED, sep, b);
}

void Series_formatVerdict(const Series *s, TextBuffer *b)
{
    for (int32_t i = 0; i < s->count; i++) {
        const SeriesMagnet *m = &s->magnets[i];
        // Names and messages with their control bytes shown: a file name cannot forge a line.
        TextBuffer_console(b, m->name && *m->name ? m->name : m->path);
        if (m->status == SERIES_PASS)
            TextBuffer_puts(b, ": pass\n");
        else if (m->status == SERIES_SUPERSEDED) {
            TextBuffer_puts(b, ": superseded by '");
            // supersededBy counts from 1, so 3 means magnets[2]; a superseded magnet must carry at
            // least 1 here.
            TextBuffer_console(b, s->magnets[m->supersededBy - 1].path);
            TextBuffer_puts(b, "'\n");
        }
        else if (m->status == SERIES_ERROR) {
            TextBuffer_puts(b, ": error: ");
            TextBuffer_console(b, m->message ? m->message : "Out of memory");
            TextBuffer_putc(b, '\n');
        } else {
            TextBuffer_puts(b, ": fail (");
            SeriesMagnet_failedText(m, s->nharm, ", ", b);
            TextBuffer_puts(b, ")\n");
        }
    }
    TextBuffer_printf(b, "%d magnets: %d pass, %d fail, %d error", static_cast<int>(s->count),
                      static_cast<int>(s->pass), static_cast<int>(s->fail),
                      static_cast<int>(s->error));
    if (s->superseded)
        TextBuffer_printf(b, ", %d superseded", static_cast<int>(s->superseded));
    TextBuffer_putc(b, '\n');
    // Without series checks the text ends at the counts line.
    if (!s->seriesChecked)
        return;
    if (!s->seriesFailed && !s->seriesUntested)
        TextBuffer_puts(b, "series: pass\n");
    if (s->seriesFailed) {
        TextBuffer_puts(b, "series: fail (");
        Series_failedText(s, ", ", b);
        TextBuffer_puts(b, ")\n");
    }
    // Not an alternative to the failure line: a series with both kinds of check prints both lines.
    if (s->seriesUntested) {
        TextBuffer_puts(b, "series: untested (");
        Series_untestedText(s, ", ", b);
        TextBuffer_puts(b, ": too few magnets)\n");
    }
}

int Series_exitStatus(const Series *s, int written)
{
    // Errors outrank failures: one magnet in error and two failed give 1, not 3. An untested
    // series check alone already gives 3, while superseded magnets do not affect the status.
    if (!written || s->error)
        return 1;
    return s->fail || s->seriesFailed || s->seriesUntested ? 3 : 0;
}
