// rotcoil-benchgen as a program: what it writes for its options, its refusals and exit
// statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benchgen/BenchMagnet.h"
#include "report/ReportTestTools.h"
#include "support/Version.h"

using namespace rawfix;
using reporttest::runProgram;

namespace {

const std::string program = ROTCOIL_BENCHGEN_BINARY;

// The options give the magnet the library writes for the same values; a repeated option
// takes its last value, units options in command-line order.
TEST(BenchgenProgram, WritesTheMagnetOfItsOptions)
{
    ScratchDir dir;
    const reporttest::RunResult run = runProgram(
        {program, "--harmonics", "7", "--gradient", "1", "--gradient", "61.45", "--x0",
         "57.2e-6", "--y0", "31.6e-6", "--roll", "3.84e-3", "--normal-units", "2=9",
         "--sextupole-units", "-2.73", "--skew-units", "2=1.15", "--dodecapole-units", "5.36",
         "--radius-mm", "17.5", "--t-coil", "0.1537", "--dq-coil", "0.1482",
         "--nominal-length", "0.0574", "--records", "3", "--noise-abs", "1e-6", "--seed",
         "2385", "--line-end", "crlf", "m.dat"},
        dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    double normalUnits[7] = {0, 0, -2.73, 0, 0, 5.36, 0}, skewUnits[7] = {0, 0, 1.15, 0, 0, 0, 0};
    double normal[7], skew[7];
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 7;
    m.refr = 0.0175;
    BenchMagnet_setUnits(&m, 61.45, normalUnits, skewUnits, normal, skew);
    m.x0 = 57.2e-6;
    m.y0 = 31.6e-6;
    m.roll = 3.84e-3;
    m.tCoil = 0.1537;
    m.dqCoil = 0.1482;
    m.nominal = 0.0574;
    m.records = 3;
    m.noiseAbsolute = 1e-6;
    m.seed = 2385;
    m.lineEnd = BENCH_LINE_END_CRLF;
    ASSERT_EQ(BenchMagnet_writeRaw(&m, dir.file("lib.dat").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("m.dat")), readFile(dir.file("lib.dat")));
}

// --b N and --a N count as the other tools name harmonics (b1 the dipole), the older
// options from 0; both set the same units, the later option winning whichever its form.
TEST(BenchgenProgram, EuropeanAndIndexNumberingWriteTheSameMagnet)
{
    ScratchDir dir;
    const std::vector<std::string> common = {program, "--harmonics", "8", "--gradient", "58.93",
                                              "--x0", "-48.1e-6", "--roll", "-2.58e-3"};
    const struct {
        std::vector<std::string> european, index;
    } cases[] = {
        {{"--b", "3=-2.73", "--a", "3=1.15", "--b", "6=5.36", "--a", "2=0.41", "--b", "1=0.2",
          "--a", "8=-0.07"},
         {"--normal-units", "2=-2.73", "--skew-units", "2=1.15", "--normal-units", "5=5.36",
          "--skew-units", "1=0.41", "--normal-units", "0=0.2", "--skew-units", "7=-0.07"}},
        {{"--normal-units", "2=9", "--b", "3=-2.73", "--sextupole-units", "1.87"},
         {"--b", "3=1.87"}},
        {{"--b", "3=9", "--normal-units", "2=-2.73"}, {"--sextupole-units", "-2.73"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.european[0] + " " + c.european[1]);
        std::vector<std::string> european = common, index = common;
        european.insert(european.end(), c.european.begin(), c.european.end());
        index.insert(index.end(), c.index.begin(), c.index.end());
        european.push_back("european.dat");
        index.push_back("index.dat");
        ASSERT_EQ(runProgram(european, dir.path()).status, 0);
        ASSERT_EQ(runProgram(index, dir.path()).status, 0);
        EXPECT_EQ(readFile(dir.file("european.dat")), readFile(dir.file("index.dat")));
    }
}

// --describe gives the magnet under the tools' names and signs: the offset where its
// centre lies, the roll counter-clockwise, the units by b<n>/a<n>; alone it writes nothing.
TEST(BenchgenProgram, DescribesTheMagnetAsTheToolsReportIt)
{
    ScratchDir dir;
    const std::vector<std::string> magnet = {
        program, "--describe", "--harmonics", "6",     "--gradient", "61.45", "--nominal-length",
        "0.0574", "--x0",      "50e-6",       "--y0",  "-20e-6",     "--roll", "2e-3",
        "--b",    "3=-2.73",   "--a",         "3=1.15", "--normal-units", "5=5.36", "--a", "2=0.5"};
    const std::string described =
        "radius_mm,main,offset_x_um,offset_y_um,offset_um,roll_mrad,b1,b2,b3,b4,b5,b6,a1,a2,a3,"
        "a4,a5,a6\n"
        "20,3.52723,50,-20,53.85164807,2,0,10000,-2.73,0,0,5.36,0,0.5,1.15,0,0,0\n";
    const reporttest::RunResult alone = runProgram(magnet, dir.path());
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, described);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    std::vector<std::string> withFile = magnet;
    withFile.push_back("m.dat");
    const reporttest::RunResult written = runProgram(withFile, dir.path());
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.out, described);
    withFile.erase(withFile.begin() + 1); // without --describe: the same file, silently
    withFile.back() = "plain.dat";
    const reporttest::RunResult plain = runProgram(withFile, dir.path());
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(readFile(dir.file("m.dat")), readFile(dir.file("plain.dat")));

    // Without a quadrupole there are no units to give; a description that cannot be
    // written is a failure.
    const reporttest::RunResult flat =
        runProgram({program, "--describe", "--harmonics", "2", "--gradient", "0"}, dir.path());
    EXPECT_EQ(flat.out, "radius_mm,main,offset_x_um,offset_y_um,offset_um,roll_mrad,b1,b2,a1,a2\n"
                        "20,0,0,0,0,0,,,,\n");
    const reporttest::RunResult full =
        runProgram({"/bin/sh", "-c", program + " --describe >/dev/full"}, dir.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "rotcoil-benchgen: cannot write the description: No space left on device\n");
}

// The bundled example files are what examples/make_examples.sh makes with the generator,
// byte for byte.
TEST(BenchgenProgram, RemakesTheBundledExamples)
{
    ScratchDir dir;
    const std::string examples = std::string(ROTCOIL_SOURCE_DIR) + "/examples";
    std::filesystem::copy_file(examples + "/make_examples.sh", dir.file("make_examples.sh"));
    const reporttest::RunResult run =
        runProgram({"/bin/sh", dir.file("make_examples.sh"), program}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string made = dir.file("Vorna/Measurements/Raw coil data");
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(
             examples + "/Vorna/Measurements/Raw coil data")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(readFile(made + "/" + name), readFile(entry.path().string())) << name;
        files++;
    }
    EXPECT_EQ(files, 6);
}

TEST(BenchgenProgram, RefusalsAndExitStatuses)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // standard error exactly
    };
    const std::string more = "Run with --help for more information.\n";
    const Case cases[] = {
        {{}, 2, "rotcoil-benchgen: no output file given; see --help\n"},
        {{"a.dat", "b.dat"}, 2, "rotcoil-benchgen: more than one output file: b.dat\n"},
        {{"--gradient", "nan", "a.dat"}, 2, "--gradient: not a finite number: nan\n" + more},
        {{"--x0", "1e999", "a.dat"}, 2, "--x0: not a finite number: 1e999\n" + more},
        {{"--harmonics", "1001", "a.dat"}, 2, "--harmonics: must be 1 to 1000, not 1001\n" + more},
        {{"--normal-units", "1=3", "a.dat"},
         2,
         "--normal-units: the normal quadrupole is set by --gradient: 1=3\n" + more},
        {{"--skew-units", "7=inf", "a.dat"},
         2,
         "--skew-units: expected N=UNITS with N from 0 to 999, not 7=inf\n" + more},
        {{"--b", "2=3", "a.dat"},
         2,
         "--b: the normal quadrupole is set by --gradient: 2=3\n" + more},
        {{"--b", "0=1", "a.dat"},
         2,
         "--b: expected N=UNITS with N from 1 to 1000, not 0=1\n" + more},
        {{"--a", "1001=1", "a.dat"},
         2,
         "--a: expected N=UNITS with N from 1 to 1000, not 1001=1\n" + more},
        {{"--harmonics", "3", "--a", "4=1", "a.dat"},
         2,
         "rotcoil-benchgen: a harmonic given in units is beyond --harmonics\n"},
        {{"--line-end", "dos", "a.dat"}, 2, "--line-end: must be lf, crlf or cr, not dos\n" + more},
        {{"--harmonics", "3", "--skew-units", "3=1", "a.dat"},
         2,
         "rotcoil-benchgen: a harmonic given in units is beyond --harmonics\n"},
        {{"--gradient", "0", "--sextupole-units", "1", "a.dat"},
         2,
         "rotcoil-benchgen: units need a non-zero --gradient\n"},
        {{"--gradient", "1e300", "--radius-mm", "1e6", "--normal-units", "2=1e10", "a.dat"},
         2,
         "rotcoil-benchgen: the normal field of b3 (sextupole) at the radius 1000 m is "
         "not finite\n"},
        {{"no/such/folder/a.dat"},
         1,
         "rotcoil-benchgen: cannot write 'no/such/folder/a.dat': No such file or directory\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const reporttest::RunResult run = runProgram(argv, dir.path());
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir.file("a.dat")));
    }
    const reporttest::RunResult version = runProgram({program, "--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rotcoil-benchgen " ROTCOIL_VERSION "\n");
    const reporttest::RunResult help = runProgram({program, "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--harmonics"), std::string::npos);
}

} // namespace
