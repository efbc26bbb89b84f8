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
                         "'missing.dat'\nLoading raw file 'third.dat'\n"),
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
    EXPECT_NE(r.out.find("Error: Cannot create output file 'first.datreport.html'\n"),
              std::string::npos) << r.out;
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
    EXPECT_NE(summary.find("\nSextupole,17.5,"), std::string::npos);
    EXPECT_NE(summary.find("\nDX (m),"), std::string::npos);
    const std::string html = readFile(dir.file("single.datreport.html"));
    EXPECT_NE(html.find("<td>(-0, 0.0377) T</td>"), std::string::npos);
    EXPECT_NE(html.find("Only one record"), std::string::npos);
}

} // namespace
