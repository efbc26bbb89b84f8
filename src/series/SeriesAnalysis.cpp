// Analysing a series: every input on a worker thread under its own trap, then the checks
// of each magnet and the statistics over the series.
#include "series/Series.h"

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/Pipeline.h"
#include "record/RotCoilData.h"
#include "support/Text.h"

// ===== Names =====================================================================

// The units CSV name rotcoil gives: "<base>units<R>mm.csv". Start of "units" (or null) and
// R through *radiusMm.
static const char *unitsSuffix(const char *base, double *radiusMm)
{
    const size_t len = strlen(base);
    static const char tail[] = "mm.csv";
    const size_t tailLen = sizeof tail - 1;
    if (len < tailLen + 6 || strcmp(base + len - tailLen, tail) != 0)
        return nullptr;
    // The last "units" before the tail, followed only by the radius.
    for (const char *p = base + len - tailLen - 5; p >= base; p--) {
        if (strncmp(p, "units", 5) != 0)
            continue;
        const char *number = p + 5;
        char *end = nullptr;
        const double r = strtod(number, &end);
        if (end == base + len - tailLen && end != number && std::isfinite(r) && r > 0) {
            *radiusMm = r;
            return p;
        }
        return nullptr;
    }
    return nullptr;
}

double Series_unitsCsvRadiusMm(const char *path)
{
    double r = 0;
    return unitsSuffix(baseName(path), &r) ? r : 0;
}

char *Series_magnetName(const char *path, char *name, size_t room)
{
    const char *base = baseName(path);
    double r;
    const char *units = unitsSuffix(base, &r);
    size_t len = magnetNameLength(base);
    if (units && static_cast<size_t>(units - base) < len)
        len = static_cast<size_t>(units - base);
    snprintf(name, room, "%.*s", static_cast<int>(len < 4096 ? len : 4096), base);
    return name;
}

// ===== One magnet ================================================================

// A value as the units CSV prints it ("%.16lg") and the note ("%.9lg"), read back: to_chars
// prints as printf does and from_chars rounds as strtod does, several times faster.
double Series_printed(double v, int digits)
{
    if (!std::isfinite(v))
        return v;
    char text[64];
    const char *end = std::to_chars(text, text + sizeof text, v, std::chars_format::general,
                                    digits).ptr;
    double back = v;
    std::from_chars(text, end, back);
    return back;
}

// DX, DY and the angle from the note of a units CSV.
static bool readNote(const char *path, double *shift, double *angle)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    bool displaced = false, rotated = false;
    char *line;
    while ((line = Text_readLine(f))) {
        if (sscanf(line, "Displaced magnet by DX=%lg DY=%lg metres", &shift[0], &shift[1]) == 2)
            displaced = true;
        else if (sscanf(line, "Rotated A/C by %lg radians", angle) == 1)
            rotated = true;
        free(line);
    }
    fclose(f);
    return displaced && rotated;
}

// Fills m from an analysed record; false ("Out of memory", or a value not finite) when not.
static bool takeRecord(SeriesMagnet *m, const RotCoilData *rd, const char **why)
{
    m->nharm = rd->nharm;
    m->mainIndex = static_cast<int32_t>(rd->refp);
    m->units = static_cast<double *>(malloc(2 * static_cast<size_t>(rd->nharm) * sizeof(double)));
    if (!m->units) {
        *why = "Out of memory";
        return false;
    }
    m->main = Series_printed(rd->u[0][0], SERIES_UNITS_DIGITS);
    bool finite = std::isfinite(m->main) && std::isfinite(m->shift[0]) &&
                  std::isfinite(m->shift[1]) && std::isfinite(m->angle);
    for (int32_t i = 0; i < rd->nharm; i++) {
        m->units[i] = Series_printed(rd->u[i + 1][0], SERIES_UNITS_DIGITS);
        m->units[rd->nharm + i] = Series_printed(rd->u[i + 1][rd->nrows], SERIES_UNITS_DIGITS);
        finite = finite && std::isfinite(m->units[i]) && std::isfinite(m->units[rd->nharm + i]);
    }
    if (!finite)
        *why = "Analysis of '%s' gave a number that is not finite";
    return finite;
}

