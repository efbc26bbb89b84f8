// The series files: the table of magnets, the harmonics over the series and the page,
// all finished before any replaces an earlier result.
#include <cmath>
#include <cstdio>

#include "record/RotCoilData.h"
#include "series/detail/SeriesPage.h"
#include "support/OutputFile.h"

// Bytes of text a table holds before they go out to its file.
static const size_t TABLE_BLOCK = 1 << 16;

// ",<v>" as "%.10g" prints it, or "," alone for a value that is not there (NaN).
static void putNumber(TextBuffer *b, double v)
{
    TextBuffer_putc(b, ',');
    if (std::isfinite(v))
        TextBuffer_general(b, v, 10);
}

// series.csv: one line per magnet.
static int tableText(const void *context, TextBuffer *b, FILE *f)
{
    const SeriesFiles *files = static_cast<const SeriesFiles *>(context);
    const Series *s = files->s;
    const SeriesTolerances *tol = files->tol;
    TextBuffer_puts(b, "magnet,file,status,records,main,main_dev_rel,offset_x_um,offset_y_um,"
                       "offset_um,roll_mrad");
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++)
            TextBuffer_printf(b, ",%c%d", skew ? 'a' : 'b', static_cast<int>(i + 1));
    TextBuffer_puts(b, ",failed\n");
    TextBuffer failed;
    TextBuffer_init(&failed);
    bool good = true;
    for (int32_t j = 0; j < s->count && good; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        TextBuffer_csvField(b, m->name ? m->name : "");
        TextBuffer_putc(b, ',');
        TextBuffer_csvField(b, m->path);
        TextBuffer_printf(b, ",%s,", SeriesStatus_name(m->status));
        if (SeriesMagnet_hasValues(m) && m->records >= 0)
            TextBuffer_int(b, m->records);
        if (!SeriesMagnet_hasValues(m)) {
            for (int32_t k = 0; k < 6 + 2 * s->nharm; k++)
                TextBuffer_putc(b, ',');
        } else {
            putNumber(b, m->main);
            putNumber(b, SeriesMagnet_mainDeviation(m, tol));
            putNumber(b, SeriesMagnet_offsetUm(m, 0));
            putNumber(b, SeriesMagnet_offsetUm(m, 1));
            putNumber(b, SeriesMagnet_offsetTotalUm(m));
            putNumber(b, SeriesMagnet_rollMrad(m));
            for (int32_t k = 0; k < 2 * s->nharm; k++)
                putNumber(b, m->units[k]);
        }
        TextBuffer_putc(b, ',');
        TextBuffer_clear(&failed);
        if (m->status == SERIES_ERROR)
            TextBuffer_puts(&failed, m->message ? m->message : "Out of memory");
        else
            SeriesMagnet_failedText(m, s->nharm, ";", &failed);
        const char *text = TextBuffer_text(&failed);
        if (!text)
            b->failed = 1;
        TextBuffer_csvField(b, text);
        TextBuffer_putc(b, '\n');
        good = TextBuffer_writeAbove(b, f, TABLE_BLOCK) != 0;
    }
    TextBuffer_free(&failed);
    return good ? 1 : 0;
}

// count, mean, std, its uncertainty, min and max of one set, as the harmonics file gives
// them ("" for a number that is not there).
static void putMoments(TextBuffer *b, const SeriesMoments &m)
{
    const bool some = m.count > 0;
    putNumber(b, some ? m.mean : NAN);
    putNumber(b, some && m.count > 1 ? m.std : NAN);
    putNumber(b, some && m.count > 1 ? m.uncertainty : NAN);
    TextBuffer_printf(b, ",%d", static_cast<int>(m.count));
    putNumber(b, some ? m.min : NAN);
    putNumber(b, some ? m.max : NAN);
}

// What became of a part's series checks: "fail" when one fails, else "untested" when one
// could not be tested, else "pass"; "" without a limit.
static const char *partVerdict(const SeriesHarmonicStats *st)
{
    if (!st->checked)
        return "";
    if (!st->passed)
        return "fail";
    if (st->systematic == SERIES_CHECK_UNTESTED || st->random == SERIES_CHECK_UNTESTED)
        return "untested";
    return "pass";
}

// series-harmonics.csv: every part over the accepted magnets and over all analysed ones,
// with the limits and their verdict on the set the tolerance file judges.
static int harmonicsText(const void *context, TextBuffer *b, FILE *)
{
    const SeriesFiles *files = static_cast<const SeriesFiles *>(context);
    const Series *s = files->s;
    TextBuffer_puts(b, "harmonic,n,mean,std,u_mean,count,min,max,mean_all,std_all,u_mean_all,"
                       "count_all,min_all,max_all,systematic_tol,random_tol,over,status\n");
    for (int32_t i = 0; s->stats && i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            const SeriesLimits lim = SeriesTolerances_limits(files->tol, skew, i, s->mainIndex);
            TextBuffer_printf(b, "%c%d,%d", skew ? 'a' : 'b', static_cast<int>(i + 1),
                              static_cast<int>(i + 1));
            putMoments(b, st->accepted);
            putMoments(b, st->all);
            putNumber(b, lim.systematic >= 0 ? lim.systematic : NAN);
            putNumber(b, lim.random >= 0 ? lim.random : NAN);
            TextBuffer_printf(b, ",%s,%s\n", files->tol->overAll ? "all" : "accepted",
                              partVerdict(st));
        }
    return !b->failed;
}

// ===== The write job =============================================================

// The three files, filled side by side (the table and the page take about the same time).
static const OutputJobFile SERIES_FILES[] = {
    {"series.csv", tableText},
    {"series-harmonics.csv", harmonicsText},
    {"series.html", SeriesPage_text},
};
static const int SERIES_FILE_COUNT = sizeof SERIES_FILES / sizeof SERIES_FILES[0];

int Series_write(const Series *s, const SeriesTolerances *tol, const char *folder)
{
    const SeriesFiles files = {s, tol};
    OutputSet out;
    const int written = OutputSet_writeJob(&out, folder, "", SERIES_FILES, SERIES_FILE_COUNT,
                                           &files, SERIES_FILE_COUNT, nullptr);
    if (!written)
        RotCoilData_report("%s", out.message);
    return written;
}
