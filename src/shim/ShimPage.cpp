// The shimming page: one self-contained XHTML-compatible document with inline SVG, no script
// and nothing fetched. The slot diagram is drawn as seen with z pointing at the viewer (x to
// the right, y up); a limit the prediction breaks is marked by a sign as well as a colour.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "shim/detail/ShimFiles.h"
#include "support/Chart.h"

// ===== Pieces ====================================================================

// ` name="v"` with v to two decimals, as every coordinate of the page.
static void coordinate(TextBuffer *b, const char *name, double v)
{
    TextBuffer_putc(b, ' ');
    TextBuffer_puts(b, name);
    TextBuffer_puts(b, "=\"");
    TextBuffer_fixed(b, v, 2);
    TextBuffer_putc(b, '"');
}

// Opens the element and leaves "</svg>" to the caller. The user units equal the pixels of width
// and height, so later coordinates are in px. cls and label go in unescaped and must be plain
// text.
static void svgOpen(TextBuffer *b, const char *cls, double width, double height,
                    const char *label)
{
    TextBuffer_printf(b, "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"%s\"", cls);
    coordinate(b, "width", width);
    coordinate(b, "height", height);
    TextBuffer_puts(b, " viewBox=\"0 0 ");
    TextBuffer_fixed(b, width, 2);
    TextBuffer_putc(b, ' ');
    TextBuffer_fixed(b, height, 2);
    TextBuffer_printf(b, "\" role=\"img\" aria-label=\"%s\">\n", label);
}

// The class names given here and to textAt are selectors in pageStyle, which holds the colours and
// fonts; renaming one means changing both places.
static void circle(TextBuffer *b, const char *cls, double cx, double cy, double r)
{
    TextBuffer_printf(b, "<circle class=\"%s\"", cls);
    coordinate(b, "cx", cx);
    coordinate(b, "cy", cy);
    coordinate(b, "r", r);
    TextBuffer_puts(b, "/>");
}

// The start of a <text> element at (x, y); the caller writes its content and "</text>".
static void textAt(TextBuffer *b, const char *cls, double x, double y)
{
    TextBuffer_printf(b, "<text class=\"%s\"", cls);
    coordinate(b, "x", x);
    coordinate(b, "y", y);
    TextBuffer_putc(b, '>');
}

// ===== The slot diagram ==========================================================

