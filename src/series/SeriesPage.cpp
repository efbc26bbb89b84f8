// The series page: one self-contained XHTML-compatible document with inline SVG charts,
// no script and nothing fetched. A failed value is marked by a sign and a shape as well as
// by its colour, and every point of a magnet holds the magnet's name as its SVG title,
// which a browser shows over the point.
//
// The charts leave out what centring and alignment set rather than measure: b1 and a1 (the
// dipole, brought to the target) and both parts of the main harmonic (10000 units and zero
// by definition). A harmonic gets a strip along the series when the tolerance file gives it
// a limit of its own or a magnet fails its limit; a chart is in the units of its table
// column.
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

// The mark of an allowed harmonic of the main multipole (Series_isAllowed), after its name.
static const char ALLOWED_MARK[] = "&#x2020;";

// "b3", "a12": a part's name, marked when it is allowed.
static void putPart(TextBuffer *b, const Series *s, int32_t skew, int32_t i)
{
    TextBuffer_printf(b, "%c%d", skew ? 'a' : 'b', static_cast<int>(i + 1));
    if (Series_isAllowed(s->mainIndex, skew, i))
        TextBuffer_puts(b, ALLOWED_MARK);
}

// Whether the charts show harmonic index i: neither the dipole nor the main harmonic.
static bool charted(const Series *s, int32_t i)
{
    return i != 0 && i != s->mainIndex;
}

// Whether a magnet is drawn in the charts: it counts in the series (pass or fail; neither
// an error nor superseded).
static bool analysed(const SeriesMagnet *m)
{
    return SeriesMagnet_counts(m);
}

// What the allowed mark means, with the allowed harmonics among the terms measured.
static void writeAllowedLegend(TextBuffer *b, const Series *s)
{
    const int m = static_cast<int>(s->mainIndex + 1);
    TextBuffer_printf(b, "<p class=\"legend\">%s: an allowed harmonic of the main b%d. A "
                         "perfect 2<i>m</i>-pole (here <i>m</i> = %d) has only the normal "
                         "harmonics b<i>m</i>(2<i>k</i>+1), <i>k</i> = 0, 1, 2, ...: here",
                      ALLOWED_MARK, m, m);
    const char *sep = " ";
    for (int32_t i = 0; i < s->nharm; i++)
        if (Series_isAllowed(s->mainIndex, 0, i)) {
            TextBuffer_printf(b, "%sb%d", sep, static_cast<int>(i + 1));
            sep = ", ";
        }
    TextBuffer_puts(b, ". Every other harmonic comes from errors of construction.</p>\n");
}

// ===== The table =================================================================

// Decimals of the table's columns, which the points' titles repeat.
static const int MAIN_DECIMALS = 5, DEVIATION_DECIMALS = 3, OFFSET_DECIMALS = 2,
                 ROLL_DECIMALS = 3, UNITS_DECIMALS = 3;

// failed is the caller's scratch buffer for each magnet's list of failed checks.
static void writeTable(TextBuffer *b, const Series *s, const SeriesTolerances *tol,
                       TextBuffer *failed)
{
    TextBuffer_puts(b, "<table>\n<thead><tr><th>#</th><th>magnet</th><th>status</th><th>records</th>"
          "<th>main</th><th>main dev. (10<sup>&#x2212;3</sup>)</th><th>x (&#xb5;m)</th>"
          "<th>y (&#xb5;m)</th>"
          "<th>offset (&#xb5;m)</th><th>roll (mrad)</th>");
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++) {
            TextBuffer_puts(b, Series_isAllowed(s->mainIndex, skew, i) ? "<th class=\"allowed\">"
                                                                       : "<th>");
            putPart(b, s, skew, i);
            TextBuffer_puts(b, "</th>");
        }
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
        TextBuffer_htmlCell(b, m->main, MAIN_DECIMALS, mainBad);
        TextBuffer_htmlCell(b, SeriesMagnet_mainDeviation(m, tol) * 1e3, DEVIATION_DECIMALS,
                            mainBad);
        TextBuffer_htmlCell(b, SeriesMagnet_offsetUm(m, 0), OFFSET_DECIMALS, false);
        TextBuffer_htmlCell(b, SeriesMagnet_offsetUm(m, 1), OFFSET_DECIMALS, false);
        TextBuffer_htmlCell(b, SeriesMagnet_offsetTotalUm(m), OFFSET_DECIMALS,
                            v->centre == SERIES_CHECK_FAIL);
        TextBuffer_htmlCell(b, SeriesMagnet_rollMrad(m), ROLL_DECIMALS,
                            v->roll == SERIES_CHECK_FAIL);
        for (int32_t k = 0; k < 2 * s->nharm; k++)
            TextBuffer_htmlCell(b, m->units[k], UNITS_DECIMALS,
                                v->max && v->max[k] == SERIES_CHECK_FAIL);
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

