// The sort's page: one self-contained XHTML-compatible document with inline SVG charts,
// no script and nothing fetched. The curves differ by dash as well as by colour.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "lattice/Lattice.h"
#include "lattice/detail/LatticeFiles.h"
#include "support/Version.h"

namespace {

const char pageStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:0.8em 0}"
    "td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}"
    "th{background:#eee}td.name{text-align:left}"
    "svg{display:block;margin:0.6em 0}"
    ".axis{stroke:#444;stroke-width:1}.grid{stroke:#ddd;stroke-width:1}"
    ".result{fill:none;stroke:#1f4e9c;stroke-width:1.6}"
    ".given{fill:none;stroke:#c0392b;stroke-width:1.2;stroke-dasharray:6 3}"
    ".median{fill:none;stroke:#777;stroke-width:1.2;stroke-dasharray:2 2}"
    ".slot{stroke:#999;stroke-width:1}.focus{fill:#1f4e9c}.defocus{fill:#c0392b}"
    "text{font-size:11px}.title{font-size:13px;font-weight:bold}";

const char *const figureTitles[LATTICE_FIGURES] = {"Horizontal beta-beat (%)",
                                                   "Vertical beta-beat (%)",
                                                   "Horizontal orbit (mm)", "Vertical orbit (mm)"};

void number(TextBuffer *b, double v, int decimals)
{
    TextBuffer_fixed(b, v, decimals);
}

void cellNumber(TextBuffer *b, double v, int decimals)
{
    TextBuffer_puts(b, "<td>");
    number(b, v, decimals);
    TextBuffer_puts(b, "</td>");
}

void cellText(TextBuffer *b, const char *text)
{
    TextBuffer_puts(b, "<td class=\"name\">");
    TextBuffer_html(b, text, strlen(text));
    TextBuffer_puts(b, "</td>");
}

void figureRow(TextBuffer *b, const char *label, const LatticeFigures *f)
{
    TextBuffer_puts(b, "<tr>");
    cellText(b, label);
    for (int32_t k = 0; k < LATTICE_FIGURES; k++)
        cellNumber(b, f->rms[k], 4);
    cellNumber(b, f->objective, 4);
    TextBuffer_puts(b, "</tr>\n");
}

void figuresTable(TextBuffer *b, const LatticeJob *job)
{
    TextBuffer_puts(b, "<table>\n<thead><tr><th>assignment</th><th>beat x (%)</th>"
                       "<th>beat y (%)</th><th>orbit x (mm)</th><th>orbit y (mm)</th>"
                       "<th>objective</th></tr></thead>\n<tbody>\n");
    if (job->sorted)
        figureRow(b, "sorted", &job->resultFigures);
    figureRow(b, job->sorted ? "given (series order)" : "given", &job->givenFigures);
    figureRow(b, "random: median", &job->randoms.median);
    figureRow(b, "random: 5th percentile", &job->randoms.p5);
    figureRow(b, "the random assignment of median objective", &job->medianFigures);
    TextBuffer_puts(b, "</tbody>\n</table>\n");
}

// The chart's frame: S from the table's first row to its last.
struct Frame {
    double left, top, width, height;
    double s0, s1, range;
    double x(double s) const { return left + (s1 > s0 ? (s - s0) / (s1 - s0) : 0.5) * width; }
    double y(double v) const { return top + height / 2 - v / range * (height / 2); }
};

void svgOpen(TextBuffer *b, const Frame &fr, const char *label)
{
    const double w = fr.left + fr.width + 20, h = fr.top + fr.height + 36;
    TextBuffer_puts(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"");
    number(b, w, 0);
    TextBuffer_puts(b, "\" height=\"");
    number(b, h, 0);
    TextBuffer_puts(b, "\" viewBox=\"0 0 ");
    number(b, w, 0);
    TextBuffer_putc(b, ' ');
    number(b, h, 0);
    TextBuffer_puts(b, "\" role=\"img\" aria-label=\"");
    TextBuffer_html(b, label, strlen(label));
    TextBuffer_puts(b, "\">\n<text class=\"title\" x=\"");
    number(b, fr.left, 0);
    TextBuffer_puts(b, "\" y=\"14\">");
    TextBuffer_html(b, label, strlen(label));
    TextBuffer_puts(b, "</text>\n");
}

void line(TextBuffer *b, const char *cls, double x1, double y1, double x2, double y2)
{
    TextBuffer_printf(b, "<line class=\"%s\" x1=\"", cls);
    number(b, x1, 2);
    TextBuffer_puts(b, "\" y1=\"");
    number(b, y1, 2);
    TextBuffer_puts(b, "\" x2=\"");
    number(b, x2, 2);
    TextBuffer_puts(b, "\" y2=\"");
    number(b, y2, 2);
    TextBuffer_puts(b, "\"/>");
}

