// rotcoil-campaign on a generated campaign: forty magnets, six re-measured after a shim
// that moved their sextupole and centre, and a reference magnet measured twelve days, one
// of them drifted. list, history, series, trend and raw must give back exactly what was
// put in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CampaignTestTools.h"
#include "report/BrowserTools.h"

using namespace rawfix;
using namespace reporttest;
using namespace campaigntest;
using browsertest::isPng;

namespace {

struct Campaign {
    ScratchDir dir;
    std::string db;
    std::map<std::string, std::string> pathOf;  // file name as added -> its path
    std::map<std::string, int> asBuiltRun, shimmedRun; // magnet -> run id
    std::vector<int> referenceRuns;
    std::vector<std::string> currentFiles;      // by magnet name
};

Campaign *campaign = nullptr;

RunResult campaignRun(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {campaignProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, campaign->dir.path());
}

// "<magnet>: run <id> (<stage>)" lines into magnet -> id.
std::map<std::string, int> addedRuns(const RunResult &r)
{
    std::map<std::string, int> runs;
    for (const std::string &line : lines(r.out)) {
        const size_t at = line.find(": run ");
        if (at != std::string::npos)
            runs[line.substr(0, at)] = atoi(line.c_str() + at + 6);
    }
    return runs;
}

class CampaignProgram : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        campaign = new Campaign;
        Campaign &c = *campaign;
        c.db = c.dir.file("camp.db");
        writeFile(c.dir.file("tol.toml"), tolerancesToml());
        for (const char *sub : {"asbuilt", "shimmed", "reference"})
            mkdir(c.dir.file(sub).c_str(), 0755);
        RunResult r = campaignRun({"init", "camp.db", "--length", "0.0574", "--tolerances",
                                   "tol.toml"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;

        const std::vector<SeriesUnit> units = productionUnits();
        std::vector<std::string> args = {"add", "camp.db", "--measured-at",
                                         "2025-03-03T08:00:00Z", "--operator", "A. Lind",
                                         "--bench", "B1", "--temperature", "20.4"};
        for (int k = 0; k < kMagnets; k++) {
            const std::string name = unitName(k) + ".dat";
            ASSERT_TRUE(writeUnit(units[k], c.dir.file("asbuilt/" + name)));
            args.push_back("asbuilt/" + name);
            c.pathOf[args.back()] = c.dir.file(args.back());
        }
        r = campaignRun(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        c.asBuiltRun = addedRuns(r);

        // Shimmed magnets, measured again at 10:00 in a zone an hour east.
        args = {"add", "camp.db", "--stage", "shimmed", "--measured-at",
                "2025-03-20T10:00:00+01:00", "--temperature", "21.1"};
        for (int k : kShimmed) {
            const std::string name = "shimmed/" + unitName(k) + ".dat";
            ASSERT_TRUE(writeUnit(shimmed(units[k]), c.dir.file(name)));
            args.push_back(name);
            c.pathOf[name] = c.dir.file(name);
        }
        r = campaignRun(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        c.shimmedRun = addedRuns(r);

        // The reference magnet, one run a day, each its own add.
        const std::vector<double> factors = referenceFactors();
        for (size_t day = 0; day < factors.size(); day++) {
            const std::string folder = "reference/day" + std::to_string(day + 1);
            mkdir(c.dir.file(folder).c_str(), 0755);
            const std::string name = folder + "/REF_001.dat";
            ASSERT_TRUE(writeUnit(referenceUnit(factors[day]), c.dir.file(name)));
            c.pathOf[name] = c.dir.file(name);
            char when[40];
            snprintf(when, sizeof when, "2025-03-%02dT07:30:00Z", static_cast<int>(day + 4));
            r = campaignRun({"add", "camp.db", "--reference", "--measured-at", when,
                             "--temperature", "20.0", name});
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            c.referenceRuns.push_back(addedRuns(r)["REF_001"]);
        }
        std::set<int> shimmedSet(std::begin(kShimmed), std::end(kShimmed));
        for (int k = 0; k < kMagnets; k++)
            c.currentFiles.push_back((shimmedSet.count(k) ? "shimmed/" : "asbuilt/") +
                                     unitName(k) + ".dat");
    }
    static void TearDownTestSuite()
    {
        delete campaign;
        campaign = nullptr;
    }
};

TEST_F(CampaignProgram, AddTellsOfEveryFileAndStoresEachOnce)
{
    ASSERT_EQ(campaign->asBuiltRun.size(), static_cast<size_t>(kMagnets));
    ASSERT_EQ(campaign->shimmedRun.size(), 6u);
    // Adding a held file again adds nothing and names its run; a missing file fails alone.
    const RunResult r = campaignRun({"add", "camp.db", "asbuilt/PMQ_05_001.dat", "missing.dat",
                                     "shimmed/PMQ_04_001.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "asbuilt/PMQ_05_001.dat: already run " +
                         std::to_string(campaign->asBuiltRun["PMQ_05_001"]) + "\n" +
                         "missing.dat: error: Cannot open raw file 'missing.dat': No such file "
                         "or directory\n" +
                         "shimmed/PMQ_04_001.dat: already run " +
                         std::to_string(campaign->shimmedRun["PMQ_04_001"]) + "\n");
    EXPECT_EQ(sqlValue(campaign->db, "SELECT COUNT(*) FROM runs"), "58");
    EXPECT_EQ(sqlValue(campaign->db, "SELECT COUNT(*) FROM raw_files"), "58");
    EXPECT_EQ(sqlValue(campaign->db, "SELECT COUNT(*) FROM harmonics"), std::to_string(58 * kTerms));
    EXPECT_EQ(sqlValue(campaign->db, "SELECT measured_at FROM runs WHERE stage = 'shimmed'"),
              "2025-03-20T09:00:00Z");
}

TEST_F(CampaignProgram, ListShowsEveryMagnetWithItsCurrentRunAndVerdict)
{
    // The verdicts rotcoil-series gives the current files.
    std::vector<std::string> args = {seriesProgram, "--length", "0.0574", "--tolerances",
                                     "tol.toml", "-o", "asbuilt"};
    args.insert(args.end(), campaign->currentFiles.begin(), campaign->currentFiles.end());
    const RunResult series = runProgram(args, campaign->dir.path());
    ASSERT_EQ(series.status, 3) << series.err;
    std::map<std::string, std::string> verdict;
    for (const std::string &line : lines(series.out)) {
        const size_t at = line.find(": ");
        if (line.rfind("PMQ_", 0) == 0)
            verdict[line.substr(0, at)] = line.substr(at + 2);
    }
    ASSERT_EQ(verdict.size(), static_cast<size_t>(kMagnets));
    EXPECT_EQ(verdict["PMQ_04_001"], "pass"); // failed b3.max as built
    EXPECT_EQ(verdict["PMQ_31_001"], "fail (a3.max)");

    const RunResult r = campaignRun({"list", "camp.db"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), static_cast<size_t>(kMagnets + 2));
    std::set<int> shimmedSet(std::begin(kShimmed), std::end(kShimmed));
    for (int k = 0; k < kMagnets; k++) {
        const std::string name = unitName(k);
        const bool again = shimmedSet.count(k) > 0;
        const int current = again ? campaign->shimmedRun[name] : campaign->asBuiltRun[name];
        EXPECT_EQ(got[k], name + ": " + (again ? "2 runs" : "1 run") + ", current run " +
                              std::to_string(current) + (again ? " (shimmed), " : " (as-built), ") +
                              verdict[name]);
    }
    EXPECT_EQ(got[kMagnets], "REF_001: 12 runs, current run " +
                                 std::to_string(campaign->referenceRuns.back()) +
                                 " (as-built), pass, reference");
    EXPECT_EQ(got[kMagnets + 1], "41 magnets");

    // Within a stage, the current run is the latest of that stage.
    const RunResult asBuilt = campaignRun({"list", "camp.db", "--stage", "as-built"});
    ASSERT_EQ(asBuilt.status, 0);
    const std::vector<std::string> early = lines(asBuilt.out);
    ASSERT_EQ(early.size(), static_cast<size_t>(kMagnets + 2));
    EXPECT_EQ(early[3], "PMQ_04_001: 2 runs, current run " +
                            std::to_string(campaign->asBuiltRun["PMQ_04_001"]) +
                            " (as-built), fail (b3.max)");
    const RunResult shimmedOnly = campaignRun({"list", "camp.db", "--stage", "shimmed"});
    EXPECT_EQ(lines(shimmedOnly.out).size(), 7u);
}

// The offset a history line prints, um.
void offsetOf(const std::string &line, double *x, double *y)
{
    const size_t at = line.find(", offset ");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(sscanf(line.c_str() + at + 9, "%lf %lf", x, y), 2) << line;
}

TEST_F(CampaignProgram, HistoryGivesEveryRunOfAMagnetInTimeOrderWithWhatWasMeasured)
{
    const std::vector<SeriesUnit> units = productionUnits();
    const RunResult r = campaignRun({"history", "camp.db", "PMQ_15_001"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    EXPECT_EQ(got[0].rfind("run " + std::to_string(campaign->asBuiltRun["PMQ_15_001"]) +
                               " 2025-03-03T08:00:00Z (as-built) asbuilt/PMQ_15_001.dat: main ", 0),
              0u) << got[0];
    EXPECT_NE(got[0].find(", 20.4 C, fail (centre)"), std::string::npos) << got[0];
    EXPECT_EQ(got[1].rfind("run " + std::to_string(campaign->shimmedRun["PMQ_15_001"]) +
                               " 2025-03-20T09:00:00Z (shimmed) shimmed/PMQ_15_001.dat", 0),
              0u) << got[1];
    EXPECT_NE(got[1].find(", 21.1 C, pass, current"), std::string::npos) << got[1];
    // The centre recovered before and after the shim, to the 4 digits printed.
    double x, y;
    offsetOf(got[0], &x, &y);
    EXPECT_NEAR(x, units[14].x0 * 1e6, 0.01);
    EXPECT_NEAR(y, units[14].y0 * 1e6, 0.01);
    offsetOf(got[1], &x, &y);
    EXPECT_NEAR(x, units[14].x0 / 3 * 1e6, 0.01);
    EXPECT_NEAR(y, units[14].y0 / 3 * 1e6, 0.01);

    EXPECT_EQ(lines(campaignRun({"history", "camp.db", "PMQ_02_001"}).out).size(), 1u);
    const RunResult ref = campaignRun({"history", "camp.db", "REF_001"});
    const std::vector<std::string> days = lines(ref.out);
    ASSERT_EQ(days.size(), 12u);
    for (size_t d = 0; d < days.size(); d++)
        EXPECT_EQ(days[d].rfind("run " + std::to_string(campaign->referenceRuns[d]) + " ", 0), 0u);
    const RunResult none = campaignRun({"history", "camp.db", "PMQ_99"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Error: the campaign has no magnet 'PMQ_99'\n");
}

TEST_F(CampaignProgram, SeriesEqualsRotcoilSeriesOnTheCurrentFiles)
{
    Campaign &c = *campaign;
    mkdir(c.dir.file("from-files").c_str(), 0755);
    mkdir(c.dir.file("from-db").c_str(), 0755);
    std::vector<std::string> args = {seriesProgram, "--length", "0.0574", "--tolerances",
                                     "tol.toml", "-o", "from-files"};
    args.insert(args.end(), c.currentFiles.begin(), c.currentFiles.end());
    const RunResult files = runProgram(args, c.dir.path());
    const RunResult db = campaignRun({"series", "camp.db", "-o", "from-db"});
    EXPECT_EQ(db.status, files.status) << db.err;
    EXPECT_EQ(db.out, files.out);
    EXPECT_EQ(withoutColumn(c.dir.file("from-db/series.csv"), "file"),
              withoutColumn(c.dir.file("from-files/series.csv"), "file"));
    EXPECT_EQ(readFile(c.dir.file("from-db/series-harmonics.csv")),
              readFile(c.dir.file("from-files/series-harmonics.csv")));
    EXPECT_EQ(readFile(c.dir.file("from-db/series.html")),
              readFile(c.dir.file("from-files/series.html")));
    // The shim shows: b3 of a re-measured magnet is the shimmed one, to the table's digits.
    const auto table = readTable(c.dir.file("from-db/series.csv"));
    ASSERT_EQ(table.size(), static_cast<size_t>(kMagnets));
    EXPECT_NEAR(number(table[kShimmed[0]].at("b3")), kShimmedB3, 1e-6);
}

TEST_F(CampaignProgram, TrendMarksExactlyTheDriftedReferenceRun)
{
    Campaign &c = *campaign;
    const RunResult r = campaignRun({"trend", "camp.db"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string drifted = std::to_string(c.referenceRuns[10]);
    EXPECT_EQ(r.out, "REF_001: run " + drifted + " out of control\nREF_001: latest run " +
                         std::to_string(c.referenceRuns[11]) + " in control\n");
    const std::string html = readFile(c.dir.file("trend.html"));
    std::vector<XmlElement> elements;
    ASSERT_EQ(checkXml(html, &elements), "");
    std::vector<std::string> out;
    int remeasured = 0, charts = 0;
    for (const XmlElement &e : elements) {
        const auto cls = e.attributes.find("class");
        if (cls == e.attributes.end())
            continue;
        if (cls->second == "out")
            out.push_back(e.attributes.at("data-run"));
        remeasured += cls->second == "remeasure";
        charts += e.name == "svg";
    }
    EXPECT_EQ(out, std::vector<std::string>{drifted});
    // Control chart; main field, b3, a3, b6 and the offset, each against time and magnet;
    // six re-measured magnets joined in each of those ten charts.
    EXPECT_EQ(charts, 1 + 10);
    EXPECT_EQ(remeasured, 6 * 10);

    // A latest reference run out of control is exit status 3.
    const std::string copy = c.dir.file("drift.db");
    writeFile(copy, readFile(c.db));
    mkdir(c.dir.file("reference/day13").c_str(), 0755);
    ASSERT_TRUE(writeUnit(referenceUnit(1 - 3.1e-4), c.dir.file("reference/day13/REF_001.dat")));
    RunResult added = campaignRun({"add", "drift.db", "--reference", "--measured-at",
                                   "2025-03-16T07:30:00Z", "reference/day13/REF_001.dat"});
    ASSERT_EQ(added.status, 0) << added.err;
    mkdir(c.dir.file("drift").c_str(), 0755);
    const RunResult late = campaignRun({"trend", "drift.db", "-o", "drift"});
    EXPECT_EQ(late.status, 3) << late.out << late.err;
    EXPECT_NE(late.out.find(" out of control\nREF_001: latest run "), std::string::npos);
}

TEST_F(CampaignProgram, RawRestoresEveryFileWithItsSha256)
{
    Campaign &c = *campaign;
    const RunResult exported = campaignRun({"export", "camp.db", "-o", "runs.csv"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const auto runs = readTable(c.dir.file("runs.csv"));
    ASSERT_EQ(runs.size(), 58u);
    for (const auto &run : runs) {
        const std::string restored = c.dir.file("restored.dat");
        const RunResult r = campaignRun({"raw", "camp.db", run.at("run"), "-o", "restored.dat"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(readFile(restored), readFile(c.pathOf.at(run.at("file")))) << run.at("file");
        // The stored hash is the one sha256sum gives the file.
        const RunResult sum = runProgram({"/usr/bin/sha256sum", restored}, c.dir.path());
        EXPECT_EQ(sum.out.substr(0, 64), run.at("sha256"));
    }
    // To standard output as well, byte for byte.
    const RunResult out = campaignRun({"raw", "camp.db", "1"});
    EXPECT_EQ(out.out, readFile(c.pathOf.at(runs[0].at("file"))));
    const RunResult none = campaignRun({"raw", "camp.db", "999"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("has no run 999"), std::string::npos);
}

// The example reads the database with sqlite3 and pandas, as a lab's own script would.
TEST_F(CampaignProgram, ThePythonExampleReadsTheCurrentRunsAndPlots)
{
    const RunResult probe = runProgram({"/usr/bin/python3", "-c", "import pandas, matplotlib"},
                                       campaign->dir.path());
    if (probe.status != 0)
        GTEST_SKIP() << "no pandas or matplotlib for /usr/bin/python3";
    const RunResult r = runProgram({"/usr/bin/python3", std::string(ROTCOIL_SOURCE_DIR) +
                                    "/examples/python/campaign.py", "camp.db"},
                                   campaign->dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> got = lines(r.out);
    ASSERT_EQ(got.size(), static_cast<size_t>(kMagnets + 2)) << r.out;
    EXPECT_EQ(got[3].rfind("PMQ_04_001: current run " +
                               std::to_string(campaign->shimmedRun["PMQ_04_001"]) + " (shimmed)", 0),
              0u) << got[3];
    EXPECT_EQ(got[kMagnets].rfind("REF_001: current run " +
                                      std::to_string(campaign->referenceRuns.back()), 0), 0u);
    EXPECT_TRUE(isPng(readFile(campaign->dir.file("campaign-trend.png"))));
}

} // namespace
