// The program rotcoil-report end to end: options, console lines, output names, exit status,
// and a bad file skipped without waiting for a key.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "ReportTestTools.h"
#include "record/RawFixtures.h"
#include "support/Version.h"

using namespace rawfix;
using namespace reporttest;

namespace {

const std::string program = ROTCOIL_REPORT_BINARY;

bool exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

TEST(ReportProgram, HelpVersionAndBadOptions)
{
    ScratchDir dir;
    RunResult help = runProgram({program, "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--length", "--target", "--radius", "--output", "--jobs",
                               "--version", "Exit status: 0 when every file was reported"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    RunResult version = runProgram({program, "--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rotcoil-report " ROTCOIL_VERSION "\n");

    const std::vector<std::vector<std::string>> bad = {
        {program},                                   // no raw file
        {program, "--length", "0", "m.dat"},         // not a length
        {program, "--length", "abc", "m.dat"},
        {program, "--target", "0.1", "m.dat"},       // one of two components: "m.dat" is no number
        {program, "--radius", "-10", "m.dat"},
        {program, "-r", "nan", "m.dat"},             // not finite, or beyond any magnet
        {program, "-t", "nan", "0", "m.dat"},
        {program, "-t", "inf", "0", "m.dat"},
        {program, "-t", "1e308", "1e308", "m.dat"},
        {program, "-l", "nan", "m.dat"},
        {program, "-l", "1e-200", "m.dat"},
        {program, "--output", dir.file("none"), "m.dat"},
        {program, "--frobnicate", "m.dat"},
    };
    for (const std::vector<std::string> &args : bad) {
        RunResult r = runProgram(args, dir.path());
        EXPECT_EQ(r.status, 2) << args.size() << " " << args.back() << "\n" << r.err;
        EXPECT_FALSE(r.err.empty());
    }
}

// A missing file between two good ones: rotcoil's message, the good files reported, exit 1,
// and no wait for a key (standard input is an open pipe that never delivers).
TEST(ReportProgram, ABadFileIsReportedSkippedAndSetsTheExitStatus)
{
    ScratchDir dir;
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    Magnet magnet(6, 1e-5);
    ASSERT_TRUE(magnet.write(dir.file("first.dat")));
    ASSERT_TRUE(magnet.write(dir.file("third.dat")));
    RunResult r = runProgram({program, "-o", "out", "--length", "0.0574", "first.dat",
                              "missing.dat", "third.dat"},
                             dir.path(), 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Loading raw file 'missing.dat'\nError: Cannot open raw file "
                         "'missing.dat': No such file or directory\nLoading raw file "
                         "'third.dat'\n"),
              std::string::npos)
        << r.out;
    for (const char *base : {"first.dat", "third.dat"})
        for (const char *suffix : {"records.csv", "summary.csv", "harmonics.svg", "report.html"})
            EXPECT_TRUE(exists(out + "/" + base + suffix)) << base << suffix;
    EXPECT_FALSE(exists(out + "/missing.datrecords.csv"));

    // rotcoil's console lines for a good file, then one line per file written.
    RunResult rotcoil = runProgram({ROTCOIL_BINARY, "first.dat"}, dir.path(), 60);
    ASSERT_EQ(rotcoil.status, 0);
    std::string expected = rotcoil.out;
    for (const char *suffix : {"records.csv", "summary.csv", "harmonics.svg", "report.html"})
        expected += std::string("Wrote 'out/first.dat") + suffix + "'\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
}

// A FIFO at an output name that nobody reads: that file's report cannot be written (exit 1,
// at once), and the next file is still reported.
TEST(ReportProgram, AFifoThatNobodyReadsIsAFileThatCannotBeCreated)
{
    ScratchDir dir;
    Magnet magnet(6, 1e-5);
    ASSERT_TRUE(magnet.write(dir.file("first.dat")));
    ASSERT_TRUE(magnet.write(dir.file("second.dat")));
    ASSERT_EQ(mkfifo(dir.file("first.datreport.html").c_str(), 0644), 0);
    const RunResult r = runProgram({program, "first.dat", "second.dat"}, dir.path(), 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: Cannot create output file 'first.datreport.html': a FIFO that "
                         "nobody reads\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(exists(dir.file("first.datrecords.csv")));
    EXPECT_TRUE(exists(dir.file("second.datreport.html")));
}

// Two inputs of one base name would overwrite each other's reports: a bad command line,
// refused before anything is written.
TEST(ReportProgram, TwoInputsOfOneNameAreRefused)
{
    ScratchDir dir;
    Magnet magnet(3, 1e-5);
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
    ASSERT_TRUE(magnet.write(dir.file("a/m.dat")));
    ASSERT_TRUE(magnet.write(dir.file("b/m.dat")));
    const RunResult r = runProgram({program, "a/m.dat", "b/m.dat"}, dir.path(), 20);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Error: Inputs 'a/m.dat' and 'b/m.dat' have the same name: their results "
                     "would overwrite each other\n");
    EXPECT_FALSE(exists(dir.file("m.datreport.html")));
}

TEST(ReportProgram, OneRecordSaysItsSpreadIsZero)
{
    ScratchDir dir;
    Magnet magnet(1, 1e-5);
    ASSERT_TRUE(magnet.write(dir.file("single.dat")));
    RunResult r = runProgram({program, "single.dat", "--radius", "17.5", "-t", "-0.0",
                              "0.0377"},
                             dir.path(), 60);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("1 records read\nDetected refp=1 refsk=0\nOnly one record in "
                         "'single.dat': every spread is reported as 0\nWrote "
                         "'single.datrecords.csv'\n"),
              std::string::npos)
        << r.out;
    const std::string summary = readFile(dir.file("single.datsummary.csv"));
    EXPECT_NE(summary.find("\nb3_17.5mm,"), std::string::npos);
    EXPECT_NE(summary.find("\na3_17.5mm,"), std::string::npos);
    EXPECT_NE(summary.find("\noffset_x_um,"), std::string::npos);
    const std::string html = readFile(dir.file("single.datreport.html"));
    EXPECT_NE(html.find("<td>(-0, 0.0377) T</td>"), std::string::npos);
    EXPECT_NE(html.find("Only one record"), std::string::npos);
}

} // namespace

namespace {

// Small files go side by side on several threads, each one's console lines held back and
// printed in the order of the files: the console, the exit status and every file are those
// of one file after another, a bad file and a single record in between included.
TEST(ReportProgram, SmallFilesSideBySideSayAndWriteWhatOneAfterAnotherDo)
{
    ScratchDir dir;
    std::vector<std::string> inputs;
    for (int k = 0; k < 9; k++) {
        const std::string name = "m" + std::to_string(k) + ".dat";
        inputs.push_back(name);
        if (k == 4) {
            writeFile(dir.file(name), "Ref. radius: 20 mm\nno loop lengths here\n");
            continue;
        }
        Magnet magnet(k == 6 ? 1 : 12, 2e-6, 1.3e-3 * k);
        magnet.m.seed += static_cast<uint64_t>(k);
        ASSERT_TRUE(magnet.write(dir.file(name)));
    }
    std::map<std::string, std::string> contents[2];
    RunResult runs[2];
    for (int side = 0; side < 2; side++) {
        const std::string out = side ? "four" : "one";
        ASSERT_EQ(mkdir(dir.file(out).c_str(), 0755), 0);
        std::vector<std::string> args = {program, "-j", side ? "4" : "1", "-o", out};
        args.insert(args.end(), inputs.begin(), inputs.end());
        runs[side] = runProgram(args, dir.path());
        contents[side] = folderContents(dir.file(out));
    }
    EXPECT_EQ(runs[0].status, 1);
    EXPECT_EQ(runs[1].status, 1);
    std::string console = runs[0].out;
    for (size_t at; (at = console.find("'one/")) != std::string::npos;)
        console.replace(at, 5, "'four/");
    EXPECT_EQ(runs[1].out, console);
    EXPECT_NE(console.find("Error: No 'Loop Lengths' line in raw file 'm4.dat'"), std::string::npos)
        << console;
    EXPECT_NE(console.find("Only one record in 'm6.dat'"), std::string::npos) << console;
    EXPECT_EQ(contents[0].size(), 8u * 4u);
    EXPECT_TRUE(contents[1] == contents[0]);
}

} // namespace

namespace {

// A magnet 50 um to the right of the coil axis and 20 um below it, rolled 2 mrad
// counter-clockwise (rotcoil-benchgen --x0 50e-6 --y0 -20e-6 --roll 2e-3), shows those
// signed values under offset_x_um, offset_y_um and roll_mrad in both CSV files and on the
// page. Without noise the five centring passes recover the offset to the rounding of the
// coefficients: a picometre (1e-6 um) and 1e-9 mrad are far above it, far below any sign.
TEST(ReportProgram, OffsetAndRollAreTheMagnetsWithTheirSigns)
{
    ScratchDir dir;
    Magnet magnet(4, 0.0, 2e-3);
    magnet.m.x0 = 50e-6;
    magnet.m.y0 = -20e-6;
    ASSERT_TRUE(magnet.write(dir.file("m.dat")));
    const RunResult r = runProgram({program, "-l", "0.0574", "m.dat"}, dir.path(), 60);
    ASSERT_EQ(r.status, 0) << r.out;

    const std::vector<std::string> records = splitLines(readFile(dir.file("m.datrecords.csv")));
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].rfind("record,offset_x_um,offset_y_um,roll_mrad,b1_20mm,a1_20mm,", 0), 0u);
    for (size_t k = 1; k < records.size(); k++) {
        const std::vector<std::string> f = splitFields(records[k]);
        EXPECT_NEAR(csvNumber(f[1]), 50.0, 1e-6) << k;
        EXPECT_NEAR(csvNumber(f[2]), -20.0, 1e-6) << k;
        EXPECT_NEAR(csvNumber(f[3]), 2.0, 1e-9) << k;
    }
    const std::string summary = readFile(dir.file("m.datsummary.csv"));
    const std::vector<std::string> lines = splitLines(summary);
    const struct {
        const char *name;
        double value, tolerance;
    } shown[] = {{"offset_x_um", 50.0, 1e-6}, {"offset_y_um", -20.0, 1e-6}, {"roll_mrad", 2.0, 1e-9}};
    for (const auto &q : shown) {
        bool found = false;
        for (const std::string &line : lines)
            if (line.rfind(std::string(q.name) + ",", 0) == 0) {
                EXPECT_NEAR(csvNumber(splitFields(line)[1]), q.value, q.tolerance) << q.name;
                found = true;
            }
        EXPECT_TRUE(found) << q.name;
    }
    const std::string html = readFile(dir.file("m.datreport.html"));
    for (const char *text : {"<th>Offset x (offset_x_um)</th><td>50.000 &#177; 0.000 &#181;m",
                             "<th>Offset y (offset_y_um)</th><td>-20.000 &#177; 0.000 &#181;m",
                             "<th>Roll (roll_mrad)</th><td>2.0000 &#177; 0.0000 mrad"})
        EXPECT_NE(html.find(text), std::string::npos) << text;
}

} // namespace
