// The campaign's files: the trend page (one self-contained document, inline SVG, no script,
// nothing fetched), the CSV of every run and a stored raw file, each written through an
// output set so that an earlier file is replaced only by a complete one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "campaign/Campaign.h"
#include "record/RotCoilData.h"
#include "support/Chart.h"
#include "support/OutputFile.h"
#include "support/Text.h"
#include "support/TextBuffer.h"

// Opens path (standard output when null) in set, and an empty buffer for its text; null
// after reporting.
static FILE *openOutput(OutputSet *set, TextBuffer *b, const char *path)
{
    TextBuffer_init(b);
    OutputSet_begin(set);
    if (!path)
        return stdout;
    char *name = nullptr;
    if (Text_duplicate(&name, path) < 0)
        name = nullptr;
    FILE *f = OutputSet_open(set, name);
    if (!f) {
        OutputSet_end(set);
        RotCoilData_report("%s", set->message);
    }
    return f;
}

// Writes b to f and publishes the set (or flushes standard output). Returns 1; or 0 after
// reporting, with an earlier file as it was.
static int finishOutput(OutputSet *set, TextBuffer *b, FILE *f, const char *path)
{
    bool good = TextBuffer_write(b, f) == 1;
    TextBuffer_free(b);
    if (!path) {
        good = good && fflush(stdout) == 0 && !ferror(stdout);
        if (!good)
            RotCoilData_report("Cannot write to standard output");
        return good;
    }
    if (!good)
        OutputSet_fail(set, "Out of memory");
    good = good && OutputSet_publish(set, nullptr);
    OutputSet_end(set);
    if (!good)
        RotCoilData_report("%s", set->message[0] ? set->message : "Out of memory");
    return good;
}

int Campaign_writeBytes(const unsigned char *data, size_t size, const char *path)
{
    OutputSet set;
    TextBuffer b;
    FILE *f = openOutput(&set, &b, path);
    if (!f)
        return 0;
    TextBuffer_append(&b, reinterpret_cast<const char *>(data), size);
    return finishOutput(&set, &b, f, path);
}

// ===== Export ====================================================================

static void putNumber(TextBuffer *b, double v)
{
    TextBuffer_putc(b, ',');
    if (std::isfinite(v))
        TextBuffer_shortest(b, v);
}

static void putText(TextBuffer *b, const char *text)
{
    TextBuffer_putc(b, ',');
    if (text)
        TextBuffer_csvField(b, text);
}

