// The sort's page: well formed, self-contained, with its four curves' charts and the slot
// map, and in a real headless browser it renders them and asks the network for nothing.
// The browser part is skipped when no chromium is installed (the CI script installs it).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LatticeTestTools.h"
#include "report/BrowserTools.h"

using namespace latticetest;
using namespace rawfix;
using namespace reporttest;
using namespace browsertest;

namespace {

class SortPage : public testing::Test {
protected:
    ScratchDir dir;
    std::string page;
    void SetUp() override
    {
        writeFile(dir.file("ring.tfs"), Fodo().tfs());
        std::vector<Unit> units = twelveUnits();
        units[4].name = "<b>&\"PMQ\"</b>"; // markup in a name stays text
        units.push_back({"SPARE_A", 1.3e-3, 3.0, 4.0, 0.1});
        writeFile(dir.file("series.csv"), seriesCsv(units));
        const RunResult r = runProgram(
            {sortProgram, "--twiss", "ring.tfs", "--slots", "^Q", "series.csv"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        page = dir.file("sort.html");
    }
};

TEST_F(SortPage, IsWellFormedSelfContainedAndHasEveryChart)
{
    const std::string html = readFile(page);
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(html, &elements), "");
    std::map<std::string, int> count, lines;
    for (const XmlElement &e : elements) {
        EXPECT_NE(e.name, "script");
        EXPECT_NE(e.name, "img");
        EXPECT_NE(e.name, "link");
        for (const auto &[name, value] : e.attributes)
            if (name == "href" || name == "src")
                ADD_FAILURE() << e.name << " " << name << "=" << value;
        count[e.name]++;
        if (e.name == "polyline")
            lines[e.attributes.at("class")]++;
    }
    // Four figures' charts of three curves each, and the slot map of a bar per slot.
    EXPECT_EQ(count["svg"], 5);
    EXPECT_EQ(lines, (std::map<std::string, int>{{"result", 4}, {"given", 4}, {"median", 4}}));
    EXPECT_EQ(count["rect"], 12);
    EXPECT_EQ(count["tr"], 1 + 5 + 1 + 12); // the figures, the slots
    EXPECT_NE(html.find("&lt;b&gt;&amp;&quot;PMQ&quot;&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(html.find("Spares: "), std::string::npos);
}

TEST_F(SortPage, RendersItsChartsInAHeadlessBrowserAndAsksTheNetworkForNothing)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";
    // The curves and bars are tens of kilobytes of PNG detail where their absence leaves
    // blank page.
    expectChartsDrawnOffline(chromium, dir, page, withoutCharts(dir, page), "1100,1800", 20000);
}

} // namespace
