// The report's HTML page: the magnet's facts, the chart inline and the table of means and
// spreads; nothing outside the page is loaded.
#include <cstdio>
#include <cstring>

#include "analysis/MagnetAnalysis.h"
#include "report/detail/RecordReportText.h"
#include "support/Version.h"

// Builds the report's HTML in a TextBuffer and hands it on to a stream piece by piece.
// RecordReport_pageText drives it: head and title, facts table, chart, harmonics table, foot, in
// page order. The helpers append to the same buffer b, and what has been appended reaches f in
// that order. Anything written straight to f, as a ready chart is, therefore needs b emptied
// first. A short write ends the page at once with 0, while a buffer that has failed is also looked
// at once more at the very end.
static const char HTML_STYLE[] =
    "body{font-family:sans-serif;color:#222;margin:24px 32px;max-width:1120px}\n"
    "h1{font-size:24px;margin:0 0 4px}\n"
    "h2{font-size:17px;margin:22px 0 8px}\n"
    ".file{color:#555;font-size:13px;margin:0 0 14px;word-break:break-all}\n"
    "table{border-collapse:collapse;font-size:13px}\n"
    "th,td{padding:3px 10px;border-bottom:1px solid #ddd}\n"
    "td{text-align:right;font-variant-numeric:tabular-nums}\n"
    "th{text-align:left;font-weight:600}\n"
    ".facts td{text-align:left}\n"
    ".harmonics thead th{text-align:right;background:#f3f5f8}\n"
    ".harmonics tbody th{font-weight:normal}\n"
    ".harmonics tr.main{font-weight:bold;background:#f8f8f8}\n"
    ".note{background:#fff6d6;border:1px solid #e3c35a;padding:6px 10px;display:inline-block}\n"
    ".chart svg{width:100%;height:auto;border:1px solid #ddd}\n"
    ".foot{color:#777;font-size:12px;margin-top:18px}\n";

static void writeFacts(const RecordReport *rep, TextBuffer *b)
{
    const RotCoilData *rd = &rep->rd;
    char scratch[32], coefficient[32], integrated[32];
    // One size is passed for both texts, so coefficient and integrated must stay equally long.
    RecordReport_mainUnits(rd->refp, coefficient, integrated, sizeof coefficient);
    TextBuffer_puts(b, "<table class=\"facts\">\n");
    TextBuffer_printf(b, "<tr><th>Records</th><td>%d</td></tr>\n", static_cast<int>(rd->nrows));
    TextBuffer_printf(b, "<tr><th>Measured reference radius</th><td>%lg mm</td></tr>\n", rd->refr * 1000);
    TextBuffer_printf(b, "<tr><th>Second reference radius</th><td>%lg mm</td></tr>\n",
            rep->radius2 * 1000);
    TextBuffer_printf(b, "<tr><th>Nominal magnet length</th><td>%lg mm</td></tr>\n", rd->length * 1000);
    TextBuffer_printf(b, "<tr><th>Target dipole (Bx, By)</th><td>(%lg, %lg) T</td></tr>\n", rep->targetBx,
            rep->targetBy);
    TextBuffer_puts(b, "<tr><th>Main field</th><td>");
    RecordReport_harmonicName(b, 'b', static_cast<int32_t>(rd->refp));
    // mainField holds the field integrated over the magnet, so dividing by the nominal length
    // gives the coefficient itself; with a length of 0.5 m, an integrated 0.2 T m reads as 0.4 T.
    TextBuffer_printf(b,
            " (%s): %.6g &#177; %.3g %s (integrated over the nominal length: %.6g &#177; "
            "%.3g %s)</td></tr>\n",
            RotCoilData_harmonicName(static_cast<int32_t>(rd->refp), scratch, sizeof scratch),
            rep->mainField.mean / rd->length, rep->mainField.spread / rd->length, coefficient,
            rep->mainField.mean, rep->mainField.spread, integrated);
    // Where the magnet sits: minus the centring's displacement and rotation.
    TextBuffer_printf(b,
            "<tr><th>Offset x (offset_x_um)</th><td>%.3f &#177; %.3f &#181;m</td></tr>\n"
            "<tr><th>Offset y (offset_y_um)</th><td>%.3f &#177; %.3f &#181;m</td></tr>\n"
            "<tr><th>Roll (roll_mrad)</th><td>%.4f &#177; %.4f mrad</td></tr>\n",
            -rep->centreX.mean * 1e6, rep->centreX.spread * 1e6, -rep->centreY.mean * 1e6,
            rep->centreY.spread * 1e6, -rep->roll.mean * 1e3, rep->roll.spread * 1e3);
    TextBuffer_puts(b, "<tr><th></th><td>The offset is where the magnetic centre lies seen from "
                       "the coil axis, the roll the magnet's rotation, counter-clockwise seen "
                       "with z towards the viewer.</td></tr>\n");
    TextBuffer_puts(b, "</table>\n");
}

// What the page holds before passing it on: the table of a thousand terms would be 150 KB.
static const size_t PAGE_BLOCK_BYTES = 1 << 16;