void label(TextBuffer *b, double x, double y, const char *anchor, double v, int decimals)
{
    TextBuffer_puts(b, "<text x=\"");
    number(b, x, 1);
    TextBuffer_puts(b, "\" y=\"");
    number(b, y, 1);
    TextBuffer_printf(b, "\" text-anchor=\"%s\">", anchor);
    number(b, v, decimals);
    TextBuffer_puts(b, "</text>");
}

// Axes with the range's ends and zero, S along the bottom, and a tick per slot.
void axes(TextBuffer *b, const Frame &fr, const LatticeJob *job)
{
    line(b, "axis", fr.left, fr.top, fr.left, fr.top + fr.height);
    line(b, "grid", fr.left, fr.y(0), fr.left + fr.width, fr.y(0));
    line(b, "axis", fr.left, fr.top + fr.height, fr.left + fr.width, fr.top + fr.height);
    const int decimals = fr.range >= 10 ? 1 : fr.range >= 0.1 ? 3 : 5;
    for (double v : {-fr.range, 0.0, fr.range})
        label(b, fr.left - 4, fr.y(v) + 4, "end", v, decimals);
    for (int32_t j = 0; j < job->slots.count; j++) {
        const double x = fr.x(job->twiss.rows[job->slots.row[j]].s);
        line(b, "slot", x, fr.top + fr.height, x, fr.top + fr.height + 4);
    }
    label(b, fr.left, fr.top + fr.height + 18, "start", fr.s0, 1);
    label(b, fr.left + fr.width, fr.top + fr.height + 18, "end", fr.s1, 1);
    TextBuffer_puts(b, "<text x=\"");
    number(b, fr.left + fr.width / 2, 1);
    TextBuffer_puts(b, "\" y=\"");
    number(b, fr.top + fr.height + 18, 1);
    TextBuffer_puts(b, "\" text-anchor=\"middle\">S (m)</text>\n");
}

void curve(TextBuffer *b, const Frame &fr, const LatticeJob *job, const LatticeCurves *c,
           int32_t which, int32_t figure, const char *cls)
{
    TextBuffer_printf(b, "<polyline class=\"%s\" points=\"", cls);
    for (int32_t i = 0; i < job->twiss.count; i++) {
        if (i)
            TextBuffer_putc(b, ' ');
        number(b, fr.x(job->twiss.rows[i].s), 2);
        TextBuffer_putc(b, ',');
        number(b, fr.y(LatticeCurves_at(c, which, figure, i)), 2);
    }
    TextBuffer_puts(b, "\"/>\n");
}

Frame frameOf(const LatticeJob *job)
{
    Frame fr;
    fr.left = 70, fr.top = 24, fr.width = 900, fr.height = 180;
    fr.s0 = job->twiss.rows[0].s;
    fr.s1 = job->twiss.rows[job->twiss.count - 1].s;
    fr.range = 1;
    return fr;
}

void figureChart(TextBuffer *b, const LatticeJob *job, const LatticeCurves *c, int32_t figure)
{
    Frame fr = frameOf(job);
    double top = 0;
    for (int32_t which = 0; which < CURVES; which++)
        for (int32_t i = 0; i < job->twiss.count; i++)
            top = fmax(top, fabs(LatticeCurves_at(c, which, figure, i)));
    fr.range = top > 0 ? top * 1.1 : 1;
    svgOpen(b, fr, figureTitles[figure]);
    axes(b, fr, job);
    curve(b, fr, job, c, CURVE_MEDIAN, figure, "median");
    if (job->sorted)
        curve(b, fr, job, c, CURVE_GIVEN, figure, "given");
    curve(b, fr, job, c, CURVE_RESULT, figure, "result");
    TextBuffer_puts(b, "</svg>\n");
}

// One bar per slot at its S: the gradient error of its magnet, blue in a focusing slot and
// red in a defocusing one, with the slot's and the magnet's names as its title.
void slotMap(TextBuffer *b, const LatticeJob *job)
{
    Frame fr = frameOf(job);
    double top = 0;
    for (int32_t j = 0; j < job->slots.count; j++)
        top = fmax(top, fabs(job->series.magnets[job->result[j]].mainDevRel) * 1e3);
    fr.range = top > 0 ? top * 1.1 : 1;
    svgOpen(b, fr, "Slot map: gradient error of each slot's magnet (10^-3); blue F, red D");
    axes(b, fr, job);
    const double bar = fmax(1.0, fmin(8.0, fr.width / (2.0 * job->slots.count)));
    for (int32_t j = 0; j < job->slots.count; j++) {
        const TwissRow *r = &job->twiss.rows[job->slots.row[j]];
        const int32_t m = job->result[j];
        const double v = job->series.magnets[m].mainDevRel * 1e3;
        const double y0 = fr.y(0), y1 = fr.y(v);
        TextBuffer_printf(b, "<rect class=\"%s\" x=\"", r->k1l > 0 ? "focus" : "defocus");
        number(b, fr.x(r->s) - bar / 2, 2);
        TextBuffer_puts(b, "\" y=\"");
        number(b, fmin(y0, y1), 2);
        TextBuffer_puts(b, "\" width=\"");
        number(b, bar, 2);
        TextBuffer_puts(b, "\" height=\"");
        number(b, fabs(y1 - y0), 2);
        TextBuffer_puts(b, "\"><title>");
        const char *slot = TwissTable_name(&job->twiss, job->slots.row[j]);
        const char *magnet = LatticeSeries_name(&job->series, m);
        TextBuffer_html(b, slot, strlen(slot));
        TextBuffer_puts(b, ": ");
        TextBuffer_html(b, magnet, strlen(magnet));
        TextBuffer_puts(b, "</title></rect>\n");
    }
    TextBuffer_puts(b, "</svg>\n");
}

