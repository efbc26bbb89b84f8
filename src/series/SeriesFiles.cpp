// The series files: the table of magnets, the harmonics over the series and the page,
// all finished before any replaces an earlier result.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "record/RotCoilData.h"
#include "series/detail/SeriesPage.h"
#include "support/OutputFile.h"
#include "support/Text.h"

int SeriesFiles_hasCheck(const char *list, const char *check)
{
    const size_t len = strlen(check);
    for (const char *p = list; p && *p;) {
        const char *end = strchr(p, ';');
        const size_t itemLen = end ? static_cast<size_t>(end - p) : strlen(p);
        if (itemLen == len && memcmp(p, check, len) == 0)
            return 1;
        p = end ? end + 1 : nullptr;
    }
    return 0;
}

// A CSV field, quoted when it holds a comma, a quote or a line end.
static void putField(FILE *f, const char *text)
{
    if (!strpbrk(text, ",\"\r\n")) {
        fputs(text, f);
        return;
    }
    fputc('"', f);
    for (const char *p = text; *p; p++) {
        if (*p == '"')
            fputc('"', f);
        fputc(*p, f);
    }
    fputc('"', f);
}

// ",<v>" as "%.10g" prints it (std::to_chars does so several times faster), or "," alone
// for a value that is not there (NaN).
static void putNumber(FILE *f, double v)
{
    char text[40] = ",";
    char *end = text + 1;
    if (std::isfinite(v))
        end = std::to_chars(end, text + sizeof text, v, std::chars_format::general, 10).ptr;
    fwrite(text, 1, static_cast<size_t>(end - text), f);
}

void SeriesFiles_writeTable(FILE *f, const Series *s, const SeriesTolerances *tol)
{
    fputs("magnet,file,status,records,main,main_dev_rel,offset_x_um,offset_y_um,offset_um,"
          "roll_mrad", f);
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++)
            fprintf(f, ",%c%d", skew ? 'a' : 'b', static_cast<int>(i + 1));
    fputs(",failed\n", f);
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        putField(f, m->name ? m->name : "");
        fputc(',', f);
        putField(f, m->path);
        fprintf(f, ",%s,", SeriesStatus_name(m->status));
        if (m->status != SERIES_ERROR && m->records >= 0)
            fprintf(f, "%d", static_cast<int>(m->records));
        if (m->status == SERIES_ERROR) {
            for (int32_t k = 0; k < 6 + 2 * s->nharm; k++)
                fputc(',', f);
        } else {
            putNumber(f, m->main);
            putNumber(f, SeriesMagnet_mainDeviation(m, tol));
            putNumber(f, SeriesMagnet_offsetUm(m, 0));
            putNumber(f, SeriesMagnet_offsetUm(m, 1));
            putNumber(f, SeriesMagnet_offsetTotalUm(m));
            putNumber(f, SeriesMagnet_rollMrad(m));
            for (int32_t k = 0; k < 2 * s->nharm; k++)
                putNumber(f, m->units[k]);
        }
        fputc(',', f);
        putField(f, m->failed ? m->failed : (m->status == SERIES_ERROR ? "Out of memory" : ""));
        fputc('\n', f);
    }
}

void SeriesFiles_writeHarmonics(FILE *f, const Series *s, const SeriesTolerances *tol)
{
    fputs("harmonic,n,mean,std,min,max,systematic_tol,random_tol,status\n", f);
    for (int32_t i = 0; s->stats && i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            fprintf(f, "%c%d,%d", skew ? 'a' : 'b', static_cast<int>(i + 1),
                    static_cast<int>(i + 1));
            const bool some = st->count > 0;
            putNumber(f, some ? st->mean : NAN);
            putNumber(f, some ? st->std : NAN);
            putNumber(f, some ? st->min : NAN);
            putNumber(f, some ? st->max : NAN);
            putNumber(f, lim.systematic >= 0 ? lim.systematic : NAN);
            putNumber(f, lim.random >= 0 ? lim.random : NAN);
            fprintf(f, ",%s\n", st->checked ? (st->passed ? "pass" : "fail") : "");
        }
}

// ===== The write job =============================================================

enum { SERIES_FILES = 3 };
static_assert(SERIES_FILES <= OUTPUT_SET_FILES);
static const char *const seriesFileNames[SERIES_FILES] = {"series.csv", "series-harmonics.csv",
                                                          "series.html"};

// The contents of file i of the series.
static void writeSeriesFile(int i, FILE *f, const Series *s, const SeriesTolerances *tol)
{
    if (i == 0)
        SeriesFiles_writeTable(f, s, tol);
    else if (i == 1)
        SeriesFiles_writeHarmonics(f, s, tol);
    else
        SeriesPage_write(f, s, tol);
}

int Series_write(const Series *s, const SeriesTolerances *tol, const char *folder)
{
    OutputSet out;
    OutputSet_begin(&out);
    FILE *streams[SERIES_FILES];
    const bool here = !folder || !*folder;
    bool good = true;
    for (int i = 0; i < SERIES_FILES && good; i++) {
        size_t room = 0;
        char *name = nullptr;
        if (!Text_formatInto(&name, &room, "%s%s%s", here ? "" : folder, here ? "" : "/",
                             seriesFileNames[i])) {
            free(name);
            name = nullptr;
        }
        streams[i] = OutputSet_open(&out, name);
        good = streams[i] != nullptr;
    }
    if (good) {
        // Each file on its own thread (the table and the page take about the same time);
        // where a thread cannot be started, this one writes the file.
        std::thread writers[SERIES_FILES];
        for (int i = 1; i < SERIES_FILES; i++) {
            try {
                writers[i] = std::thread(writeSeriesFile, i, streams[i], s, tol);
            } catch (const std::system_error &) {
                writeSeriesFile(i, streams[i], s, tol);
            } catch (const std::bad_alloc &) {
                writeSeriesFile(i, streams[i], s, tol);
            }
        }
        writeSeriesFile(0, streams[0], s, tol);
        for (std::thread &t : writers)
            if (t.joinable())
                t.join();
    }
    good = good && OutputSet_publish(&out, nullptr);
    OutputSet_end(&out);
    if (!good)
        RotCoilData_report("%s", out.message);
    return good;
}
