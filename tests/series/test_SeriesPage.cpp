// The series page read as text, on a generated series of known rolls, offsets, main fields
// and harmonics: which harmonics get a strip along the series, the marks of the allowed
// harmonics, the main-field histogram in the table's 10^-3, and on every chart a title on
// each point that names a magnet drawn at its number in the table and at its value, read
// back through the chart's own tick labels. Superseded and error magnets are not drawn.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "SeriesTestTools.h"

using namespace rawfix;
using namespace reporttest;
using namespace seriestest;

namespace {

// ===== The charts as the page writes them ==========================================

struct Point {
    double x, y;
    bool bad;
    std::string title;
};

struct Tick {
    double at;    // px along its axis
    double value;
};

struct Chart {
    std::string label; // aria-label
    std::vector<Point> points;
    size_t markers = 0; // every point element, whether it has a title or not
    std::vector<Tick> yTicks, xTicks;
    std::vector<std::string> labels; // the mean chart's part names
    std::vector<std::string> bars;   // the histogram's bar titles
    double bandTop = NAN, bandBottom = NAN; // the limit's band, px
};

std::vector<std::string> matches(const std::string &text, const std::regex &re, int group)
{
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
        found.push_back((*it)[group].str());
    return found;
}

std::vector<Chart> pageCharts(const std::string &html)
{
    static const std::regex label("aria-label=\"([^\"]*)\""),
        circle("<circle class=\"pt\" cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"3\"><title>([^<]*)"
               "</title></circle>"),
        cross("<path class=\"badpt\" d=\"M([-0-9.]+) ([-0-9.]+)l8 8m0 -8l-8 8\"><title>([^<]*)"
              "</title></path>"),
        marker("class=\"(pt|badpt)\""),
        yTick("<text class=\"tick\" x=\"[^\"]*\" y=\"([-0-9.]+)\">([^<]*)</text>"),
        xTick("<text class=\"xtick\" x=\"([-0-9.]+)\" y=\"[^\"]*\">([^<]*)</text>"),
        part("<text class=\"label\" x=\"[^\"]*\" y=\"[^\"]*\">([ab][0-9]+(&#x2020;)?)</text>"),
        bar("<rect class=\"bar\"[^>]*><title>([^<]*)</title></rect>"),
        band("<rect class=\"maxband\" x=\"[^\"]*\" y=\"([-0-9.]+)\" width=\"[^\"]*\" "
             "height=\"([-0-9.]+)\"/>");
    std::vector<Chart> charts;
    for (size_t at = 0; (at = html.find("<svg", at)) != std::string::npos;) {
        const size_t end = html.find("</svg>", at);
        const std::string svg = html.substr(at, end - at);
        at = end;
        Chart c;
        std::smatch m;
        if (std::regex_search(svg, m, label))
            c.label = m[1];
        for (const auto *re : {&circle, &cross})
            for (std::sregex_iterator it(svg.begin(), svg.end(), *re), stop; it != stop; ++it) {
                const bool bad = re == &cross;
                c.points.push_back(Point{number((*it)[1]) + (bad ? 4 : 0),
                                         number((*it)[2]) + (bad ? 4 : 0), bad, (*it)[3]});
            }
        c.markers = matches(svg, marker, 0).size();
        for (std::sregex_iterator it(svg.begin(), svg.end(), yTick), stop; it != stop; ++it)
            c.yTicks.push_back(Tick{number((*it)[1]) - 4, number((*it)[2])});
        for (std::sregex_iterator it(svg.begin(), svg.end(), xTick), stop; it != stop; ++it)
            c.xTicks.push_back(Tick{number((*it)[1]), number((*it)[2])});
        c.labels = matches(svg, part, 1);
        c.bars = matches(svg, bar, 1);
        if (std::regex_search(svg, m, band)) {
            c.bandTop = number(m[1]);
            c.bandBottom = c.bandTop + number(m[2]);
        }
        charts.push_back(c);
    }
    return charts;
}

// The value at px on an axis, from its first and last ticks; NaN with fewer than two.
double axisValue(const std::vector<Tick> &ticks, double px)
{
    if (ticks.size() < 2 || ticks.front().at == ticks.back().at)
        return NAN;
    const Tick &a = ticks.front(), &b = ticks.back();
    return a.value + (px - a.at) / (b.at - a.at) * (b.value - a.value);
}

// Value per px of an axis.
double axisScale(const std::vector<Tick> &ticks)
{
    return fabs((ticks.back().value - ticks.front().value) / (ticks.back().at - ticks.front().at));
}

// "<name>: <value>", a point's title along the series.
bool splitTitle(const std::string &title, std::string *name, double *value)
{
    const size_t colon = title.rfind(": ");
    if (colon == std::string::npos)
        return false;
    *name = title.substr(0, colon);
    *value = number(title.substr(colon + 2));
    return true;
}

// ===== The series ====================================================================

constexpr int kMagnets = 8;

// PMQ_04 fails b4 by the default max, PMQ_06 its roll, PMQ_07 its main field (3.1e-3 above
// the nominal). An earlier measurement of PMQ_02, superseded, fails a5 by the default max,
// which no current magnet does; a missing file is an error row.
std::vector<SeriesUnit> pageUnits()
{
    std::vector<SeriesUnit> units;
    for (int k = 0; k < kMagnets; k++)
        units.push_back(spreadUnit(k));
    units[3].b4 = 5.62;
    units[5].roll = -2.37e-3;
    units[6].gradientFactor = 1.0031;
    return units;
}

// b1 and a2 have limits of their own, which centring and alignment make pointless; b3 has a
// series limit of its own and no per-magnet one; b6 a per-magnet limit that every magnet
// keeps; the default covers the rest.
const char *pageToleranceToml()
{
    return "radius_mm = 10\n"
           "[main]\nnominal = 2.87\nrelative = 2e-3\n"
           "[centre]\nmax_offset_um = 50\n"
           "[roll]\nmax_mrad = 2\n"
           "[harmonics]\n"
           "b1 = { max = 1.0 }\n"
           "a2 = { max = 1.0 }\n"
           "b3 = { systematic = 1.0 }\n"
           "b6 = { max = 2.0 }\n"
           "default = { max = 5.0 }\n";
}

class SeriesPageText : public testing::Test {
protected:
    static ScratchDir *dir;
    static std::vector<SeriesUnit> units;
    static std::vector<std::map<std::string, std::string>> table;
    static std::string html;
    static std::vector<Chart> charts;

    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        units = pageUnits();
        writeFile(dir->file("tol.toml"), pageToleranceToml());
        mkdir(dir->file("old").c_str(), 0755);
        SeriesUnit earlier = units[1];
        earlier.a5 = -6.1;
        ASSERT_TRUE(writeUnit(earlier, dir->file("old/" + unitName(1) + ".dat")));
        std::vector<std::string> args = {seriesProgram, "--tolerances", "tol.toml",
                                         "old/" + unitName(1) + ".dat"};
        for (int k = 0; k < kMagnets; k++) {
            args.push_back(unitName(k) + ".dat");
            ASSERT_TRUE(writeUnit(units[static_cast<size_t>(k)], dir->file(args.back())));
        }
        args.push_back("missing.dat");
        const RunResult r = runProgram(args, dir->path());
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        table = readTable(dir->file("series.csv"));
        html = readFile(dir->file("series.html"));
        charts = pageCharts(html);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }

