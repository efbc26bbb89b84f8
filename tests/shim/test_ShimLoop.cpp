// The loop a magnet lab closes: a generated magnet with unwanted harmonics is shimmed, the
// generator adds the wires of the sheet, the shimmed magnet is analysed again and must be
// the one predicted; with a wire response 20 % off the model, the scale fitted from the
// change and a second iteration bring it into tolerance.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ShimTestTools.h"
#include "shim/Shim.h"

using namespace shimtest;

namespace {

class ShimLoop : public testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        writeFile(dir.file("shims.toml"), geometryToml());
        writeFile(dir.file("tol.toml"), tolerancesToml());
        std::vector<std::string> args = magnetArgs();
        args.push_back("PMQ_7.dat");
        ASSERT_EQ(runProgram(args, dir.path()).status, 0);
    }
    RunResult run(std::vector<std::string> args) const { return runProgram(args, dir.path()); }
    // The magnet generated with the wires of sheet, at the given true scale ("" for the
    // geometry's), analysed by rotcoil: its units at 10 mm.
    std::map<std::string, double> shimmed(const std::string &sheet, const std::string &raw,
                                          const std::string &scale = "") const
    {
        std::vector<std::string> args = magnetArgs();
        for (const char *a : {"--shims", sheet.c_str(), "--shim-geometry", "shims.toml"})
            args.push_back(a);
        if (!scale.empty()) {
            args.push_back("--shim-scale");
            args.push_back(scale);
        }
        args.push_back(raw);
        EXPECT_EQ(runProgram(args, dir.path()).status, 0);
        EXPECT_EQ(runProgram({rotcoilProgram, raw}, dir.path()).status, 0);
        return readUnits(dir.file(raw + "units10mm.csv"));
    }
};

const char *const targets[] = {"b3", "a3", "b4", "a4"};

