// The series page: one self-contained XHTML-compatible document with inline SVG charts,
// no script and nothing fetched. A failed value is marked by a sign and a shape as well as
// by its colour.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "series/detail/SeriesPage.h"
#include "support/Chart.h"
#include "support/Text.h"

// ===== Text ======================================================================

static void putEscaped(TextBuffer *b, const char *text)
{
    TextBuffer_html(b, text, text ? strlen(text) : 0);
}

static const char *partName(int32_t skew, int32_t i, char *scratch, size_t room)
{
    snprintf(scratch, room, "%c%d", skew ? 'a' : 'b', static_cast<int>(i + 1));
    return scratch;
}

// Whether a magnet is drawn in the charts: it counts in the series (pass or fail; neither
// an error nor superseded).
static bool analysed(const SeriesMagnet *m)
{
    return SeriesMagnet_counts(m);
}

// ===== The table =================================================================

// failed is the caller's scratch buffer for each magnet's list of failed checks.
static void writeTable(TextBuffer *b, const Series *s, const SeriesTolerances *tol,
                       TextBuffer *failed)
{
    char name[16];
    TextBuffer_puts(b, "<table>\n<thead><tr><th>#</th><th>magnet</th><th>status</th><th>records</th>"
          "<th>main</th><th>main dev. (10<sup>&#x2212;3</sup>)</th><th>x (&#xb5;m)</th>"
          "<th>y (&#xb5;m)</th>"
          "<th>offset (&#xb5;m)</th><th>roll (mrad)</th>");
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++)
            TextBuffer_printf(b, "<th>%s</th>", partName(skew, i, name, sizeof name));
    TextBuffer_puts(b, "<th>failed</th></tr></thead>\n<tbody>\n");
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        TextBuffer_printf(b, "<tr class=\"%s\"><td>%d</td><td>", SeriesStatus_name(m->status),
                static_cast<int>(j + 1));
        putEscaped(b, m->name);
        if (m->remark) {
            TextBuffer_puts(b, " <span class=\"remark\">(");
            putEscaped(b, m->remark);
            TextBuffer_puts(b, ")</span>");
        }
        const bool superseded = m->status == SERIES_SUPERSEDED;
        TextBuffer_printf(b, "</td><td class=\"%s\">%s%s</td><td>",
                          m->status == SERIES_PASS ? "good" : superseded ? "old" : "bad",
                          m->status == SERIES_PASS ? "&#x2713; " : superseded ? "" : "&#x2717; ",
                          SeriesStatus_name(m->status));
        if (SeriesMagnet_hasValues(m) && m->records >= 0)
            TextBuffer_printf(b, "%d", static_cast<int>(m->records));
        TextBuffer_puts(b, "</td>");
        if (!SeriesMagnet_hasValues(m)) {
            TextBuffer_printf(b, "<td colspan=\"%d\" class=\"message\">", 6 + 2 * s->nharm);
            putEscaped(b, m->message);
            TextBuffer_puts(b, "</td><td></td></tr>\n");
            continue;
        }
        const SeriesVerdict *v = &m->checks;
        const bool mainBad = v->main == SERIES_CHECK_FAIL;
        TextBuffer_htmlCell(b, m->main, 5, mainBad);
        TextBuffer_htmlCell(b, SeriesMagnet_mainDeviation(m, tol) * 1e3, 3, mainBad);
        TextBuffer_htmlCell(b, SeriesMagnet_offsetUm(m, 0), 2, false);
        TextBuffer_htmlCell(b, SeriesMagnet_offsetUm(m, 1), 2, false);
        TextBuffer_htmlCell(b, SeriesMagnet_offsetTotalUm(m), 2, v->centre == SERIES_CHECK_FAIL);
        TextBuffer_htmlCell(b, SeriesMagnet_rollMrad(m), 3, v->roll == SERIES_CHECK_FAIL);
        for (int32_t k = 0; k < 2 * s->nharm; k++)
            TextBuffer_htmlCell(b, m->units[k], 3, v->max && v->max[k] == SERIES_CHECK_FAIL);
        TextBuffer_puts(b, "<td>");
        TextBuffer_clear(failed);
        SeriesMagnet_failedText(m, s->nharm, ";", failed);
        TextBuffer_html(b, failed->data, failed->failed ? 0 : failed->length);
        if (failed->failed)
            b->failed = 1;
        TextBuffer_puts(b, "</td></tr>\n");
    }
    TextBuffer_puts(b, "</tbody>\n</table>\n");
}

