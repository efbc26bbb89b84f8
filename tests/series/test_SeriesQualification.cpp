// A generated production series of 30 quadrupoles of known offsets, rolls and harmonics, a
// few outside each kind of limit, through the program: exactly those fail, each with its
// check; the centres, rolls and harmonics come back; the series statistics match a hand
// computation; the table equals rotcoil's own CSVs; CSV inputs give the raw inputs' table;
// the number of jobs changes no byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "SeriesTestTools.h"
#include "series/Series.h"

using namespace rawfix;
using namespace reporttest;
using namespace seriestest;

namespace {

struct SeriesRuns {
    ScratchDir dir;
    std::vector<SeriesUnit> units = seriesUnits();
    std::vector<std::string> raw, csv10, csv20; // inputs, in series order
    RunResult rotcoil, fromRaw, fromCsv10, fromCsv20, eightJobs;
};

SeriesRuns *runs = nullptr;

class SeriesQualification : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        runs = new SeriesRuns;
        SeriesRuns &r = *runs;
        for (const char *sub : {"raw", "rc", "out-raw", "out-csv10", "out-csv20", "out-j8"})
            mkdir(r.dir.file(sub).c_str(), 0755);
        writeFile(r.dir.file("tol.toml"), tolerancesToml());
        std::vector<std::string> rotcoilArgs = {rotcoilProgram};
        for (size_t k = 0; k < r.units.size(); k++) {
            const std::string name = unitName(static_cast<int>(k));
            r.raw.push_back(r.dir.file("raw/" + name + ".dat"));
            ASSERT_TRUE(writeUnit(r.units[k], r.raw.back()));
            r.csv10.push_back(r.dir.file("rc/" + name + ".datunits10mm.csv"));
            r.csv20.push_back(r.dir.file("rc/" + name + ".datunits20mm.csv"));
            rotcoilArgs.push_back(r.raw.back());
        }
        r.rotcoil = runProgram(rotcoilArgs, r.dir.file("rc"));
        auto series = [&](const std::vector<std::string> &inputs, const std::string &out,
                          const std::string &jobs) {
            // rotcoil analyses every named file with a length of 1 m, so the series does.
            std::vector<std::string> args = {seriesProgram, "--tolerances", r.dir.file("tol.toml"),
                                             "--jobs", jobs, "--output", r.dir.file(out)};
            args.insert(args.end(), inputs.begin(), inputs.end());
            return runProgram(args, r.dir.path());
        };
        r.fromRaw = series(r.raw, "out-raw", "1");
        r.fromCsv10 = series(r.csv10, "out-csv10", "3");
        r.fromCsv20 = series(r.csv20, "out-csv20", "2");
        r.eightJobs = series(r.raw, "out-j8", "8");
    }
    static void TearDownTestSuite()
    {
        delete runs;
        runs = nullptr;
    }
};

TEST_F(SeriesQualification, ExactlyTheMagnetsOutsideALimitFailEachWithItsCheck)
{
    const SeriesRuns &r = *runs;
    ASSERT_EQ(r.fromRaw.status, 3) << r.fromRaw.out << r.fromRaw.err;
    std::string console;
    int fails = 0;
    for (size_t k = 0; k < r.units.size(); k++) {
        std::string checks = r.units[k].expectFailed;
        if (checks.empty()) {
            console += unitName(static_cast<int>(k)) + ": pass\n";
            continue;
        }
        fails++;
        for (size_t at; (at = checks.find(';')) != std::string::npos;)
            checks.replace(at, 1, ", ");
        console += unitName(static_cast<int>(k)) + ": fail (" + checks + ")\n";
    }
    // b3 spreads by about 1.1 units over the series, beyond its random limit of 1.
    console += "30 magnets: " + std::to_string(30 - fails) + " pass, " + std::to_string(fails) +
               " fail, 0 error\nseries: fail (b3.random)\n";
    EXPECT_EQ(r.fromRaw.out, console);
    EXPECT_EQ(r.fromRaw.err, "");

    const auto table = readTable(r.dir.file("out-raw/series.csv"));
    ASSERT_EQ(table.size(), r.units.size());
    for (size_t k = 0; k < r.units.size(); k++) {
        const SeriesUnit &u = r.units[k];
        EXPECT_EQ(table[k].at("magnet"), unitName(static_cast<int>(k)));
        EXPECT_EQ(table[k].at("file"), r.raw[k]);
        EXPECT_EQ(table[k].at("status"), u.expectFailed.empty() ? "pass" : "fail") << k;
        EXPECT_EQ(table[k].at("failed"), u.expectFailed) << k;
        EXPECT_EQ(table[k].at("records"), std::to_string(u.records)) << k;
    }
}

