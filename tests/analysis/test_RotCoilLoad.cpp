// Reloading units CSV files into the record: the pipeline's own files, the search for the
// reference harmonic, and the files it refuses.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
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
#include "support/Text.h"

#if defined(__SANITIZE_ADDRESS__)
#define ROTCOIL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROTCOIL_TEST_SANITIZED 1
#endif
#endif
#ifndef ROTCOIL_TEST_SANITIZED
#define ROTCOIL_TEST_SANITIZED 0
#endif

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
    // The writer's "%.16lg" rounds a reference unit just above 10000 to "10000" and keeps
    // the digits of one just below ("9999.999999999998"): both are the pipeline's own 10000
    // and are found, a few units of the last digit away; a unit that differs in the 10th
    // digit is another harmonic's.
    struct Case {
        double unit;
        bool found;
    } cases[] = {{10000.000000000002, true},
                 {9999.999999999998, true},
                 {9999.99999999995, true},
                 {9999.9999999, false},
                 {10000.0000001, false}};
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
        {missing, "Cannot open units file '" + missing + "': No such file or directory"},
        {dir, "Cannot open units file '" + dir + "': not a regular file"},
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

// A units file far beyond any table (15 million rows; one 60 MB line) is refused as soon as
// its table passes the term limit or its line the length limit: in a child whose address
// space is capped at 256 MiB, where reading such a file whole runs out of memory.
TEST_F(RotCoilLoad, AHugeFileIsRefusedWithoutReadingItWhole)
{
    const std::string rows = dir + "/rows.csv", line = dir + "/line.csv";
    {
        std::string block;
        for (int i = 0; i < 1000; i++)
            block += "2.385,-0.5\n";
        FILE *f = fopen(rows.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 15000; i++)
            fwrite(block.data(), 1, block.size(), f);
        fclose(f);
        f = fopen(line.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string chunk(1 << 20, '1');
        for (int i = 0; i < 60; i++) {
            fputs(i ? "," : "", f);
            fwrite(chunk.data(), 1, chunk.size(), f);
        }
        fclose(f);
    }
    const struct {
        const std::string &path;
        std::string message;
    } cases[] = {
        {rows, "Units file '" + rows + "' has more than 1000 harmonic terms"},
        {line, "Line 1 of units file '" + line + "' is longer than 1 MiB"},
    };
    for (const auto &c : cases) {
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
#if !ROTCOIL_TEST_SANITIZED // the sanitizers reserve far more address space up front
            const rlimit space = {256u << 20, 256u << 20};
            setrlimit(RLIMIT_AS, &space);
#endif
            RotCoilData rd = {};
            const int loaded = RotCoilData_load(&rd, c.path.c_str(), 0.02, 1.0);
            const std::string said = reports.empty() ? "" : reports[0];
            if (::write(pipeEnds[1], said.data(), said.size()) < 0)
                _exit(3);
            _exit(loaded || rd.u ? 2 : 0);
        }
        close(pipeEnds[1]);
        std::string said;
        char block[512];
        for (ssize_t got; (got = read(pipeEnds[0], block, sizeof block)) > 0;)
            said.append(block, static_cast<size_t>(got));
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.path;
        EXPECT_EQ(said, c.message);
    }
}

// Every units CSV the pipeline writes loads back, strictly and leniently: 200 generated
// magnets of many term counts, gradients, offsets and rolls (whose main unit often prints as
// 9999.999999999998), and the bundled examples.
TEST_F(RotCoilLoad, EveryFileThePipelineWritesLoadsBack)
{
    std::vector<std::string> raws;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto uniform = [&state]() { // splitmix64, in [0, 1)
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
    };
    for (int k = 0; k < 200; k++) {
        double normal[40] = {0}, skew[40] = {0};
        BenchMagnet m;
        BenchMagnet_init(&m);
        m.nharm = 3 + k % 38;
        m.refr = 0.01 + 0.02 * uniform();
        const double g = 5 + 95 * uniform();
        normal[1] = g;
        for (int n = 2; n < m.nharm; n++) {
            normal[n] = BenchMagnet_coefficientFromUnits(20 * uniform() - 10, g, m.refr, n);
            skew[n] = BenchMagnet_coefficientFromUnits(20 * uniform() - 10, g, m.refr, n);
        }
        m.normal = normal;
        m.skew = skew;
        m.x0 = 1e-4 * (uniform() - 0.5);
        m.y0 = 1e-4 * (uniform() - 0.5);
        m.roll = 1e-2 * (uniform() - 0.5);
        m.tCoil = 0.15;
        m.dqCoil = 0.148;
        m.nominal = 1.0;
        raws.push_back(dir + "/m" + std::to_string(k) + ".dat");
        ASSERT_EQ(BenchMagnet_writeRaw(&m, raws.back().c_str()), 1);
    }
    const char *const examples[] = {"QUOLT-PMQ_0302_0002_001", "QUOLT-PMQ_0303_0001_001",
                                    "QUOLT-PMQ_0501_0001_001", "QUOLT-PMQ_0501_0002_001",
                                    "QUOLT-PMQ_0502_0001_001", "QUOLT-PMQ_0503_0001_001"};
    for (const char *e : examples)
        raws.push_back(std::string(ROTCOIL_SOURCE_DIR) +
                       "/examples/Vorna/Measurements/Raw coil data/" + e + ".dat");
    int nines = 0;
    for (const std::string &raw : raws) {
        MagnetAnalysis ma;
        ASSERT_EQ(MagnetAnalysis_run(&ma, raw.c_str(), 1.0, Complex{0.0, 0.0}), 1) << raw;
        ASSERT_EQ(MagnetAnalysis_write(&ma, dir.c_str()), 1) << raw;
        const double radiusMm = ma.rd.refr * 1000;
        MagnetAnalysis_free(&ma);
        for (const double mm : {radiusMm, 10.0}) {
            char csv[4200];
            snprintf(csv, sizeof csv, "%s/%sunits%gmm.csv", dir.c_str(), Text_baseName(raw.c_str()),
                     mm);
            nines += testkit::readFile(csv).find("\n9999.99999999999") != std::string::npos;
            RotCoilData rd = {};
            RotCoilNote note;
            EXPECT_EQ(RotCoilData_loadUnits(&rd, csv, mm / 1000, 1.0, &note), 1) << csv;
            EXPECT_EQ(rd.refp, 1u) << csv;
            RotCoilData_free(&rd);
            EXPECT_EQ(RotCoilData_load(&rd, csv, mm / 1000, 1.0), 1) << csv;
            RotCoilData_free(&rd);
        }
    }
    EXPECT_TRUE(reports.empty()) << reports.front();
    EXPECT_GT(nines, 0); // the case that the exact comparison missed is among them
}
