// The trend page: well formed and self-contained, and in a real headless browser it draws
// its charts and asks the network for nothing. The browser part is skipped when no chromium
// is installed (the CI script installs it).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CampaignTestTools.h"
#include "report/BrowserTools.h"

using namespace rawfix;
using namespace reporttest;
using namespace campaigntest;
using namespace browsertest;

namespace {

class TrendPage : public testing::Test {
protected:
    ScratchDir dir;
    std::string page;
    RunResult campaign(std::vector<std::string> args)
    {
        args.insert(args.begin(), campaignProgram);
        return runProgram(args, dir.path());
    }
    void SetUp() override
    {
        writeFile(dir.file("tol.toml"), tolerancesToml());
        ASSERT_EQ(campaign({"init", "camp.db", "--length", "0.0574", "--tolerances", "tol.toml",
                            "--temperature-coefficient", "-1e-3"}).status, 0);
        const std::vector<SeriesUnit> units = productionUnits();
        std::vector<std::string> args = {"add", "camp.db", "--temperature", "20.5",
                                         "--measured-at", "2025-03-03T08:00:00Z"};
        for (int k = 0; k < 12; k++) {
            args.push_back(unitName(k) + ".dat");
            ASSERT_TRUE(writeUnit(units[k], dir.file(args.back())));
        }
        ASSERT_EQ(campaign(args).status, 0);
        mkdir(dir.file("again").c_str(), 0755);
        ASSERT_TRUE(writeUnit(shimmed(units[3]), dir.file("again/PMQ_04_001.dat")));
        ASSERT_EQ(campaign({"add", "camp.db", "--stage", "shimmed", "--measured-at",
                            "2025-03-12T08:00:00Z", "again/PMQ_04_001.dat"}).status, 0);
        const std::vector<double> factors = referenceFactors();
        for (size_t day = 0; day < factors.size(); day++) {
            const std::string folder = "day" + std::to_string(day + 1);
            mkdir(dir.file(folder).c_str(), 0755);
            ASSERT_TRUE(writeUnit(referenceUnit(factors[day]), dir.file(folder + "/REF_001.dat")));
            char when[40];
            snprintf(when, sizeof when, "2025-03-%02dT07:30:00Z", static_cast<int>(day + 4));
            ASSERT_EQ(campaign({"add", "camp.db", "--reference", "--measured-at", when,
                                folder + "/REF_001.dat"}).status, 0);
        }
        const RunResult r = campaign({"trend", "camp.db"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        page = dir.file("trend.html");
    }
};

TEST_F(TrendPage, IsWellFormedAndSelfContained)
{
    const std::string html = readFile(page);
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(html, &elements), "");
    for (const XmlElement &e : elements) {
        EXPECT_NE(e.name, "script");
        EXPECT_NE(e.name, "img");
        EXPECT_NE(e.name, "link");
        for (const auto &[name, value] : e.attributes)
            if (name == "href" || name == "src")
                ADD_FAILURE() << e.name << " " << name << "=" << value;
    }
    // The shimmed and the reference runs have no temperature: their main field is as measured.
    EXPECT_NE(html.find("13 runs have no temperature"), std::string::npos);
    EXPECT_NE(html.find("&#x2713; latest run 25 in control"), std::string::npos);
}

TEST_F(TrendPage, RendersItsChartsInAHeadlessBrowserAndAsksTheNetworkForNothing)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";
    expectChartsDrawnOffline(chromium, dir, page, withoutCharts(dir, page), "900,2400", 20000);
}

} // namespace