int Campaign_export(const CampaignRuns *runs, const CampaignSettings *s, const char *path)
{
    int32_t nharm = 0;
    for (int32_t i = 0; i < runs->count; i++)
        nharm = runs->runs[i].nharm > nharm ? runs->runs[i].nharm : nharm;
    OutputSet set;
    TextBuffer b;
    FILE *f = openOutput(&set, &b, path);
    if (!f)
        return 0;
    TextBuffer_puts(&b, "run,magnet,file,sha256,raw_bytes,stage,operator,bench,comment,"
                        "temperature_c,measured_at,reference,records,coil_radius_mm,main,"
                        "main_normalised,dx_m,dy_m,angle_rad,offset_x_um,offset_y_um,"
                        "roll_mrad");
    static const char *const parts[4] = {"b%d", "a%d", "b%d_coil", "a%d_coil"};
    for (int k = 0; k < 4; k++)
        for (int32_t n = 1; n <= nharm; n++) {
            TextBuffer_putc(&b, ',');
            TextBuffer_printf(&b, parts[k], static_cast<int>(n));
        }
    TextBuffer_putc(&b, '\n');
    bool good = true;
    for (int32_t i = 0; i < runs->count && good; i++) {
        const CampaignRun *r = &runs->runs[i];
        TextBuffer_int(&b, r->id);
        putText(&b, r->magnet);
        putText(&b, r->fileName);
        putText(&b, r->sha256);
        TextBuffer_putc(&b, ',');
        TextBuffer_int(&b, r->rawSize);
        putText(&b, r->stage);
        putText(&b, r->operatorName);
        putText(&b, r->bench);
        putText(&b, r->comment);
        putNumber(&b, r->hasTemperature ? r->temperatureC : NAN);
        putText(&b, r->measuredAt);
        TextBuffer_putc(&b, ',');
        TextBuffer_int(&b, r->reference);
        TextBuffer_putc(&b, ',');
        TextBuffer_int(&b, r->records);
        putNumber(&b, r->coilRadiusMm);
        putNumber(&b, r->main);
        putNumber(&b, CampaignRun_normalisedMain(r, s));
        putNumber(&b, r->shift[0]);
        putNumber(&b, r->shift[1]);
        putNumber(&b, r->angle);
        putNumber(&b, -r->shift[0] * 1e6);
        putNumber(&b, -r->shift[1] * 1e6);
        putNumber(&b, -r->angle * 1e3);
        for (int k = 0; k < 4; k++)
            for (int32_t n = 0; n < nharm; n++)
                putNumber(&b, n < r->nharm ? r->units[k * r->nharm + n] : NAN);
        TextBuffer_putc(&b, '\n');
        good = TextBuffer_writeAbove(&b, f, 1 << 16) == 1;
    }
    if (!good && path)
        OutputSet_fail(&set, "Out of memory");
    return finishOutput(&set, &b, f, path) && good;
}

// ===== The trend page ============================================================

static const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    ".verdict{font-size:1.2em;font-weight:bold}.bad{color:#c0161e}.good{color:#185}"
    ".grid{stroke:#ccc}.frame{fill:none;stroke:#999}.tick{font-size:11px;text-anchor:end}"
    ".label{font-size:10px;text-anchor:middle}.axis,.title{font-size:12px}"
    ".pt{fill:#2a5db0}.old{fill:#fff;stroke:#2a5db0}.base{fill:#777}"
    ".remeasure{fill:none;stroke:#2a5db0;stroke-width:1}.mean{stroke:#3a7d44}"
    ".limit{stroke:#c0161e;stroke-dasharray:4 3}.out{stroke:#c0161e;stroke-width:2.5;fill:none}"
    ".warn{color:#a35a00;font-style:italic}";

// A range with a margin of 5 %; a single value gets a range around it.
static void widen(double *lo, double *hi)
{
    if (!(*hi > *lo)) {
        const double pad = *lo != 0 ? fabs(*lo) * 1e-6 : 1;
        *lo -= pad;
        *hi += pad;
        return;
    }
    const double pad = (*hi - *lo) * 0.05;
    *lo -= pad;
    *hi += pad;
}

static void attribute(TextBuffer *b, const char *name, double v)
{
    TextBuffer_printf(b, " %s=\"", name);
    TextBuffer_fixed(b, v, 2);
    TextBuffer_putc(b, '"');
}

static void openSvg(TextBuffer *b, const ChartFrame *f, const char *label)
{
    const double w = f->left + f->width + 50, h = f->top + f->height + 44;
    TextBuffer_puts(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\"");
    attribute(b, "width", w);
    attribute(b, "height", h);
    TextBuffer_puts(b, " viewBox=\"0 0 ");
    TextBuffer_fixed(b, w, 0);
    TextBuffer_putc(b, ' ');
    TextBuffer_fixed(b, h, 0);
    TextBuffer_puts(b, "\" role=\"img\" aria-label=\"");
    TextBuffer_html(b, label, strlen(label));
    TextBuffer_puts(b, "\">\n<rect class=\"frame\"");
    attribute(b, "x", f->left);
    attribute(b, "y", f->top);
    attribute(b, "width", f->width);
    attribute(b, "height", f->height);
    TextBuffer_puts(b, "/>");
    for (double v : {f->y0, (f->y0 + f->y1) / 2, f->y1}) {
        TextBuffer_puts(b, "<text class=\"tick\"");
        attribute(b, "x", f->left - 6);
        attribute(b, "y", ChartFrame_y(f, v) + 4);
        TextBuffer_putc(b, '>');
        TextBuffer_general(b, v, 7);
        TextBuffer_puts(b, "</text>");
    }
}