// ===== Chart pieces ==============================================================

// Symmetric logarithmic scale: a 100-unit and a 0.01-unit term are both readable.
static double symlog(double v)
{
    return Chart_symlog(v, 0.01);
}

// Values and limits kept far inside the double range (a limit may be as large as DBL_MAX),
// so that every coordinate, span and tick of a chart is finite.
static double bounded(double v)
{
    const double most = DBL_MAX / 64;
    return v > most ? most : v < -most ? -most : v;
}

// A chart's half range with its margin, finite even for a limit near the double range; 1
// for an empty one.
static double withMargin(double range)
{
    return range > 0 ? (range < DBL_MAX / 1.1 ? range * 1.1 : DBL_MAX) : 1;
}

// [lo, hi] with a margin of a tenth of its span on either side; a single value gets a
// range around it.
static void widen(double *lo, double *hi)
{
    const double pad = *hi > *lo ? (*hi - *lo) * 0.1 : *lo != 0 ? fabs(*lo) * 1e-4 : 1;
    *lo -= pad;
    *hi += pad;
}

static void openSvg(TextBuffer *b, const char *cls, double width, double height,
                    const char *label)
{
    TextBuffer_printf(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"%s\" width=\"%.0f\" "
                         "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" "
                         "aria-label=\"%s\">\n",
                      cls, width, height, width, height, label);
}

static void putFrame(TextBuffer *b, const ChartFrame *f)
{
    TextBuffer_printf(b, "<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" "
                         "height=\"%.0f\"/>",
                      f->left, f->top, f->width, f->height);
}

// The text of tick v on an axis of the given step whose ends reach magnitude: the digits
// down to the step's, and an integer that fits in plain notation without an exponent.
static void putTickValue(TextBuffer *b, double v, double step, double magnitude)
{
    const int last = static_cast<int>(floor(log10(step)));
    const int first = magnitude > 0 ? static_cast<int>(floor(log10(magnitude))) : last;
    int digits = first - last + 1;
    if (first < 17 && first + 1 > digits)
        digits = first + 1;
    digits = digits < 1 ? 1 : digits > 17 ? 17 : digits;
    TextBuffer_general(b, v == 0 ? 0.0 : v, digits); // never "-0"
}

// Ticks at every multiple of a nice step (at least least) within the frame's range of one
// axis, with grid lines across the plot: on the left for y, below the plot for x.
static void linearTicks(TextBuffer *b, const ChartFrame *f, bool vertical, int most, double least)
{
    const double lo = vertical ? f->y0 : f->x0, hi = vertical ? f->y1 : f->x1;
    double step = Chart_niceStep(hi - lo, most);
    if (!(step > 0))
        return;
    step = step < least ? least : step;
    const double magnitude = Chart_larger(fabs(lo), fabs(hi));
    const double first = ceil(lo / step);
    for (int t = 0; t <= most + 1; t++) {
        const double v = (first + t) * step;
        if (v > hi)
            break;
        if (vertical) {
            const double y = ChartFrame_y(f, v);
            TextBuffer_printf(b, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.2f\" "
                                 "y2=\"%.2f\"/><text class=\"tick\" x=\"%.0f\" y=\"%.2f\">",
                              f->left, f->left + f->width, y, y, f->left - 6, y + 4);
        } else {
            const double x = ChartFrame_x(f, v);
            TextBuffer_printf(b, "<line class=\"grid\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.0f\" "
                                 "y2=\"%.0f\"/><text class=\"xtick\" x=\"%.2f\" y=\"%.0f\">",
                              x, x, f->top, f->top + f->height, x, f->top + f->height + 14);
        }
        putTickValue(b, v, step, magnitude);
        TextBuffer_puts(b, "</text>");
    }
    TextBuffer_putc(b, '\n');
}

