// What a run is made of besides the analysis: its checksum, its time, its magnet's name
// and the main field normalised to the reference temperature.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "CampaignTestTools.h"
#include "campaign/Campaign.h"

using namespace rawfix;
using namespace reporttest;
using namespace campaigntest;

namespace {

TEST(CampaignRuns, Sha256IsWhatSha256sumGives)
{
    ScratchDir dir;
    std::mt19937 random(0x2385);
    std::string noise(1 << 20, 0);
    for (char &c : noise)
        c = static_cast<char>(random());
    for (const std::string &bytes : {std::string(), std::string("abc"), std::string(55, 'a'),
                                     std::string(64, 'b'), noise}) {
        writeFile(dir.file("data"), bytes);
        const RunResult sum = runProgram({"/usr/bin/sha256sum", "data"}, dir.path());
        char hex[CAMPAIGN_SHA256_ROOM];
        ASSERT_TRUE(Campaign_sha256(bytes.data(), bytes.size(), hex));
        EXPECT_EQ(std::string(hex), sum.out.substr(0, 64)) << bytes.size() << " bytes";
    }
}

TEST(CampaignRuns, TimesAreReadAsIso8601IntoUtc)
{
    struct Case {
        const char *text, *utc; // utc null: refused
    };
    const Case cases[] = {
        {"2025-03-20T10:00:00Z", "2025-03-20T10:00:00Z"},
        {"2025-03-20T10:00:00+01:00", "2025-03-20T09:00:00Z"},
        {"2025-03-20T10:00:00-0230", "2025-03-20T12:30:00Z"},
        {"2025-03-20 23:59Z", "2025-03-20T23:59:00Z"},
        {"2024-02-29T08:15:42.918Z", "2024-02-29T08:15:42Z"},
        {"2024-12-31T23:30:00-01:00", "2025-01-01T00:30:00Z"},
        {"2025-02-29T08:00:00Z", nullptr},
        {"2025-13-01", nullptr},
        {"2025-03-20T24:00:00Z", nullptr},
        {"2025-03-20T10:00:00+01", nullptr},
        {"20250320T100000Z", nullptr},
        {"2025-03-20T10:00:00Z trailing", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        char utc[CAMPAIGN_TIME_ROOM] = "";
        EXPECT_EQ(Campaign_parseTime(c.text, utc), c.utc ? 1 : 0) << c.text;
        if (c.utc) {
            EXPECT_STREQ(utc, c.utc) << c.text;
        }
    }
    // Without a zone: the machine's local time.
    char local[CAMPAIGN_TIME_ROOM], utc[CAMPAIGN_TIME_ROOM];
    setenv("TZ", "Europe/Helsinki", 1);
    tzset();
    ASSERT_TRUE(Campaign_parseTime("2025-07-01T12:00", local));
    unsetenv("TZ");
    tzset();
    ASSERT_TRUE(Campaign_parseTime("2025-07-01T09:00:00Z", utc));
    EXPECT_STREQ(local, utc);
    EXPECT_EQ(Campaign_timeSeconds("2025-01-01T00:00:00Z"), 1735689600.0);
}

// A magnet measured warm reads a weaker main field; normalised with the coefficient, it is
// the magnet measured at the reference temperature.
TEST(CampaignRuns, TheMainFieldIsNormalisedToTheReferenceTemperature)
{
    ScratchDir dir;
    const double alpha = -1.1e-3, warm = 26.5, reference = 20.0;
    SeriesUnit at20 = productionUnits()[7];
    SeriesUnit hot = at20;
    hot.gradientFactor *= 1 + alpha * (warm - reference);
    hot.records += 1; // another file, measured another day
    mkdir(dir.file("cold").c_str(), 0755);
    ASSERT_TRUE(writeUnit(at20, dir.file("cold/PMQ_08_001.dat")));
    ASSERT_TRUE(writeUnit(hot, dir.file("PMQ_08_001.dat")));
    ASSERT_TRUE(writeUnit(productionUnits()[9], dir.file("PMQ_10_001.dat")));
    auto campaignRun = [&](std::vector<std::string> args) {
        args.insert(args.begin(), campaignProgram);
        return runProgram(args, dir.path());
    };
    ASSERT_EQ(campaignRun({"init", "camp.db", "--length", "0.0574", "--temperature-coefficient",
                           "-1.1e-3"}).status, 0);
    ASSERT_EQ(campaignRun({"add", "camp.db", "--temperature", "26.5", "PMQ_08_001.dat"}).status, 0);
    ASSERT_EQ(campaignRun({"add", "camp.db", "PMQ_10_001.dat"}).status, 0);
    const RunResult series = campaignRun({"series", "camp.db"});
    ASSERT_EQ(series.status, 0) << series.err;
    const auto table = readTable(dir.file("series.csv"));
    ASSERT_EQ(table.size(), 2u);

    mkdir(dir.file("plain").c_str(), 0755);
    const RunResult cold = runProgram({seriesProgram, "--length", "0.0574", "-o", "plain",
                                       "cold/PMQ_08_001.dat", "PMQ_10_001.dat"}, dir.path());
    ASSERT_EQ(cold.status, 0) << cold.err;
    const auto expected = readTable(dir.file("plain/series.csv"));
    // The measured main field is printed to 16 digits and divided once more: 1e-12.
    EXPECT_NEAR(number(table[0].at("main")), number(expected[0].at("main")),
                1e-12 * number(expected[0].at("main")));
    EXPECT_EQ(table[0].at("b3"), expected[0].at("b3")); // the units do not change
    EXPECT_EQ(table[1].at("main"), expected[1].at("main")); // no temperature: as measured
    // The run without a temperature is flagged on the page, the other is not.
    const std::string html = readFile(dir.file("series.html"));
    EXPECT_NE(html.find("PMQ_10_001 <span class=\"remark\">(no temperature: main field not "
                        "normalised)</span>"), std::string::npos);
    EXPECT_EQ(html.find("PMQ_08_001 <span"), std::string::npos);
}

// The current run is the latest measured, whatever the order the files were added in; runs
// measured at the same time go by the order added. A file named twice is added once.
TEST(CampaignRuns, TheCurrentRunIsTheLatestMeasuredNotTheLatestAdded)
{
    ScratchDir dir;
    for (const char *sub : {"may", "april", "june"})
        mkdir(dir.file(sub).c_str(), 0755);
    const SeriesUnit u = productionUnits()[4];
    ASSERT_TRUE(writeUnit(u, dir.file("may/PMQ_05_001.dat")));
    ASSERT_TRUE(writeUnit(shimmed(u), dir.file("april/PMQ_05_001.dat")));
    ASSERT_TRUE(writeUnit(shimmed(shimmed(u)), dir.file("june/PMQ_05_001.dat")));
    auto campaignRun = [&](std::vector<std::string> args) {
        args.insert(args.begin(), campaignProgram);
        return runProgram(args, dir.path());
    };
    ASSERT_EQ(campaignRun({"init", "camp.db"}).status, 0);
    ASSERT_EQ(campaignRun({"add", "camp.db", "--measured-at", "2025-05-02T08:00:00Z",
                           "may/PMQ_05_001.dat"}).status, 0);
    RunResult r = campaignRun({"add", "camp.db", "--measured-at", "2025-04-02T08:00:00Z",
                               "--stage", "shimmed", "april/PMQ_05_001.dat",
                               "april/PMQ_05_001.dat"});
    EXPECT_EQ(r.out, "PMQ_05_001: run 2 (shimmed)\napril/PMQ_05_001.dat: already run 2\n");
    r = campaignRun({"list", "camp.db"});
    EXPECT_EQ(lines(r.out)[0].rfind("PMQ_05_001: 2 runs, current run 1 (as-built)", 0), 0u) << r.out;
    ASSERT_EQ(campaignRun({"add", "camp.db", "--measured-at", "2025-05-02T08:00:00Z",
                           "june/PMQ_05_001.dat"}).status, 0);
    r = campaignRun({"list", "camp.db"});
    EXPECT_EQ(lines(r.out)[0].rfind("PMQ_05_001: 3 runs, current run 3 (as-built)", 0), 0u) << r.out;
    r = campaignRun({"history", "camp.db", "PMQ_05_001"});
    const std::vector<std::string> runs = lines(r.out);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].rfind("run 2 ", 0), 0u);
    EXPECT_EQ(runs[1].rfind("run 1 ", 0), 0u);
    EXPECT_EQ(runs[2].rfind("run 3 ", 0), 0u);
}

TEST(CampaignRuns, TheSerialExpressionNamesTheMagnet)
{
    ScratchDir dir;
    ASSERT_TRUE(writeUnit(productionUnits()[1], dir.file("QPM-0007_run3.dat")));
    ASSERT_TRUE(writeUnit(productionUnits()[2], dir.file("unrelated.dat")));
    auto campaignRun = [&](std::vector<std::string> args) {
        args.insert(args.begin(), campaignProgram);
        return runProgram(args, dir.path());
    };
    ASSERT_EQ(campaignRun({"init", "camp.db", "--serial", "QPM-([0-9]+)"}).status, 0);
    const RunResult r = campaignRun({"add", "camp.db", "QPM-0007_run3.dat", "unrelated.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0007: run 1 (as-built)\nunrelated.dat: error: The name of raw file "
                     "'unrelated.dat' does not match the campaign's serial expression "
                     "'QPM-([0-9]+)'\n");
    const RunResult bad = campaignRun({"init", "bad.db", "--serial", "QPM-(["});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("Error: --serial 'QPM-([': "), std::string::npos) << bad.err;
    EXPECT_NE(access(dir.file("bad.db").c_str(), F_OK), 0);
}

} // namespace
