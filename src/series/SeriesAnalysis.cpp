// Analysing a series: every input on a worker thread under its own trap, then the checks
// of each magnet and the statistics over the series.
#include "series/Series.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/MagnetAnalysis.h"
#include "record/RotCoilData.h"
#include "support/Parallel.h"
#include "support/Text.h"

#include <sys/stat.h>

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
    return unitsSuffix(Text_baseName(path), &r) ? r : 0;
}

char *Series_magnetName(const char *path, char *name, size_t room)
{
    const char *base = Text_baseName(path);
    double r;
    const char *units = unitsSuffix(base, &r);
    size_t len = RotCoilData_magnetNameLength(base);
    if (units && static_cast<size_t>(units - base) < len)
        len = static_cast<size_t>(units - base);
    snprintf(name, room, "%.*s", static_cast<int>(len < room ? len : room), base);
    return name;
}

// ===== One magnet ================================================================

// A value as the units CSV prints it ("%.16lg") and the note ("%.9lg"), read back:
// from_chars rounds as strtod does, several times faster.
double Series_printed(double v, int digits)
{
    if (!std::isfinite(v))
        return v;
    char text[FORMAT_NUMBER_ROOM];
    const char *end = Format_general(text, v, digits);
    double back = v;
    std::from_chars(text, end, back);
    return back;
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

// A units CSV, read once and strictly, table and note: a hand-edited file that is not as
// rotcoil writes it is an error row naming the file and the line.
static bool analyseCsv(SeriesMagnet *m, double fileRadiusMm, const SeriesOptions *opt,
                       const char **why)
{
    RotCoilData rd = {};
    RotCoilNote note;
    bool good = RotCoilData_loadUnits(&rd, m->path, fileRadiusMm / 1000, opt->length, &note);
    if (good && (rd.nharm < 1 || rd.refsk != 0)) {
        *why = rd.nharm < 1 ? "No harmonics in units file '%s'"
                            : "The main harmonic is skew in units file '%s'";
        good = false;
    }
    if (good) {
        m->shift[0] = note.shift[0];
        m->shift[1] = note.shift[1];
        m->angle = note.angle;
    }
    if (good && fileRadiusMm != opt->radiusMm) {
        rd.refr = opt->radiusMm / 1000;
        good = RotCoilData_toUnits(&rd) != 0;
    }
    if (good)
        good = takeRecord(m, &rd, why);
    m->records = -1;
    if (rd.u)
        RotCoilData_free(&rd);
    return good;
}

static void marksAsError(SeriesMagnet *m, const char *message)
{
    m->status = SERIES_ERROR;
    free(m->units);
    m->units = nullptr;
    free(m->message);
    Text_duplicate(&m->message, message); // null without memory: "Out of memory"
}

// Analyses m->path into m under a trap of the calling thread.
static void analyseMagnet(SeriesMagnet *m, const SeriesOptions *opt)
{
    struct stat info;
    if (stat(m->path, &info) == 0) { // the same file under two names counts once
        m->device = static_cast<uint64_t>(info.st_dev);
        m->inode = static_cast<uint64_t>(info.st_ino);
    }
    char name[TEXT_MESSAGE_ROOM];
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
    char message[TEXT_MESSAGE_ROOM];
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
        char message[TEXT_MESSAGE_ROOM];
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

struct AnalyseJob {
    Series *s;
    const SeriesOptions *opt;
};

static void analyseItem(void *context, int32_t i)
{
    const AnalyseJob *job = static_cast<const AnalyseJob *>(context);
    analyseMagnet(&job->s->magnets[i], job->opt);
}

int Series_analyse(Series *s, const char *const *paths, int32_t count, const SeriesOptions *opt)
{
    if (!Series_create(s, count, opt->radiusMm))
        return 0;
    for (int32_t i = 0; i < count; i++)
        s->magnets[i].path = paths[i];

    // Each worker takes the next file; results go to their own index, so the order of the
    // work does not matter.
    AnalyseJob job = {s, opt};
    Parallel_each(count, opt->jobs, analyseItem, &job);

    Series_settle(s);
    if (!Series_supersede(s)) {
        Series_free(s);
        RotCoilData_report("Out of memory");
        return 0;
    }
    return 1;
}

// Whether inputs i and j are one magnet: the same name, or (byFile) the same file.
static bool sameMagnet(const Series *s, int32_t i, int32_t j, bool byFile)
{
    const SeriesMagnet *x = &s->magnets[i], *y = &s->magnets[j];
    if (byFile)
        return x->inode != 0 && x->device == y->device && x->inode == y->inode;
    return strcmp(x->name ? x->name : "", y->name ? y->name : "") == 0;
}

// Marks every input of a group (one name, or one file) but its last as superseded by the
// last; errors stay errors.
static void supersedeGroups(Series *s, int32_t *order, bool byFile)
{
    std::sort(order, order + s->count, [s, byFile](int32_t i, int32_t j) {
        const SeriesMagnet *x = &s->magnets[i], *y = &s->magnets[j];
        if (byFile) {
            if (x->device != y->device)
                return x->device < y->device;
            if (x->inode != y->inode)
                return x->inode < y->inode;
        } else if (const int byName = strcmp(x->name ? x->name : "", y->name ? y->name : "")) {
            return byName < 0;
        }
        return i < j;
    });
    for (int32_t a = 0; a < s->count;) {
        int32_t b = a + 1;
        while (b < s->count && sameMagnet(s, order[a], order[b], byFile))
            b++;
        const int32_t last = order[b - 1];
        for (int32_t k = a; k < b - 1; k++) {
            SeriesMagnet *m = &s->magnets[order[k]];
            if (m->status != SERIES_ERROR && m->supersededBy - 1 < last)
                m->supersededBy = last + 1;
        }
        a = b;
    }
}

int Series_supersede(Series *s)
{
    if (s->count < 2)
        return 1;
    int32_t *order =
        static_cast<int32_t *>(malloc(static_cast<size_t>(s->count) * sizeof(int32_t)));
    if (!order)
        return 0;
    for (int byFile = 0; byFile < 2; byFile++) {
        for (int32_t i = 0; i < s->count; i++)
            order[i] = i;
        supersedeGroups(s, order, byFile != 0);
    }
    free(order);
    return 1;
}

const char *SeriesStatus_name(int32_t status)
{
    static const char *const names[SERIES_STATUSES] = {"pass", "fail", "error", "superseded"};
    return names[status];
}

bool SeriesMagnet_hasValues(const SeriesMagnet *m)
{
    return m->status != SERIES_ERROR;
}

bool SeriesMagnet_counts(const SeriesMagnet *m)
{
    return m->status == SERIES_PASS || m->status == SERIES_FAIL;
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

// The state of a check of value against limit: none without a limit (below 0), else
// whether the value lies within it. NaN never does.
static SeriesCheck checkOf(double value, double limit)
{
    if (limit < 0)
        return SERIES_CHECK_NONE;
    return value <= limit ? SERIES_CHECK_PASS : SERIES_CHECK_FAIL;
}

// The checks of one analysed magnet; false when memory runs out.
static bool judgeMagnet(SeriesMagnet *m, const Series *s, const SeriesTolerances *tol)
{
    SeriesVerdict *v = &m->checks;
    free(v->max);
    v->max = static_cast<uint8_t *>(malloc(2 * static_cast<size_t>(s->nharm)));
    if (!v->max)
        return false;
    bool failed = false;
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++) {
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            const int32_t k = skew * s->nharm + i;
            v->max[k] = checkOf(fabs(m->units[k]), lim.max);
            failed = failed || v->max[k] == SERIES_CHECK_FAIL;
        }
    v->main = tol->hasNominal ? checkOf(fabs(SeriesMagnet_mainDeviation(m, tol)), tol->relative)
                              : SERIES_CHECK_NONE;
    v->centre = checkOf(SeriesMagnet_offsetTotalUm(m), tol->maxOffsetUm);
    v->roll = checkOf(fabs(SeriesMagnet_rollMrad(m)), tol->maxRollMrad);
    failed = failed || v->main == SERIES_CHECK_FAIL || v->centre == SERIES_CHECK_FAIL ||
             v->roll == SERIES_CHECK_FAIL;
    m->status = m->supersededBy ? SERIES_SUPERSEDED : failed ? SERIES_FAIL : SERIES_PASS;
    return true;
}

// The moments of values[0 .. n-1].
static SeriesMoments momentsOf(const double *values, int32_t n)
{
    SeriesMoments m;
    m.count = n;
    const RotCoilStats stats = RotCoilStats_compute(values, n);
    m.mean = stats.mean;
    m.std = stats.spread;
    m.uncertainty = n > 0 ? stats.spread / sqrt(static_cast<double>(n)) : NAN;
    m.min = m.max = n ? values[0] : 0;
    for (int32_t j = 1; j < n; j++) {
        m.min = values[j] < m.min ? values[j] : m.min;
        m.max = values[j] > m.max ? values[j] : m.max;
    }
    return m;
}

// Part k's values of the magnets of one set into values: the accepted ones (status pass)
// or every one that counts.
static int32_t partValues(const Series *s, size_t k, bool all, double *values)
{
    int32_t n = 0;
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (all ? SeriesMagnet_counts(m) : m->status == SERIES_PASS)
            values[n++] = m->units[k];
    }
    return n;
}

// One part over the accepted and over all analysed magnets, and the series checks on the
// set the tolerances judge. A limit that cannot be tested (a mean of no magnet, a spread of
// fewer than two) is untested, neither passed nor failed.
static void partStats(Series *s, const SeriesTolerances *tol, int32_t skew, int32_t i,
                      double *values)
{
    const size_t k = static_cast<size_t>(skew) * s->nharm + i;
    SeriesHarmonicStats *st = &s->stats[k];
    st->accepted = momentsOf(values, partValues(s, k, false, values));
    st->all = momentsOf(values, partValues(s, k, true, values));
    const SeriesMoments &judged = tol->overAll ? st->all : st->accepted;
    st->count = judged.count;
    st->mean = judged.mean;
    st->std = judged.std;
    st->min = judged.min;
    st->max = judged.max;
    const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
    st->systematic = lim.systematic < 0 ? SERIES_CHECK_NONE
                     : judged.count < 1 ? SERIES_CHECK_UNTESTED
                                        : checkOf(fabs(judged.mean), lim.systematic);
    st->random = lim.random < 0       ? SERIES_CHECK_NONE
                 : judged.count < 2   ? SERIES_CHECK_UNTESTED
                                      : checkOf(judged.std, lim.random);
    st->checked = st->systematic != SERIES_CHECK_NONE || st->random != SERIES_CHECK_NONE;
    st->passed = st->systematic != SERIES_CHECK_FAIL && st->random != SERIES_CHECK_FAIL;
}

int Series_judge(Series *s, const SeriesTolerances *tol)
{
    s->pass = s->fail = s->error = s->superseded = 0;
    for (int32_t i = 0; i < s->count; i++) {
        SeriesMagnet *m = &s->magnets[i];
        if (m->status != SERIES_ERROR && !judgeMagnet(m, s, tol)) {
            RotCoilData_report("Out of memory");
            return 0;
        }
        int32_t *counts[SERIES_STATUSES] = {&s->pass, &s->fail, &s->error, &s->superseded};
        (*counts[m->status])++;
    }

    free(s->stats);
    s->stats = nullptr;
    s->seriesChecked = s->seriesFailed = s->seriesUntested = 0;
    if (!s->nharm)
        return 1;
    const size_t parts = 2 * static_cast<size_t>(s->nharm);
    s->stats = static_cast<SeriesHarmonicStats *>(calloc(parts, sizeof *s->stats));
    double *values = static_cast<double *>(malloc(static_cast<size_t>(s->count) * sizeof(double)));
    if (!s->stats || !values) {
        free(values);
        RotCoilData_report("Out of memory");
        return 0;
    }
    // In the order of the harmonics file: b1, a1, b2, a2, ...
    for (int32_t i = 0; i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            partStats(s, tol, skew, i, values);
            const SeriesHarmonicStats *st = &s->stats[static_cast<size_t>(skew) * s->nharm + i];
            for (const SeriesMoments *m : {&st->accepted, &st->all})
                if (m->count > 0 && !(std::isfinite(m->mean) && std::isfinite(m->std))) {
                    free(values);
                    RotCoilData_report("The mean or spread of %c%d over the series is beyond "
                                       "the range of double",
                                       skew ? 'a' : 'b', static_cast<int>(i + 1));
                    return 0;
                }
            s->seriesChecked = s->seriesChecked || st->checked;
            s->seriesFailed = s->seriesFailed || !st->passed;
            s->seriesUntested = s->seriesUntested || st->systematic == SERIES_CHECK_UNTESTED ||
                                st->random == SERIES_CHECK_UNTESTED;
        }
    free(values);
    return 1;
}

void Series_free(Series *s)
{
    for (int32_t i = 0; i < s->count; i++) {
        free(s->magnets[i].name);
        free(s->magnets[i].units);
        free(s->magnets[i].checks.max);
        free(s->magnets[i].message);
    }
    free(s->magnets);
    free(s->stats);
    memset(s, 0, sizeof *s);
}