// The x axis of a chart along the series: the magnets' numbers in the table (#), at the
// first magnet and at every nice step.
static void seriesTicks(TextBuffer *b, const ChartFrame *f, int32_t count)
{
    double step = Chart_niceStep(count, 6);
    step = step < 1 ? 1 : step;
    for (double number = 1; number <= count;
         number = number == 1 && step > 1 ? step : number + step) {
        const double x = ChartFrame_x(f, number - 1);
        TextBuffer_printf(b, "<line class=\"axisline\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.0f\" "
                             "y2=\"%.0f\"/><text class=\"xtick\" x=\"%.2f\" y=\"%.0f\">%.0f</text>",
                          x, x, f->top + f->height, f->top + f->height + 4, x,
                          f->top + f->height + 15, number);
    }
    TextBuffer_putc(b, '\n');
}

// A point, a circle when it passes and a cross when it fails, opened up to its title's
// text, which the caller writes before closePoint.
static void openPoint(TextBuffer *b, double x, double y, bool bad)
{
    TextBuffer_puts(b, bad ? "<path class=\"badpt\" d=\"M" : "<circle class=\"pt\" cx=\"");
    TextBuffer_fixed(b, bad ? x - 4 : x, 2);
    TextBuffer_puts(b, bad ? " " : "\" cy=\"");
    TextBuffer_fixed(b, bad ? y - 4 : y, 2);
    TextBuffer_puts(b, bad ? "l8 8m0 -8l-8 8\"><title>" : "\" r=\"3\"><title>");
}

static void closePoint(TextBuffer *b, bool bad)
{
    TextBuffer_puts(b, bad ? "</title></path>" : "</title></circle>");
}

// ===== The mean chart ============================================================

// Mean +- std of every charted part over the magnets the tolerance file judges, with the
// systematic band (+-limit around 0, where the mean must lie) and the random band
// (+-limit around the mean, which the error bar must not leave).
static void writeMeanChart(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    int32_t parts = 0;
    double range = symlog(1);
    for (int32_t k = 0; k < 2 * s->nharm; k++) {
        const int32_t skew = k / s->nharm, i = k % s->nharm;
        if (!charted(s, i))
            continue;
        parts++;
        const SeriesHarmonicStats *st = &s->stats[k];
        const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
        if (st->count > 0)
            range = Chart_larger(range, fabs(symlog(fabs(st->mean) + st->std)));
        range = Chart_larger(range, symlog(lim.systematic));
        range = Chart_larger(range, symlog(fabs(st->mean) + Chart_larger(lim.random, 0)));
    }
    if (!parts) {
        TextBuffer_puts(b, "<p>No harmonic was measured beyond the dipole and the main "
                           "one.</p>\n");
        return;
    }
    range *= 1.05;
    const double left = 60, top = 20, plotH = 300, slot = 28, width = left + parts * slot + 20;
    auto y = [&](double v) { return top + plotH / 2 - symlog(v) / range * (plotH / 2); };
    openSvg(b, "chart", width, top + plotH + 50,
            "mean and standard deviation per harmonic");
    // The symmetric log axis keeps its decades.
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
    for (int32_t i = 0; i < s->nharm; i++)
        for (int32_t skew = 0; skew < 2; skew++) {
            if (!charted(s, i))
                continue;
            const SeriesHarmonicStats *st = &s->stats[skew * s->nharm + i];
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            const double x = left + (slotIndex++ + 0.5) * slot;
            if (lim.systematic >= 0)
                TextBuffer_printf(b, "<rect class=\"sysband\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                           "height=\"%.2f\"/>",
                        x - slot / 2 + 1, y(lim.systematic), slot - 2,
                        y(-lim.systematic) - y(lim.systematic));
            if (st->count > 0) {
                if (lim.random >= 0)
                    TextBuffer_printf(b, "<rect class=\"randband\" x=\"%.2f\" y=\"%.2f\" "
                                         "width=\"%.2f\" height=\"%.2f\"/>",
                                      x - 7, y(st->mean + lim.random), 14.0,
                                      y(st->mean - lim.random) - y(st->mean + lim.random));
                TextBuffer_printf(b, "<line class=\"err\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" "
                                     "y2=\"%.2f\"/>",
                                  x, x, y(st->mean - st->std), y(st->mean + st->std));
                const bool bad = st->checked && !st->passed;
                openPoint(b, x, y(st->mean), bad);
                putPart(b, s, skew, i);
                TextBuffer_puts(b, ": mean ");
                TextBuffer_fixed(b, st->mean, UNITS_DECIMALS);
                TextBuffer_puts(b, ", std ");
                TextBuffer_fixed(b, st->std, UNITS_DECIMALS);
                TextBuffer_printf(b, " over %d magnet%s", static_cast<int>(st->count),
                                  st->count == 1 ? "" : "s");
                closePoint(b, bad);
            }
            TextBuffer_printf(b, "<text class=\"label\" x=\"%.2f\" y=\"%.0f\">", x,
                              top + plotH + 16);
            putPart(b, s, skew, i);
            TextBuffer_puts(b, "</text>\n");
        }
    TextBuffer_printf(b, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">units at %g mm over the %s "
                         "magnets, symmetric log scale; green: systematic limit; dashed: random "
                         "limit around the mean; %s: allowed</text>\n",
                      left, top + plotH + 40, s->radiusMm, tol->overAll ? "analysed" : "accepted",
                      ALLOWED_MARK);
    TextBuffer_puts(b, "</svg>\n");
}