TEST_F(ShimLoop, TheShimmedMagnetIsThePredictedOne)
{
    const RunResult r = run({shimProgram, "--geometry", "shims.toml", "--tolerances", "tol.toml",
                             "-l", "0.1", "PMQ_7.dat"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("PMQ_7: "), std::string::npos);
    EXPECT_NE(r.out.find("predicted: pass\n"), std::string::npos) << r.out;
    const auto predicted = readPrediction(dir.file("PMQ_7shim-prediction.csv"));
    EXPECT_NEAR(predicted.at("b3").first, 12, 1e-9);
    EXPECT_NEAR(predicted.at("a3").first, -8, 1e-9);
    EXPECT_NEAR(predicted.at("b4").first, 5, 1e-9);

    // Every part of the analysed magnet, targets or not, is the prediction: the file's 10
    // digits of a few units and the raw file's 17 leave far less than 1e-6 units.
    const auto measured = shimmed("PMQ_7shims.csv", "PMQ_7s.dat");
    ASSERT_EQ(measured.size(), predicted.size());
    for (const auto &[part, units] : measured)
        EXPECT_NEAR(units, predicted.at(part).second, 1e-6) << part;
    for (const char *t : targets)
        EXPECT_LE(fabs(measured.at(t)), 0.5) << t;
}

TEST_F(ShimLoop, PlanRecoversTheCentreAndRollAndCutsCloseToTheOptimum)
{
    ShimGeometry g;
    SeriesTolerances tol;
    MagnetAnalysis ma;
    ASSERT_TRUE(ShimGeometry_read(&g, dir.file("shims.toml").c_str()));
    ASSERT_TRUE(SeriesTolerances_read(&tol, dir.file("tol.toml").c_str()));
    ASSERT_TRUE(Shim_load(&ma, dir.file("PMQ_7.dat").c_str(), 0.1, Complex{0, 0}, 0));
    const ShimRequest req{&g, &tol, 10.0, Complex{0, 0}, nullptr};
    ShimPlan plan;
    ASSERT_TRUE(ShimPlan_make(&plan, &ma, &req));
    // Sixteen slots for four targets: the uncut lengths remove them, and cutting to half a
    // millimetre costs less than 0.2 units of any.
    for (int32_t k = 0; k < 2 * plan.nharm; k++) {
        if (plan.weight[k] == 0)
            continue;
        EXPECT_NEAR(plan.optimum[k], 0, 1e-6) << k;
        EXPECT_NEAR(plan.after[k], plan.optimum[k], 0.2) << k;
    }
    for (int32_t k = 0; k < plan.nslots; k++) {
        const double steps = plan.lengthMm[k] / 0.5;
        EXPECT_EQ(steps, round(steps));
        EXPECT_GE(plan.lengthMm[k], 0);
        EXPECT_LE(plan.lengthMm[k], 57);
    }

    // The program makes the same plan; the shimmed magnet's centre and roll are the ones
    // rotcoil finds, in its note's nine digits of micrometres and milliradians.
    ASSERT_EQ(runProgram({shimProgram, "--geometry", "shims.toml", "--tolerances", "tol.toml",
                          "-l", "0.1", "PMQ_7.dat"}, dir.path()).status, 0);
    const auto sheet = readCsv(dir.file("PMQ_7shims.csv"));
    for (int32_t k = 0; k < plan.nslots; k++)
        EXPECT_EQ(strtod(sheet[k + 1][4].c_str(), nullptr), plan.lengthMm[k]) << k;
    shimmed("PMQ_7shims.csv", "PMQ_7s.dat");
    const std::string note = readFile(dir.file("PMQ_7s.datunits10mm.csv"));
    double dx, dy, angle;
    ASSERT_EQ(sscanf(note.c_str() + note.find("Displaced"),
                     "Displaced magnet by DX=%lg DY=%lg metres\nRotated A/C by %lg", &dx, &dy,
                     &angle), 3);
    EXPECT_NEAR(plan.offsetUm[0], -dx * 1e6, 1e-5);
    EXPECT_NEAR(plan.offsetUm[1], -dy * 1e6, 1e-5);
    EXPECT_NEAR(plan.rollMrad, -angle * 1e3, 1e-7);
    // The wires did move them: the test sees the composition, not the magnet's own values.
    EXPECT_GT(hypot(plan.offsetUm[0] - 23.7, plan.offsetUm[1] + 41.3), 0.1);
    EXPECT_GT(fabs(plan.rollMrad - 1.73), 1e-4);
    ShimPlan_free(&plan);
    MagnetAnalysis_free(&ma);
    SeriesTolerances_free(&tol);
    ShimGeometry_free(&g);
}

TEST_F(ShimLoop, AFittedScaleAndASecondIterationBringAWrongModelIntoTolerance)
{
    ASSERT_EQ(run({shimProgram, "--geometry", "shims.toml", "--tolerances", "tol.toml", "-l",
                   "0.1", "PMQ_7.dat"}).status, 0);
    // The wires respond 20 % less than the model says.
    const auto first = shimmed("PMQ_7shims.csv", "PMQ_7s.dat", "0.8");
    EXPECT_GT(fabs(first.at("b3")), 1.0);
    const RunResult fit = run({shimProgram, "--fit-scale", "PMQ_7.dat", "PMQ_7s.dat",
                               "--applied", "PMQ_7shims.csv", "--geometry", "shims.toml",
                               "-l", "0.1"});
    ASSERT_EQ(fit.status, 0) << fit.err;
    ASSERT_EQ(fit.out.rfind("scale = ", 0), 0u) << fit.out;
    const double scale = strtod(fit.out.c_str() + 8, nullptr);
    // The generator's model is the fit's, so only the file's digits stand between them.
    EXPECT_NEAR(scale, 0.8, 0.8 * 1e-5);

    writeFile(dir.file("shims.toml"), geometryToml("", scale));
    const RunResult second = run({shimProgram, "--geometry", "shims.toml", "--tolerances",
                                  "tol.toml", "-l", "0.1", "-o", ".", "--applied",
                                  "PMQ_7shims.csv", "PMQ_7s.dat"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    const auto rows = readCsv(dir.file("PMQ_7sshims.csv"));
    ASSERT_EQ(rows[0].size(), 7u);
    EXPECT_EQ(rows[0][5], "applied_mm");
    const auto sheet1 = readCsv(dir.file("PMQ_7shims.csv"));
    for (size_t k = 1; k < rows.size(); k++) {
        EXPECT_EQ(rows[k][5], sheet1[k][4]);
        EXPECT_NEAR(strtod(rows[k][6].c_str(), nullptr),
                    strtod(rows[k][4].c_str(), nullptr) - strtod(rows[k][5].c_str(), nullptr),
                    1e-9);
    }
    // The totals, cut by the workshop, in the magnet whose wires respond as they do.
    const auto final = shimmed("PMQ_7sshims.csv", "PMQ_7t.dat", "0.8");
    const auto predicted = readPrediction(dir.file("PMQ_7sshim-prediction.csv"));
    for (const char *t : targets) {
        EXPECT_LE(fabs(final.at(t)), 0.5) << t;
        // The second prediction sees the slots from the shimmed magnet's centre, which the
        // first wires moved by a fraction of a micrometre: a ten-thousandth of a unit here,
        // where magnetising the wires by the field that includes the first ones would be off
        // by a hundredth.
        EXPECT_NEAR(final.at(t), predicted.at(t).second, 1e-3) << t;
    }
}

TEST_F(ShimLoop, AUnitsCsvGivesTheRawFilesPlan)
{
    ASSERT_EQ(run({shimProgram, "--geometry", "shims.toml", "--tolerances", "tol.toml", "-l",
                   "0.1", "PMQ_7.dat"}).status, 0);
    ASSERT_EQ(run({rotcoilProgram, "PMQ_7.dat"}).status, 0);
    ASSERT_EQ(mkdir(dir.file("csv").c_str(), 0700), 0);
    const RunResult r = run({shimProgram, "--geometry", "shims.toml", "--tolerances", "tol.toml",
                             "-l", "0.1", "-o", "csv", "PMQ_7.datunits10mm.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir.file("csv/PMQ_7shims.csv")), readFile(dir.file("PMQ_7shims.csv")));
    const auto raw = readPrediction(dir.file("PMQ_7shim-prediction.csv"));
    const auto csv = readPrediction(dir.file("csv/PMQ_7shim-prediction.csv"));
    for (const auto &[part, units] : raw) {
        EXPECT_NEAR(csv.at(part).first, units.first, 1e-9) << part;
        EXPECT_NEAR(csv.at(part).second, units.second, 1e-9) << part;
    }
}

} // namespace