// With no noise the analysis undoes the generator's roll and offset to rounding, so 1e-9 m
// and 1e-9 rad are loose; the harmonics come back to 1e-9 units (the table's ten digits).
TEST_F(SeriesQualification, OffsetsRollsAndHarmonicsAreRecovered)
{
    const SeriesRuns &r = *runs;
    const auto table = readTable(r.dir.file("out-raw/series.csv"));
    ASSERT_EQ(table.size(), r.units.size());
    for (size_t k = 0; k < r.units.size(); k++) {
        const SeriesUnit &u = r.units[k];
        const auto &row = table[k];
        EXPECT_NEAR(number(row.at("offset_x_um")) * 1e-6, u.x0, 1e-9) << k;
        EXPECT_NEAR(number(row.at("offset_y_um")) * 1e-6, u.y0, 1e-9) << k;
        EXPECT_NEAR(number(row.at("offset_um")) * 1e-6, hypot(u.x0, u.y0), 1e-9) << k;
        EXPECT_NEAR(number(row.at("roll_mrad")) * 1e-3, u.roll, 1e-9) << k;
        EXPECT_NEAR(number(row.at("main")), kGradient * u.gradientFactor * kNominal, 1e-9) << k;
        EXPECT_NEAR(number(row.at("main_dev_rel")),
                    (kGradient * u.gradientFactor * kNominal - 2.87) / 2.87, 1e-9) << k;
        EXPECT_NEAR(number(row.at("b3")), u.b3, 1e-9) << k;
        EXPECT_NEAR(number(row.at("a3")), u.a3, 1e-9) << k;
        EXPECT_NEAR(number(row.at("b4")), u.b4, 1e-9) << k;
        EXPECT_NEAR(number(row.at("a5")), u.a5, 1e-9) << k;
        EXPECT_NEAR(number(row.at("b6")), u.b6, 1e-9) << k;
        EXPECT_EQ(row.at("b2"), "10000") << k;
        EXPECT_NEAR(number(row.at("b7")), 0, 1e-9) << k;
    }
}