// ===== Charts ====================================================================

// Symmetric logarithmic scale: a 100-unit and a 0.01-unit term are both readable.
static double symlog(double v)
{
    return Chart_symlog(v, 0.01);
}

// A chart's half range with its margin, finite even for a limit near the double range.
static double withMargin(double range)
{
    return range > 0 ? (range < DBL_MAX / 1.1 ? range * 1.1 : DBL_MAX) : 1;
}

// A point: a circle when it passes, a cross when it fails.
static void marker(TextBuffer *b, double x, double y, bool bad)
{
    TextBuffer_puts(b, bad ? "<path class=\"badpt\" d=\"M" : "<circle class=\"pt\" cx=\"");
    TextBuffer_fixed(b, bad ? x - 4 : x, 2);
    TextBuffer_puts(b, bad ? " " : "\" cy=\"");
    TextBuffer_fixed(b, bad ? y - 4 : y, 2);
    TextBuffer_puts(b, bad ? "l8 8m0 -8l-8 8\"/>" : "\" r=\"3\"/>");
}

// Mean +- std of every part but the main one, with the systematic band (+-limit around 0,
// where the mean must lie) and the random band (+-limit around the mean, which the error
// bar must not leave).
static void writeMeanChart(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    const int32_t parts = 2 * s->nharm - 1;
    const double left = 60, top = 20, plotH = 300, slot = 28, width = left + parts * slot + 20;
    double range = symlog(1);
    for (int32_t k = 0; k < 2 * s->nharm; k++) {
        const int32_t skew = k / s->nharm, i = k % s->nharm;
        if (!skew && i == s->mainIndex)
            continue;
        const SeriesHarmonicStats *st = &s->stats[k];
        const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
        range = Chart_larger(range, fabs(symlog(fabs(st->mean) + st->std)));
        range = Chart_larger(range, symlog(lim.systematic));
        range = Chart_larger(range, symlog(fabs(st->mean) + Chart_larger(lim.random, 0)));
    }
    range *= 1.05;
    auto y = [&](double v) { return top + plotH / 2 - symlog(v) / range * (plotH / 2); };
    TextBuffer_printf(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"mean and "
               "standard deviation per harmonic\">\n",
            width, top + plotH + 50, width, top + plotH + 50);
    for (double t : {0.0, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0}) {
        if (symlog(t) > range)
            break;
        for (int sign = t == 0 ? 1 : -1; sign <= 1; sign += 2) {
            TextBuffer_printf(b, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.2f\" y2=\"%.2f\"/>",
                    left, width - 20, y(sign * t), y(sign * t));
            TextBuffer_printf(b, "<text class=\"tick\" x=\"%.0f\" y=\"%.2f\">%g</text>\n", left - 6,
                    y(sign * t) + 4, sign * t);
        }
    }
    int32_t slotIndex = 0;
    char name[16];
    for (int32_t i = 0; i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            if (!skew && i == s->mainIndex)
                continue;
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            const double x = left + (slotIndex++ + 0.5) * slot;
            if (lim.systematic >= 0)
                TextBuffer_printf(b, "<rect class=\"sysband\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                           "height=\"%.2f\"/>",
                        x - slot / 2 + 1, y(lim.systematic), slot - 2,
                        y(-lim.systematic) - y(lim.systematic));
            if (lim.random >= 0)
                TextBuffer_printf(b, "<rect class=\"randband\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                           "height=\"%.2f\"/>",
                        x - 7, y(st->mean + lim.random), 14.0,
                        y(st->mean - lim.random) - y(st->mean + lim.random));
            TextBuffer_printf(b, "<line class=\"err\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\"/>", x,
                    x, y(st->mean - st->std), y(st->mean + st->std));
            marker(b, x, y(st->mean), st->checked && !st->passed);
            TextBuffer_printf(b, "<text class=\"label\" x=\"%.2f\" y=\"%.0f\">%s</text>\n", x,
                    top + plotH + 16, partName(skew, i, name, sizeof name));
        }
    TextBuffer_printf(b, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">units at %g mm, symmetric log "
               "scale; green: systematic limit; dashed: random limit around the mean</text>\n",
            left, top + plotH + 40, s->radiusMm);
    TextBuffer_puts(b, "</svg>\n");
}

