// rotcoil's command line: without options every argument is a raw file analysed as it
// always was; -l, -t, -o and -k set the length, the target, the folder and whether an error
// ends the run; "--" goes before file names that begin with '-'.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analysis/MagnetAnalysis.h"
#include "benchgen/BenchMagnet.h"
#include "common/ChildProgram.h"
#include "RotcoilRun.h"
#include "record/RawFixtures.h"
#include "support/Version.h"

namespace fs = std::filesystem;
using rotcoilrun::ProgramRun;
using rotcoilrun::runRotcoil;

namespace {

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char *const reportSuffixes[] = {"units20mm.csv", "units20mm.tex", "units10mm.csv",
                                      "units10mm.tex"};

const double gradient = 61.45; // T/m, of the bench magnets below

// A pure quadrupole of 15 terms on a 20 mm coil, offset (x0, y0) and rolled by roll, for
// a nominal length of `nominal`: its centre on any dipole target is known in closed form.
void writeQuadrupole(const std::string &path, double x0, double y0, double roll, double nominal)
{
    double normalUnits[15] = {}, skewUnits[15] = {}, normal[15], skew[15];
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 15;
    m.refr = 0.02;
    BenchMagnet_setUnits(&m, gradient, normalUnits, skewUnits, normal, skew);
    m.x0 = x0;
    m.y0 = y0;
    m.roll = roll;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = nominal;
    m.records = 3;
    ASSERT_EQ(BenchMagnet_writeRaw(&m, path.c_str()), 1);
}

// The note's displacement and angle of a units CSV.
void readNote(const std::string &path, double *dx, double *dy, double *angle)
{
    const std::string text = rawfix::readFile(path);
    const size_t note = text.find("Displaced magnet by");
    ASSERT_NE(note, std::string::npos) << path;
    double degrees;
    ASSERT_EQ(4, sscanf(text.c_str() + note,
                        "Displaced magnet by DX=%lg DY=%lg metres\n"
                        "Rotated A/C by %lg radians (%lg degrees)",
                        dx, dy, angle, &degrees));
}

} // namespace

