// Pages in a real headless browser: find chromium, take a screenshot of a page with every
// host name resolving to nothing, and list what the page asked of the network.
#ifndef ROTCOIL_TESTS_REPORT_BROWSERTOOLS_H
#define ROTCOIL_TESTS_REPORT_BROWSERTOOLS_H

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ReportTestTools.h"
#include "record/RawFixtures.h"

namespace browsertest {

using rawfix::readFile;
using rawfix::ScratchDir;
using reporttest::RunResult;
using reporttest::runProgram;

// CHROMIUM when set, else chromium or chromium-browser on PATH; "" when there is none.
inline std::string findChromium()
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

// Headless chromium on the page at file://html with a fresh profile named by tag, the
// action's own arguments (what to take of the page) before the page's address. Every host
// name resolves to nothing, so no request could leave the machine even if one were made.
inline RunResult runChromium(const std::string &chromium, const ScratchDir &dir,
                             const std::string &html, const std::string &tag,
                             const std::vector<std::string> &action)
{
    const std::string profile = dir.file(tag + "-profile");
    mkdir(profile.c_str(), 0700);
    std::vector<std::string> args = {chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     "--host-resolver-rules=MAP * ~NOTFOUND"};
    args.insert(args.end(), action.begin(), action.end());
    if (geteuid() == 0)
        args.push_back("--no-sandbox"); // the browser refuses to run as root otherwise
    args.push_back("file://" + html);
    const std::string home = "HOME=" + dir.path(), config = "XDG_CONFIG_HOME=" + profile,
                      cache = "XDG_CACHE_HOME=" + profile;
    return runProgram(args, dir.path(), 90, {home, config, cache});
}

// A screenshot of the page, window "W,H" pixels; the network log shows what the page asked
// for.
inline Shot screenshot(const std::string &chromium, const ScratchDir &dir,
                       const std::string &html, const std::string &tag,
                       const std::string &window = "1200,1600")
{
    const std::string png = dir.file(tag + ".png"), log = dir.file(tag + "-net.json");
    Shot shot;
    shot.run = runChromium(chromium, dir, html, tag,
                           {"--log-net-log=" + log, "--screenshot=" + png,
                            "--window-size=" + window});
    shot.png = readFile(png);
    shot.netLog = readFile(log);
    return shot;
}

// The document as the browser holds it once the page has loaded and laid out (its
// standard output), window "W,H" pixels. A test copy of a page may carry a script that
// measures the rendered page and writes what it found into the document.
inline RunResult dumpDom(const std::string &chromium, const ScratchDir &dir,
                         const std::string &html, const std::string &tag,
                         const std::string &window = "1400,2000")
{
    return runChromium(chromium, dir, html, tag, {"--dump-dom", "--window-size=" + window});
}

inline uint32_t bigEndian(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; i++)
        v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Width and height from a PNG's header chunk, or 0 x 0 when it is not a PNG.
inline std::pair<uint32_t, uint32_t> pngSize(const std::string &png)
{
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    return {bigEndian(png, 16), bigEndian(png, 20)};
}

inline std::string jsonValue(const std::string &line, const std::string &key)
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
inline std::vector<std::string> pageRequests(const std::string &netLog)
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

// The page with every chart (each svg element) taken out, written beside it as
// no-charts.html: a screenshot of it against one of the page shows what the charts draw.
inline std::string withoutCharts(const ScratchDir &dir, const std::string &page)
{
    std::string html = readFile(page);
    for (size_t at; (at = html.find("<svg")) != std::string::npos;)
        html.erase(at, html.find("</svg>", at) + 6 - at);
    const std::string bare = dir.file("no-charts.html");
    rawfix::writeFile(bare, html);
    return bare;
}

// The page with each chart emptied but kept at its size, so that the rest of the page stays
// where it was: for a page whose charts come before its tables.
inline std::string withEmptyCharts(const ScratchDir &dir, const std::string &page)
{
    std::string html = readFile(page);
    for (size_t at = 0; (at = html.find("<svg", at)) != std::string::npos;) {
        const size_t content = html.find('>', at) + 1;
        html.erase(content, html.find("</svg>", content) - content);
        at = content;
    }
    const std::string bare = dir.file("empty-charts.html");
    rawfix::writeFile(bare, html);
    return bare;
}

inline bool isPng(const std::string &png)
{
    return pngSize(png).first > 0;
}

// The page renders in the browser and asks the network for nothing, and its charts draw:
// its screenshot holds more than moreBytes of PNG beyond one of bare (the page with its
// charts taken out or emptied), both in a window "W,H" pixels.
inline void expectChartsDrawnOffline(const std::string &chromium, const ScratchDir &dir,
                                     const std::string &page, const std::string &bare,
                                     const std::string &window, size_t moreBytes)
{
    const Shot full = screenshot(chromium, dir, page, "full", window);
    ASSERT_FALSE(full.run.timedOut);
    ASSERT_EQ(full.run.status, 0) << full.run.err;
    ASSERT_TRUE(isPng(full.png));
    ASSERT_NE(full.netLog.find("\"constants\""), std::string::npos);
    EXPECT_EQ(pageRequests(full.netLog), std::vector<std::string>{});
    const Shot plain = screenshot(chromium, dir, bare, "bare", window);
    ASSERT_TRUE(isPng(plain.png));
    EXPECT_GT(full.png.size(), plain.png.size() + moreBytes);
}

} // namespace browsertest

#endif
