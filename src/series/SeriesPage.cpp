// The series page: one self-contained XHTML-compatible document with inline SVG charts,
// no script and nothing fetched. A failed value is marked by a sign and a shape as well as
// by its colour.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <system_error>
#include <thread>

#include "series/detail/SeriesPage.h"
#include "support/Text.h"

// ===== Text ======================================================================

static void putEscaped(FILE *f, const char *text)
{
    for (const char *p = text ? text : ""; *p; p++) {
        switch (*p) {
        case '&': fputs("&amp;", f); break;
        case '<': fputs("&lt;", f); break;
        case '>': fputs("&gt;", f); break;
        case '"': fputs("&quot;", f); break;
        default: fputc(*p, f);
        }
    }
}

static const char *partName(int32_t skew, int32_t i, char *scratch, size_t room)
{
    snprintf(scratch, room, "%c%d", skew ? 'a' : 'b', static_cast<int>(i + 1));
    return scratch;
}

static bool analysed(const SeriesMagnet *m)
{
    return m->status != SERIES_ERROR;
}

// ===== The table =================================================================

// Appends v as printf prints it with the given style and precision ("%.2f": fixed, 2) at
// *at, by std::to_chars, which is several times faster on the page's tens of thousands of
// numbers. The caller's buffer has room for any double.
static void appendNum(char **at, char *end, double v, std::chars_format style, int precision)
{
    *at = std::to_chars(*at, end, v, style, precision).ptr;
}

static void appendText(char **at, const char *text)
{
    const size_t len = strlen(text);
    memcpy(*at, text, len);
    *at += len;
}

// One numeric cell, marked when its check failed, written at once. Fixed decimals line the
// columns up, so that a column reads by eye; a value that rounds to zero reads 0, not -0.
static void cell(FILE *f, double v, std::chars_format style, int precision, bool bad)
{
    if (style == std::chars_format::fixed && fabs(v) < 0.5 * pow(10.0, -precision))
        v = 0;
    char text[400];
    char *at = text;
    appendText(&at, bad ? "<td class=\"bad\">&#x2717; " : "<td>");
    if (std::isfinite(v))
        appendNum(&at, text + 360, v, style, precision);
    appendText(&at, "</td>");
    fwrite(text, 1, static_cast<size_t>(at - text), f);
}

static void writeTable(FILE *f, const Series *s, const SeriesTolerances *tol)
{
    char name[16];
    fputs("<table>\n<thead><tr><th>#</th><th>magnet</th><th>status</th><th>records</th>"
          "<th>main</th><th>main dev. (10<sup>&#x2212;3</sup>)</th><th>x (&#xb5;m)</th>"
          "<th>y (&#xb5;m)</th>"
          "<th>offset (&#xb5;m)</th><th>roll (mrad)</th>", f);
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++)
            fprintf(f, "<th>%s</th>", partName(skew, i, name, sizeof name));
    fputs("<th>failed</th></tr></thead>\n<tbody>\n", f);
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        fprintf(f, "<tr class=\"%s\"><td>%d</td><td>", SeriesStatus_name(m->status),
                static_cast<int>(j + 1));
        putEscaped(f, m->name);
        if (m->remark) {
            fputs(" <span class=\"remark\">(", f);
            putEscaped(f, m->remark);
            fputs(")</span>", f);
        }
        fprintf(f, "</td><td class=\"%s\">%s%s</td><td>", m->status == SERIES_PASS ? "good" : "bad",
                m->status == SERIES_PASS ? "&#x2713; " : "&#x2717; ", SeriesStatus_name(m->status));
        if (analysed(m) && m->records >= 0)
            fprintf(f, "%d", static_cast<int>(m->records));
        fputs("</td>", f);
        if (!analysed(m)) {
            fprintf(f, "<td colspan=\"%d\" class=\"message\">", 6 + 2 * s->nharm);
            putEscaped(f, m->failed);
            fputs("</td><td></td></tr>\n", f);
            continue;
        }
        const char *failed = m->failed;
        cell(f, m->main, std::chars_format::fixed, 5, SeriesFiles_hasCheck(failed, "main"));
        cell(f, SeriesMagnet_mainDeviation(m, tol) * 1e3, std::chars_format::fixed, 3,
             SeriesFiles_hasCheck(failed, "main"));
        cell(f, SeriesMagnet_offsetUm(m, 0), std::chars_format::fixed, 2, false);
        cell(f, SeriesMagnet_offsetUm(m, 1), std::chars_format::fixed, 2, false);
        cell(f, SeriesMagnet_offsetTotalUm(m), std::chars_format::fixed, 2,
             SeriesFiles_hasCheck(failed, "centre"));
        cell(f, SeriesMagnet_rollMrad(m), std::chars_format::fixed, 3,
             SeriesFiles_hasCheck(failed, "roll"));
        for (int32_t k = 0; k < 2 * s->nharm; k++) {
            bool bad = false;
            if (m->status == SERIES_FAIL) { // only a failed magnet has checks to look for
                char check[24];
                snprintf(check, sizeof check, "%s.max",
                         partName(k / s->nharm, k % s->nharm, name, sizeof name));
                bad = SeriesFiles_hasCheck(failed, check);
            }
            cell(f, m->units[k], std::chars_format::fixed, 3, bad);
        }
        fputs("<td>", f);
        putEscaped(f, failed);
        fputs("</td></tr>\n", f);
    }
    fputs("</tbody>\n</table>\n", f);
}