static void textAt(TextBuffer *b, const char *cls, double x, double y, const char *text)
{
    TextBuffer_printf(b, "<text class=\"%s\"", cls);
    attribute(b, "x", x);
    attribute(b, "y", y);
    TextBuffer_putc(b, '>');
    TextBuffer_html(b, text, strlen(text));
    TextBuffer_puts(b, "</text>");
}

static void circle(TextBuffer *b, const char *cls, double x, double y, int64_t run)
{
    TextBuffer_printf(b, "<circle class=\"%s\" data-run=\"%lld\"", cls, static_cast<long long>(run));
    attribute(b, "cx", x);
    attribute(b, "cy", y);
    TextBuffer_puts(b, " r=\"3\"/>");
}

static void cross(TextBuffer *b, double x, double y, int64_t run)
{
    TextBuffer_printf(b, "<path class=\"out\" data-run=\"%lld\" d=\"M", static_cast<long long>(run));
    TextBuffer_fixed(b, x - 4, 2);
    TextBuffer_putc(b, ' ');
    TextBuffer_fixed(b, y - 4, 2);
    TextBuffer_puts(b, "l8 8m0 -8l-8 8\"/>");
}

static void hline(TextBuffer *b, const ChartFrame *f, const char *cls, double y)
{
    TextBuffer_printf(b, "<line class=\"%s\"", cls);
    attribute(b, "x1", f->left);
    attribute(b, "x2", f->left + f->width);
    attribute(b, "y1", ChartFrame_y(f, y));
    attribute(b, "y2", ChartFrame_y(f, y));
    TextBuffer_puts(b, "/>");
}

// What a trend chart shows of a run.
enum Quantity { MAIN, HARMONIC, OFFSET };

struct TrendData {
    const CampaignRuns *runs;
    const CampaignSettings *s;
    const int32_t *order;   // production runs, each magnet's together in time order
    int32_t count;
    const int32_t *magnetOf; // the magnet's position for each entry of order
    int32_t magnets;
};

static double valueOf(const TrendData *d, const CampaignRun *r, Quantity q, int32_t part)
{
    if (q == MAIN)
        return CampaignRun_normalisedMain(r, d->s);
    if (q == OFFSET)
        return hypot(r->shift[0], r->shift[1]) * 1e6;
    return part < 2 * r->nharm ? r->units[part] : NAN;
}

