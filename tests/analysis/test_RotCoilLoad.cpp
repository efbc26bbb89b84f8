// Reloading units CSV files into the record: the pipeline's own files, the search for the
// reference harmonic, and the files it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "analysis/MagnetAnalysis.h"
#include "benchgen/BenchMagnet.h"
#include "record/RotCoilData.h"

namespace {

std::vector<std::string> reports;
void recordReport(const char *message) { reports.push_back(message); }

class RotCoilLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedHook = RotCoilData_onError;
        RotCoilData_onError = recordReport;
        reports.clear();
    }
    void TearDown() override
    {
        RotCoilData_onError = savedHook;
    }
    std::string write(const char *name, const std::string &text)
    {
        std::string path = dir + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        fputs(text.c_str(), f);
        fclose(f);
        return path;
    }
    testkit::ScratchDir scratch; // removed with the fixture
    const std::string &dir = scratch.path();
    RotCoilErrorHandler savedHook = nullptr;
};

TEST_F(RotCoilLoad, PipelineFileWithNoteGivesBackItsCoefficients)
{
    // A 15-term magnet through the whole pipeline; the record it wrote is rebuilt by hand
    // from the same raw file, centred and aligned the same way.
    double normal[15] = {0}, skew[15] = {0};
    const double g = 47.31, r0 = 0.02;
    normal[1] = g;
    normal[2] = BenchMagnet_coefficientFromUnits(3.182, g, r0, 2);
    skew[2] = BenchMagnet_coefficientFromUnits(-1.427, g, r0, 2);
    normal[5] = BenchMagnet_coefficientFromUnits(4.733, g, r0, 5);
    skew[9] = BenchMagnet_coefficientFromUnits(0.0291, g, r0, 9);
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 15;
    m.normal = normal;
    m.skew = skew;
    m.x0 = 31.7e-6;
    m.y0 = -22.9e-6;
    m.roll = 2.385e-3;
    m.refr = r0;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 1.0;
    m.records = 3;
    const std::string raw = dir + "/pmq_7.dat";
    ASSERT_EQ(BenchMagnet_writeRaw(&m, raw.c_str()), 1);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    fflush(stdout);
    processMagnet(raw.c_str(), 1.0, Complex{0.0, 0.0});
    RotCoilData expected;
    RotCoilData_loadRaw(&expected, raw.c_str(), 1.0);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(reports.empty());
    RotCoilData_centre(&expected, 0.0, 0.0, nullptr, 0);
    RotCoilData_align(&expected, nullptr, 0);

    for (double radius : {0.02, 0.01}) {
        const std::string csv = dir + (radius == 0.02 ? "/pmq_7.datunits20mm.csv"
                                                      : "/pmq_7.datunits10mm.csv");
        RotCoilData rd;
        RotCoilData_load(&rd, csv.c_str(), radius, 1.0);
        ASSERT_TRUE(reports.empty()) << reports[0];
        EXPECT_EQ(rd.nrows, 1);
        EXPECT_EQ(rd.nharm, 15);
        EXPECT_EQ(rd.refp, 1u);
        EXPECT_EQ(rd.refsk, 0);
        // 16 significant digits in the file and a few roundings in each conversion: far
        // inside 1e-12 of each coefficient (the aligned main skew term is rounding noise
        // itself, so it is compared against the main term).
        for (int n = 0; n < 15; n++) {
            const double scale = std::fabs(expected.pn[0][1]) * std::pow(r0, 1 - n);
            EXPECT_NEAR(rd.pn[0][n], expected.pn[0][n],
                        1e-12 * std::max(std::fabs(expected.pn[0][n]), 1e-12 * scale))
                << "normal " << n;
            EXPECT_NEAR(rd.ps[0][n], expected.ps[0][n],
                        1e-12 * std::max(std::fabs(expected.ps[0][n]), 1e-12 * scale))
                << "skew " << n;
        }
        RotCoilData_free(&rd);
    }
    RotCoilData_free(&expected);
}