// ===== Charts ====================================================================

// Symmetric logarithmic scale: a 100-unit and a 0.01-unit term are both readable.
// Finite for any input, so that a limit near the double range still draws.
static double symlog(double v)
{
    const double a = fabs(v) < DBL_MAX ? fabs(v) : DBL_MAX;
    return (v < 0 ? -1 : 1) * (a < 1e300 ? log10(1 + a / 0.01) : log10(a) + 2);
}

// A chart's half range with its margin, finite even for a limit near the double range.
static double withMargin(double range)
{
    return range > 0 ? (range < DBL_MAX / 1.1 ? range * 1.1 : DBL_MAX) : 1;
}

// A point: a circle when it passes, a cross when it fails; written at once.
static void marker(FILE *f, double x, double y, bool bad)
{
    char text[1000];
    char *at = text, *end = text + 900;
    appendText(&at, bad ? "<path class=\"badpt\" d=\"M" : "<circle class=\"pt\" cx=\"");
    appendNum(&at, end, bad ? x - 4 : x, std::chars_format::fixed, 2);
    appendText(&at, bad ? " " : "\" cy=\"");
    appendNum(&at, end, bad ? y - 4 : y, std::chars_format::fixed, 2);
    appendText(&at, bad ? "l8 8m0 -8l-8 8\"/>" : "\" r=\"3\"/>");
    fwrite(text, 1, static_cast<size_t>(at - text), f);
}