    static const Chart *chart(const std::string &label)
    {
        for (const Chart &c : charts)
            if (c.label == label)
                return &c;
        return nullptr;
    }

    // The generated magnet of a current name.
    static const SeriesUnit &unitOf(const std::string &name)
    {
        for (int k = 0; k < kMagnets; k++)
            if (unitName(k) == name)
                return units[static_cast<size_t>(k)];
        static const SeriesUnit none{};
        ADD_FAILURE() << "no magnet " << name;
        return none;
    }
};

ScratchDir *SeriesPageText::dir = nullptr;
std::vector<SeriesUnit> SeriesPageText::units;
std::vector<std::map<std::string, std::string>> SeriesPageText::table;
std::string SeriesPageText::html;
std::vector<Chart> SeriesPageText::charts;

TEST_F(SeriesPageText, StripsForOwnLimitsAndFailingMagnetsOnly)
{
    ASSERT_EQ(table.size(), kMagnets + 2u);
    EXPECT_EQ(table[0].at("status"), "superseded");
    EXPECT_EQ(table[0].at("failed"), "a5.max");
    std::set<std::string> labels;
    for (const Chart &c : charts)
        labels.insert(c.label);
    // b3 and b6 by their own limits, b4 by PMQ_04; not b1 or a2, whatever their limits, nor
    // a5, which only the superseded measurement fails, nor what only the default covers.
    EXPECT_EQ(labels, (std::set<std::string>{
                          "mean and standard deviation per harmonic", "b3 along the series",
                          "b4 along the series", "b6 along the series", "magnetic centres",
                          "roll along the series", "main field along the series",
                          "main field deviation"}));
    EXPECT_NE(html.find("b3 (units at 10 mm): no per-magnet limit"), std::string::npos);
    EXPECT_NE(html.find("b6&#x2020; (units at 10 mm): max 2<"), std::string::npos);
}