TEST(ProgramArguments, HelpAndVersion)
{
    rawfix::ScratchDir dir;
    ProgramRun version = runRotcoil(dir.path(), {"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("rotcoil ") + ROTCOIL_VERSION + "\n", version.out);

    for (const char *option : {"--help", "-h"}) {
        ProgramRun help = runRotcoil(dir.path(), {"m.dat", option});
        EXPECT_EQ(0, help.status);
        EXPECT_EQ(0u, help.out.find("Analyses rotating-coil raw files")) << help.out;
        for (const char *name : {"--length", "--target", "--output", "--keep-going"})
            EXPECT_NE(help.out.find(name), std::string::npos) << name;
    }
    // Neither option looks for a raw file or writes one.
    EXPECT_TRUE(listDir(dir.path()).empty());

    // The text is the whole result of either option: a failed write is a failure.
    EXPECT_EQ(1, runRotcoil(dir.path(), {"--version"}, "/dev/full").status);
    EXPECT_EQ(1, runRotcoil(dir.path(), {"--help"}, "/dev/full").status);
}

// A bad command line is refused before any file is opened: the parser's message on standard
// error, nothing on standard output, exit status 2, nothing written.
TEST(ProgramArguments, BadCommandLinesAreRefusedBeforeAnything)
{
    rawfix::ScratchDir dir;
    rawfix::writeFile(dir.file("m.dat"), rawfix::rawText(rawfix::RawLayout{}));
    struct Case {
        std::vector<std::string> args;
        std::string err; // the start of standard error
    };
    const Case cases[] = {
        {{"-V", "m.dat"}, "The following argument was not expected: -V"},
        {{"--HELP", "m.dat"}, "The following argument was not expected: --HELP"},
        {{"-l", "nan", "m.dat"}, "--length: Value nan is not a finite number in [0.0001 - 100]"},
        {{"-l", "0", "m.dat"}, "--length: Value 0 is not a finite number"},
        {{"-t", "0", "inf", "m.dat"}, "--target: Value inf is not a finite number"},
        {{"-o", "no-such-folder", "m.dat"}, "--output: Directory does not exist"},
        {{"-o", "m.dat", "m.dat"}, "--output: Directory is actually a file"},
        {{"-l", "0.06"}, "--length and --target apply to named raw files"},
        {{"-t", "0", "0.3"}, "--length and --target apply to named raw files"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
        std::vector<std::string> argv = {ROTCOIL_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const childprog::RunResult run = childprog::runProgram(argv, dir.path(), 20);
        EXPECT_EQ(2, run.status);
        EXPECT_EQ("", run.out);
        EXPECT_EQ(0u, run.err.find(c.err)) << run.err;
    }
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"m.dat"});
}

// -l, -t and -o reach the analysis: the files are the library's for the same length, target
// and folder, and the centre is where a rolled quadrupole's field equals the target:
// G e^(-2i roll) (z - z0) = By + i Bx.
TEST(ProgramArguments, LengthTargetAndFolderReachTheAnalysis)
{
    rawfix::ScratchDir dir;
    const double x0 = 50e-6, y0 = -20e-6, roll = 2e-3, nominal = 0.0574, by = 0.3;
    writeQuadrupole(dir.file("m.dat"), x0, y0, roll, nominal);
    fs::create_directories(dir.file("out"));
    fs::create_directories(dir.file("library"));
    const ProgramRun run = runRotcoil(
        dir.path(), {"-l", "0.0574", "--target", "0", "0.3", "--output", "out", "m.dat"});
    ASSERT_EQ(0, run.status) << run.out;
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"library", "m.dat", "out"}));
    {
        testkit::WorkingDir work(dir.path());
        RotCoilTrap quiet;
        RotCoilTrap_begin(&quiet, 0);
        const int written = MagnetAnalysis_process("m.dat", nominal, Complex{0.0, by}, "library");
        RotCoilTrap_end(&quiet);
        ASSERT_EQ(1, written) << quiet.message;
    }
    EXPECT_EQ(testkit::folderContents(dir.file("out")),
              testkit::folderContents(dir.file("library")));
    EXPECT_EQ(listDir(dir.file("out")).size(), 4u);

    double dx, dy, angle;
    readNote(dir.file("out/m.datunits20mm.csv"), &dx, &dy, &angle);
    // The note prints 9 digits; the Newton passes converge far below that.
    EXPECT_NEAR(dx, -(x0 + by * cos(2 * roll) / gradient), 1e-9 * fabs(dx));
    EXPECT_NEAR(dy, -(y0 + by * sin(2 * roll) / gradient), 1e-9 * fabs(dy));
    EXPECT_NEAR(angle, -roll, 1e-9 * roll);
    // The caption gives the length and the gradient the generator wrote for it.
    EXPECT_NE(rawfix::readFile(dir.file("out/m.datunits20mm.tex"))
                  .find("The nominal magnet length is 57.4mm and the average field "
                        "corresponds to 61.45 T/m."),
              std::string::npos);
}

// With -k a file in error is skipped and every other one is still analysed, whatever failed
// (the input, or an output in the way); the exit status is 1 at the end. Without it the
// first error ends the run, as it always has.
TEST(ProgramArguments, KeepGoingAnalysesEveryFileAndFailsAtTheEnd)
{
    rawfix::ScratchDir dir;
    writeQuadrupole(dir.file("good.dat"), 50e-6, -20e-6, 2e-3, 0.06);
    writeQuadrupole(dir.file("blocked.dat"), 10e-6, 0.0, 0.0, 0.06);
    rawfix::writeFile(dir.file("bad.dat"), "not a raw file\n");
    fs::create_directories(dir.file("out/blocked.datunits10mm.tex"));
    const ProgramRun kept = runRotcoil(
        dir.path(), {"-l", "0.06", "-o", "out", "-k", "bad.dat", "blocked.dat", "good.dat"});
    EXPECT_EQ(1, kept.status);
    EXPECT_EQ(listDir(dir.file("out")),
              (std::vector<std::string>{"blocked.datunits10mm.tex", "good.datunits10mm.csv",
                                        "good.datunits10mm.tex", "good.datunits20mm.csv",
                                        "good.datunits20mm.tex"}));
    const std::string loaded = "Coil radius = 0.02 m\n"
                               "Length of T coil = 0.15 m, D/Q coils = 0.148 m\n"
                               "Hterms (pm) = 15\n"
                               "3 records read\n"
                               "Detected refp=1 refsk=0\n";
    EXPECT_EQ(kept.out, "Loading raw file 'bad.dat'\n"
                        "Error: No 'Ref. radius:' line in raw file 'bad.dat'\n"
                        "Loading raw file 'blocked.dat'\n" + loaded +
                        "Error: Cannot create output file 'out/blocked.datunits10mm.tex': Is a directory\n"
                        "Loading raw file 'good.dat'\n" + loaded);

    fs::remove_all(dir.file("out"));
    fs::create_directories(dir.file("out"));
    const ProgramRun stopped =
        runRotcoil(dir.path(), {"-l", "0.06", "-o", "out", "bad.dat", "good.dat"});
    EXPECT_EQ(1, stopped.status);
    EXPECT_EQ(stopped.out, "Loading raw file 'bad.dat'\n"
                           "Error: No 'Ref. radius:' line in raw file 'bad.dat'\n");
    EXPECT_TRUE(listDir(dir.file("out")).empty());

    const ProgramRun good = runRotcoil(dir.path(), {"-k", "-l", "0.06", "-o", "out", "good.dat"});
    EXPECT_EQ(0, good.status);
    EXPECT_EQ(listDir(dir.file("out")).size(), 4u);
}