// One strip per harmonic with a limit: a point per magnet in series order, with the +-max
// band around 0 when there is a per-magnet limit (limit >= 0).
static void writeStrip(TextBuffer *b, const Series *s, int32_t skew, int32_t i, double limit)
{
    char name[16];
    partName(skew, i, name, sizeof name);
    const double left = 60, top = 22, plotW = 480, plotH = 110;
    double range = Chart_larger(limit, 0);
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j]))
            range = Chart_larger(range, fabs(s->magnets[j].units[skew * s->nharm + i]));
    range = withMargin(range);
    auto y = [&](double v) { return top + plotH / 2 - v / range * (plotH / 2); };
    const double step = s->count > 1 ? plotW / (s->count - 1) : 0;
    TextBuffer_printf(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"strip\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"%s along "
               "the series\">\n",
            left + plotW + 20, top + plotH + 20, left + plotW + 20, top + plotH + 20, name);
    if (limit >= 0) {
        TextBuffer_printf(b, "<text class=\"title\" x=\"%.0f\" y=\"14\">%s: max %g units</text>", left,
                name, limit);
        TextBuffer_printf(b, "<rect class=\"maxband\" x=\"%.0f\" y=\"%.2f\" width=\"%.0f\" "
                   "height=\"%.2f\"/>",
                left, y(limit), plotW, y(-limit) - y(limit));
    } else
        TextBuffer_printf(b, "<text class=\"title\" x=\"%.0f\" y=\"14\">%s: no per-magnet limit</text>",
                left, name);
    TextBuffer_printf(b, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.2f\" y2=\"%.2f\"/>", left,
            left + plotW, y(0), y(0));
    TextBuffer_printf(b, "<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>",
            left, top, plotW, plotH);
    for (double v : {-range / 1.1, range / 1.1})
        TextBuffer_printf(b, "<text class=\"tick\" x=\"%.0f\" y=\"%.2f\">%.3g</text>", left - 6, y(v) + 4,
                v);
    TextBuffer_printf(b, "<text class=\"label\" x=\"%.0f\" y=\"%.0f\">1</text>", left, top + plotH + 14);
    if (s->count > 1)
        TextBuffer_printf(b, "<text class=\"label\" x=\"%.0f\" y=\"%.0f\">%d</text>", left + plotW,
                top + plotH + 14, static_cast<int>(s->count));
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (analysed(m))
            marker(b, left + j * step, y(m->units[skew * s->nharm + i]),
                   m->checks.max && m->checks.max[skew * s->nharm + i] == SERIES_CHECK_FAIL);
    }
    TextBuffer_puts(b, "\n</svg>\n");
}

// The magnetic centres seen from the coil axis, with the max_offset_um circle.
static void writeScatter(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    const double size = 360, half = size / 2, margin = 40;
    double range = tol->maxOffsetUm > 0 ? tol->maxOffsetUm : 0;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j]))
            range = Chart_larger(range, Chart_larger(fabs(SeriesMagnet_offsetUm(&s->magnets[j], 0)),
                                       fabs(SeriesMagnet_offsetUm(&s->magnets[j], 1))));
    range = withMargin(range);
    const double c = margin + half, k = half / range;
    TextBuffer_printf(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"magnetic "
               "centres\">\n",
            size + 2 * margin, size + 2 * margin, size + 2 * margin, size + 2 * margin);
    TextBuffer_printf(b, "<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>",
            margin, margin, size, size);
    TextBuffer_printf(b, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\"/>", margin,
            margin + size, c, c);
    TextBuffer_printf(b, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\"/>", c, c,
            margin, margin + size);
    if (tol->maxOffsetUm >= 0)
        TextBuffer_printf(b, "<circle class=\"limit\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>", c, c,
                tol->maxOffsetUm * k);
    TextBuffer_printf(b, "<text class=\"tick\" x=\"%.0f\" y=\"%.0f\">%.3g</text>", margin + size + 30,
            c + 4, range);
    TextBuffer_printf(b, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">x, y (&#xb5;m) from the coil axis; "
               "circle: max_offset_um</text>",
            margin, margin + size + 28);
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (analysed(m))
            marker(b, c + SeriesMagnet_offsetUm(m, 0) * k, c - SeriesMagnet_offsetUm(m, 1) * k,
                   m->checks.centre == SERIES_CHECK_FAIL);
    }
    TextBuffer_puts(b, "\n</svg>\n");
}