TEST_F(RotCoilLoad, ReferenceSearch)
{
    struct Case {
        const char *text;
        int32_t nrows, nharm;
        bool found;
        uint32_t refp;
        int32_t refsk;
    } cases[] = {
        {"2.385,0\n1.5,0.25\n10000,0\n", 1, 2, true, 1, 0},
        {"2.385,0\n1.5,10000\n10000,0\n", 1, 2, true, 0, 1},             // skew, lower harmonic
        {"2.385,0\n10000,10000\n3,4\n", 1, 2, true, 0, 0},               // normal before skew
        {"2.385,0\n10000,0\n10000,0\n", 1, 2, true, 0, 0},               // the earlier line
        {"2.385,0,7\n1,2,3\n10000,0,9\n", 1, 2, true, 1, 0},             // third column dropped
        {"2.385,1.25,0,0\n7,10000,1,10000\n3,4,5,6\n", 2, 2, false, 0, 0}, // row 1 never used
        {"2.385,0\n", 1, 0, false, 0, 0},                                // nothing to search
    };
    for (const Case &c : cases) {
        reports.clear();
        RotCoilData rd;
        rd.refp = 0;
        rd.refsk = 0;
        RotCoilData_load(&rd, write("t.csv", c.text).c_str(), 0.0173, 0.2385);
        EXPECT_EQ(rd.nrows, c.nrows) << c.text;
        EXPECT_EQ(rd.nharm, c.nharm) << c.text;
        if (c.found) {
            EXPECT_TRUE(reports.empty()) << c.text;
            EXPECT_EQ(rd.refp, c.refp) << c.text;
            EXPECT_EQ(rd.refsk, c.refsk) << c.text;
        } else {
            ASSERT_EQ(reports.size(), 1u) << c.text;
            EXPECT_EQ(reports[0], "Could not find reference pole in RotCoilData_load");
        }
        RotCoilData_free(&rd);
    }
}

TEST_F(RotCoilLoad, SixteenDigitsDecideTheMatch)
{
    // The writer's "%.16lg" rounds a reference unit just above 10000 to "10000", which is
    // found; one just below keeps its digits and is not.
    struct Case {
        double unit;
        bool found;
    } cases[] = {{10000.000000000002, true}, {9999.999999999998, false}};
    for (const Case &c : cases) {
        reports.clear();
        char text[128];
        snprintf(text, sizeof text, "2.385,0\n%.16lg,0\n", c.unit);
        RotCoilData rd;
        rd.refp = 0;
        rd.refsk = 0;
        RotCoilData_load(&rd, write("t.csv", text).c_str(), 0.02, 1.0);
        EXPECT_EQ(reports.empty(), c.found) << text;
        RotCoilData_free(&rd);
    }
}

TEST_F(RotCoilLoad, UnitsBecomeCoefficients)
{
    // pn = units x refr^refp x 1e-4 x u[0][0] / length / refr^n.
    RotCoilData rd;
    RotCoilData_load(&rd, write("t.csv", "0.47,0\n2.5,-1.25\n10000,0\n3,0.5\n").c_str(), 0.02,
                     0.2);
    ASSERT_TRUE(reports.empty());
    const double S = 0.02 * 0.0001 * (0.47 / 0.2);
    EXPECT_DOUBLE_EQ(rd.pn[0][0], S * 2.5);
    EXPECT_DOUBLE_EQ(rd.ps[0][0], S * -1.25);
    EXPECT_DOUBLE_EQ(rd.pn[0][1], S / 0.02 * 10000);
    EXPECT_DOUBLE_EQ(rd.pn[0][2], S / 0.02 / 0.02 * 3);
    EXPECT_DOUBLE_EQ(rd.ps[0][2], S / 0.02 / 0.02 * 0.5);
    RotCoilData_free(&rd);
}

TEST_F(RotCoilLoad, RefusedFilesLeaveTheRecordUntouched)
{
    const std::string missing = dir + "/missing.csv";
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "Cannot open units file '" + missing + "'"},
        {dir, "Cannot open units file '" + dir + "'"},
        {write("empty.csv", ""), "No units table in '" + dir + "/empty.csv'"},
        {write("one.csv", "10000\n2\n"), "No units table in '" + dir + "/one.csv'"},
        {write("note.csv", "\nDisplaced magnet by DX=0 DY=0 metres\n"),
         "No units table in '" + dir + "/note.csv'"},
    };
    for (const Case &c : cases) {
        reports.clear();
        RotCoilData rd;
        memset(&rd, 0x5a, sizeof rd);
        RotCoilData before = rd;
        RotCoilData_load(&rd, c.path.c_str(), 0.02, 1.0);
        ASSERT_EQ(reports.size(), 1u) << c.path;
        EXPECT_EQ(reports[0], c.message);
        EXPECT_EQ(memcmp(&rd, &before, sizeof rd), 0) << c.path;
    }
}

} // namespace