// After "--" a file named --help is analysed exactly as the same file under a plain name.
TEST(ProgramArguments, DoubleDashAnalysesAFileNamedLikeAnOption)
{
    rawfix::ScratchDir dir;
    const std::string raw = rawfix::rawText(rawfix::RawLayout{});
    rawfix::writeFile(dir.file("--help"), raw);
    rawfix::writeFile(dir.file("plain"), raw);

    ProgramRun dashed = runRotcoil(dir.path(), {"--", "--help"});
    ProgramRun plain = runRotcoil(dir.path(), {"plain"});
    EXPECT_EQ(0, dashed.status);
    EXPECT_EQ(0, plain.status);
    ASSERT_EQ(0u, dashed.out.find("Loading raw file '--help'\nCoil radius = 0.02 m\n"));
    EXPECT_EQ(plain.out.substr(plain.out.find('\n')), dashed.out.substr(dashed.out.find('\n')));

    std::vector<std::string> expected = {"--help", "plain"};
    for (const char *suffix : reportSuffixes) {
        expected.push_back(std::string("--help") + suffix);
        expected.push_back(std::string("plain") + suffix);
        const std::string dashedText = rawfix::readFile(dir.file(std::string("--help") + suffix));
        const std::string plainText = rawfix::readFile(dir.file(std::string("plain") + suffix));
        // The units tables are the same; the LaTeX documents differ in the magnet's name.
        if (std::string(suffix).ends_with(".csv"))
            EXPECT_EQ(plainText, dashedText) << suffix;
        else
            EXPECT_EQ(0u, dashedText.find("\\documentclass{article}\n")) << suffix;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listDir(dir.path()));
}

// An error waits for a key only at a terminal: with standard input an open pipe that never
// delivers (a cron job, a cluster task), rotcoil ends at once with the message and status 1;
// at a terminal it waits until a key comes.
TEST(ProgramArguments, AnErrorWaitsForAKeyOnlyAtATerminal)
{
    rawfix::ScratchDir dir;
    const childprog::RunResult piped =
        childprog::runProgram({ROTCOIL_BINARY, "missing.dat"}, dir.path(), 20);
    ASSERT_FALSE(piped.timedOut);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "Loading raw file 'missing.dat'\nError: Cannot open raw file "
                         "'missing.dat': No such file or directory\n");

    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0)
            _exit(126);
        execl(ROTCOIL_BINARY, ROTCOIL_BINARY, "missing.dat", static_cast<char *>(nullptr));
        _exit(127);
    }
    // The message comes, then the program waits: still running well after it.
    std::string seen;
    char block[256];
    while (seen.find("Error: Cannot open raw file") == std::string::npos) {
        const ssize_t got = read(terminal, block, sizeof block);
        if (got <= 0)
            break;
        seen.append(block, static_cast<size_t>(got));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "ended without waiting: " << seen;
    ASSERT_EQ(write(terminal, "\n", 1), 1);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    close(terminal);
}

// Two inputs of one base name would overwrite each other's results: the run is refused
// before anything is written, naming both (exit 1, rotcoil's error status).
TEST(ProgramArguments, TwoInputsOfOneNameAreRefusedBeforeAnythingIsWritten)
{
    rawfix::ScratchDir dir;
    const std::string raw = rawfix::rawText(rawfix::RawLayout{});
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    rawfix::writeFile(dir.file("a/m.dat"), raw);
    rawfix::writeFile(dir.file("b/m.dat"), raw);
    rawfix::writeFile(dir.file("c.dat"), raw);
    const ProgramRun run = runRotcoil(dir.path(), {"c.dat", "a/m.dat", "b/m.dat"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(run.out, "Error: Inputs 'a/m.dat' and 'b/m.dat' have the same name: their results "
                       "would overwrite each other\n");
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a", "b", "c.dat"}));
}
