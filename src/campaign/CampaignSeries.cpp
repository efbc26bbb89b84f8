// The series over stored runs, and the reference magnet's control charts: built from the
// numbers kept, without reading a raw file again.
#include "campaign/Campaign.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "record/RotCoilData.h"
#include "support/Text.h"

// What the page says of a run whose main field could not be normalised.
static const char noTemperature[] = "no temperature: main field not normalised";

int Campaign_tolerances(const CampaignSettings *s, SeriesTolerances *tol)
{
    if (!s->tolerances) {
        SeriesTolerances_clear(tol);
        return 1;
    }
    if (!SeriesTolerances_readText(tol, s->tolerances, strlen(s->tolerances),
                                   s->tolerancesName ? s->tolerancesName : "tolerances"))
        return 0;
    double radiusMm = 0;
    Series_tableRadius(tol, 1, s->radiusMm, &radiusMm); // the limits at the campaign's radius
    return 1;
}

int Campaign_series(const CampaignRuns *runs, const CampaignSettings *s,
                    const SeriesTolerances *tol, Series *out)
{
    if (!Series_create(out, runs->count, s->radiusMm))
        return 0;
    for (int32_t i = 0; i < runs->count; i++) {
        const CampaignRun *run = &runs->runs[i];
        SeriesMagnet *m = &out->magnets[i];
        m->path = run->fileName;
        m->status = SERIES_PASS;
        m->records = run->records;
        m->nharm = run->nharm;
        m->mainIndex = run->mainIndex;
        m->main = CampaignRun_normalisedMain(run, s);
        m->shift[0] = run->shift[0];
        m->shift[1] = run->shift[1];
        m->angle = run->angle;
        m->remark = CampaignRun_lacksTemperature(run, s) ? noTemperature : nullptr;
        const size_t bytes = 2 * static_cast<size_t>(run->nharm) * sizeof(double);
        m->units = static_cast<double *>(malloc(bytes));
        if (!m->units || Text_duplicate(&m->name, run->magnet) < 0) {
            Series_free(out);
            RotCoilData_report("Out of memory");
            return 0;
        }
        memcpy(m->units, run->units, bytes);
    }
    Series_settle(out);
    if ((out->nharm && !SeriesTolerances_checkTerms(tol, out->nharm, out->mainIndex)) || !Series_judge(out, tol)) {
        Series_free(out);
        return 0;
    }
    return 1;
}

// ===== Control charts ============================================================

void CampaignControl_free(CampaignControl *c)
{
    for (int32_t i = 0; i < c->count; i++) {
        free(c->charts[i].runs);
        free(c->charts[i].out);
    }
    free(c->charts);
    memset(c, 0, sizeof *c);
}

// Runs of one magnet together, each magnet's in time order (then by id).
static bool byMagnetThenTime(const CampaignRun *x, const CampaignRun *y)
{
    int order = strcmp(x->magnet, y->magnet);
    if (!order)
        order = strcmp(x->measuredAt, y->measuredAt);
    return order ? order < 0 : x->id < y->id;
}

void Campaign_sortByMagnet(const CampaignRuns *runs, int32_t *order, int32_t n)
{
    std::sort(order, order + n, [runs](int32_t a, int32_t b) {
        return byMagnetThenTime(&runs->runs[a], &runs->runs[b]);
    });
}

// Mean and sample deviation of the first runs; the limits; the marks of later runs.
static void judgeChart(CampaignControlChart *chart, const CampaignRuns *runs,
                       const CampaignSettings *s)
{
    chart->limited = chart->count >= CAMPAIGN_CONTROL_RUNS;
    if (!chart->limited)
        return;
    double values[CAMPAIGN_CONTROL_RUNS];
    for (int32_t k = 0; k < CAMPAIGN_CONTROL_RUNS; k++)
        values[k] = CampaignRun_normalisedMain(&runs->runs[chart->runs[k]], s);
    const RotCoilStats stats = RotCoilStats_compute(values, CAMPAIGN_CONTROL_RUNS);
    chart->mean = stats.mean;
    chart->sigma = stats.spread;
    chart->lower = chart->mean - 3 * chart->sigma;
    chart->upper = chart->mean + 3 * chart->sigma;
    for (int32_t k = CAMPAIGN_CONTROL_RUNS; k < chart->count; k++) {
        const double v = CampaignRun_normalisedMain(&runs->runs[chart->runs[k]], s);
        chart->out[k] = !(v >= chart->lower && v <= chart->upper);
    }
}

int Campaign_control(const CampaignRuns *runs, const CampaignSettings *s, CampaignControl *c)
{
    memset(c, 0, sizeof *c);
    int32_t n = 0;
    for (int32_t i = 0; i < runs->count; i++)
        n += runs->runs[i].reference != 0;
    if (n == 0)
        return 1;
    int32_t *order = static_cast<int32_t *>(malloc(static_cast<size_t>(n) * sizeof *order));
    c->charts = static_cast<CampaignControlChart *>(calloc(static_cast<size_t>(n), sizeof *c->charts));
    bool good = order && c->charts;
    if (good) {
        n = 0;
        for (int32_t i = 0; i < runs->count; i++)
            if (runs->runs[i].reference)
                order[n++] = i;
        Campaign_sortByMagnet(runs, order, n);
    }
    for (int32_t k = 0; good && k < n;) {
        int32_t end = k + 1;
        while (end < n && strcmp(runs->runs[order[end]].magnet, runs->runs[order[k]].magnet) == 0)
            end++;
        CampaignControlChart *chart = &c->charts[c->count++];
        chart->magnet = runs->runs[order[k]].magnet;
        chart->count = end - k;
        chart->runs = static_cast<int32_t *>(malloc(static_cast<size_t>(chart->count) * sizeof(int32_t)));
        chart->out = static_cast<int32_t *>(calloc(static_cast<size_t>(chart->count), sizeof(int32_t)));
        good = chart->runs && chart->out;
        if (good) {
            memcpy(chart->runs, order + k, static_cast<size_t>(chart->count) * sizeof(int32_t));
            judgeChart(chart, runs, s);
            c->latestOut = c->latestOut || chart->out[chart->count - 1];
        }
        k = end;
    }
    free(order);
    if (!good) {
        CampaignControl_free(c);
        RotCoilData_report("Out of memory");
        return 0;
    }
    return 1;
}