// The bore, the circle the coil sweeps and every slot: a ring whose filled disc grows in area
// with the wire's length, the length beside it, the slot's number inside.
static void putSlots(TextBuffer *b, const ShimPlan *plan, const ShimGeometry *g)
{
    // A square of 460 px with the magnet's axis at its middle, (230, 230); the strip of 30 px
    // added to the height below is for the caption.
    const double size = 460, c = size / 2, slotPx = 10;
    const double wireMm = sqrt(g->wireAreaMm2 / M_PI);
    // The farthest thing to be drawn, in mm, sets the scale. Without a bore its radius is 0 and
    // does not count.
    double reach = fmax(g->boreRadiusMm, plan->coilRadiusMm);
    for (int32_t k = 0; k < g->nslots; k++)
        reach = fmax(reach, hypot(g->xMm[k], g->yMm[k]) + wireMm);
    // The 50 px kept free all round hold the lengths written outside the slots. A reach of 30 mm
    // gives (230 - 50) / 30 = 6 px per mm.
    const double scale = (c - 50) / reach; // px per mm
    svgOpen(b, "slots", size, size + 30, "slots and wire lengths");
    // Drawn before the coil and the slots because SVG paints in document order and the bore is a
    // filled disc that would cover them.
    if (g->boreRadiusMm > 0)
        circle(b, "bore", c, c, g->boreRadiusMm * scale);
    circle(b, "coil", c, c, plan->coilRadiusMm * scale);
    TextBuffer_printf(b, "<line class=\"axis\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\"/>"
                         "<line class=\"axis\" x1=\"%.0f\" x2=\"%.0f\" y1=\"%.0f\" y2=\"%.0f\"/>\n",
                      c - 12, c + 12, c, c, c, c, c - 12, c + 12);
    for (int32_t k = 0; k < g->nslots; k++) {
        const double r = hypot(g->xMm[k], g->yMm[k]);
        // The unit vector from the axis to the slot, along which both texts are shifted; the
        // division needs a slot that is not on the axis.
        const double ux = g->xMm[k] / r, uy = g->yMm[k] / r;
        // SVG's y grows downwards, so y changes sign here and in the uy terms below, while x does
        // not.
        const double x = c + g->xMm[k] * scale, y = c - g->yMm[k] * scale;
        const double fill = plan->lengthMm[k] / g->maxLengthMm;
        circle(b, "slot", x, y, slotPx);
        // An empty slot gets no disc. The square root makes the area follow the length: a quarter
        // of the longest wire gives a disc of radius 5 in a ring of 10.
        if (fill > 0)
            circle(b, "wire", x, y, slotPx * sqrt(fill));
        // The number sits 19 px towards the axis and the length 34 px away from it, so the two do
        // not meet at any angle. The last 3 or 4 px lower the baseline so that the text looks
        // centred on its point.
        textAt(b, "number", x - ux * (slotPx + 9), y + uy * (slotPx + 9) + 3);
        TextBuffer_int(b, k + 1);
        TextBuffer_puts(b, "</text>");
        textAt(b, "length", x + ux * (slotPx + 24), y - uy * (slotPx + 24) + 4);
        TextBuffer_general(b, plan->lengthMm[k], 10);
        if (plan->appliedMm) {
            // The sign is written apart from the size, so that a negative change gets a true minus
            // sign; a wire left as it is shows (+0).
            const double change = plan->lengthMm[k] - plan->appliedMm[k];
            TextBuffer_puts(b, change < 0 ? " (&#x2212;" : " (+");
            TextBuffer_general(b, fabs(change), 10);
            TextBuffer_putc(b, ')');
        }
        TextBuffer_puts(b, "</text>\n");
    }
    textAt(b, "caption", 10, size + 18);
    TextBuffer_puts(b, "lengths in mm");
    if (plan->appliedMm)
        TextBuffer_puts(b, " (change from the applied wires)");
    TextBuffer_puts(b, "; filled area: length / longest wire; solid circle: ");
    TextBuffer_puts(b, g->boreRadiusMm > 0 ? "the bore; " : "");
    TextBuffer_puts(b, "dashed: the coil's radius</text>\n</svg>\n");
}

// ===== Before and after ==========================================================

// Whether part k is drawn: a target, or one with a limit (the main harmonic excepted).
static bool drawn(const ShimPlan *plan, int32_t k)
{
    // mainIndex is the number of the normal part, so only that one is excepted; the skew part of
    // the main harmonic is drawn if it has a limit. A negative limit means none.
    const bool main = k == plan->mainIndex;
    return plan->weight[k] > 0 || (plan->limit[k] >= 0 && !main);
}