// ===== Charts along the series ===================================================

// The mean main field of the magnets drawn, as a running mean: finite for any finite
// fields. There is at least one.
static double meanMain(const Series *s)
{
    double mean = 0;
    int32_t n = 0;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j]))
            mean += (s->magnets[j].main - mean) / ++n;
    return mean;
}

// What a chart along the series shows of each magnet that counts, one point per magnet at
// its place in the table.
enum AlongKind { ALONG_PART, ALONG_ROLL, ALONG_MAIN };

struct Along {
    int32_t kind;   // AlongKind
    int32_t skew, i; // ALONG_PART: the part
    bool band;      // whether the limit's band [lo, hi] is drawn (as given: the chart
    double lo, hi;  // bounds what it draws)
    double centre;  // what the values are judged around: 0, or the nominal main field
};

static double alongValue(const Series *s, const Along *a, const SeriesMagnet *m)
{
    switch (a->kind) {
    case ALONG_PART:
        return m->units[a->skew * s->nharm + a->i];
    case ALONG_ROLL:
        return SeriesMagnet_rollMrad(m);
    default:
        return m->main;
    }
}

static bool alongFails(const Series *s, const Along *a, const SeriesMagnet *m)
{
    switch (a->kind) {
    case ALONG_PART:
        return m->checks.max && m->checks.max[a->skew * s->nharm + a->i] == SERIES_CHECK_FAIL;
    case ALONG_ROLL:
        return m->checks.roll == SERIES_CHECK_FAIL;
    default:
        return m->checks.main == SERIES_CHECK_FAIL;
    }
}

// The chart's title: what it shows, in the unit of its table column, and its limit.
static void putAlongTitle(TextBuffer *b, const Series *s, const SeriesTolerances *tol,
                          const Along *a)
{
    switch (a->kind) {
    case ALONG_PART:
        putPart(b, s, a->skew, a->i);
        if (a->band)
            TextBuffer_printf(b, " (units at %g mm): max %g", s->radiusMm, a->hi);
        else
            TextBuffer_printf(b, " (units at %g mm): no per-magnet limit", s->radiusMm);
        break;
    case ALONG_ROLL:
        if (a->band)
            TextBuffer_printf(b, "roll (mrad): max_mrad %g", tol->maxRollMrad);
        else
            TextBuffer_puts(b, "roll (mrad): no limit");
        break;
    default:
        if (a->band)
            TextBuffer_printf(b, "main: nominal %g &#xd7; (1 &#xb1; %g)", tol->nominal,
                              tol->relative);
        else if (tol->hasNominal)
            TextBuffer_printf(b, "main: nominal %g, no relative limit", tol->nominal);
        else
            TextBuffer_puts(b, "main: no nominal");
    }
}

