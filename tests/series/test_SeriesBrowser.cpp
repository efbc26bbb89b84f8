// The series page: well formed, self-contained, with every chart the series calls for, and
// in a real headless browser it renders its charts and asks the network for nothing.
// The browser part is skipped when no chromium is installed (the CI script installs it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SeriesTestTools.h"
#include "report/BrowserTools.h"

using namespace rawfix;
using namespace reporttest;
using namespace seriestest;
using namespace browsertest;

namespace {

class SeriesPage : public testing::Test {
protected:
    ScratchDir dir;
    std::string page;
    void SetUp() override
    {
        writeFile(dir.file("tol.toml"), tolerancesToml());
        std::vector<std::string> args = {seriesProgram, "--tolerances", "tol.toml"};
        const std::vector<SeriesUnit> units = seriesUnits();
        for (size_t k = 0; k < units.size(); k++) {
            args.push_back(dir.file(unitName(static_cast<int>(k)) + ".dat"));
            ASSERT_TRUE(writeUnit(units[k], args.back()));
        }
        args.push_back("missing.dat"); // an error row too
        const RunResult r = runProgram(args, dir.path());
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        page = dir.file("series.html");
    }
};

TEST_F(SeriesPage, IsWellFormedSelfContainedAndHasEveryChart)
{
    const std::string html = readFile(page);
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(html, &elements), "");
    std::map<std::string, int> svgByClass;
    int rows = 0, marked = 0;
    for (const XmlElement &e : elements) {
        EXPECT_NE(e.name, "script");
        EXPECT_NE(e.name, "img");
        EXPECT_NE(e.name, "link");
        for (const auto &[name, value] : e.attributes)
            if (name == "href" || name == "src")
                ADD_FAILURE() << e.name << " " << name << "=" << value;
        if (e.name == "svg")
            svgByClass[e.attributes.at("class")]++;
        if (e.name == "tr")
            rows++;
        if (e.name == "td" && e.attributes.count("class") && e.attributes.at("class") == "bad")
            marked++;
    }
    // The mean chart, the centre scatter, the roll, the main field along the series and its
    // histogram; a strip for b3, a3 and b6, which have limits of their own, and for b4 and
    // a5, which a magnet fails by the default's.
    EXPECT_EQ(svgByClass["chart"], 5);
    EXPECT_EQ(svgByClass["strip"], 5);
    EXPECT_EQ(rows, 32); // the header and 31 magnets
    // Every failed check marks its cell (the main field's marks the value and its
    // deviation), beside the status cells of 8 failures and 1 error: 10 failed checks in
    // all, two magnets failing two.
    EXPECT_EQ(marked, 10 + 1 + 9);
    EXPECT_NE(html.find("&#x2717; 3.410<"), std::string::npos); // a sign, not colour alone
    EXPECT_NE(html.find("<p class=\"verdict\">31 magnets: 22 pass, 8 fail, 1 error</p>"),
              std::string::npos);
    EXPECT_NE(html.find("b3 sextupole"), std::string::npos);
    // A quote is escaped there too, as in every page of the project.
    EXPECT_NE(html.find("Cannot open raw file &#39;missing.dat&#39;"), std::string::npos);
}

TEST_F(SeriesPage, RendersItsChartsInAHeadlessBrowserAndAsksTheNetworkForNothing)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";
    // The charts fill the first 2000 pixels below the table with points, bands and labels:
    // tens of kilobytes of PNG detail, where the charts' absence leaves blank page.
    expectChartsDrawnOffline(chromium, dir, page, withoutCharts(dir, page), "1400,2000", 20000);
}