// The table of means and spreads, passed on to f in blocks; 0 when a write fell short or
// memory ran out.
static int writeHarmonicsTable(const RecordReport *rep, TextBuffer *b, FILE *f)
{
    const RotCoilData *rd = &rep->rd;
    TextBuffer_puts(b, "<table class=\"harmonics\">\n<thead>\n<tr><th rowspan=\"2\">Harmonic</th>");
    // The harmonic's cell spans both header rows and each radius spans four columns, which makes
    // the nine columns that a body row fills: one name and two radii times two kinds times mean
    // and spread.
    TextBuffer_printf(b, "<th colspan=\"4\">R = %lg mm</th><th colspan=\"4\">R = %lg mm</th></tr>\n",
            rd->refr * 1000, rep->radius2 * 1000);
    TextBuffer_puts(b, "<tr>");
    for (int second = 0; second < 2; second++)
        TextBuffer_puts(b, "<th>b mean</th><th>b std</th><th>a mean</th><th>a std</th>");
    TextBuffer_puts(b, "</tr>\n</thead>\n<tbody>\n");
    for (int32_t n = 0; n < rd->nharm; n++) {
        // The class "main" is what the style sheet's bold row rule matches; n starts at 0, so the
        // cast to unsigned keeps its value.
        TextBuffer_puts(b, static_cast<uint32_t>(n) == rd->refp ? "<tr class=\"main\"><th>" : "<tr><th>");
        RecordReport_harmonicName(b, 'b', n);
        TextBuffer_puts(b, ", ");
        RecordReport_harmonicName(b, 'a', n);
        TextBuffer_puts(b, "</th>");
        for (int second = 0; second < 2; second++)
            for (int kind = 0; kind < 2; kind++) {
                // Kind 0 is the normal part and kind 1 the skew part, matching the header's order
                // of b before a.
                const RotCoilStats s = RecordReport_stats(rep, second, kind, n);
                TextBuffer_puts(b, "<td>");
                TextBuffer_fixed(b, s.mean, 4);
                TextBuffer_puts(b, "</td><td>");
                TextBuffer_fixed(b, s.spread, 4);
                TextBuffer_puts(b, "</td>");
            }
        TextBuffer_puts(b, "</tr>\n");
        // Tested after each whole row, so b grows by at most about one row beyond the block size.
        // Rows still below the limit stay in b when the function returns.
        if (!TextBuffer_writeAbove(b, f, PAGE_BLOCK_BYTES))
            return 0;
    }
    TextBuffer_puts(b, "</tbody>\n</table>\n");
    return 1;
}

int RecordReport_pageText(const void *context, TextBuffer *b, FILE *f)
{
    const RecordReportFiles *files = static_cast<const RecordReportFiles *>(context);
    const RecordReport *rep = files->rep;
    const char *name = Text_baseName(rep->path);
    const size_t nameLength = RotCoilData_magnetNameLength(name);
    TextBuffer_puts(b, "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n");
    TextBuffer_puts(b, "<title>Repeatability report: ");
    TextBuffer_html(b, name, nameLength);
    // The style sheet goes in as an argument and not as part of the format, because it contains a
    // percent sign ("width:100%") that printf would take for a conversion.
    TextBuffer_printf(b, "</title>\n<style>\n%s</style>\n</head>\n<body>\n<h1>", HTML_STYLE);
    TextBuffer_html(b, name, nameLength);
    TextBuffer_puts(b, "</h1>\n<p class=\"file\">Repeatability report of the raw file ");
    TextBuffer_html(b, rep->path, strlen(rep->path));
    TextBuffer_puts(b, "</p>\n");

    writeFacts(rep, b);
    if (rep->rd.nrows == 1)
        TextBuffer_puts(b, "<p class=\"note\">Only one record: the spread of a single "
                           "measurement cannot be estimated and is reported as 0.</p>\n");
    TextBuffer_puts(b, "<h2>Harmonics chart</h2>\n<div class=\"chart\">\n");
    // The shared chart is written from its own block, as the chart's file is.
    if (files->chart) {
        const TextBuffer *chart = files->chart;
        // The buffer is emptied first, with a limit of 0, or the chart would land in the file
        // ahead of the head and the facts that are still waiting in b.
        if (!TextBuffer_writeAbove(b, f, 0) ||
            fwrite(chart->data, 1, chart->length, f) != chart->length)
            return 0;
    } else
        RecordReport_chartInto(rep, b, 0);
    TextBuffer_printf(b,
            "</div>\n<h2>Harmonics in units: mean and standard deviation over %d record%s</h2>\n",
            static_cast<int>(rep->rd.nrows), rep->rd.nrows == 1 ? "" : "s");
    if (!writeHarmonicsTable(rep, b, f))
        return 0;
    TextBuffer_puts(b, "<p class=\"foot\">Each record centred and aligned on its own; written by "
                       "rotcoil-report " ROTCOIL_VERSION ".</p>\n</body>\n</html>\n");
    // The appends above are not checked one by one; a failure among them is read from b->failed
    // here. The foot and the last rows may still be in b at this point.
    return !b->failed;
}