static bool analyseRaw(SeriesMagnet *m, const SeriesOptions *opt, const char **why)
{
    MagnetAnalysis ma;
    if (!MagnetAnalysis_run(&ma, m->path, opt->length, opt->target))
        return false;
    RotCoilData rd;
    bool good = MagnetAnalysis_at(&ma, opt->radiusMm / 1000, &rd);
    if (good) {
        m->shift[0] = Series_printed(ma.shift[0], SERIES_NOTE_DIGITS);
        m->shift[1] = Series_printed(ma.shift[1], SERIES_NOTE_DIGITS);
        m->angle = Series_printed(ma.angle, SERIES_NOTE_DIGITS);
        good = takeRecord(m, &rd, why);
        RotCoilData_free(&rd);
    }
    m->records = ma.records;
    MagnetAnalysis_free(&ma);
    return good;
}

// The loader's message for a table whose main harmonic does not read exactly 10000.
static const char unfoundReference[] = "Could not find reference pole in RotCoilData_load";

// rotcoil's units CSV gives the main harmonic as 10000 to the last of its 16 digits, which
// may print as 9999.999999999998: the first normal part within 1e-9 units of 10000 is the
// main harmonic then, and the SI coefficients are restored for it.
static bool findReference(RotCoilData *rd)
{
    for (int32_t j = 0; j < rd->nharm; j++)
        if (fabs(rd->u[j + 1][0] - 10000.0) <= 1e-9) {
            rd->refp = static_cast<uint32_t>(j);
            rd->refsk = 0;
            RotCoilData_toSI(rd);
            return true;
        }
    return false;
}

int Series_loadUnits(MagnetAnalysis *ma, const char *path, double fileRadiusMm, double length,
                     int32_t verbose)
{
    memset(ma, 0, sizeof *ma);
    ma->path = path;
    ma->records = -1;
    RotCoilData *rd = &ma->rd;
    RotCoilTrap load;
    RotCoilTrap_begin(&load, verbose);
    RotCoilData_load(rd, path, fileRadiusMm / 1000, length);
    RotCoilTrap_end(&load);
    const bool good = load.failed == 0 || (rd->u && load.failed == 1 &&
                                           strcmp(load.message, unfoundReference) == 0 &&
                                           findReference(rd));
    if (!good) {
        if (rd->u)
            RotCoilData_free(rd);
        RotCoilData_report("%s", load.message); // to the caller's trap or hook
        return 0;
    }
    const char *why = nullptr;
    if (rd->nharm < 1 || rd->refsk != 0)
        why = rd->nharm < 1 ? "No harmonics in units file '%s'"
                            : "The main harmonic is skew in units file '%s'";
    else if (!readNote(path, ma->shift, &ma->angle))
        why = "No displacement and rotation note in units file '%s'";
    if (why) {
        RotCoilData_free(rd);
        RotCoilData_report(why, path);
        return 0;
    }
    ma->degrees = ma->angle * 57.29577951308232;
    return 1;
}

static bool analyseCsv(SeriesMagnet *m, double fileRadiusMm, const SeriesOptions *opt,
                       const char **why)
{
    MagnetAnalysis ma;
    if (!Series_loadUnits(&ma, m->path, fileRadiusMm, opt->length, opt->verbose))
        return false;
    RotCoilData *rd = &ma.rd;
    m->shift[0] = ma.shift[0];
    m->shift[1] = ma.shift[1];
    m->angle = ma.angle;
    bool good = true;
    if (fileRadiusMm != opt->radiusMm) {
        const uint64_t reports = RotCoilData_reports();
        rd->refr = opt->radiusMm / 1000;
        RotCoilData_toUnits(rd);
        good = RotCoilData_reports() == reports;
    }
    if (good)
        good = takeRecord(m, rd, why);
    m->records = -1;
    MagnetAnalysis_free(&ma);
    return good;
}

static void marksAsError(SeriesMagnet *m, const char *message)
{
    m->status = SERIES_ERROR;
    free(m->units);
    m->units = nullptr;
    free(m->failed);
    if (Text_duplicate(&m->failed, message) < 0)
        m->failed = nullptr;
}

// Analyses m->path into m under a trap of the calling thread.
static void analyseMagnet(SeriesMagnet *m, const SeriesOptions *opt)
{
    char name[4200];
    if (Text_duplicate(&m->name, Series_magnetName(m->path, name, sizeof name)) < 0)
        m->name = nullptr;
    RotCoilTrap trap;
    RotCoilTrap_begin(&trap, opt->verbose);
    const char *why = nullptr;
    const double csvRadius = Series_unitsCsvRadiusMm(m->path);
    const bool good = m->name && (csvRadius > 0 ? analyseCsv(m, csvRadius, opt, &why)
                                                : analyseRaw(m, opt, &why));
    RotCoilTrap_end(&trap);
    if (good) {
        m->status = SERIES_PASS;
        return;
    }
    if (!m->name)
        why = "Out of memory";
    char message[sizeof trap.message + 256];
    if (trap.failed)
        snprintf(message, sizeof message, "%s", trap.message);
    else
        snprintf(message, sizeof message, why ? why : "Cannot analyse '%s'", m->path);
    marksAsError(m, message);
}