// What a script in a test copy of the page finds in the rendered charts, one line per
// chart: label | width | height | points | points with a title child | points inside the
// frame | ticks drawn | pairs of ticks that overlap | ticks cut off | the points' magnets |
// the mean chart's part names.
const char *const kMeasure = R"(<script>
const lines = [];
for (const svg of document.querySelectorAll('svg')) {
  const size = svg.getBoundingClientRect();
  const frame = svg.querySelector('rect.frame');
  const box = frame ? frame.getBBox() : null;
  let titled = 0, inside = 0;
  const names = [];
  const points = svg.querySelectorAll('.pt, .badpt');
  for (const p of points) {
    const title = p.querySelector(':scope > title');
    if (title) {
      titled++;
      names.push(title.textContent.split(':')[0]);
    }
    const b = p.getBBox(), x = b.x + b.width / 2, y = b.y + b.height / 2;
    if (box && x >= box.x - 0.5 && x <= box.x + box.width + 0.5 && y >= box.y - 0.5 &&
        y <= box.y + box.height + 0.5)
      inside++;
  }
  const ticks = [...svg.querySelectorAll('text.tick, text.xtick')]
                    .filter(t => t.getComputedTextLength() > 0).map(t => t.getBBox());
  let overlaps = 0, outside = 0;
  const view = svg.viewBox.baseVal;
  ticks.forEach((a, i) => {
    if (a.x < 0 || a.y < 0 || a.x + a.width > view.width || a.y + a.height > view.height)
      outside++;
    for (const b of ticks.slice(i + 1))
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
          b.y < a.y + a.height)
        overlaps++;
  });
  const parts = [...svg.querySelectorAll('text.label')].map(t => t.textContent);
  lines.push([svg.getAttribute('aria-label'), size.width, size.height, points.length, titled,
              inside, ticks.length, overlaps, outside, names.join(','), parts.join(',')]
                 .join('|'));
}
const out = document.createElement('pre');
out.id = 'measured';
out.textContent = lines.join('\n');
document.body.appendChild(out);
</script>)";

struct Measured {
    std::string label;
    double width, height;
    int points, titled, inside, ticks, overlaps, outside;
    std::vector<std::string> names, parts;
};

std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = text.find(sep, start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    fields.push_back(text.substr(start));
    return fields;
}

// In the browser: the roll chart is drawn with a point per analysed magnet, each inside its
// frame and holding a title that names it; every chart has ticks that neither overlap nor
// leave the chart; no chart shows b1, a1 or a2.
TEST_F(SeriesPage, InTheBrowserTheRollChartTicksAndPointTitlesAreThere)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";
    std::string html = readFile(page);
    html.insert(html.rfind("</body>"), kMeasure);
    const std::string probe = dir.file("probe.html");
    writeFile(probe, html);
    const RunResult r = dumpDom(chromium, dir, probe, "probe");
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t open = r.out.find("<pre id=\"measured\">");
    ASSERT_NE(open, std::string::npos) << r.out.substr(0, 2000);
    const size_t from = open + strlen("<pre id=\"measured\">");
    std::map<std::string, Measured> charts;
    const std::string measured = r.out.substr(from, r.out.find("</pre>", from) - from);
    for (const std::string &line : split(measured, '\n')) {
        const std::vector<std::string> f = split(line, '|');
        ASSERT_EQ(f.size(), 11u) << line;
        charts[f[0]] = Measured{f[0], number(f[1]), number(f[2]), std::stoi(f[3]), std::stoi(f[4]),
                                std::stoi(f[5]), std::stoi(f[6]), std::stoi(f[7]),
                                std::stoi(f[8]), split(f[9], ','), split(f[10], ',')};
    }
    ASSERT_EQ(charts.size(), 10u);

    std::vector<std::string> analysed;
    for (int k = 0; k < 30; k++)
        analysed.push_back(unitName(k));
    ASSERT_TRUE(charts.count("roll along the series"));
    const Measured &roll = charts["roll along the series"];
    EXPECT_GT(roll.width, 400);
    EXPECT_GT(roll.height, 150);
    EXPECT_EQ(roll.points, 30);
    EXPECT_EQ(roll.inside, 30);
    EXPECT_EQ(roll.names, analysed); // in series order; the missing file is not drawn
    for (const auto &[label, c] : charts) {
        SCOPED_TRACE(label);
        EXPECT_EQ(c.titled, c.points);
        EXPECT_GE(c.ticks, 3);
        EXPECT_EQ(c.overlaps, 0);
        EXPECT_EQ(c.outside, 0);
        for (const char *part : {"b1", "a1", "a2"})
            EXPECT_NE(label, std::string(part) + " along the series");
    }
    const Measured &mean = charts["mean and standard deviation per harmonic"];
    EXPECT_EQ(mean.parts.size(), 26u);
    for (const char *part : {"b1", "a1", "b2", "a2", "b2\u2020"})
        EXPECT_EQ(std::count(mean.parts.begin(), mean.parts.end(), part), 0) << part;
}

} // namespace
