// What a judged series says: its failed checks as text, the console's verdict, the exit
// status, and the radius its tables are given at.
#include <cstdio>

#include "record/RotCoilData.h"
#include "series/Series.h"

int Series_tableRadius(const SeriesTolerances *tol, int32_t given, double radiusMm,
                       double *out)
{
    if (!given) {
        *out = tol->radiusMm > 0 ? tol->radiusMm : SERIES_DEFAULT_RADIUS_MM;
        return 1;
    }
    if (tol->radiusMm > 0 && tol->radiusMm != radiusMm) {
        RotCoilData_report("--radius %g mm differs from radius_mm = %g in '%s', the radius at "
                           "which its limits apply",
                           radiusMm, tol->radiusMm, tol->path);
        return 0;
    }
    *out = radiusMm;
    return 1;
}

// Appends one check's name, after sep unless it is the first of the list.
static void putCheck(TextBuffer *b, bool *first, const char *sep, const char *format, int32_t n)
{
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
    for (int32_t k = 0; v->max && k < 2 * nharm; k++)
        if (v->max[k] == SERIES_CHECK_FAIL)
            putCheck(b, &first, sep, k < nharm ? "b%d.max" : "a%d.max", k % nharm + 1);
    if (v->main == SERIES_CHECK_FAIL)
        putCheck(b, &first, sep, "main", 0);
    if (v->centre == SERIES_CHECK_FAIL)
        putCheck(b, &first, sep, "centre", 0);
    if (v->roll == SERIES_CHECK_FAIL)
        putCheck(b, &first, sep, "roll", 0);
}

void Series_failedText(const Series *s, const char *sep, TextBuffer *b)
{
    bool first = true;
    for (int32_t i = 0; s->stats && i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            if (st->systematic == SERIES_CHECK_FAIL)
                putCheck(b, &first, sep, skew ? "a%d.systematic" : "b%d.systematic", i + 1);
            if (st->random == SERIES_CHECK_FAIL)
                putCheck(b, &first, sep, skew ? "a%d.random" : "b%d.random", i + 1);
        }
}

void Series_formatVerdict(const Series *s, TextBuffer *b)
{
    for (int32_t i = 0; i < s->count; i++) {
        const SeriesMagnet *m = &s->magnets[i];
        // Names and messages with their control bytes shown: a file name cannot forge a line.
        TextBuffer_console(b, m->name && *m->name ? m->name : m->path);
        if (m->status == SERIES_PASS)
            TextBuffer_puts(b, ": pass\n");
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
    TextBuffer_printf(b, "%d magnets: %d pass, %d fail, %d error\n", static_cast<int>(s->count),
                      static_cast<int>(s->pass), static_cast<int>(s->fail),
                      static_cast<int>(s->error));
    if (!s->seriesChecked)
        return;
    if (!s->seriesFailed) {
        TextBuffer_puts(b, "series: pass\n");
        return;
    }
    TextBuffer_puts(b, "series: fail (");
    Series_failedText(s, ", ", b);
    TextBuffer_puts(b, ")\n");
}

int Series_exitStatus(const Series *s, int written)
{
    if (!written || s->error)
        return 1;
    return s->fail || s->seriesFailed ? 3 : 0;
}