// ===== The series ================================================================

int Series_create(Series *s, int32_t count, double radiusMm)
{
    memset(s, 0, sizeof *s);
    s->radiusMm = radiusMm;
    if (count > 0) {
        s->magnets = static_cast<SeriesMagnet *>(
            calloc(static_cast<size_t>(count), sizeof *s->magnets));
        if (!s->magnets) {
            RotCoilData_report("Out of memory");
            return 0;
        }
    }
    s->count = count;
    return 1;
}

void Series_settle(Series *s)
{
    s->nharm = 0;
    s->mainIndex = 0;
    const int32_t count = s->count;
    // The series is what its first analysed magnet is; a magnet of another kind is not
    // part of it.
    for (int32_t i = 0; i < count; i++) {
        SeriesMagnet *m = &s->magnets[i];
        if (m->status == SERIES_ERROR)
            continue;
        if (!s->nharm) {
            s->nharm = m->nharm;
            s->mainIndex = m->mainIndex;
            continue;
        }
        char message[4400];
        if (m->nharm != s->nharm) {
            snprintf(message, sizeof message, "'%s' has %d harmonic terms, the series %d",
                     m->path, static_cast<int>(m->nharm), static_cast<int>(s->nharm));
            marksAsError(m, message);
        } else if (m->mainIndex != s->mainIndex) {
            snprintf(message, sizeof message, "The main harmonic of '%s' is b%d, the series' b%d",
                     m->path, static_cast<int>(m->mainIndex + 1),
                     static_cast<int>(s->mainIndex + 1));
            marksAsError(m, message);
        }
    }
}

int Series_analyse(Series *s, const char *const *paths, int32_t count, const SeriesOptions *opt)
{
    if (!Series_create(s, count, opt->radiusMm))
        return 0;
    for (int32_t i = 0; i < count; i++)
        s->magnets[i].path = paths[i];

    // Each worker takes the next file; results go to their own index, so the order of the
    // work does not matter.
    std::atomic<int32_t> next{0};
    auto work = [&]() {
        for (int32_t i; (i = next.fetch_add(1)) < count;)
            analyseMagnet(&s->magnets[i], opt);
    };
    std::vector<std::thread> workers;
    const int32_t jobs = opt->jobs < count ? opt->jobs : count;
    for (int32_t j = 1; j < jobs; j++) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {
            break; // fewer threads; this one still works
        } catch (const std::bad_alloc &) {
            break;
        }
    }
    work();
    for (std::thread &t : workers)
        t.join();

    Series_settle(s);
    return 1;
}

const char *SeriesStatus_name(int32_t status)
{
    static const char *const names[] = {"pass", "fail", "error"};
    return names[status];
}

double SeriesMagnet_mainDeviation(const SeriesMagnet *m, const SeriesTolerances *tol)
{
    if (!tol->hasNominal)
        return NAN;
    return (m->main - tol->nominal) / fabs(tol->nominal);
}

double SeriesMagnet_offsetUm(const SeriesMagnet *m, int32_t axis)
{
    return -m->shift[axis] * 1e6;
}

double SeriesMagnet_offsetTotalUm(const SeriesMagnet *m)
{
    return hypot(SeriesMagnet_offsetUm(m, 0), SeriesMagnet_offsetUm(m, 1));
}

double SeriesMagnet_rollMrad(const SeriesMagnet *m)
{
    return -m->angle * 1e3;
}

// A growing ";"-separated list of check names in a malloc block.
struct CheckList {
    char *text;
    size_t room;
    size_t len;
    bool failed; // memory ran out
};