TEST_F(SeriesPageText, AllowedHarmonicsAreMarkedInTheTableAndTheMeanChart)
{
    static const std::regex header("<th[^>]*>([ab][0-9]+)(&#x2020;)?</th>");
    std::set<std::string> marked, heads;
    for (std::sregex_iterator it(html.begin(), html.end(), header), end; it != end; ++it) {
        heads.insert((*it)[1]);
        if ((*it)[2].matched)
            marked.insert((*it)[1]);
    }
    EXPECT_EQ(heads.size(), 2u * kTerms);
    EXPECT_EQ(marked, (std::set<std::string>{"b2", "b6", "b10", "b14"}));
    EXPECT_NE(html.find("here b2, b6, b10, b14."), std::string::npos);

    const Chart *mean = chart("mean and standard deviation per harmonic");
    ASSERT_NE(mean, nullptr);
    std::set<std::string> parts, markedParts;
    for (const std::string &l : mean->labels) {
        const bool allowed = l.find("&#x2020;") != std::string::npos;
        parts.insert(l.substr(0, l.find('&')));
        if (allowed)
            markedParts.insert(l.substr(0, l.find('&')));
    }
    // b3 .. b15 and a3 .. a15: not the dipole, nor the main harmonic's two parts.
    EXPECT_EQ(parts.size(), 2u * (kTerms - 2));
    for (const char *left : {"b1", "a1", "b2", "a2"})
        EXPECT_EQ(parts.count(left), 0u) << left;
    EXPECT_EQ(markedParts, (std::set<std::string>{"b6", "b10", "b14"}));
}

// Every point of every chart has a title. A magnet's point names a magnet that counts, each
// once, at the magnet's number in the table, and says the value that the chart's own ticks
// read at the point: to the title's last digit and a twentieth of a pixel.
TEST_F(SeriesPageText, EveryPointNamesItsMagnetAtItsPlaceOnTheTicks)
{
    std::vector<std::string> current;
    for (const auto &row : table)
        if (row.at("status") == "pass" || row.at("status") == "fail")
            current.push_back(row.at("magnet"));
    ASSERT_EQ(current.size(), static_cast<size_t>(kMagnets));
    for (const Chart &c : charts) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.points.size(), c.markers);
        EXPECT_GE(c.yTicks.size(), 3u);
        if (c.label == "mean and standard deviation per harmonic" ||
            c.label == "main field deviation")
            continue;
        std::vector<std::string> names;
        for (const Point &p : c.points)
            names.push_back(p.title.substr(0, p.title.find(':')));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, current);
        EXPECT_GE(c.xTicks.size(), 3u);
        if (c.label == "magnetic centres")
            continue;
        const int decimals = c.label == "main field along the series" ? 5 : 3;
        const double slack = 0.05 * axisScale(c.yTicks) + 0.5 * pow(10, -decimals);
        for (const Point &p : c.points) {
            std::string name;
            double value;
            ASSERT_TRUE(splitTitle(p.title, &name, &value)) << p.title;
            const double row = axisValue(c.xTicks, p.x);
            ASSERT_NEAR(row, std::round(row), 0.05) << p.title;
            const auto &at = table.at(static_cast<size_t>(std::lround(row)) - 1);
            EXPECT_EQ(at.at("magnet"), name);
            EXPECT_NE(at.at("status"), "superseded") << name;
            EXPECT_NEAR(axisValue(c.yTicks, p.y), value, slack) << p.title;
        }
    }
}

