// The report's chart: one bar per harmonic and series at the measured radius, with
// standard-deviation error bars on a symmetric logarithmic scale.
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "report/detail/RecordReportText.h"
#include "support/Chart.h"

// The chart's value scale: sign(v) log10(1 + |v| / c). Linear well below c, one decade per
// step well above, so a 50-unit sextupole and a 0.01-unit 30-pole are both readable.
static const double SYMLOG_LINEAR = 0.01;

static double symlog(double v)
{
    return Chart_symlog(v, SYMLOG_LINEAR);
}

// Chart geometry, in SVG user units (px).
static const double CHART_WIDTH = 960, CHART_HEIGHT = 432;
// The value 0 sits halfway down the plot, at y = 207, with 143 px for each sign. Titles and legend
// use the space above PLOT_TOP, the slanted harmonic names the space below PLOT_BOTTOM.
static const double PLOT_LEFT = 84, PLOT_RIGHT = 944, PLOT_TOP = 64, PLOT_BOTTOM = 350;
static const char *const NORMAL_COLOUR = "#2b6cb0";
static const char *const SKEW_COLOUR = "#dd8a1e";
// Starts with a space because it is put straight after "<svg", both here and in
// RecordReport_chartText.
static const char SVG_XMLNS[] = " xmlns=\"http://www.w3.org/2000/svg\"";

// Computed once per chart and shared by axes, bars and error bars, so that they agree. tMax is a
// divisor in chartY and must not be 0; chartScale ensures that by never ending below a top of
// about 0.1.
struct ChartScale {
    double top;   // the largest value on the axis, a power of ten
    double tMax;  // symlog(top)
};

// SVG's y grows downwards: top maps to 64, 0 to 207 and -top to 350. With top = 100, v = 1 gives
// symlog 2.004 of 4.000, so y = 64 + 143 x (1 - 0.501) = 135.35.
static double chartY(const ChartScale *s, double v)
{
    const double half = (PLOT_BOTTOM - PLOT_TOP) / 2;
    return PLOT_TOP + half * (1.0 - symlog(v) / s->tMax);
}

// The axis reaches the decade above the largest |mean| + spread of the harmonics shown.
static ChartScale chartScale(const RecordReport *rep)
{
    // The floor keeps a usable axis when every harmonic shown is 0 or tiny, or when there is none
    // but the main one.
    double largest = 0.1;
    for (int32_t n = 0; n < rep->rd.nharm; n++) {
        if (static_cast<uint32_t>(n) == rep->rd.refp)
            continue;
        for (int kind = 0; kind < 2; kind++) {
            const RotCoilStats s = RecordReport_stats(rep, 0, kind, n);
            // A spread that is not finite counts as 0 here, so the mean alone still sizes the
            // axis.
            const double reach = fabs(s.mean) + (std::isfinite(s.spread) ? s.spread : 0.0);
            if (std::isfinite(reach) && reach > largest)
                largest = reach;
        }
    }
    double top = SYMLOG_LINEAR;
    // A mean of -50 with spread 3 reaches 53, so top goes 0.01, 0.1, 1, 10, 100. The 1e300 limit
    // ends the loop before top could overflow to infinity, which would make tMax useless.
    while (top < largest && top < 1e300)
        top *= 10;
    return ChartScale{top, symlog(top)};
}

static void tickLabel(char *text, size_t room, double v)
{
    snprintf(text, room, "%g", v);
}