// Mean +- std of every part but the main one, with the systematic band (+-limit around 0,
// where the mean must lie) and the random band (+-limit around the mean, which the error
// bar must not leave).
static void writeMeanChart(FILE *f, const Series *s, const SeriesTolerances *tol)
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
        range = maxDouble(range, fabs(symlog(fabs(st->mean) + st->std)));
        range = maxDouble(range, symlog(lim.systematic));
        range = maxDouble(range, symlog(fabs(st->mean) + maxDouble(lim.random, 0)));
    }
    range *= 1.05;
    auto y = [&](double v) { return top + plotH / 2 - symlog(v) / range * (plotH / 2); };
    fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"mean and "
               "standard deviation per harmonic\">\n",
            width, top + plotH + 50, width, top + plotH + 50);
    for (double t : {0.0, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0}) {
        if (symlog(t) > range)
            break;
        for (int sign = t == 0 ? 1 : -1; sign <= 1; sign += 2) {
            fprintf(f, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.2f\" y2=\"%.2f\"/>",
                    left, width - 20, y(sign * t), y(sign * t));
            fprintf(f, "<text class=\"tick\" x=\"%.0f\" y=\"%.2f\">%g</text>\n", left - 6,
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
                fprintf(f, "<rect class=\"sysband\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                           "height=\"%.2f\"/>",
                        x - slot / 2 + 1, y(lim.systematic), slot - 2,
                        y(-lim.systematic) - y(lim.systematic));
            if (lim.random >= 0)
                fprintf(f, "<rect class=\"randband\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" "
                           "height=\"%.2f\"/>",
                        x - 7, y(st->mean + lim.random), 14.0,
                        y(st->mean - lim.random) - y(st->mean + lim.random));
            fprintf(f, "<line class=\"err\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\"/>", x,
                    x, y(st->mean - st->std), y(st->mean + st->std));
            marker(f, x, y(st->mean), st->checked && !st->passed);
            fprintf(f, "<text class=\"label\" x=\"%.2f\" y=\"%.0f\">%s</text>\n", x,
                    top + plotH + 16, partName(skew, i, name, sizeof name));
        }
    fprintf(f, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">units at %g mm, symmetric log "
               "scale; green: systematic limit; dashed: random limit around the mean</text>\n",
            left, top + plotH + 40, s->radiusMm);
    fputs("</svg>\n", f);
}

// One strip per harmonic with a limit: a point per magnet in series order, with the +-max
// band around 0 when there is a per-magnet limit (limit >= 0).
static void writeStrip(FILE *f, const Series *s, int32_t skew, int32_t i, double limit)
{
    char name[16], check[24];
    partName(skew, i, name, sizeof name);
    snprintf(check, sizeof check, "%s.max", name);
    const double left = 60, top = 22, plotW = 480, plotH = 110;
    double range = maxDouble(limit, 0);
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j]))
            range = maxDouble(range, fabs(s->magnets[j].units[skew * s->nharm + i]));
    range = withMargin(range);
    auto y = [&](double v) { return top + plotH / 2 - v / range * (plotH / 2); };
    const double step = s->count > 1 ? plotW / (s->count - 1) : 0;
    fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"strip\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"%s along "
               "the series\">\n",
            left + plotW + 20, top + plotH + 20, left + plotW + 20, top + plotH + 20, name);
    if (limit >= 0) {
        fprintf(f, "<text class=\"title\" x=\"%.0f\" y=\"14\">%s: max %g units</text>", left,
                name, limit);
        fprintf(f, "<rect class=\"maxband\" x=\"%.0f\" y=\"%.2f\" width=\"%.0f\" "
                   "height=\"%.2f\"/>",
                left, y(limit), plotW, y(-limit) - y(limit));
    } else
        fprintf(f, "<text class=\"title\" x=\"%.0f\" y=\"14\">%s: no per-magnet limit</text>",
                left, name);
    fprintf(f, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.2f\" y2=\"%.2f\"/>", left,
            left + plotW, y(0), y(0));
    fprintf(f, "<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>",
            left, top, plotW, plotH);
    for (double v : {-range / 1.1, range / 1.1})
        fprintf(f, "<text class=\"tick\" x=\"%.0f\" y=\"%.2f\">%.3g</text>", left - 6, y(v) + 4,
                v);
    fprintf(f, "<text class=\"label\" x=\"%.0f\" y=\"%.0f\">1</text>", left, top + plotH + 14);
    if (s->count > 1)
        fprintf(f, "<text class=\"label\" x=\"%.0f\" y=\"%.0f\">%d</text>", left + plotW,
                top + plotH + 14, static_cast<int>(s->count));
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (analysed(m))
            marker(f, left + j * step, y(m->units[skew * s->nharm + i]),
                   SeriesFiles_hasCheck(m->failed, check));
    }
    fputs("\n</svg>\n", f);
}

// The magnetic centres seen from the coil axis, with the max_offset_um circle.
static void writeScatter(FILE *f, const Series *s, const SeriesTolerances *tol)
{
    const double size = 360, half = size / 2, margin = 40;
    double range = tol->maxOffsetUm > 0 ? tol->maxOffsetUm : 0;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j]))
            range = maxDouble(range, maxDouble(fabs(SeriesMagnet_offsetUm(&s->magnets[j], 0)),
                                       fabs(SeriesMagnet_offsetUm(&s->magnets[j], 1))));
    range = withMargin(range);
    const double c = margin + half, k = half / range;
    fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"magnetic "
               "centres\">\n",
            size + 2 * margin, size + 2 * margin, size + 2 * margin, size + 2 * margin);
    fprintf(f, "<rect class=\"frame\" x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/>",
            margin, margin, size, size);
    fprintf(f, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\"/>", margin,
            margin + size, c, c);
    fprintf(f, "<line class=\"grid\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\"/>", c, c,
            margin, margin + size);
    if (tol->maxOffsetUm >= 0)
        fprintf(f, "<circle class=\"limit\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>", c, c,
                tol->maxOffsetUm * k);
    fprintf(f, "<text class=\"tick\" x=\"%.0f\" y=\"%.0f\">%.3g</text>", margin + size + 30,
            c + 4, range);
    fprintf(f, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">x, y (&#xb5;m) from the coil axis; "
               "circle: max_offset_um</text>",
            margin, margin + size + 28);
    for (int32_t j = 0; j < s->count; j++) {
        const SeriesMagnet *m = &s->magnets[j];
        if (analysed(m))
            marker(f, c + SeriesMagnet_offsetUm(m, 0) * k, c - SeriesMagnet_offsetUm(m, 1) * k,
                   SeriesFiles_hasCheck(m->failed, "centre"));
    }
    fputs("\n</svg>\n", f);
}