// Before and after bars of every part drawn, on a symmetric log scale, over the band of its
// max limit; an after bar that breaks its limit is red and marked with a cross.
static void putBars(TextBuffer *b, const ShimPlan *plan)
{
    const double linear = 0.1; // units: where the scale turns from linear to decades
    int32_t count = 0;
    // Starting from 1 unit keeps the axis from shrinking around very small harmonics, which would
    // make them look large.
    double range = Chart_symlog(1, linear);
    for (int32_t k = 0; k < 2 * plan->nharm; k++)
        if (drawn(plan, k)) {
            count++;
            for (double v : {plan->before[k], plan->after[k], plan->limit[k]})
                range = fmax(range, fabs(Chart_symlog(v, linear)));
        }
    // Must come before anything is opened: with no column there is no diagram to draw, and a
    // sentence takes its place.
    if (count == 0) {
        TextBuffer_puts(b, "<p>No harmonic is a target or has a limit.</p>\n");
        return;
    }
    // Leaves 8 percent free at either end, so the longest bar does not touch the edge.
    range *= 1.08;
    const double left = 60, top = 20, plotH = 320, slot = 34;
    // Each part takes 34 px: 3 parts need only 182 px and get the 620, while 16 need 60 + 544 + 20
    // = 624.
    const double width = fmax(left + count * slot + 20, 620); // room for the caption
    // Maps units to px: 0 falls on the middle at 180, and plus and minus range fall on 20 and 340.
    auto y = [&](double v) {
        return top + plotH / 2 - Chart_symlog(v, linear) / range * (plotH / 2);
    };
    svgOpen(b, "bars", width, top + plotH + 60, "harmonics before and after shimming");
    // The values rise, so the first beyond the range ends the loop.
    for (double t : {0.0, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0}) {
        if (Chart_symlog(t, linear) > range)
            break;
        // Draws each line for both signs, but starts at 1 for t = 0 so that the zero line and its
        // label are written once.
        for (int sign = t == 0 ? 1 : -1; sign <= 1; sign += 2) {
            TextBuffer_puts(b, "<line class=\"grid\"");
            coordinate(b, "x1", left);
            coordinate(b, "x2", left + count * slot);
            coordinate(b, "y1", y(sign * t));
            coordinate(b, "y2", y(sign * t));
            TextBuffer_puts(b, "/>");
            textAt(b, "tick", left - 6, y(sign * t) + 4);
            TextBuffer_general(b, sign * t, 6);
            TextBuffer_puts(b, "</text>\n");
        }
    }
    int32_t at = 0;
    for (int32_t k = 0; k < 2 * plan->nharm; k++) {
        if (!drawn(plan, k))
            continue;
        // at counts only the parts drawn, so the columns stand side by side although k skips some.
        const double x = left + at++ * slot;
        // Drawn before the bars so that they lie on top of it.
        if (plan->limit[k] >= 0) {
            TextBuffer_puts(b, "<rect class=\"band\"");
            coordinate(b, "x", x + 1);
            coordinate(b, "y", y(plan->limit[k]));
            coordinate(b, "width", slot - 2);
            // Positive, since y grows downwards and the negative limit is therefore the larger
            // coordinate. The band is symmetric about zero because a limit holds for either sign.
            coordinate(b, "height", y(-plan->limit[k]) - y(plan->limit[k]));
            TextBuffer_puts(b, "/>");
        }
        const double values[2] = {plan->before[k], plan->after[k]};
        for (int j = 0; j < 2; j++) {
            // Only the after bar can be marked; a before value beyond the limit stays grey.
            const bool bad = j == 1 && plan->failed[k];
            const double y0 = y(0), y1 = y(values[j]);
            TextBuffer_printf(b, "<rect class=\"%s\"",
                              j == 0 ? "before" : bad ? "badbar" : "after");
            // The bars cover 4 to 16 and 17 to 29 px of the 34 px column.
            coordinate(b, "x", x + 4 + j * 13);
            // A rect cannot have a negative height, so its top is the higher of the two ends and
            // its height the distance between them; this serves bars above and below zero alike.
            coordinate(b, "y", fmin(y0, y1));
            coordinate(b, "width", 12);
            coordinate(b, "height", fabs(y1 - y0));
            TextBuffer_puts(b, "/>");
            if (bad) {
                // The cross goes just beyond the bar's free end: under a negative bar, above a
                // positive one. Its 12 px downwards make up for the text being placed by its
                // baseline.
                textAt(b, "cross", x + 10 + j * 13, values[j] < 0 ? y1 + 12 : y1 - 3);
                TextBuffer_puts(b, "&#x2717;</text>");
            }
        }
        textAt(b, plan->weight[k] > 0 ? "label" : "label other", x + slot / 2, top + plotH + 16);
        ShimFiles_putPart(b, k, plan->nharm);
        TextBuffer_puts(b, "</text>\n");
    }
    textAt(b, "caption", left, top + plotH + 40);
    TextBuffer_puts(b, "units at ");
    TextBuffer_general(b, plan->radiusMm, 10);
    TextBuffer_puts(b, " mm, symmetric log scale; grey: before, blue: after (red with &#x2717;: "
                       "beyond its limit); green: the max band; labels in italics: not a "
                       "target</text>\n</svg>\n");
}