// One quantity against time (byMagnet 0) or against magnet (1): a point per run, the
// current run of each magnet filled, the runs of a magnet joined in time order.
static void writeTrendChart(TextBuffer *b, const TrendData *d, Quantity q, int32_t part,
                            bool byMagnet, const char *label)
{
    ChartFrame f = {70, 24, 640, 200, 0, 0, 0, 0};
    bool any = false;
    for (int32_t k = 0; k < d->count; k++) {
        const CampaignRun *r = &d->runs->runs[d->order[k]];
        const double v = valueOf(d, r, q, part);
        const double x = byMagnet ? d->magnetOf[k] : Campaign_timeSeconds(r->measuredAt);
        if (!std::isfinite(v))
            continue;
        if (!any) {
            f.x0 = f.x1 = x;
            f.y0 = f.y1 = v;
            any = true;
        }
        f.x0 = x < f.x0 ? x : f.x0;
        f.x1 = x > f.x1 ? x : f.x1;
        f.y0 = v < f.y0 ? v : f.y0;
        f.y1 = v > f.y1 ? v : f.y1;
    }
    if (!any)
        return;
    widen(&f.x0, &f.x1);
    widen(&f.y0, &f.y1);
    openSvg(b, &f, label);
    textAt(b, "title", f.left, 14, label);
    for (int32_t k = 0; k < d->count;) {
        int32_t end = k + 1;
        while (end < d->count && d->magnetOf[end] == d->magnetOf[k])
            end++;
        if (end - k > 1) { // a re-measured magnet
            TextBuffer_puts(b, "<polyline class=\"remeasure\" points=\"");
            for (int32_t j = k; j < end; j++) {
                const CampaignRun *r = &d->runs->runs[d->order[j]];
                const double x = byMagnet ? d->magnetOf[j] : Campaign_timeSeconds(r->measuredAt);
                TextBuffer_fixed(b, ChartFrame_x(&f, x), 2);
                TextBuffer_putc(b, ',');
                TextBuffer_fixed(b, ChartFrame_y(&f, valueOf(d, r, q, part)), 2);
                TextBuffer_putc(b, j + 1 < end ? ' ' : '"');
            }
            TextBuffer_puts(b, "/>");
        }
        for (int32_t j = k; j < end; j++) {
            const CampaignRun *r = &d->runs->runs[d->order[j]];
            const double x = byMagnet ? d->magnetOf[j] : Campaign_timeSeconds(r->measuredAt);
            circle(b, j + 1 == end ? "pt" : "old", ChartFrame_x(&f, x),
                   ChartFrame_y(&f, valueOf(d, r, q, part)), r->id);
        }
        k = end;
    }
    // The axis: the first and last time or magnet.
    const CampaignRun *first = &d->runs->runs[d->order[0]];
    const CampaignRun *last = &d->runs->runs[d->order[d->count - 1]];
    if (byMagnet) {
        textAt(b, "label", ChartFrame_x(&f, 0), f.top + f.height + 14, first->magnet);
        textAt(b, "label", ChartFrame_x(&f, d->magnets - 1), f.top + f.height + 14, last->magnet);
    } else {
        char text[CAMPAIGN_TIME_ROOM];
        for (double x : {f.x0, f.x1}) {
            Campaign_formatTime(static_cast<long long>(x), text);
            text[10] = 0;
            textAt(b, "label", ChartFrame_x(&f, x), f.top + f.height + 14, text);
        }
    }
    textAt(b, "axis", f.left, f.top + f.height + 34,
           byMagnet ? "by magnet; filled: the current run, open: earlier runs, joined"
                    : "by measurement time; a re-measured magnet's runs joined");
    TextBuffer_puts(b, "\n</svg>\n");
}

static void writeControlChart(TextBuffer *b, const CampaignRuns *runs, const CampaignSettings *s,
                              const CampaignControlChart *c)
{
    ChartFrame f = {70, 24, 640, 200, 0.5, c->count + 0.5, 0, 0};
    f.y0 = f.y1 = CampaignRun_normalisedMain(&runs->runs[c->runs[0]], s);
    for (int32_t k = 0; k < c->count; k++) {
        const double v = CampaignRun_normalisedMain(&runs->runs[c->runs[k]], s);
        f.y0 = v < f.y0 ? v : f.y0;
        f.y1 = v > f.y1 ? v : f.y1;
    }
    if (c->limited) {
        f.y0 = c->lower < f.y0 ? c->lower : f.y0;
        f.y1 = c->upper > f.y1 ? c->upper : f.y1;
    }
    widen(&f.y0, &f.y1);
    openSvg(b, &f, "control chart of the reference magnet");
    if (c->limited) {
        hline(b, &f, "mean", c->mean);
        hline(b, &f, "limit", c->lower);
        hline(b, &f, "limit", c->upper);
    }
    for (int32_t k = 0; k < c->count; k++) {
        const CampaignRun *r = &runs->runs[c->runs[k]];
        const double x = ChartFrame_x(&f, k + 1), y = ChartFrame_y(&f, CampaignRun_normalisedMain(r, s));
        if (c->out[k])
            cross(b, x, y, r->id);
        else
            circle(b, k < CAMPAIGN_CONTROL_RUNS ? "base" : "pt", x, y, r->id);
    }
    textAt(b, "label", ChartFrame_x(&f, 1), f.top + f.height + 14, "1");
    char text[64];
    snprintf(text, sizeof text, "%d", static_cast<int>(c->count));
    textAt(b, "label", ChartFrame_x(&f, c->count), f.top + f.height + 14, text);
    textAt(b, "axis", f.left, f.top + f.height + 34,
           "reference runs in time order; grey: the runs that set the mean (green) and the "
           "3 sigma limits (dashed); a cross: out of control");
    TextBuffer_puts(b, "\n</svg>\n");
}