void slotTable(TextBuffer *b, const LatticeJob *job)
{
    TextBuffer_puts(b, "<table>\n<thead><tr><th>#</th><th>slot</th><th>S (m)</th><th>K1L (1/m)</th>"
                       "<th>magnet</th><th>gradient error (10<sup>&#x2212;3</sup>)</th>"
                       "<th>x (&#xb5;m)</th><th>y (&#xb5;m)</th><th>roll (mrad)</th>"
                       "<th>&#x3b2;x (m)</th><th>&#x3b2;y (m)</th></tr></thead>\n<tbody>\n");
    for (int32_t j = 0; j < job->slots.count; j++) {
        const TwissRow *r = &job->twiss.rows[job->slots.row[j]];
        const int32_t m = job->result[j];
        const LatticeMagnet *g = &job->series.magnets[m];
        TextBuffer_printf(b, "<tr><td>%d</td>", static_cast<int>(j + 1));
        cellText(b, TwissTable_name(&job->twiss, job->slots.row[j]));
        cellNumber(b, r->s, 3);
        cellNumber(b, r->k1l, 5);
        cellText(b, LatticeSeries_name(&job->series, m));
        cellNumber(b, g->mainDevRel * 1e3, 3);
        cellNumber(b, g->offsetUm[0], 2);
        cellNumber(b, g->offsetUm[1], 2);
        cellNumber(b, g->rollMrad, 3);
        cellNumber(b, r->betx, 3);
        cellNumber(b, r->bety, 3);
        TextBuffer_puts(b, "</tr>\n");
    }
    TextBuffer_puts(b, "</tbody>\n</table>\n");
}

} // namespace

void LatticePage_write(TextBuffer *b, const LatticeJob *job, const LatticeCurves *curves)
{
    TextBuffer_puts(b,
                    "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
                    "<head>\n<meta charset=\"utf-8\"/>\n<title>Magnets sorted onto slots</title>\n"
                    "<style>");
    TextBuffer_puts(b, pageStyle);
    TextBuffer_puts(b,
                    "</style>\n</head>\n<body>\n<h1>Magnets sorted onto slots</h1>\n<p>Optics: ");
    TextBuffer_html(b, job->twiss.path, strlen(job->twiss.path));
    TextBuffer_printf(b, " (%s, %d rows). Magnets: ", job->line ? "transfer line" : "ring",
                      static_cast<int>(job->twiss.count));
    TextBuffer_html(b, job->series.path, strlen(job->series.path));
    TextBuffer_printf(
        b, " (%d taken, %d spares). Slots: %d. %s</p>\n", static_cast<int>(job->series.count),
        static_cast<int>(LatticeJob_spares(job)), static_cast<int>(job->slots.count),
        job->sorted ? "Sorted by simulated annealing." : "The assignment given, not sorted.");
    TextBuffer_puts(b, "<p class=\"verdict\">rms beta-beat and orbit over every row of the table; "
                       "the objective weighs them by ");
    number(b, job->weights.beat, 3);
    TextBuffer_puts(b, " per % and ");
    number(b, job->weights.orbit, 3);
    TextBuffer_puts(b, " per mm.</p>\n");
    figuresTable(b, job);
    TextBuffer_printf(b,
                      "<p>Solid blue: the %s assignment; dashed red: the given one (series "
                      "order); dotted grey: the random assignment of median objective.</p>\n",
                      job->sorted ? "sorted" : "given");
    for (int32_t f = 0; f < LATTICE_FIGURES; f++)
        figureChart(b, job, curves, f);
    slotMap(b, job);
    slotTable(b, job);
    TextBuffer_puts(b, "<p>Spares:");
    for (int32_t k = job->slots.count; k < job->series.count; k++) {
        const char *name = LatticeSeries_name(&job->series, job->result[k]);
        TextBuffer_puts(b, k > job->slots.count ? ", " : " ");
        TextBuffer_html(b, name, strlen(name));
    }
    TextBuffer_puts(b, job->series.count > job->slots.count ? ".</p>\n" : " none.</p>\n");
    TextBuffer_puts(b, "<p>rotcoil-sort " ROTCOIL_VERSION "</p>\n</body>\n</html>\n");
}