// The main harmonic's relative deviation from the nominal (from the series mean without
// one), twelve bins, with the +-relative limits.
static void writeHistogram(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    constexpr int BINS = 12;
    double mean = 0;
    int32_t n = 0;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j])) {
            mean += s->magnets[j].main;
            n++;
        }
    mean /= n;
    const double reference = tol->hasNominal ? tol->nominal : mean;
    const double scale = reference != 0 ? fabs(reference) : 1;
    // Kept far inside the double range, so that the axis and its bin edges are finite.
    auto deviation = [&](const SeriesMagnet *m) {
        const double d = (m->main - reference) / scale;
        return d > DBL_MAX / 64 ? DBL_MAX / 64 : d < -DBL_MAX / 64 ? -DBL_MAX / 64 : d;
    };
    double lo = 0, hi = 0;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j])) {
            const double d = deviation(&s->magnets[j]);
            lo = d < lo ? d : lo;
            hi = d > hi ? d : hi;
        }
    const double relative = tol->relative < DBL_MAX / 64 ? tol->relative : DBL_MAX / 64;
    if (tol->hasNominal && tol->relative >= 0) {
        lo = lo < -relative ? lo : -relative;
        hi = hi > relative ? hi : relative;
    }
    const double spanHalf = Chart_larger(Chart_larger(-lo, hi), 1e-12) * 1.1;
    lo = -spanHalf;
    hi = spanHalf;
    int count[BINS] = {0};
    int top = 1;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j])) {
            const double at = (deviation(&s->magnets[j]) - lo) / (hi - lo) * BINS;
            const int bin = at < 1 ? 0 : at >= BINS - 1 ? BINS - 1 : static_cast<int>(at);
            top = ++count[bin] > top ? count[bin] : top;
        }
    const double left = 50, plotW = 480, plotH = 160, y0 = 20 + plotH;
    auto x = [&](double d) { return left + (d - lo) / (hi - lo) * plotW; };
    TextBuffer_printf(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"main field "
               "deviation\">\n",
            left + plotW + 30, y0 + 50, left + plotW + 30, y0 + 50);
    for (int bin = 0; bin < BINS; bin++) {
        const double h = plotH * count[bin] / top;
        TextBuffer_printf(b, "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>",
                x(lo + (hi - lo) * bin / BINS) + 1, y0 - h, plotW / BINS - 2, h);
        if (count[bin])
            TextBuffer_printf(b, "<text class=\"label\" x=\"%.2f\" y=\"%.2f\">%d</text>",
                    x(lo + (hi - lo) * (bin + 0.5) / BINS), y0 - h - 3, count[bin]);
    }
    if (tol->hasNominal && tol->relative >= 0)
        for (double d : {-relative, relative})
            TextBuffer_printf(b, "<line class=\"limitline\" x1=\"%.2f\" x2=\"%.2f\" y1=\"20\" "
                       "y2=\"%.0f\"/>",
                    x(d), x(d), y0);
    for (double d : {lo, 0.0, hi})
        TextBuffer_printf(b, "<text class=\"label\" x=\"%.2f\" y=\"%.0f\">%.3g</text>", x(d), y0 + 16, d);
    TextBuffer_printf(b, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">(main &#x2212; %s) / |%s|",
            left, y0 + 40, tol->hasNominal ? "nominal" : "series mean",
            tol->hasNominal ? "nominal" : "series mean");
    if (tol->hasNominal && tol->relative >= 0)
        TextBuffer_puts(b, "; dashed: the relative limit");
    TextBuffer_puts(b, "</text>\n</svg>\n");
}

// ===== The page ==================================================================

static const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;font-size:12px}"
    "th,td{border:1px solid #bbb;padding:2px 5px;text-align:right;white-space:nowrap}"
    "th{background:#eee}td.bad{background:#f6c9c9;font-weight:bold}td.good{color:#185}"
    "td.old{color:#777}tr.superseded td{color:#777}td.message{text-align:left}.verdict{font-size:1.3em;font-weight:bold}"
    ".grid{stroke:#ccc}.tick{font-size:11px;text-anchor:end}.label{font-size:10px;"
    "text-anchor:middle}.axis,.title{font-size:12px}.pt{fill:#2a5db0}"
    ".badpt{stroke:#c0161e;stroke-width:2.5;fill:none}.err{stroke:#2a5db0;stroke-width:2}"
    ".sysband{fill:#bfe3c2}.randband{fill:none;stroke:#777;stroke-dasharray:3 2}"
    ".maxband{fill:#e3efe0}.frame{fill:none;stroke:#999}.limit{fill:#e3efe0;"
    "fill-opacity:0.6;stroke:#3a7d44}.bar{fill:#8aa9d6}.limitline{stroke:#c0161e;"
    "stroke-dasharray:4 3}.remark{color:#a35a00;font-style:italic}";

