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

#include "ReportTestTools.h"
#include "report/RecordReport.h"
#include "report/ReportFiles.h"
#include "record/RawFixtures.h"

using namespace rawfix;
using namespace reporttest;

namespace {

// CHROMIUM when set, else chromium or chromium-browser on PATH; "" when there is none.
std::string findChromium()
{
    const char *setting = getenv("CHROMIUM");
    if (setting && *setting)
        return access(setting, X_OK) == 0 ? setting : "";
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        for (const char *name : {"chromium", "chromium-browser"}) {
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

struct Shot {
    RunResult run;
    std::string png;    // the screenshot's bytes
    std::string netLog; // the browser's network log (JSON)
};

// A screenshot of the page at file://html, 1200 x 1600, with a fresh profile. Every host
// name resolves to nothing, so no request could leave the machine even if one were made;
// the network log shows what the page asked for all the same.
Shot screenshot(const std::string &chromium, const ScratchDir &dir, const std::string &html,
                const std::string &tag)
{
    const std::string profile = dir.file(tag + "-profile");
    mkdir(profile.c_str(), 0700);
    const std::string png = dir.file(tag + ".png"), log = dir.file(tag + "-net.json");
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--log-net-log=" + log,
                                     "--screenshot=" + png,
                                     "--window-size=1200,1600"};
    if (geteuid() == 0)
        args.push_back("--no-sandbox"); // the browser refuses to run as root otherwise
    args.push_back("file://" + html);
    Shot shot;
    const std::string home = "HOME=" + dir.path(), config = "XDG_CONFIG_HOME=" + profile,
                      cache = "XDG_CACHE_HOME=" + profile;
    shot.run = runProgram(args, dir.path(), 90, {home, config, cache});
    shot.png = readFile(png);
    shot.netLog = readFile(log);
    return shot;
}

uint32_t bigEndian(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++)
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Width and height from a PNG's header chunk, or 0 x 0 when it is not a PNG.
std::pair<uint32_t, uint32_t> pngSize(const std::string &png)
{
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    return {bigEndian(png, 16), bigEndian(png, 20)};
}

std::string jsonValue(const std::string &line, const std::string &key)
{
    const std::string open = "\"" + key + "\":\"";
    const size_t at = line.find(open);
    if (at == std::string::npos)
        return "";
    const size_t start = at + open.size();
    return line.substr(start, line.find('"', start) - start);
}

// The network URLs that documents asked for. The log holds one event per line; each
// request's start has its URL and its initiator, which for the browser's own background
// requests is "not an origin" and for anything a page asks for is the page's origin.
std::vector<std::string> pageRequests(const std::string &netLog)
{
    std::vector<std::string> urls;
    size_t start = 0;
    for (size_t end; (end = netLog.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = netLog.substr(start, end - start);
        if (line.find("\"initiator\":") == std::string::npos)
            continue;
        const std::string url = jsonValue(line, "url");
        const bool network = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 ||
                             url.rfind("ws://", 0) == 0 || url.rfind("wss://", 0) == 0;
        if (network && jsonValue(line, "initiator") != "not an origin")
            urls.push_back(url);
    }
    return urls;
}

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

} // namespace
