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

using namespace rawfix;
using namespace reporttest;
using namespace seriestest;

namespace {

// CHROMIUM when set, else chromium or chromium-browser on PATH; "" when there is none.
std::string findChromium()
{
    const char *setting = getenv("CHROMIUM");
    if (setting && *setting)
        return access(setting, X_OK) == 0 ? setting : "";
    const char *path = getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0;;) {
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
    std::string png, netLog;
};

// A screenshot of file://html with a fresh profile; every host name resolves to nothing,
// and the network log shows what the page asked for all the same.
Shot screenshot(const std::string &chromium, const ScratchDir &dir, const std::string &html,
                const std::string &tag)
{
    const std::string profile = dir.file(tag + "-profile");
    mkdir(profile.c_str(), 0700);
    const std::string png = dir.file(tag + ".png"), log = dir.file(tag + "-net.json");
    std::vector<std::string> args = {chromium, "--headless", "--disable-gpu", "--disable-quic",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--host-resolver-rules=MAP * ~NOTFOUND",
                                     "--log-net-log=" + log, "--screenshot=" + png,
                                     "--window-size=1400,2000"};
    if (geteuid() == 0)
        args.push_back("--no-sandbox"); // the browser refuses to run as root otherwise
    args.push_back("file://" + html);
    Shot shot;
    shot.run = runProgram(args, dir.path(), 90,
                          {"HOME=" + dir.path(), "XDG_CONFIG_HOME=" + profile,
                           "XDG_CACHE_HOME=" + profile});
    shot.png = readFile(png);
    shot.netLog = readFile(log);
    return shot;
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

// Network URLs that a document asked for (the browser's own requests have the initiator
// "not an origin").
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

bool isPng(const std::string &png)
{
    return png.size() > 24 && png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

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
    EXPECT_NE(html.find("Cannot open raw file 'missing.dat'"), std::string::npos);
}

TEST_F(SeriesPage, RendersItsChartsInAHeadlessBrowserAndAsksTheNetworkForNothing)
{
    const std::string chromium = findChromium();
    if (chromium.empty())
        GTEST_SKIP() << "no chromium on PATH and no CHROMIUM setting";
    // The same page without its charts, to compare against.
    std::string html = readFile(page);
    for (size_t at; (at = html.find("<svg")) != std::string::npos;)
        html.erase(at, html.find("</svg>", at) + 6 - at);
    const std::string noCharts = dir.file("no-charts.html");
    writeFile(noCharts, html);

    const Shot full = screenshot(chromium, dir, page, "full");
    ASSERT_FALSE(full.run.timedOut);
    ASSERT_EQ(full.run.status, 0) << full.run.err;
    ASSERT_TRUE(isPng(full.png));
    ASSERT_NE(full.netLog.find("\"constants\""), std::string::npos);
    EXPECT_EQ(pageRequests(full.netLog), std::vector<std::string>{});
    // The charts fill the first 2000 pixels below the table with points, bands and labels:
    // tens of kilobytes of PNG detail, where the charts' absence leaves blank page.
    const Shot bare = screenshot(chromium, dir, noCharts, "bare");
    ASSERT_TRUE(isPng(bare.png));
    EXPECT_GT(full.png.size(), bare.png.size() + 20000);
}

} // namespace