// Mean and sample standard deviation (n - 1) over the 30 magnets by hand, from the values
// the magnets were made with; a part with no limit of its own gets the default's max only.
TEST_F(SeriesQualification, SeriesStatisticsMatchAHandComputation)
{
    const SeriesRuns &r = *runs;
    const auto rows = readTable(r.dir.file("out-raw/series-harmonics.csv"));
    ASSERT_EQ(rows.size(), 2u * kTerms);
    std::map<std::string, std::map<std::string, std::string>> byName;
    for (size_t i = 0; i < rows.size(); i++) {
        // b1, a1, b2, a2, ...
        const std::string expected = part(i % 2 ? 'a' : 'b', static_cast<int>(i / 2 + 1));
        EXPECT_EQ(rows[i].at("harmonic"), expected);
        EXPECT_EQ(rows[i].at("n"), std::to_string(i / 2 + 1));
        byName[expected] = rows[i];
    }
    struct Part {
        const char *name;
        double SeriesUnit::*value;
        double systematic, random; // the file's limits; -1: none
    };
    const Part parts[] = {{"b3", &SeriesUnit::b3, 1, 1},
                          {"a3", &SeriesUnit::a3, -1, -1},
                          {"b4", &SeriesUnit::b4, -1, -1},
                          {"a5", &SeriesUnit::a5, -1, -1},
                          {"b6", &SeriesUnit::b6, 1.5, -1}};
    // By hand: over the accepted magnets (no check failed), which the limits judge, and over
    // all of them.
    for (const Part &p : parts)
        for (const bool all : {false, true}) {
            std::vector<double> v;
            for (const SeriesUnit &u : r.units)
                if (all || u.expectFailed.empty())
                    v.push_back(u.*p.value);
            double sum = 0, lo = 1e300, hi = -1e300;
            for (const double x : v) {
                sum += x;
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
            const double mean = sum / v.size();
            double squares = 0;
            for (const double x : v)
                squares += (x - mean) * (x - mean);
            const double std = sqrt(squares / (v.size() - 1));
            const auto &row = byName.at(p.name);
            const std::string tail = all ? "_all" : "";
            SCOPED_TRACE(std::string(p.name) + tail);
            EXPECT_NEAR(number(row.at("mean" + tail)), mean, 1e-9);
            EXPECT_NEAR(number(row.at("std" + tail)), std, 1e-9);
            EXPECT_NEAR(number(row.at("u_mean" + tail)), std / sqrt(v.size()), 1e-9);
            EXPECT_EQ(row.at("count" + tail), std::to_string(v.size()));
            EXPECT_NEAR(number(row.at("min" + tail)), lo, 1e-9);
            EXPECT_NEAR(number(row.at("max" + tail)), hi, 1e-9);
            if (all)
                continue;
            EXPECT_EQ(row.at("systematic_tol"), p.systematic < 0 ? "" : tableText(p.systematic));
            EXPECT_EQ(row.at("random_tol"), p.random < 0 ? "" : tableText(p.random));
            EXPECT_EQ(row.at("over"), "accepted");
            const bool checked = p.systematic >= 0 || p.random >= 0;
            const bool fails = (p.systematic >= 0 && fabs(mean) > p.systematic) ||
                               (p.random >= 0 && std > p.random);
            EXPECT_EQ(row.at("status"), !checked ? "" : fails ? "fail" : "pass");
        }
    // The rejects widen the spread: judged over all magnets, b3's random limit would fail.
    EXPECT_GT(number(byName.at("b3").at("std_all")), 1.0);
    EXPECT_LT(number(byName.at("b3").at("std")), number(byName.at("b3").at("std_all")));
}

// The series table holds what rotcoil writes for each file: its 10 mm units CSV and the
// note's displacement and rotation, printed with the table's ten digits.
TEST_F(SeriesQualification, TableValuesEqualRotcoilsCsvValues)
{
    const SeriesRuns &r = *runs;
    ASSERT_EQ(r.rotcoil.status, 0) << r.rotcoil.err;
    const auto table = readTable(r.dir.file("out-raw/series.csv"));
    ASSERT_EQ(table.size(), r.units.size());
    for (size_t k = 0; k < r.units.size(); k++) {
        const std::vector<std::vector<std::string>> csv = readCsv(r.csv10[k]);
        ASSERT_GE(csv.size(), static_cast<size_t>(kTerms + 4));
        EXPECT_EQ(table[k].at("main"), tableText(number(csv[0][0]))) << k;
        for (int n = 1; n <= kTerms; n++) {
            EXPECT_EQ(table[k].at(part('b', n)), tableText(number(csv[n][0])))
                << k << " b" << n;
            EXPECT_EQ(table[k].at(part('a', n)), tableText(number(csv[n][1])))
                << k << " a" << n;
        }
        double dx = 0, dy = 0, angle = 0;
        const std::string note = readFile(r.csv10[k]);
        const size_t at = note.find("Displaced magnet by");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(sscanf(note.c_str() + at, "Displaced magnet by DX=%lg DY=%lg metres\n"
                                            "Rotated A/C by %lg radians", &dx, &dy, &angle), 3);
        EXPECT_EQ(table[k].at("offset_x_um"), tableText(-dx * 1e6)) << k;
        EXPECT_EQ(table[k].at("offset_y_um"), tableText(-dy * 1e6)) << k;
        EXPECT_EQ(table[k].at("roll_mrad"), tableText(-angle * 1e3)) << k;
    }
}

// Map then reduce: rotcoil's CSVs at the table radius give the raw inputs' table byte for
// byte but for the file names and the record counts (which a CSV does not carry); its CSVs
// at the coil's 20 mm, converted, give the same verdicts and the same numbers to the last
// of the table's ten digits.
TEST_F(SeriesQualification, RotcoilCsvInputsGiveTheRawInputsTable)
{
    const SeriesRuns &r = *runs;
    EXPECT_EQ(r.fromCsv10.status, 3);
    EXPECT_EQ(r.fromCsv10.out, r.fromRaw.out);
    EXPECT_EQ(r.fromCsv20.out, r.fromRaw.out);
    auto blanked = [](std::vector<std::vector<std::string>> rows) {
        for (size_t i = 1; i < rows.size(); i++)
            rows[i][1] = rows[i][3] = "";
        return rows;
    };
    const auto raw = readCsv(r.dir.file("out-raw/series.csv"));
    const auto csv10 = readCsv(r.dir.file("out-csv10/series.csv"));
    const auto csv20 = readCsv(r.dir.file("out-csv20/series.csv"));
    EXPECT_EQ(blanked(csv10), blanked(raw));
    for (size_t i = 1; i < csv10.size(); i++) {
        EXPECT_EQ(csv10[i][1], r.csv10[i - 1]);
        EXPECT_EQ(csv10[i][3], "");
    }
    EXPECT_EQ(readFile(r.dir.file("out-csv10/series-harmonics.csv")),
              readFile(r.dir.file("out-raw/series-harmonics.csv")));

    ASSERT_EQ(csv20.size(), raw.size());
    for (size_t i = 1; i < raw.size(); i++) {
        ASSERT_EQ(csv20[i].size(), raw[i].size());
        for (size_t c = 4; c + 1 < raw[i].size(); c++) {
            const double a = number(raw[i][c]), b = number(csv20[i][c]);
            EXPECT_NEAR(b, a, 2e-9 * fabs(a) + 1e-12) << raw[0][c] << " of " << raw[i][0];
        }
        EXPECT_EQ(csv20[i].back(), raw[i].back());
    }
}

TEST_F(SeriesQualification, OneJobAndEightJobsGiveIdenticalBytes)
{
    const SeriesRuns &r = *runs;
    EXPECT_EQ(r.eightJobs.status, r.fromRaw.status);
    EXPECT_EQ(r.eightJobs.out, r.fromRaw.out);
    for (const char *file : {"series.csv", "series-harmonics.csv", "series.html"}) {
        const std::string one = readFile(r.dir.file(std::string("out-raw/") + file));
        EXPECT_FALSE(one.empty()) << file;
        EXPECT_EQ(readFile(r.dir.file(std::string("out-j8/") + file)), one) << file;
    }
}

} // namespace

// A limit written as an integer beyond 2^53 is a number like any other, taken as the nearest
// double, not "not a finite number".
TEST(SeriesTolerancesText, IntegerLimitsOfAnySizeAreNumbers)
{
    const std::string text = "[harmonics]\nb3 = { max = 9007199254740993, random = 0 }\n";
    SeriesTolerances tol;
    ASSERT_EQ(SeriesTolerances_readText(&tol, text.data(), text.size(), "t.toml"), 1);
    const SeriesLimits lim = SeriesTolerances_limits(&tol, 0, 2, 1);
    EXPECT_EQ(lim.max, 9007199254740992.0);
    EXPECT_EQ(lim.random, 0.0);
    EXPECT_FALSE(SeriesTolerances_isEmpty(&tol));
    SeriesTolerances_free(&tol);
}