static void CheckList_add(CheckList *list, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

static void CheckList_add(CheckList *list, const char *format, ...)
{
    char item[64];
    va_list args;
    va_start(args, format);
    vsnprintf(item, sizeof item, format, args);
    va_end(args);
    const size_t need = list->len + strlen(item) + 2;
    if (need > list->room) {
        const size_t room = need * 2;
        char *grown = static_cast<char *>(realloc(list->text, room));
        if (!grown) {
            list->failed = true;
            return;
        }
        list->text = grown;
        list->room = room;
    }
    list->len += snprintf(list->text + list->len, list->room - list->len, "%s%s",
                          list->len ? ";" : "", item);
}

// The checks of one analysed magnet, in the order harmonics (b1..bN, a1..aN), main,
// centre, roll.
static bool judgeMagnet(SeriesMagnet *m, const Series *s, const SeriesTolerances *tol)
{
    CheckList list = {nullptr, 0, 0, false};
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++) {
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            if (lim.max >= 0 && !(fabs(m->units[skew * s->nharm + i]) <= lim.max))
                CheckList_add(&list, "%c%d.max", skew ? 'a' : 'b', static_cast<int>(i + 1));
        }
    if (tol->hasNominal && tol->relative >= 0 &&
        !(fabs(SeriesMagnet_mainDeviation(m, tol)) <= tol->relative))
        CheckList_add(&list, "main");
    if (tol->maxOffsetUm >= 0 && !(SeriesMagnet_offsetTotalUm(m) <= tol->maxOffsetUm))
        CheckList_add(&list, "centre");
    if (tol->maxRollMrad >= 0 && !(fabs(SeriesMagnet_rollMrad(m)) <= tol->maxRollMrad))
        CheckList_add(&list, "roll");
    if (list.failed) {
        free(list.text);
        return false;
    }
    free(m->failed);
    m->failed = list.text;
    m->status = list.len ? SERIES_FAIL : SERIES_PASS;
    return true;
}

int Series_judge(Series *s, const SeriesTolerances *tol)
{
    s->pass = s->fail = s->error = 0;
    for (int32_t i = 0; i < s->count; i++) {
        SeriesMagnet *m = &s->magnets[i];
        if (m->status != SERIES_ERROR && !judgeMagnet(m, s, tol)) {
            RotCoilData_report("Out of memory");
            return 0;
        }
        (m->status == SERIES_PASS ? s->pass : m->status == SERIES_FAIL ? s->fail : s->error)++;
    }

    free(s->stats);
    free(s->seriesFailed);
    s->stats = nullptr;
    s->seriesFailed = nullptr;
    if (!s->nharm)
        return 1;
    const size_t parts = 2 * static_cast<size_t>(s->nharm);
    s->stats = static_cast<SeriesHarmonicStats *>(calloc(parts, sizeof *s->stats));
    double *values = static_cast<double *>(malloc(static_cast<size_t>(s->count) * sizeof(double)));
    CheckList list = {nullptr, 0, 0, false};
    if (!s->stats || !values) {
        free(values);
        RotCoilData_report("Out of memory");
        return 0;
    }
    // In the order of the harmonics file: b1, a1, b2, a2, ...
    for (int32_t i = 0; i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            const size_t k = static_cast<size_t>(skew) * s->nharm + i;
            SeriesHarmonicStats *st = &s->stats[k];
            int32_t n = 0;
            for (int32_t j = 0; j < s->count; j++)
                if (s->magnets[j].status != SERIES_ERROR)
                    values[n++] = s->magnets[j].units[k];
            st->count = n;
            const RotCoilStats stats = RotCoilStats_compute(values, n);
            st->mean = stats.mean;
            st->std = stats.spread;
            st->min = st->max = n ? values[0] : 0;
            for (int32_t j = 1; j < n; j++) {
                st->min = values[j] < st->min ? values[j] : st->min;
                st->max = values[j] > st->max ? values[j] : st->max;
            }
            if (n > 0 && !(std::isfinite(st->mean) && std::isfinite(st->std))) {
                free(values);
                free(list.text);
                RotCoilData_report("The mean or spread of %c%d over the series is not finite",
                                   skew ? 'a' : 'b', static_cast<int>(i + 1));
                return 0;
            }
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            st->checked = n > 0 && (lim.systematic >= 0 || lim.random >= 0);
            st->passed = 1;
            const char part = skew ? 'a' : 'b';
            if (st->checked && lim.systematic >= 0 && !(fabs(st->mean) <= lim.systematic)) {
                st->passed = 0;
                CheckList_add(&list, "%c%d.systematic", part, static_cast<int>(i + 1));
            }
            if (st->checked && lim.random >= 0 && !(st->std <= lim.random)) {
                st->passed = 0;
                CheckList_add(&list, "%c%d.random", part, static_cast<int>(i + 1));
            }
        }
    free(values);
    if (list.failed) {
        free(list.text);
        RotCoilData_report("Out of memory");
        return 0;
    }
    s->seriesFailed = list.text;
    return 1;
}

void Series_free(Series *s)
{
    for (int32_t i = 0; i < s->count; i++) {
        free(s->magnets[i].name);
        free(s->magnets[i].units);
        free(s->magnets[i].failed);
    }
    free(s->magnets);
    free(s->stats);
    free(s->seriesFailed);
    memset(s, 0, sizeof *s);
}