static void writeControl(TextBuffer *b, const CampaignRuns *runs, const CampaignSettings *s,
                         const CampaignControl *c)
{
    TextBuffer_puts(b, "<h2>Reference magnet</h2>\n");
    if (c->count == 0) {
        TextBuffer_puts(b, "<p>No reference run.</p>\n");
        return;
    }
    for (int32_t i = 0; i < c->count; i++) {
        const CampaignControlChart *chart = &c->charts[i];
        const CampaignRun *latest = &runs->runs[chart->runs[chart->count - 1]];
        TextBuffer_puts(b, "<h3>");
        TextBuffer_html(b, chart->magnet, strlen(chart->magnet));
        TextBuffer_puts(b, "</h3>\n<p class=\"verdict\">");
        if (!chart->limited)
            TextBuffer_printf(b, "%d runs: the limits are set by the first %d",
                              static_cast<int>(chart->count),
                              static_cast<int>(CAMPAIGN_CONTROL_RUNS));
        else if (chart->out[chart->count - 1])
            TextBuffer_printf(b, "<span class=\"bad\">&#x2717; latest run %lld out of control</span>",
                              static_cast<long long>(latest->id));
        else
            TextBuffer_printf(b, "<span class=\"good\">&#x2713; latest run %lld in control</span>",
                              static_cast<long long>(latest->id));
        TextBuffer_puts(b, "</p>\n");
        if (chart->limited) {
            TextBuffer_puts(b, "<p>Main field: mean ");
            TextBuffer_general(b, chart->mean, 10);
            TextBuffer_puts(b, ", &#x3c3; ");
            TextBuffer_general(b, chart->sigma, 4);
            TextBuffer_puts(b, ", limits ");
            TextBuffer_general(b, chart->lower, 10);
            TextBuffer_puts(b, " to ");
            TextBuffer_general(b, chart->upper, 10);
            TextBuffer_puts(b, ".</p>\n");
        }
        writeControlChart(b, runs, s, chart);
    }
}

// The harmonics that the tolerance file names, b3, a3, b4, ...; the main one excepted.
static void writeHarmonicCharts(TextBuffer *b, const TrendData *d, const SeriesTolerances *tol,
                                int32_t nharm, int32_t mainIndex)
{
    for (int32_t n = 1; n <= nharm; n++)
        for (int32_t skew = 0; skew < 2; skew++) {
            bool named = false;
            for (int32_t k = 0; k < tol->nnamed; k++)
                named = named || (tol->named[k].n == n && tol->named[k].skew == skew);
            if (!named || (!skew && n - 1 == mainIndex))
                continue;
            char name[64];
            snprintf(name, sizeof name, "%c%d (units at %g mm)", skew ? 'a' : 'b',
                     static_cast<int>(n), d->s->radiusMm);
            TextBuffer_puts(b, "<h2>");
            TextBuffer_html(b, name, strlen(name));
            TextBuffer_puts(b, "</h2>\n");
            const int32_t part = skew * nharm + n - 1;
            writeTrendChart(b, d, HARMONIC, part, false, name);
            writeTrendChart(b, d, HARMONIC, part, true, name);
        }
}