// Every chart, or a line saying that there is nothing to draw.
static void writeCharts(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    if (!s->nharm || s->pass + s->fail == 0) {
        TextBuffer_puts(b, "<p>No magnet was analysed.</p>\n");
        return;
    }
    TextBuffer_puts(b, "<h2>Systematic and random harmonics</h2>\n");
    writeMeanChart(b, s, tol);
    TextBuffer_puts(b, "<h2>Harmonics along the series</h2>\n");
    bool any = false;
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++) {
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            if (lim.max >= 0 || lim.systematic >= 0 || lim.random >= 0) {
                writeStrip(b, s, skew, i, lim.max);
                any = true;
            }
        }
    if (!any)
        TextBuffer_puts(b, "<p>No harmonic has a limit.</p>\n");
    TextBuffer_puts(b, "<h2>Magnetic centres</h2>\n");
    writeScatter(b, s, tol);
    TextBuffer_puts(b, "<h2>Main field</h2>\n");
    writeHistogram(b, s, tol);
}

int SeriesPage_text(const void *context, TextBuffer *b, FILE *)
{
    const SeriesFiles *files = static_cast<const SeriesFiles *>(context);
    const Series *s = files->s;
    const SeriesTolerances *tol = files->tol;
    TextBuffer_puts(b, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
                       "<title>Series qualification</title><style>");
    TextBuffer_puts(b, style);
    TextBuffer_puts(b, "</style></head>\n<body>\n<h1>Series qualification</h1>\n");
    TextBuffer_printf(b, "<p class=\"verdict\">%d magnets: %d pass, %d fail, %d error",
                      static_cast<int>(s->count), static_cast<int>(s->pass),
                      static_cast<int>(s->fail), static_cast<int>(s->error));
    if (s->superseded)
        TextBuffer_printf(b, ", %d superseded (measured again; only the latest input counts)",
                          static_cast<int>(s->superseded));
    TextBuffer_puts(b, "</p>\n");
    TextBuffer failed;
    TextBuffer_init(&failed);
    if (s->seriesFailed) {
        TextBuffer_puts(b, "<p class=\"verdict\">Series: &#x2717; fail (");
        Series_failedText(s, ";", &failed);
        TextBuffer_html(b, failed.data, failed.failed ? 0 : failed.length);
        TextBuffer_puts(b, ")</p>\n");
    }
    if (s->seriesUntested) {
        TextBuffer_clear(&failed);
        TextBuffer_puts(b, "<p class=\"verdict\">Series: untested (");
        Series_untestedText(s, ";", &failed);
        TextBuffer_html(b, failed.data, failed.failed ? 0 : failed.length);
        TextBuffer_puts(b, ": too few magnets for the limit)</p>\n");
    }
    TextBuffer_printf(b, "<p>Harmonics in the European convention: b<i>n</i> and a<i>n</i> are "
                         "the normal and skew parts of the 2<i>n</i>-pole (b1 dipole, b2 "
                         "quadrupole, b3 sextupole, ...), in units of 10<sup>&#x2212;4</sup> of "
                         "the main harmonic at the reference radius R = %g mm. The centre "
                         "offset is where the magnetic centre lies as seen from the coil axis; "
                         "the roll is the magnet's rotation about its axis.",
                      s->radiusMm);
    if (tol->path) {
        TextBuffer_puts(b, " Tolerances: ");
        putEscaped(b, tol->path);
        TextBuffer_puts(b, ".");
    }
    TextBuffer_puts(b, " A failed value is marked &#x2717; and, in the charts, drawn as a "
                       "cross.</p>\n");
    TextBuffer_puts(b, "<h2>Magnets</h2>\n");
    writeTable(b, s, tol, &failed);
    if (failed.failed)
        b->failed = 1;
    TextBuffer_free(&failed);
    writeCharts(b, s, tol);
    TextBuffer_puts(b, "</body></html>\n");
    return !b->failed;
}
