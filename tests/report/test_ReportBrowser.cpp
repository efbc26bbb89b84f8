// The HTML page in a real headless browser: it renders, the chart shows, and the page asks
// for nothing from any network address. Skipped when no chromium is installed (the CI
// script installs Debian's).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BrowserTools.h"
#include "ReportTestTools.h"
#include "report/RecordReport.h"
#include "record/RawFixtures.h"

using namespace rawfix;
using namespace reporttest;
using namespace browsertest;

TEST(ReportBrowser, PageRendersWithItsChartAndAsksTheNetworkForNothing)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";

    ScratchDir dir;
    Magnet magnet(8, 2e-5);
    const std::string raw = dir.file("QUOLT-PMQ_0501_0001_001.dat");
    ASSERT_TRUE(magnet.write(raw));
    RecordReport rep;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RecordReport_analyse(&rep, raw.c_str(), magnet.m.nominal, 0, 0, 0.01, 1), 1);
    testing::internal::GetCapturedStdout();
    const std::string page = dir.file("report.html");
    ASSERT_EQ(RecordReport_writeHtml(&rep, page.c_str()), 1);
    RecordReport_free(&rep);

    // The same page without its chart, and an empty page, to compare against.
    const std::string html = readFile(page);
    const size_t svg = html.find("<svg"), svgEnd = html.find("</svg>");
    ASSERT_NE(svg, std::string::npos);
    const std::string noChart = dir.file("no-chart.html"), blank = dir.file("blank.html");
    writeFile(noChart, html.substr(0, svg) + html.substr(svgEnd + 6));
    writeFile(blank, "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/></head><body></body>"
                     "</html>\n");
    // A page that does ask for network resources, to show that the log would tell.
    const std::string asking = dir.file("asking.html");
    writeFile(asking, "<!DOCTYPE html>\n<html><body><img src=\"http://report-test.invalid/a.png\"/>"
                      "</body></html>\n");

    const Shot full = screenshot(chromium, dir, page, "full");
    ASSERT_FALSE(full.run.timedOut);
    ASSERT_EQ(full.run.status, 0) << full.run.err;
    EXPECT_EQ(pngSize(full.png), std::make_pair(1200u, 1600u));
    ASSERT_NE(full.netLog.find("\"constants\""), std::string::npos);
    EXPECT_EQ(pageRequests(full.netLog), std::vector<std::string>{});

    const Shot withoutChart = screenshot(chromium, dir, noChart, "no-chart");
    const Shot empty = screenshot(chromium, dir, blank, "blank");
    ASSERT_EQ(pngSize(withoutChart.png), std::make_pair(1200u, 1600u));
    ASSERT_EQ(pngSize(empty.png), std::make_pair(1200u, 1600u));
    // A PNG of one colour compresses to a few kilobytes (about 9 KB here); text, tables and
    // the chart make it many times larger. The chart alone adds some 35 KB of detail (bars,
    // labels, grid); 10 KB is well below that and far above the jitter of font rendering.
    EXPECT_GT(full.png.size(), 5 * empty.png.size());
    EXPECT_GT(full.png.size(), withoutChart.png.size() + 10000);

    const Shot control = screenshot(chromium, dir, asking, "asking");
    const std::vector<std::string> asked = pageRequests(control.netLog);
    EXPECT_FALSE(asked.empty());
    for (const std::string &url : asked)
        EXPECT_EQ(url, "http://report-test.invalid/a.png");
}