// ===== Tables ====================================================================

static void putWires(TextBuffer *b, const ShimPlan *plan, const ShimGeometry *g)
{
    // The applied and change columns depend on appliedMm both here and in each row; the two tests
    // must agree or the cells shift under the wrong headings.
    TextBuffer_puts(b, "<table>\n<thead><tr><th>slot</th><th>angle (&#xb0;)</th><th>x (mm)</th>"
                       "<th>y (mm)</th><th>length (mm)</th>");
    TextBuffer_puts(b, plan->appliedMm ? "<th>applied (mm)</th><th>change (mm)</th>" : "");
    TextBuffer_puts(b, "<th>uncut (mm)</th></tr></thead>\n<tbody>\n");
    for (int32_t k = 0; k < plan->nslots; k++) {
        TextBuffer_puts(b, "<tr><td>");
        TextBuffer_int(b, k + 1);
        TextBuffer_puts(b, "</td>");
        TextBuffer_htmlCell(b, ShimGeometry_angleDeg(g, k), 2, false);
        TextBuffer_htmlCell(b, g->xMm[k], 3, false);
        TextBuffer_htmlCell(b, g->yMm[k], 3, false);
        TextBuffer_htmlCell(b, plan->lengthMm[k], 2, false);
        if (plan->appliedMm) {
            TextBuffer_htmlCell(b, plan->appliedMm[k], 2, false);
            TextBuffer_htmlCell(b, plan->lengthMm[k] - plan->appliedMm[k], 2, false);
        }
        // The length before it was cut to the step, given with one more decimal so that the effect
        // of the cutting can be seen.
        TextBuffer_htmlCell(b, plan->optimumMm[k], 3, false);
        TextBuffer_puts(b, "</tr>\n");
    }
    TextBuffer_puts(b, "</tbody>\n</table>\n");
}

static void putPrediction(TextBuffer *b, const ShimPlan *plan)
{
    TextBuffer_puts(b, "<table>\n<thead><tr><th>harmonic</th><th>target</th><th>before</th>"
                       "<th>after</th><th>uncut</th><th>max</th></tr></thead>\n<tbody>\n");
    // Lists all 2 * nharm parts, the main harmonic and those without target or limit included,
    // unlike the bars, which show only what drawn selects.
    for (int32_t k = 0; k < 2 * plan->nharm; k++) {
        TextBuffer_puts(b, "<tr><td>");
        ShimFiles_putPart(b, k, plan->nharm);
        TextBuffer_puts(b, plan->weight[k] > 0 ? "</td><td>&#x2713;</td>" : "</td><td></td>");
        TextBuffer_htmlCell(b, plan->before[k], 3, false);
        // The last argument marks the cell, and only the after column can break a limit.
        TextBuffer_htmlCell(b, plan->after[k], 3, plan->failed[k]);
        TextBuffer_htmlCell(b, plan->optimum[k], 3, false);
        // A missing limit is held as a negative number; NAN is passed in its place so that this
        // mark is not shown as if it were a limit.
        TextBuffer_htmlCell(b, plan->limit[k] >= 0 ? plan->limit[k] : NAN, 3, false);
        TextBuffer_puts(b, "</tr>\n");
    }
    TextBuffer_puts(b, "</tbody>\n</table>\n");
}

// ===== The page ==================================================================