// The main harmonic's relative deviation from the nominal (from the series mean without
// one), twelve bins, with the +-relative limits.
static void writeHistogram(FILE *f, const Series *s, const SeriesTolerances *tol)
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
    const double spanHalf = maxDouble(maxDouble(-lo, hi), 1e-12) * 1.1;
    lo = -spanHalf;
    hi = spanHalf;
    int count[BINS] = {0};
    int top = 1;
    for (int32_t j = 0; j < s->count; j++)
        if (analysed(&s->magnets[j])) {
            const double at = (deviation(&s->magnets[j]) - lo) / (hi - lo) * BINS;
            const int b = at < 1 ? 0 : at >= BINS - 1 ? BINS - 1 : static_cast<int>(at);
            top = ++count[b] > top ? count[b] : top;
        }
    const double left = 50, plotW = 480, plotH = 160, y0 = 20 + plotH;
    auto x = [&](double d) { return left + (d - lo) / (hi - lo) * plotW; };
    fprintf(f, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"%.0f\" "
               "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"main field "
               "deviation\">\n",
            left + plotW + 30, y0 + 50, left + plotW + 30, y0 + 50);
    for (int b = 0; b < BINS; b++) {
        const double h = plotH * count[b] / top;
        fprintf(f, "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\"/>",
                x(lo + (hi - lo) * b / BINS) + 1, y0 - h, plotW / BINS - 2, h);
        if (count[b])
            fprintf(f, "<text class=\"label\" x=\"%.2f\" y=\"%.2f\">%d</text>",
                    x(lo + (hi - lo) * (b + 0.5) / BINS), y0 - h - 3, count[b]);
    }
    if (tol->hasNominal && tol->relative >= 0)
        for (double d : {-relative, relative})
            fprintf(f, "<line class=\"limitline\" x1=\"%.2f\" x2=\"%.2f\" y1=\"20\" "
                       "y2=\"%.0f\"/>",
                    x(d), x(d), y0);
    for (double d : {lo, 0.0, hi})
        fprintf(f, "<text class=\"label\" x=\"%.2f\" y=\"%.0f\">%.3g</text>", x(d), y0 + 16, d);
    fprintf(f, "<text class=\"axis\" x=\"%.0f\" y=\"%.0f\">(main &#x2212; %s) / |%s|",
            left, y0 + 40, tol->hasNominal ? "nominal" : "series mean",
            tol->hasNominal ? "nominal" : "series mean");
    if (tol->hasNominal && tol->relative >= 0)
        fputs("; dashed: the relative limit", f);
    fputs("</text>\n</svg>\n", f);
}

// ===== The page ==================================================================

static const char style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;font-size:12px}"
    "th,td{border:1px solid #bbb;padding:2px 5px;text-align:right;white-space:nowrap}"
    "th{background:#eee}td.bad{background:#f6c9c9;font-weight:bold}td.good{color:#185}"
    "td.message{text-align:left}.verdict{font-size:1.3em;font-weight:bold}"
    ".grid{stroke:#ccc}.tick{font-size:11px;text-anchor:end}.label{font-size:10px;"
    "text-anchor:middle}.axis,.title{font-size:12px}.pt{fill:#2a5db0}"
    ".badpt{stroke:#c0161e;stroke-width:2.5;fill:none}.err{stroke:#2a5db0;stroke-width:2}"
    ".sysband{fill:#bfe3c2}.randband{fill:none;stroke:#777;stroke-dasharray:3 2}"
    ".maxband{fill:#e3efe0}.frame{fill:none;stroke:#999}.limit{fill:#e3efe0;"
    "fill-opacity:0.6;stroke:#3a7d44}.bar{fill:#8aa9d6}.limitline{stroke:#c0161e;"
    "stroke-dasharray:4 3}.remark{color:#a35a00;font-style:italic}";