static void writeAxes(const RecordReport *rep, const ChartScale *s, TextBuffer *b)
{
    TextBuffer_printf(b, "<g class=\"grid\" stroke=\"#e2e2e2\" stroke-width=\"1\">\n");
    // Takes the same steps as chartScale; the slight excess over top keeps rounding from dropping
    // the outermost decade. With top = 100 there are five magnitudes, hence ten lines; the line at
    // 0 belongs to the axes below.
    for (double v = SYMLOG_LINEAR; v <= s->top * 1.0000001; v *= 10)
        for (int sign = -1; sign <= 1; sign += 2) {
            const double y = chartY(s, sign * v);
            TextBuffer_printf(b, "<line x1=\"%.1f\" y1=\"%.2f\" x2=\"%.1f\" y2=\"%.2f\"/>\n", PLOT_LEFT, y,
                    PLOT_RIGHT, y);
        }
    TextBuffer_printf(b, "</g>\n");

    TextBuffer_printf(b, "<g class=\"ticks\" font-size=\"11\" text-anchor=\"end\" fill=\"#333\">\n");
    char text[32];
    // The decade loop never reaches 0, so its label is written apart. Text is placed by its
    // baseline, and the 4 px shift centres the 11 px digits on their line.
    TextBuffer_printf(b, "<text x=\"%.1f\" y=\"%.2f\">0</text>\n", PLOT_LEFT - 6, chartY(s, 0) + 4);
    for (double v = SYMLOG_LINEAR; v <= s->top * 1.0000001; v *= 10)
        for (int sign = -1; sign <= 1; sign += 2) {
            tickLabel(text, sizeof text, sign * v);
            TextBuffer_printf(b, "<text x=\"%.1f\" y=\"%.2f\">%s</text>\n", PLOT_LEFT - 6,
                    chartY(s, sign * v) + 4, text);
        }
    TextBuffer_printf(b, "</g>\n");

    // The horizontal axis is drawn at value 0, in the middle of the plot, because bars grow both
    // ways from it.
    TextBuffer_printf(b,
            "<g class=\"axes\" stroke=\"#333\" stroke-width=\"1\">\n"
            "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n"
            "<line x1=\"%.1f\" y1=\"%.2f\" x2=\"%.1f\" y2=\"%.2f\"/>\n</g>\n",
            PLOT_LEFT, PLOT_TOP, PLOT_LEFT, PLOT_BOTTOM, PLOT_LEFT, chartY(s, 0), PLOT_RIGHT,
            chartY(s, 0));

    const double middle = (PLOT_TOP + PLOT_BOTTOM) / 2;
    TextBuffer_printf(b,
            "<text class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" "
            "transform=\"translate(20,%.1f) rotate(-90)\">Mean units at R = %lg mm "
            "(symmetric log scale)</text>\n",
            middle, rep->rd.refr * 1000);
    TextBuffer_printf(b,
            "<text class=\"axis-label\" font-size=\"13\" text-anchor=\"middle\" x=\"%.1f\" "
            "y=\"%.1f\">Harmonic</text>\n",
            (PLOT_LEFT + PLOT_RIGHT) / 2, CHART_HEIGHT - 8);
}

static void writeLegend(const RecordReport *rep, TextBuffer *b)
{
    char scratch[32];
    TextBuffer_printf(b,
            "<text class=\"title\" font-size=\"15\" font-weight=\"bold\" x=\"%.1f\" "
            "y=\"24\">Mean field harmonics of %d record%s</text>\n",
            PLOT_LEFT, static_cast<int>(rep->rd.nrows), rep->rd.nrows == 1 ? "" : "s");
    // refp counts from 0 and the printed harmonic from 1: refp = 1 is shown as b2.
    TextBuffer_printf(b,
            "<text class=\"subtitle\" font-size=\"12\" fill=\"#555\" x=\"%.1f\" y=\"44\">main "
            "harmonic (b%d, %s, 10000 units) not shown; error bars: one standard deviation"
            "</text>\n",
            PLOT_LEFT, static_cast<int>(rep->rd.refp) + 1,
            RotCoilData_harmonicName(static_cast<int32_t>(rep->rd.refp), scratch,
                                      sizeof scratch));
    const double x = PLOT_RIGHT - 300;
    TextBuffer_printf(b,
            "<g class=\"legend\" font-size=\"12\">\n"
            "<rect x=\"%.1f\" y=\"14\" width=\"14\" height=\"12\" fill=\"%s\"/>\n"
            "<text x=\"%.1f\" y=\"25\">normal (b)</text>\n"
            "<rect x=\"%.1f\" y=\"14\" width=\"14\" height=\"12\" fill=\"%s\"/>\n"
            "<text x=\"%.1f\" y=\"25\">skew (a)</text>\n"
            "<path d=\"M%.1f,13 V27 M%.1f,13 H%.1f M%.1f,27 H%.1f\" stroke=\"#222\" "
            "fill=\"none\"/>\n"
            "<text x=\"%.1f\" y=\"25\">&#177;1 standard deviation</text>\n</g>\n",
            x, NORMAL_COLOUR, x + 20, x + 80, SKEW_COLOUR, x + 100, x + 155, x + 151, x + 159,
            x + 151, x + 159, x + 166);
}

