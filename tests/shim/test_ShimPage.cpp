// The shimming page, well formed and self-contained, rendered by a real headless browser
// that asks the network for nothing; and the three files under a write that fails.
// The browser part is skipped when no chromium is installed (the CI script installs it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ShimTestTools.h"
#include "report/BrowserTools.h"

using namespace shimtest;
using namespace browsertest;
using reporttest::checkXml;
using reporttest::XmlElement;

namespace {

class ShimPage : public testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        // A magnet named with the characters HTML must escape; --applied gives every column.
        writeFile(dir.file("g.toml"), geometryToml());
        writeFile(dir.file("tol.toml"), std::string(tolerancesToml()) + "b5 = { max = 0.01 }\n");
        std::vector<std::string> args = magnetArgs();
        args.push_back("Q<&>1.dat");
        ASSERT_EQ(runProgram(args, dir.path()).status, 0);
        ASSERT_EQ(runProgram({shimProgram, "--geometry", "g.toml", "-l", "0.1", "Q<&>1.dat"},
                             dir.path()).status, 0);
        const RunResult r = runProgram({shimProgram, "--geometry", "g.toml", "--tolerances",
                                        "tol.toml", "-l", "0.1", "--applied",
                                        "Q<&>1shims.csv", "Q<&>1.dat"}, dir.path());
        ASSERT_EQ(r.status, 3) << r.out << r.err; // b5 cannot be had
        ASSERT_NE(r.out.find("predicted: fail (b5.max)"), std::string::npos) << r.out;
        page = dir.file("Q<&>1shim.html");
    }
    std::string page;
};

TEST_F(ShimPage, IsWellFormedSelfContainedAndDrawsEverySlotAndPart)
{
    const std::string html = readFile(page);
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(html, &elements), "");
    std::map<std::string, int> byClass;
    for (const XmlElement &e : elements) {
        EXPECT_NE(e.name, "script");
        EXPECT_NE(e.name, "img");
        EXPECT_NE(e.name, "link");
        for (const auto &[name, value] : e.attributes)
            if (name == "href" || name == "src")
                ADD_FAILURE() << e.name << " " << name << "=" << value;
        if (e.attributes.count("class"))
            byClass[e.name + "." + e.attributes.at("class")]++;
    }
    EXPECT_EQ(byClass["svg.slots"], 1);
    EXPECT_EQ(byClass["circle.bore"], 1);
    EXPECT_EQ(byClass["circle.coil"], 1);
    EXPECT_EQ(byClass["circle.slot"], 16);
    EXPECT_EQ(byClass["text.length"], 16);
    EXPECT_GE(byClass["circle.wire"], 4);
    // Five parts with a limit, four of them targets: a bar before and after each, the band of
    // each limit, the one broken limit in red with its cross.
    EXPECT_EQ(byClass["svg.bars"], 1);
    EXPECT_EQ(byClass["rect.before"], 5);
    EXPECT_EQ(byClass["rect.after"] + byClass["rect.badbar"], 5);
    EXPECT_EQ(byClass["rect.badbar"], 1);
    EXPECT_EQ(byClass["text.cross"], 1);
    EXPECT_EQ(byClass["rect.band"], 5);
    EXPECT_EQ(byClass["text.label other"], 1);
    EXPECT_EQ(byClass["td.bad"], 1);
    EXPECT_NE(html.find("<h1>Shimming of Q&lt;&amp;&gt;1</h1>"), std::string::npos);
    EXPECT_NE(html.find("Predicted: &#x2717; fail (b5.max)"), std::string::npos);
    EXPECT_NE(html.find("<th>applied (mm)</th><th>change (mm)</th>"), std::string::npos);
}

TEST_F(ShimPage, RendersInAHeadlessBrowserAndAsksTheNetworkForNothing)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";
    const std::string copy = dir.file("page.html"); // a name for a file:// address
    writeFile(copy, readFile(page));
    // The diagram and the bars fill the top of the page with circles, bars and labels: some
    // 44 kB of PNG detail where the emptied page leaves blank space, and their labels alone
    // (circles and bars not drawn) about 16 kB.
    expectChartsDrawnOffline(chromium, dir, copy, withEmptyCharts(dir, page), "1000,1400", 30000);
}

TEST_F(ShimPage, AFailedWriteLeavesEveryEarlierFileAsItWas)
{
    // The earlier results stand; the sheet now goes to a device that is full.
    const std::string prediction = readFile(dir.file("Q<&>1shim-prediction.csv"));
    const std::string html = readFile(page);
    ASSERT_EQ(unlink(dir.file("Q<&>1shims.csv").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", dir.file("Q<&>1shims.csv").c_str()), 0);
    const RunResult r = runProgram({shimProgram, "--geometry", "g.toml", "-l", "0.1",
                                    "Q<&>1.dat"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Cannot write output file 'Q<&>1shims.csv'"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(dir.file("Q<&>1shim-prediction.csv")), prediction);
    EXPECT_EQ(readFile(page), html);
    // Nothing left behind but the files that were there.
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.path().filename().string().rfind("Q<&>1", 0) == 0;
    EXPECT_EQ(files, 4); // the raw file and the three results
}

} // namespace