static void writeAlong(TextBuffer *b, const Series *s, const SeriesTolerances *tol,
                       const Along *a, const char *cls, const char *label)
{
    const double bandLo = bounded(a->lo), bandHi = bounded(a->hi);
    double lo = a->centre, hi = a->centre;
    if (a->band) {
        lo = bandLo < lo ? bandLo : lo;
        hi = bandHi > hi ? bandHi : hi;
    }
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j])) {
            const double v = bounded(alongValue(s, a, &s->magnets[j]));
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    if (a->kind == ALONG_MAIN)
        widen(&lo, &hi);
    else {
        hi = withMargin(Chart_larger(-lo, hi));
        lo = -hi;
    }
    const double plotH = a->kind == ALONG_PART ? 110 : 160;
    ChartFrame f = {60, 22, 480, plotH, 0, s->count > 1 ? s->count - 1.0 : 1.0, lo, hi};
    if (s->count == 1)
        f.x0 = -1; // the one magnet in the middle
    openSvg(b, cls, f.left + f.width + 20, f.top + f.height + 22, label);
    TextBuffer_printf(b, "<text class=\"title\" x=\"%.0f\" y=\"14\">", f.left);
    putAlongTitle(b, s, tol, a);
    TextBuffer_puts(b, "</text>");
    if (a->band)
        TextBuffer_printf(b, "<rect class=\"maxband\" x=\"%.0f\" y=\"%.2f\" width=\"%.0f\" "
                             "height=\"%.2f\"/>",
                          f.left, ChartFrame_y(&f, bandHi), f.width,
                          ChartFrame_y(&f, bandLo) - ChartFrame_y(&f, bandHi));
    linearTicks(b, &f, true, a->kind == ALONG_PART ? 4 : 6, 0);
    TextBuffer_printf(b, "<line class=\"centre\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.2f\" "
                         "y2=\"%.2f\"/>",
                      f.left, f.left + f.width, ChartFrame_y(&f, a->centre),
                      ChartFrame_y(&f, a->centre));
    putFrame(b, &f);
    seriesTicks(b, &f, s->count);
    const int decimals = a->kind == ALONG_PART ? UNITS_DECIMALS
                         : a->kind == ALONG_ROLL ? ROLL_DECIMALS
                                                 : MAIN_DECIMALS;
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (!analysed(m))
            continue;
        const double v = alongValue(s, a, m);
        const bool bad = alongFails(s, a, m);
        openPoint(b, ChartFrame_x(&f, j), ChartFrame_y(&f, bounded(v)), bad);
        putEscaped(b, m->name);
        TextBuffer_puts(b, ": ");
        TextBuffer_fixed(b, v, decimals);
        closePoint(b, bad);
    }
    TextBuffer_puts(b, "\n</svg>\n");
}

// Whether a counting magnet fails the max limit of part k.
static bool anyFails(const Series *s, int32_t k)
{
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (analysed(m) && m->checks.max && m->checks.max[k] == SERIES_CHECK_FAIL)
            return true;
    }
    return false;
}

// A strip per charted harmonic part with a limit of its own or a magnet that fails its
// limit, with the +-max band around 0 when it has a per-magnet limit.
static void writeStrips(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    bool any = false;
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++) {
            if (!charted(s, i) || !(SeriesTolerances_hasOwnLimit(tol, skew, i) ||
                                    anyFails(s, skew * s->nharm + i)))
                continue;
            const double max = SeriesTolerances_limits(tol, skew, i, s->mainIndex).max;
            const Along a = {ALONG_PART, skew, i, max >= 0, -max, max, 0};
            char label[48];
            snprintf(label, sizeof label, "%c%d along the series", skew ? 'a' : 'b',
                     static_cast<int>(i + 1));
            writeAlong(b, s, tol, &a, "strip", label);
            any = true;
        }
    if (!any)
        TextBuffer_puts(b, "<p>No harmonic has a limit of its own or a magnet that fails "
                           "one.</p>\n");
}

static void writeRoll(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    const double max = tol->maxRollMrad;
    const Along a = {ALONG_ROLL, 0, 0, max >= 0, -max, max, 0};
    writeAlong(b, s, tol, &a, "chart", "roll along the series");
}