// A number after its text, each as printf's "%.<decimals>f" prints it.
struct ChartNumber {
    const char *before;
    double value;
};

// Each text also closes what the previous number left open, such as an attribute's quote, so the
// order of the pairs is the order of the markup. When no room can be reserved the number is
// skipped and nothing is committed.
static void putNumbers(TextBuffer *b, std::initializer_list<ChartNumber> numbers, int decimals)
{
    for (const ChartNumber &number : numbers) {
        TextBuffer_puts(b, number.before);
        char *at = TextBuffer_reserve(b, FORMAT_NUMBER_ROOM);
        if (at)
            TextBuffer_commit(b, Format_fixedSigned(at, number.value, decimals));
    }
}

void RecordReport_chartInto(const RecordReport *rep, TextBuffer *b, int standalone)
{
    const RotCoilData *rd = &rep->rd;
    if (standalone)
        TextBuffer_puts(b, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // Without standalone the output must begin with exactly "<svg": RecordReport_chartText cuts
    // off those four characters and puts the declaration and namespace in their place.
    TextBuffer_printf(b, "<svg%s class=\"harmonics-chart\" width=\"%.0f\" height=\"%.0f\" "
               "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
            standalone ? SVG_XMLNS : "", CHART_WIDTH, CHART_HEIGHT,
            CHART_WIDTH, CHART_HEIGHT);
    TextBuffer_printf(b, "<rect class=\"background\" width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n",
            CHART_WIDTH, CHART_HEIGHT);
    const ChartScale scale = chartScale(rep);
    writeLegend(rep, b);
    writeAxes(rep, &scale, b);

    const int32_t shown = rd->nharm - 1;
    // The main harmonic takes no slot. 15 harmonics give 14 slots of 860 / 14 = 61.4 px; a record
    // with the main harmonic alone would divide by 0 without the guard.
    const double group = (PLOT_RIGHT - PLOT_LEFT) / (shown > 0 ? shown : 1);
    // Two bars fill 72% of a slot and the rest separates the harmonics. cap is half the width of
    // an error bar's end stroke.
    const double bar = group * 0.36, cap = bar * 0.25;
    // Rounds up so that at most 40 names are written: 100 harmonics give 139 / 40 = 3, hence a
    // name at every third slot, 34 in all.
    const int32_t labelEvery = shown > 40 ? (shown + 39) / 40 : 1;
    const double zero = chartY(&scale, 0);
    // Counts the harmonics drawn, not n, so that skipping the main one leaves no gap.
    int32_t slot = 0;
    TextBuffer_printf(b, "<g class=\"bars\">\n");
    for (int32_t n = 0; n < rd->nharm; n++) {
        if (static_cast<uint32_t>(n) == rd->refp)
            continue;
        char name[32];
        snprintf(name, sizeof name, "b%d", static_cast<int>(n) + 1);
        const double centre = PLOT_LEFT + group * (slot + 0.5);
        for (int kind = 0; kind < 2; kind++) {
            const RotCoilStats s = RecordReport_stats(rep, 0, kind, n);
            const char *series = kind ? "skew" : "normal";
            // The normal bar ends half a pixel left of the centre and the skew bar starts half a
            // pixel right of it.
            const double x = kind ? centre + 0.5 : centre - 0.5 - bar;
            const double y = chartY(&scale, s.mean);
            // Formatted by to_chars as printf's %.2f and %.4f would print them: a chart of
            // a thousand terms has four thousand of these numbers.
            TextBuffer_puts(b, "<rect class=\"bar ");
            TextBuffer_puts(b, series);
            // A rect needs its upper edge and a height that is not negative. With top = 100, a
            // mean of 1 runs from y = 135.35 down to 207, and a mean of -1 from 207 down to
            // 278.65.
            putNumbers(b, {{"\" x=\"", x}, {"\" y=\"", y < zero ? y : zero}, {"\" width=\"", bar},
                           {"\" height=\"", fabs(y - zero)}}, 2);
            TextBuffer_puts(b, "\" fill=\"");
            TextBuffer_puts(b, kind ? SKEW_COLOUR : NORMAL_COLOUR);
            TextBuffer_puts(b, "\"><title>");
            TextBuffer_putc(b, kind ? 'a' : 'b');
            TextBuffer_int(b, static_cast<long long>(n) + 1);
            putNumbers(b, {{": ", s.mean}, {" &#177; ", s.spread}}, 4);
            TextBuffer_puts(b, " units</title></rect>\n");
            if (std::isfinite(s.mean) && std::isfinite(s.spread)) {
                const double mid = x + bar / 2;
                // Both ends go through the scale separately, so the error bar is uneven about the
                // mean: with top = 100, 1 ± 0.9 reaches 34.4 px down but only 9.9 px up.
                const double lo = chartY(&scale, s.mean - s.spread);
                const double hi = chartY(&scale, s.mean + s.spread);
                TextBuffer_puts(b, "<path class=\"errorbar ");
                TextBuffer_puts(b, series);
                // Three strokes in one path: the stem from lo to hi, then the end stroke at lo and
                // the one at hi.
                putNumbers(b, {{"\" d=\"M", mid}, {",", lo}, {" V", hi}, {" M", mid - cap},
                               {",", lo}, {" H", mid + cap}, {" M", mid - cap}, {",", hi},
                               {" H", mid + cap}}, 2);
                TextBuffer_puts(b, "\" stroke=\"#222\" stroke-width=\"1.2\" fill=\"none\"/>\n");
            }
        }
        if (slot % labelEvery == 0) {
            // Anchored at its end and turned by -40 degrees, the name runs from the lower left up
            // to its slot.
            TextBuffer_puts(b, "<text class=\"harmonic\" font-size=\"12\" text-anchor=\"end\" ");
            putNumbers(b, {{"transform=\"translate(", centre + 4}}, 2);
            putNumbers(b, {{",", PLOT_BOTTOM + 14}}, 1);
            TextBuffer_puts(b, ") rotate(-40)\">");
            TextBuffer_puts(b, name);
            TextBuffer_puts(b, ", a");
            TextBuffer_int(b, static_cast<long long>(n) + 1);
            TextBuffer_puts(b, "</text>\n");
        }
        slot++;
    }
    TextBuffer_printf(b, "</g>\n</svg>\n");
}

// The whole chart is built in memory and then written to f in one go.
void RecordReport_writeChart(const RecordReport *rep, FILE *f, int standalone)
{
    TextBuffer b;
    TextBuffer_init(&b);
    RecordReport_chartInto(rep, &b, standalone);
    // A failed write shows in f's error flag; without memory nothing is written.
    static_cast<void>(TextBuffer_write(&b, f));
    TextBuffer_free(&b);
}

// Gives the standalone chart by one of two routes. A chart already built is reused and goes to f
// at once; otherwise the chart is rendered into text and left there, with nothing written to f.
// Returns 0 on failure.
int RecordReport_chartText(const void *context, TextBuffer *text, FILE *f)
{
    const RecordReportFiles *files = static_cast<const RecordReportFiles *>(context);
    const TextBuffer *chart = files->chart;
    // The page's chart is the file's but for the declaration and the namespace.
    static const char svg[] = "<svg";
    // The length check also keeps the subtraction below from wrapping round.
    if (chart && chart->length > sizeof svg - 1) {
        TextBuffer_puts(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg");
        TextBuffer_puts(text, SVG_XMLNS);
        // The shared chart goes out from its own block: at a thousand terms a copy would be
        // most of the program's memory.
        const size_t rest = chart->length - (sizeof svg - 1);
        // The buffered opening must reach f before the rest of the chart, which bypasses the
        // buffer; && also skips the second write when the first fails.
        return TextBuffer_writeAbove(text, f, 0) &&
               fwrite(chart->data + (sizeof svg - 1), 1, rest, f) == rest;
    } else {
        RecordReport_chartInto(files->rep, text, 1);
    }
    return !text->failed;
}