// The roll chart shows each magnet's generated roll, and PMQ_06, beyond max_mrad, as a
// cross; the centres are the generated offsets; the main field's band is nominal (1 +-
// relative) on its ticks.
TEST_F(SeriesPageText, RollCentresAndMainFieldAreTheGeneratedMagnets)
{
    const Chart *roll = chart("roll along the series");
    ASSERT_NE(roll, nullptr);
    for (const Point &p : roll->points) {
        std::string name;
        double mrad;
        ASSERT_TRUE(splitTitle(p.title, &name, &mrad));
        EXPECT_NEAR(mrad, unitOf(name).roll * 1e3, 0.0005 + 1e-9) << name;
        EXPECT_EQ(p.bad, name == unitName(5)) << name;
    }
    // The band +-2 mrad, through the chart's ticks; a pixel is about 0.04 mrad.
    EXPECT_NEAR(axisValue(roll->yTicks, roll->bandTop), 2, 0.01);
    EXPECT_NEAR(axisValue(roll->yTicks, roll->bandBottom), -2, 0.01);

    const Chart *centres = chart("magnetic centres");
    ASSERT_NE(centres, nullptr);
    static const std::regex xy("(.*): x ([-0-9.]+), y ([-0-9.]+) &#xb5;m");
    const double slack = 0.05 * axisScale(centres->xTicks) + 0.005;
    for (const Point &p : centres->points) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(p.title, m, xy)) << p.title;
        const SeriesUnit &u = unitOf(m[1]);
        EXPECT_NEAR(number(m[2]), u.x0 * 1e6, 0.005 + 1e-6) << p.title;
        EXPECT_NEAR(number(m[3]), u.y0 * 1e6, 0.005 + 1e-6) << p.title;
        EXPECT_NEAR(axisValue(centres->xTicks, p.x), number(m[2]), slack) << p.title;
        EXPECT_NEAR(axisValue(centres->yTicks, p.y), number(m[3]), slack) << p.title;
    }

    const Chart *main = chart("main field along the series");
    ASSERT_NE(main, nullptr);
    const double pixel = axisScale(main->yTicks);
    EXPECT_NEAR(axisValue(main->yTicks, main->bandTop), 2.87 * (1 + 2e-3), 0.05 * pixel);
    EXPECT_NEAR(axisValue(main->yTicks, main->bandBottom), 2.87 * (1 - 2e-3), 0.05 * pixel);
    for (const Point &p : main->points) {
        std::string name;
        double field;
        ASSERT_TRUE(splitTitle(p.title, &name, &field));
        EXPECT_NEAR(field, 2.87 * unitOf(name).gradientFactor, 0.5e-5 + 1e-9) << name;
        EXPECT_EQ(p.bad, name == unitName(6)) << name;
    }
}

// The histogram's axis and bins are in 10^-3, as the table's "main dev." column: each bar
// holds the magnets whose deviation in 10^-3 lies in its range.
TEST_F(SeriesPageText, TheMainFieldHistogramIsInTheTablesTenToTheMinusThree)
{
    EXPECT_NE(html.find("<th>main dev. (10<sup>&#x2212;3</sup>)</th>"), std::string::npos);
    const Chart *histogram = chart("main field deviation");
    ASSERT_NE(histogram, nullptr);
    // PMQ_07 at +3.1: ticks of a few units, never thousandths.
    double reach = 0;
    for (const Tick &t : histogram->xTicks)
        reach = std::max(reach, fabs(t.value));
    EXPECT_GE(reach, 2);
    EXPECT_LE(reach, 5);
    static const std::regex bin("([0-9]+) magnets? from ([-0-9.e+]+) to ([-0-9.e+]+) &#xd7; "
                                "10&#x207b;&#xb3;");
    ASSERT_EQ(histogram->bars.size(), 12u);
    int total = 0;
    for (const std::string &title : histogram->bars) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(title, m, bin)) << title;
        const double from = number(m[2]), to = number(m[3]);
        int inside = 0;
        for (const auto &row : table)
            if (row.at("status") == "pass" || row.at("status") == "fail") {
                const double d = number(row.at("main_dev_rel")) * 1e3;
                inside += d >= from && d < to;
            }
        EXPECT_EQ(std::stoi(m[1]), inside) << title;
        total += inside;
    }
    EXPECT_EQ(total, kMagnets);
}

} // namespace