// The main field, in the table's unit, with the band nominal (1 +- relative).
static void writeMainAlong(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    const double nominal = tol->hasNominal ? bounded(tol->nominal) : 0;
    const double half = bounded(fabs(nominal) * Chart_larger(tol->relative, 0));
    Along a = {ALONG_MAIN, 0, 0, tol->hasNominal && tol->relative >= 0, nominal - half,
               nominal + half, nominal};
    if (!tol->hasNominal)
        a.centre = meanMain(s); // nothing to judge against: the line is the series mean
    writeAlong(b, s, tol, &a, "chart", "main field along the series");
}

// ===== Centres and the main field's spread =======================================

// The magnetic centres seen from the coil axis, with the max_offset_um circle.
static void writeScatter(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    const double size = 360, margin = 50;
    const double limit = bounded(tol->maxOffsetUm);
    double range = Chart_larger(limit, 0);
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j]))
            for (int32_t axis = 0; axis < 2; axis++)
                range = Chart_larger(range, fabs(SeriesMagnet_offsetUm(&s->magnets[j], axis)));
    range = withMargin(bounded(range));
    const ChartFrame f = {margin, 30, size, size, -range, range, -range, range};
    openSvg(b, "chart", size + 2 * margin, f.top + size + 44, "magnetic centres");
    TextBuffer_printf(b, "<text class=\"title\" x=\"%.0f\" y=\"16\">offset (&#xb5;m) seen from "
                         "the coil axis",
                      f.left);
    if (limit >= 0)
        TextBuffer_printf(b, ": circle max_offset_um %g", tol->maxOffsetUm);
    TextBuffer_puts(b, "</text>");
    if (limit >= 0)
        TextBuffer_printf(b, "<circle class=\"limit\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>",
                          ChartFrame_x(&f, 0), ChartFrame_y(&f, 0), limit / range * size / 2);
    linearTicks(b, &f, true, 8, 0);
    linearTicks(b, &f, false, 8, 0);
    putFrame(b, &f);
    TextBuffer_printf(b, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">x (&#xb5;m)</text>"
                         "<text class=\"axis\" x=\"4\" y=\"%.0f\">y (&#xb5;m)</text>\n",
                      f.left + size / 2 - 16, f.top + size + 34, f.top - 6);
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (!analysed(m))
            continue;
        const double x = SeriesMagnet_offsetUm(m, 0), y = SeriesMagnet_offsetUm(m, 1);
        const bool bad = m->checks.centre == SERIES_CHECK_FAIL;
        openPoint(b, ChartFrame_x(&f, x), ChartFrame_y(&f, y), bad);
        putEscaped(b, m->name);
        TextBuffer_puts(b, ": x ");
        TextBuffer_fixed(b, x, OFFSET_DECIMALS);
        TextBuffer_puts(b, ", y ");
        TextBuffer_fixed(b, y, OFFSET_DECIMALS);
        TextBuffer_puts(b, " &#xb5;m");
        closePoint(b, bad);
    }
    TextBuffer_puts(b, "\n</svg>\n");
}