static void writePage(TextBuffer *b, const TrendData *d, const SeriesTolerances *tol,
                      const CampaignControl *c)
{
    TextBuffer_puts(b, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
                       "<title>Campaign trend</title><style>");
    TextBuffer_puts(b, style);
    TextBuffer_puts(b, "</style></head>\n<body>\n<h1>Campaign trend</h1>\n<p>");
    TextBuffer_printf(b, "%d runs of %d magnets, %d reference runs.",
                      static_cast<int>(d->count), static_cast<int>(d->magnets),
                      static_cast<int>(d->runs->count - d->count));
    if (d->s->hasCoefficient) {
        TextBuffer_puts(b, " The main field is normalised to ");
        TextBuffer_general(b, d->s->referenceC, 6);
        TextBuffer_puts(b, " &#xb0;C with &#x3b1; = ");
        TextBuffer_general(b, d->s->coefficientPerK, 6);
        TextBuffer_puts(b, " per kelvin: main / (1 + &#x3b1; (T &#x2212; T<sub>ref</sub>)).");
        int32_t without = 0;
        for (int32_t i = 0; i < d->runs->count; i++)
            without += CampaignRun_lacksTemperature(&d->runs->runs[i], d->s);
        if (without)
            TextBuffer_printf(b, " <span class=\"warn\">%d runs have no temperature: their "
                                 "main field is as measured.</span>",
                              static_cast<int>(without));
    }
    TextBuffer_puts(b, "</p>\n");
    writeControl(b, d->runs, d->s, c);
    if (d->count == 0) {
        TextBuffer_puts(b, "<p>No production run.</p>\n</body></html>\n");
        return;
    }
    const CampaignRun *first = &d->runs->runs[d->order[0]];
    TextBuffer_puts(b, "<h2>Main field</h2>\n");
    writeTrendChart(b, d, MAIN, 0, false, "main field");
    writeTrendChart(b, d, MAIN, 0, true, "main field");
    writeHarmonicCharts(b, d, tol, first->nharm, first->mainIndex);
    TextBuffer_puts(b, "<h2>Centre offset (&#xb5;m from the coil axis)</h2>\n");
    writeTrendChart(b, d, OFFSET, 0, false, "centre offset, um");
    writeTrendChart(b, d, OFFSET, 0, true, "centre offset, um");
    TextBuffer_puts(b, "</body></html>\n");
}

int Campaign_writeTrend(const CampaignRuns *runs, const CampaignSettings *s,
                        const SeriesTolerances *tol, const CampaignControl *c,
                        const char *folder)
{
    const size_t n = runs->count > 0 ? static_cast<size_t>(runs->count) : 1;
    int32_t *order = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    int32_t *magnetOf = static_cast<int32_t *>(malloc(n * sizeof(int32_t)));
    char *path = Text_joinPath(folder, "trend.html");
    if (!order || !magnetOf || !path) {
        free(order);
        free(magnetOf);
        free(path);
        RotCoilData_report("Out of memory");
        return 0;
    }
    TrendData d = {runs, s, order, 0, magnetOf, 0};
    for (int32_t i = 0; i < runs->count; i++)
        if (!runs->runs[i].reference)
            order[d.count++] = i;
    Campaign_sortByMagnet(runs, order, d.count);
    for (int32_t k = 0; k < d.count; k++) {
        if (k > 0 && strcmp(runs->runs[order[k]].magnet, runs->runs[order[k - 1]].magnet) != 0)
            d.magnets++;
        magnetOf[k] = d.magnets;
    }
    d.magnets += d.count > 0;
    OutputSet set;
    TextBuffer b;
    FILE *f = openOutput(&set, &b, path);
    int status = 0;
    if (f) {
        writePage(&b, &d, tol, c);
        status = finishOutput(&set, &b, f, path);
    }
    free(order);
    free(magnetOf);
    free(path);
    return status;
}