// Every chart, or a line saying that there is nothing to draw.
static void writeCharts(FILE *f, const Series *s, const SeriesTolerances *tol)
{
    if (!s->nharm || s->pass + s->fail == 0) {
        fputs("<p>No magnet was analysed.</p>\n", f);
        return;
    }
    fputs("<h2>Systematic and random harmonics</h2>\n", f);
    writeMeanChart(f, s, tol);
    fputs("<h2>Harmonics along the series</h2>\n", f);
    bool any = false;
    for (int32_t skew = 0; skew < 2; skew++)
        for (int32_t i = 0; i < s->nharm; i++) {
            const SeriesLimits lim = SeriesTolerances_limits(tol, skew, i, s->mainIndex);
            if (lim.max >= 0 || lim.systematic >= 0 || lim.random >= 0) {
                writeStrip(f, s, skew, i, lim.max);
                any = true;
            }
        }
    if (!any)
        fputs("<p>No harmonic has a limit.</p>\n", f);
    fputs("<h2>Magnetic centres</h2>\n", f);
    writeScatter(f, s, tol);
    fputs("<h2>Main field</h2>\n", f);
    writeHistogram(f, s, tol);
}

void SeriesPage_write(FILE *f, const Series *s, const SeriesTolerances *tol)
{
    fputs("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
          "<title>Series qualification</title><style>", f);
    fputs(style, f);
    fputs("</style></head>\n<body>\n<h1>Series qualification</h1>\n", f);
    fprintf(f, "<p class=\"verdict\">%d magnets: %d pass, %d fail, %d error</p>\n",
            static_cast<int>(s->count), static_cast<int>(s->pass), static_cast<int>(s->fail),
            static_cast<int>(s->error));
    if (s->seriesFailed && *s->seriesFailed) {
        fputs("<p class=\"verdict\">Series: &#x2717; fail (", f);
        putEscaped(f, s->seriesFailed);
        fputs(")</p>\n", f);
    }
    fprintf(f, "<p>Harmonics in the European convention: b<i>n</i> and a<i>n</i> are the "
               "normal and skew parts of the 2<i>n</i>-pole (b1 dipole, b2 quadrupole, b3 "
               "sextupole, ...), in units of 10<sup>&#x2212;4</sup> of the main harmonic at "
               "the reference radius R = %g mm. The centre offset is where the magnetic centre "
               "lies as seen from the coil axis; the roll is the magnet's rotation about its "
               "axis.",
            s->radiusMm);
    if (tol->path) {
        fputs(" Tolerances: ", f);
        putEscaped(f, tol->path);
        fputs(".", f);
    }
    fputs(" A failed value is marked &#x2717; and, in the charts, drawn as a cross.</p>\n", f);
    // The table and the charts are the bulk of the page: the charts are formatted into
    // memory on a thread of their own meanwhile, then follow the table. Without the memory
    // (or the thread) they are written in turn.
    char *charts = nullptr;
    size_t chartsLen = 0;
    FILE *memory = open_memstream(&charts, &chartsLen);
    std::thread worker;
    if (memory) {
        try {
            worker = std::thread(writeCharts, memory, s, tol);
        } catch (const std::system_error &) {
            writeCharts(memory, s, tol);
        } catch (const std::bad_alloc &) {
            writeCharts(memory, s, tol);
        }
    }
    fputs("<h2>Magnets</h2>\n", f);
    writeTable(f, s, tol);
    if (worker.joinable())
        worker.join();
    bool inMemory = false;
    if (memory) {
        // glibc's fclose reports success even when the last resize of the buffer fails;
        // the buffer is then gone (null), and the charts are written again below.
        const bool complete = !ferror(memory);
        inMemory = fclose(memory) == 0 && complete && charts;
    }
    if (inMemory)
        fwrite(charts, 1, chartsLen, f);
    else
        writeCharts(f, s, tol);
    free(charts);
    fputs("</body></html>\n", f);
}