// The main field's deviation from the nominal (from the series mean without one) in 10^-3,
// as the table's column, twelve bins, with the +-relative limits.
static void writeHistogram(TextBuffer *b, const Series *s, const SeriesTolerances *tol)
{
    constexpr int BINS = 12;
    const double reference = tol->hasNominal ? tol->nominal : meanMain(s);
    const double scale = reference != 0 ? fabs(reference) : 1;
    auto deviation = [&](const SeriesMagnet *m) {
        return bounded((m->main - reference) / scale * 1e3);
    };
    double lo = 0, hi = 0;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j])) {
            const double d = deviation(&s->magnets[j]);
            lo = d < lo ? d : lo;
            hi = d > hi ? d : hi;
        }
    const bool limited = tol->hasNominal && tol->relative >= 0;
    const double relative = bounded(tol->relative * 1e3);
    if (limited) {
        lo = lo < -relative ? lo : -relative;
        hi = hi > relative ? hi : relative;
    }
    const double spanHalf = Chart_larger(Chart_larger(-lo, hi), 1e-9) * 1.1;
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
    // Room above the highest bar for its count.
    const ChartFrame f = {50, 30, 480, 160, lo, hi, 0, top * 1.15};
    openSvg(b, "chart", f.left + f.width + 30, f.top + f.height + 50, "main field deviation");
    TextBuffer_printf(b, "<text class=\"title\" x=\"%.0f\" y=\"16\">magnets per bin of (main "
                         "&#x2212; %s) / |%s|</text>",
                      f.left, tol->hasNominal ? "nominal" : "series mean",
                      tol->hasNominal ? "nominal" : "series mean");
    linearTicks(b, &f, true, 4, 1);
    linearTicks(b, &f, false, 6, 0);
    const double binWidth = (hi - lo) / BINS;
    for (int bin = 0; bin < BINS; bin++) {
        const double from = lo + binWidth * bin, h = f.height * count[bin] / f.y1;
        TextBuffer_printf(b, "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                             "height=\"%.2f\"><title>%d magnet%s from ",
                          ChartFrame_x(&f, from) + 1, f.top + f.height - h, f.width / BINS - 2, h,
                          count[bin], count[bin] == 1 ? "" : "s");
        TextBuffer_general(b, from, 3);
        TextBuffer_puts(b, " to ");
        TextBuffer_general(b, from + binWidth, 3);
        TextBuffer_puts(b, " &#xd7; 10&#x207b;&#xb3;</title></rect>");
        if (count[bin])
            TextBuffer_printf(b, "<text class=\"label\" x=\"%.2f\" y=\"%.2f\">%d</text>",
                              ChartFrame_x(&f, from + binWidth / 2), f.top + f.height - h - 3,
                              count[bin]);
    }
    if (limited)
        for (double d : {-relative, relative})
            TextBuffer_printf(b, "<line class=\"limitline\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.0f\" "
                                 "y2=\"%.0f\"/>",
                              ChartFrame_x(&f, d), ChartFrame_x(&f, d), f.top, f.top + f.height);
    putFrame(b, &f);
    TextBuffer_printf(b, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">deviation "
                         "(10&#x207b;&#xb3;), as the table's main dev.",
                      f.left, f.top + f.height + 36);
    if (limited)
        TextBuffer_puts(b, "; dashed: the relative limit");
    TextBuffer_puts(b, "</text>\n</svg>\n");
}

// ===== The page ==================================================================

static const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;font-size:12px}"
    "th,td{border:1px solid #bbb;padding:2px 5px;text-align:right;white-space:nowrap}"
    "th{background:#eee}th.allowed{background:#d8e2f3}td.bad{background:#f6c9c9;"
    "font-weight:bold}td.good{color:#185}td.old{color:#777}tr.superseded td{color:#777}"
    "td.message{text-align:left}.verdict{font-size:1.3em;font-weight:bold}"
    ".grid{stroke:#e2e2e2}.axisline,.centre{stroke:#999}.tick{font-size:11px;"
    "text-anchor:end}.label,.xtick{font-size:10px;text-anchor:middle}.axis,.title{font-size:12px}"
    ".pt{fill:#2a5db0}"
    ".badpt{stroke:#c0161e;stroke-width:2.5;fill:none}.err{stroke:#2a5db0;stroke-width:2}"
    ".sysband{fill:#bfe3c2}.randband{fill:none;stroke:#777;stroke-dasharray:3 2}"
    ".maxband{fill:#e3efe0}.frame{fill:none;stroke:#999}.limit{fill:#e3efe0;"
    "fill-opacity:0.6;stroke:#3a7d44}.bar{fill:#8aa9d6}.limitline{stroke:#c0161e;"
    "stroke-dasharray:4 3}.remark{color:#a35a00;font-style:italic}svg{vertical-align:top}";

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
    writeStrips(b, s, tol);
    TextBuffer_puts(b, "<h2>Magnetic centres and roll</h2>\n");
    writeScatter(b, s, tol);
    writeRoll(b, s, tol);
    TextBuffer_puts(b, "<h2>Main field</h2>\n");
    writeMainAlong(b, s, tol);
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
                       "cross. Along the series each magnet is drawn at its number (#) in the "
                       "table, and every point names its magnet.</p>\n");
    TextBuffer_puts(b, "<h2>Magnets</h2>\n");
    if (s->nharm)
        writeAllowedLegend(b, s);
    writeTable(b, s, tol, &failed);
    if (failed.failed)
        b->failed = 1;
    TextBuffer_free(&failed);
    writeCharts(b, s, tol);
    TextBuffer_puts(b, "</body></html>\n");
    return !b->failed;
}
