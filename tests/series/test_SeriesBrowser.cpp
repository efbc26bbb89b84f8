// The series page: well formed, self-contained, with every chart the series calls for, and
// in a real headless browser it renders its charts and asks the network for nothing.
// The browser part is skipped when no chromium is installed (the CI script installs it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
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
    // The mean chart, the centre scatter and the main-field histogram; one strip per part
    // with a max limit: b3, a3, b6 by name and the other 26 by the default (b2 excepted).
    EXPECT_EQ(svgByClass["chart"], 3);
    EXPECT_EQ(svgByClass["strip"], 29);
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
    const std::string noCharts = withoutCharts(dir, page); // to compare against

    const Shot full = screenshot(chromium, dir, page, "full", "1400,2000");
    ASSERT_FALSE(full.run.timedOut);
    ASSERT_EQ(full.run.status, 0) << full.run.err;
    ASSERT_TRUE(isPng(full.png));
    ASSERT_NE(full.netLog.find("\"constants\""), std::string::npos);
    EXPECT_EQ(pageRequests(full.netLog), std::vector<std::string>{});
    // The charts fill the first 2000 pixels below the table with points, bands and labels:
    // tens of kilobytes of PNG detail, where the charts' absence leaves blank page.
    const Shot bare = screenshot(chromium, dir, noCharts, "bare", "1400,2000");
    ASSERT_TRUE(isPng(bare.png));
    EXPECT_GT(full.png.size(), bare.png.size() + 20000);
}

} // namespace