static const char pageStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#1d1d1d}h2{margin-top:1.4em}"
    "table{border-collapse:collapse;font-size:12px;margin:0.5em 0}"
    "td,th{border:1px solid #c4c4c4;padding:2px 6px;text-align:right}th{background:#f0f0f0}"
    "td.bad{background:#f7cccc;font-weight:bold}.verdict{font-size:1.25em;font-weight:bold}"
    ".bore{fill:#f4f1ea;stroke:#6b5d45;stroke-width:1.5}.coil{fill:none;stroke:#2a5db0;"
    "stroke-dasharray:5 3}.axis,.grid{stroke:#bbb}.slot{fill:#fff;stroke:#555}"
    ".wire{fill:#4a4a4a}.number{font-size:9px;fill:#777;text-anchor:middle}"
    ".length{font-size:11px;text-anchor:middle}.caption{font-size:12px}"
    ".tick{font-size:11px;text-anchor:end}.label{font-size:11px;text-anchor:middle}"
    ".other{font-style:italic;fill:#777}.band{fill:#dcefd9}.before{fill:#a9a9a9}"
    ".after{fill:#2a5db0}.badbar{fill:#c0161e}.cross{font-size:12px;fill:#c0161e;"
    "text-anchor:middle}";

// Writes the page from top to bottom into b, which it neither clears nor checks; pageText tests
// b->failed once at the end. The style is written into the head, so the page needs no other file.
void ShimPage_put(TextBuffer *b, const ShimPlan *plan, const ShimGeometry *g, const char *title)
{
    TextBuffer_puts(b, "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"/>"
                       "<title>Shimming of ");
    // The title comes from the caller and is the one text here that may hold characters special to
    // HTML, so it is escaped both times it is written. The rest is literals, numbers and harmonic
    // names.
    TextBuffer_html(b, title, strlen(title));
    TextBuffer_puts(b, "</title><style>");
    TextBuffer_puts(b, pageStyle);
    TextBuffer_puts(b, "</style></head>\n<body>\n<h1>Shimming of ");
    TextBuffer_html(b, title, strlen(title));
    TextBuffer_puts(b, "</h1>\n<p class=\"verdict\">Predicted: ");
    if (ShimPlan_passes(plan))
        TextBuffer_puts(b, "&#x2713; pass</p>\n");
    else {
        TextBuffer_puts(b, "&#x2717; fail (");
        // The same list that the summary gives, so the verdict and the sentence below it name the
        // same failed checks.
        ShimPlan_putFailed(plan, b, ", ");
        TextBuffer_puts(b, ")</p>\n");
    }
    TextBuffer_puts(b, "<p>");
    ShimPlan_putSummary(plan, b);
    TextBuffer_puts(b, ".</p>\n<p>Harmonics in the European convention (b1 dipole, b2 "
                       "quadrupole, b3 sextupole, ...), in units of 10<sup>&#x2212;4</sup> of the "
                       "main harmonic at R = ");
    TextBuffer_general(b, plan->radiusMm, 10);
    TextBuffer_puts(b, " mm. After: the measured magnet with the cut wires, centred and aligned "
                       "again; uncut: with the lengths before cutting to the ");
    // Taken from the geometry, not the plan, as are the wire area, the bore and the longest wire
    // in the diagram; plan and geometry must belong together and have the same slots.
    TextBuffer_general(b, g->stepMm, 10);
    TextBuffer_puts(b, " mm step. The integrated main harmonic (T for a quadrupole) is ");
    TextBuffer_general(b, plan->mainBefore, 10);
    TextBuffer_puts(b, " before, ");
    TextBuffer_general(b, plan->mainAfter, 10);
    TextBuffer_puts(b, " after; the predicted magnetic centre lies at (");
    TextBuffer_fixed(b, plan->offsetUm[0], 2);
    TextBuffer_puts(b, ", ");
    TextBuffer_fixed(b, plan->offsetUm[1], 2);
    TextBuffer_puts(b, ") &#xb5;m from the coil axis, roll ");
    TextBuffer_fixed(b, plan->rollMrad, 3);
    TextBuffer_puts(b, " mrad.</p>\n<h2>Slots</h2>\n");
    putSlots(b, plan, g);
    TextBuffer_puts(b, "<h2>Harmonics before and after</h2>\n");
    putBars(b, plan);
    TextBuffer_puts(b, "<h2>Wires</h2>\n");
    putWires(b, plan, g);
    TextBuffer_puts(b, "<h2>Prediction</h2>\n");
    putPrediction(b, plan);
    TextBuffer_puts(b, "</body></html>\n");
}
