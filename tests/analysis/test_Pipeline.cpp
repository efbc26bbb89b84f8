// The program rotcoil end to end on small hand-written raw files: console lines, exit
// status, report names and their exact text; and the pipeline's failure paths.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestFiles.h"
#include "analysis/MagnetAnalysis.h"
#include "record/RawFixtures.h"
#include "RotcoilRun.h"
#include "record/RotCoilData.h"

namespace fs = std::filesystem;
using rotcoilrun::ProgramRun;
using rotcoilrun::runRotcoil;
using rotcoilrun::shellQuote;

namespace {

// A fresh directory under /tmp, removed with everything in it.
struct TempDir {
    testkit::ScratchDir scratch;
    const std::string &path = scratch.path();
    std::string operator/(const std::string &name) const { return scratch.file(name); }
};

// Works in a directory for the scope of the object.
using WorkIn = testkit::WorkingDir;

using rawfix::readFile;
using rawfix::writeFile;

// A hook for the scope that records every message in recordedErrors.
struct RecordingHook : rawfix::HookGuard {
    RecordingHook() : HookGuard(rawfix::recordingHook) {}
};
std::vector<std::string> &recordedErrors = rawfix::hookMessages;

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The note of a units CSV: everything after its first empty line.
std::string noteOf(const std::string &csv)
{
    size_t at = csv.find("\n\n");
    return at == std::string::npos ? std::string() : csv.substr(at + 1);
}

// Offset, roll and a sextupole: three terms, two records, T coil 0.25 m, D/Q coils 0.5 m.
// Averaged and scaled (nominal 1 m): C_0 = 0.0062 + 0.0029i T, C_1 = 24.25 + 1i T/m,
// C_2 = 1.875 - 1.25i T/m^2. Worked out in 50-digit arithmetic: the dipole vanishes at
// w = -(0.000260166437715 + 0.000108860617501i) m; there C_1 = 24.2693730630279 e^(2i a)
// with a = 0.020612925863 rad (1.1810337 degrees); the sextupole turned by -a reads
// 14.7854408048 - 11.2362569942i units at 20 mm and half that at 10 mm.
const char *const offsetFixture = "Bench 2 rotating coil, operator test\n"
                                  "Ref. radius: 20\n"
                                  "Loop Lengths\n"
                                  "0.25 0.5\n"
                                  "Hterms: 3\n"
                                  " H 1\n"
                                  "   1   1   0.0123\n"
                                  "   2   1   0.96\n"
                                  "   3   1   0.0031\n"
                                  " separator\n"
                                  "   1   1   0.0057\n"
                                  "   2   1   0.0412\n"
                                  "   3   1   -0.0018\n"
                                  " H 2\n"
                                  "   1   2   0.0125\n"
                                  "   2   2   0.98\n"
                                  "   3   2   0.0029\n"
                                  " separator\n"
                                  "   1   2   0.0059\n"
                                  "   2   2   0.0388\n"
                                  "   3   2   -0.0022\n";

// Already centred and aligned, normal terms only, so every value of the reports is exact:
// C_1 = 24.25 T/m, C_2 = 1.875 T/m^2, C_3 = -25 T/m^3; at 20 mm the sextupole reads
// 15.464 units and the octupole -4.124. The dropped line holds three numbers.
std::string centredFixture(const char *radiusMm)
{
    return std::string("Ref. radius: ") + radiusMm +
           "\n"
           "Loop Lengths\n"
           "0.25 0.5\n"
           "Hterms: 4\n"
           " H 1\n"
           "   1   1   0\n"
           "   2   1   0.96\n"
           "   3   1   0.0031\n"
           "   4   1   -0.0007\n"
           "   0   0   0\n"
           "   1   1   0\n"
           "   2   1   0\n"
           "   3   1   0\n"
           "   4   1   0\n"
           " H 2\n"
           "   1   2   0\n"
           "   2   2   0.98\n"
           "   3   2   0.0029\n"
           "   4   2   -0.0009\n"
           "   0   0   0\n"
           "   1   2   0\n"
           "   2   2   0\n"
           "   3   2   0\n"
           "   4   2   0\n";
}

std::string centredTex(const char *captionName, const char *radiusMm, const char *sextupole,
                       const char *octupole, const std::string &fileName,
                       const char *gradient = "24.25")
{
    return std::string("\\documentclass{article}\n"
                       "\\usepackage{booktabs}\n"
                       "\\begin{document}\n"
                       "\\begin{table}[htb]\n"
                       "\\caption[]{Field harmonics from ") +
           captionName + " at R=" + radiusMm +
           "mm. The nominal magnet length is 1000mm and the average field corresponds to " +
           gradient +
           " T/m.}\n"
           "\\begin{tabular*}{\\columnwidth}{@{\\extracolsep{\\fill}}lcc}\n"
           "\\toprule\n"
           "Field harmonic&Normal units&Skew units\\\\\n"
           "\\midrule\n"
           "Dipole&0.00&0.00\\\\\n"
           "Quadrupole&10000.00&0.00\\\\\n"
           "Sextupole&" +
           sextupole +
           "&0.00\\\\\n"
           "Octupole&" +
           octupole +
           "&0.00\\\\\n"
           "\\bottomrule\n"
           "\\end{tabular*}\n"
           "\\label{tab:rotcoil_" +
           fileName +
           "}\n"
           "\\end{table}\n"
           "\\end{document}";
}

std::string loaderLines(const std::string &path, int nharm, int records, int refp)
{
    return "Loading raw file '" + path +
           "'\n"
           "Coil radius = 0.02 m\n"
           "Length of T coil = 0.25 m, D/Q coils = 0.5 m\n"
           "Hterms (pm) = " +
           std::to_string(nharm) + "\n" + std::to_string(records) +
           " records read\n"
           "Detected refp=" +
           std::to_string(refp) + " refsk=0\n";
}

std::vector<std::string> reportNames(const std::string &base)
{
    return {base + "units10mm.csv", base + "units10mm.tex", base + "units20mm.csv",
            base + "units20mm.tex"};
}

// One term only, and a zero quadrupole: nothing to centre with.
const char *const dipoleOnlyFixture = "Ref. radius: 20\n"
                                      "Loop Lengths\n"
                                      "0.25 0.5\n"
                                      "Hterms: 1\n"
                                      " H 1\n"
                                      "   1   1   0.0123\n"
                                      " separator\n"
                                      "   1   1   0.0057\n";
const char *const zeroQuadrupoleFixture = "Ref. radius: 20\n"
                                          "Loop Lengths\n"
                                          "0.25 0.5\n"
                                          "Hterms: 3\n"
                                          " H 1\n"
                                          "   1   1   0.0123\n"
                                          "   2   1   0\n"
                                          "   3   1   0.0031\n"
                                          " separator\n"
                                          "   1   1   0.0057\n"
                                          "   2   1   0\n"
                                          "   3   1   -0.0018\n";

} // namespace

// Command-line jobs: inputs in another directory (an absolute path and a relative one with
// backslashes), reports in the working directory, jobs in argument order, status 0.
TEST(Pipeline, CommandLineJobsConsoleNamesAndNotes)
{
    TempDir dir;
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "work");
    writeFile(dir / "in/m_1.dat", offsetFixture);
    writeFile(dir / "in/c_2.dat", centredFixture("20"));

    ProgramRun run = runRotcoil(dir / "work", {dir / "in/m_1.dat", "..\\in\\c_2.dat"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(loaderLines(dir / "in/m_1.dat", 3, 2, 1) + loaderLines("..\\in\\c_2.dat", 4, 2, 1),
              run.out);
    std::vector<std::string> expected = reportNames("c_2.dat");
    for (const std::string &name : reportNames("m_1.dat"))
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listDir(dir / "work"));
    EXPECT_EQ((std::vector<std::string>{"c_2.dat", "m_1.dat"}), listDir(dir / "in"));

    // The note, the same in both passes; the first line's second value is written as 0.
    const std::string csv20 = readFile(dir / "work/m_1.datunits20mm.csv");
    const std::string csv10 = readFile(dir / "work/m_1.datunits10mm.csv");
    EXPECT_EQ("\nDisplaced magnet by DX=0.000260166438 DY=0.000108860618 metres\n"
              "Rotated A/C by 0.0206129259 radians (1.18103 degrees)\n",
              noteOf(csv20));
    EXPECT_EQ(noteOf(csv20), noteOf(csv10));
    EXPECT_EQ(",0\n", csv20.substr(csv20.find('\n') - 2, 3));
    EXPECT_EQ(",0\n", csv10.substr(csv10.find('\n') - 2, 3));

    // The numbers against the 50-digit values; double rounding is some 1e-12 of them.
    struct Row {
        double normal, skew;
    };
    auto rowsOf = [](const std::string &csv) {
        std::vector<Row> rows;
        std::istringstream in(csv);
        for (std::string line; std::getline(in, line) && !line.empty();) {
            Row r;
            EXPECT_EQ(2, sscanf(line.c_str(), "%lg,%lg", &r.normal, &r.skew));
            rows.push_back(r);
        }
        return rows;
    };
    for (const auto &[csv, scale] : {std::pair{csv20, 1.0}, std::pair{csv10, 0.5}}) {
        SCOPED_TRACE(scale);
        std::vector<Row> rows = rowsOf(csv);
        ASSERT_EQ(4u, rows.size());
        EXPECT_NEAR(24.2693730630279, rows[0].normal, 1e-11);
        EXPECT_NEAR(0.0, rows[1].normal, 1e-9);
        EXPECT_NEAR(0.0, rows[1].skew, 1e-9);
        EXPECT_EQ(10000.0, rows[2].normal);
        EXPECT_NEAR(0.0, rows[2].skew, 1e-9);
        EXPECT_NEAR(14.7854408048 * scale, rows[3].normal, 1e-9);
        EXPECT_NEAR(-11.2362569942 * scale, rows[3].skew, 1e-9);
    }

    EXPECT_EQ("\nDisplaced magnet by DX=0 DY=0 metres\n"
              "Rotated A/C by 0 radians (0 degrees)\n",
              noteOf(readFile(dir / "work/c_2.datunits20mm.csv")));
}

TEST(Pipeline, LatexDocumentText)
{
    TempDir dir;
    writeFile(dir / "c_2.dat", centredFixture("20"));
    ProgramRun run = runRotcoil(dir.path, {"c_2.dat"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(centredTex("c\\_2", "20", "15.46", "-4.12", "c_2.datunits20mm.tex"),
              readFile(dir / "c_2.datunits20mm.tex"));
    EXPECT_EQ(centredTex("c\\_2", "10", "7.73", "-1.03", "c_2.datunits10mm.tex"),
              readFile(dir / "c_2.datunits10mm.tex"));
    EXPECT_EQ("24.25,0\n"
              "0,0\n"
              "10000,0\n"
              "15.4639175257732,0\n"
              "-4.123711340206186,0\n"
              "\n"
              "Displaced magnet by DX=0 DY=0 metres\n"
              "Rotated A/C by 0 radians (0 degrees)\n",
              readFile(dir / "c_2.datunits20mm.csv"));
}

// A 10 mm coil gives the same names in both passes; the second pass replaces the first's
// files, so the CSV holds one note. The loader scales by the 10 mm radius: the gradient
// doubles (48.5 T/m) and the sextupole and octupole units are those at 20 mm above.
TEST(Pipeline, TenMillimetreCoilWritesTwoFiles)
{
    TempDir dir;
    fs::create_directory(dir / "work");
    writeFile(dir / "t_10.dat", centredFixture("10"));
    ProgramRun run = runRotcoil(dir / "work", {"../t_10.dat"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ((std::vector<std::string>{"t_10.datunits10mm.csv", "t_10.datunits10mm.tex"}),
              listDir(dir / "work"));
    EXPECT_EQ("48.5,0\n"
              "0,0\n"
              "10000,0\n"
              "15.4639175257732,0\n"
              "-4.123711340206186,0\n"
              "\n"
              "Displaced magnet by DX=0 DY=0 metres\n"
              "Rotated A/C by 0 radians (0 degrees)\n",
              readFile(dir / "work/t_10.datunits10mm.csv"));
    EXPECT_EQ(centredTex("t\\_10", "10", "15.46", "-4.12", "t_10.datunits10mm.tex", "48.5"),
              readFile(dir / "work/t_10.datunits10mm.tex"));
}

// The caption name: LaTeX's special characters escaped, cut before the first ".dat" in any
// letter case, the whole escaped name when there is none; the label keeps the file name
// without the characters a label cannot hold. Where pdflatex is installed, each document
// must compile.
TEST(Pipeline, CaptionNames)
{
    struct Case {
        const char *raw, *caption, *label;
    };
    const Case cases[] = {
        {"M_2.DaT", "M\\_2", "M_2.DaTunits20mm.tex"},
        {"plain.dat", "plain", "plain.datunits20mm.tex"},
        {"a_b.dat.dat", "a\\_b", "a_b.dat.datunits20mm.tex"},
        {"m_3.raw", "m\\_3.rawunits20mm.tex", "m_3.rawunits20mm.tex"},
        {"a%b&c#d.dat", "a\\%b\\&c\\#d", "abcd.datunits20mm.tex"},
        {"x$y^z~w.DAT", "x\\$y\\^{}z\\~{}w", "xyzw.DATunits20mm.tex"},
        {"{q} 1.dat", "\\{q\\} 1", "q1.datunits20mm.tex"},
        // What pdflatex cannot typeset is shown in a form it can: a control byte, a byte that
        // is not UTF-8, a character its fonts lack; Latin-1 letters stay as they are.
        {"c\x01t.dat", "c[0x01]t", "ct.datunits20mm.tex"},
        {"b\xffx.dat", "b[0xFF]x", "bx.datunits20mm.tex"},
        {"\xe4\xb8\xad 7.dat", "[U+4E2D] 7", "7.datunits20mm.tex"},
        {"M\xc3\xbcller.dat", "M\xc3\xbcller", "Mller.datunits20mm.tex"},
    };
    TempDir dir;
    std::vector<std::string> args;
    for (const Case &c : cases) {
        writeFile(dir / c.raw, centredFixture("20"));
        args.push_back(c.raw);
    }
    ProgramRun run = runRotcoil(dir.path, args);
    EXPECT_EQ(0, run.status);
    const bool latex = system("command -v pdflatex >/dev/null 2>&1") == 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        const std::string name = std::string(c.raw) + "units20mm.tex";
        EXPECT_EQ(centredTex(c.caption, "20", "15.46", "-4.12", c.label), readFile(dir / name));
        if (latex) { // under a plain name: TeX reads its command line as TeX
            const std::string compile = "cd " + shellQuote(dir.path) + " && cp -- " +
                                        shellQuote(name) +
                                        " compiled.tex && pdflatex -interaction=nonstopmode "
                                        "-halt-on-error compiled.tex >/dev/null 2>&1 </dev/null";
            EXPECT_EQ(system(compile.c_str()), 0);
        }
    }
}

// Unit suffix by refp and the names of the rows past the dodecapole, written directly.
TEST(Pipeline, WriteTexSuffixAndHarmonicNames)
{
    TempDir dir;
    WorkIn work(dir.path);
    struct Case {
        uint32_t refp;
        const char *suffix;
    };
    for (const Case &c : {Case{0, " T.}"}, Case{1, " T/m.}"}, Case{2, " T/m$^2$.}"}}) {
        SCOPED_TRACE(c.refp);
        RotCoilData rd;
        RotCoilData_alloc(&rd, 1, 8);
        rd.refr = 0.0175;
        rd.length = 0.0574;
        rd.refp = c.refp;
        rd.refsk = 0;
        const double pn[8] = {0.382, 47.61, 2.935, -18.4, 6.02e3, 1.7e5, -2.2e7, 4.1e8};
        for (int n = 0; n < 8; n++)
            rd.pn[0][n] = pn[n];
        RotCoilData_toUnits(&rd);
        ASSERT_EQ(1, RotCoilData_writeTex(&rd, "direct_1.tex", 0));
        const std::string tex = readFile("direct_1.tex");
        char head[160];
        snprintf(head, sizeof head,
                 "Field harmonics from direct\\_1.tex at R=17.5mm. The nominal magnet length is "
                 "57.4mm and the average field corresponds to %g%s\n",
                 pn[c.refp], c.suffix);
        EXPECT_NE(std::string::npos, tex.find(std::string("\\caption[]{") + head)) << tex;

        std::vector<std::string> names;
        std::istringstream in(tex);
        for (std::string line; std::getline(in, line);)
            if (line.find('&') != std::string::npos && line.find("Field harmonic") != 0)
                names.push_back(line.substr(0, line.find('&')));
        EXPECT_EQ((std::vector<std::string>{"Dipole", "Quadrupole", "Sextupole", "Octupole",
                                            "Decapole", "Dodecapole", "14-pole", "16-pole"}),
                  names);
        RotCoilData_free(&rd);
    }
}

// With no arguments the six built-in jobs read the examples from ..\Vorna\... .
TEST(Pipeline, BuiltInJobsOnExamples)
{
    TempDir dir;
    fs::copy(std::string(ROTCOIL_SOURCE_DIR) + "/examples/Vorna", dir / "Vorna",
             fs::copy_options::recursive);
    fs::create_directory(dir / "work");
    ProgramRun run = runRotcoil(dir / "work", {});
    EXPECT_EQ(0, run.status);

    const char *const names[] = {"QUOLT-PMQ_0302_0002_001.dat", "QUOLT-PMQ_0303_0001_001.dat",
                                 "QUOLT-PMQ_0501_0001_001.dat", "QUOLT-PMQ_0501_0002_001.dat",
                                 "QUOLT-PMQ_0502_0001_001.dat", "QUOLT-PMQ_0503_0001_001.dat"};
    const int records[] = {7, 6, 8, 5, 10, 9}; // as examples/make_examples.sh writes them
    std::string console;
    std::vector<std::string> expected;
    for (int j = 0; j < 6; j++) {
        console += std::string("Loading raw file '..\\Vorna\\Measurements\\Raw coil data\\") +
                   names[j] +
                   "'\n"
                   "Coil radius = 0.02 m\n"
                   "Length of T coil = 0.15 m, D/Q coils = 0.148 m\n"
                   "Hterms (pm) = 15\n" +
                   std::to_string(records[j]) +
                   " records read\n"
                   "Detected refp=1 refsk=0\n";
        for (const std::string &name : reportNames(names[j]))
            expected.push_back(name);
    }
    EXPECT_EQ(console, run.out);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listDir(dir / "work"));
    EXPECT_EQ(24u, expected.size());

    // -o and -k apply to the built-in jobs too: the same files, in the folder given.
    fs::create_directory(dir / "work/out");
    ProgramRun into = runRotcoil(dir / "work", {"-k", "-o", "out"});
    EXPECT_EQ(0, into.status);
    EXPECT_EQ(console, into.out);
    EXPECT_EQ(expected, listDir(dir / "work/out"));
    for (const std::string &name : expected)
        EXPECT_EQ(readFile(dir / ("work/" + name)), readFile(dir / ("work/out/" + name))) << name;
}

// A directory with the name of a report stops the job there with the report's name; the
// reports before it are written.
TEST(Pipeline, CannotCreateOutputFile)
{
    const std::vector<std::string> names = {"m_1.datunits20mm.csv", "m_1.datunits20mm.tex",
                                            "m_1.datunits10mm.csv", "m_1.datunits10mm.tex"};
    for (size_t blocked = 0; blocked < names.size(); blocked++) {
        SCOPED_TRACE(names[blocked]);
        TempDir dir;
        WorkIn work(dir.path);
        writeFile("m_1.dat", offsetFixture);
        fs::create_directory(names[blocked]);
        {
            RecordingHook hook;
            testing::internal::CaptureStdout();
            processMagnet("m_1.dat", 1.0, Complex{0.0, 0.0});
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::vector<std::string>{"Cannot create output file '" + names[blocked] +
                                               "': Is a directory"},
                      recordedErrors);
        }
        // The job's files replace nothing until all of them are written: none appears,
        // and no temporary file is left beside them.
        size_t entries = 0;
        for (const auto &entry : fs::directory_iterator("."))
            entries += entry.path().filename() != "m_1.dat" ? 1 : 0;
        EXPECT_EQ(1u, entries);

        // A hook that does not return finds the record already released (the sanitizer
        // build reports any leak).
        struct Stop {
        };
        RotCoilErrorHandler saved = RotCoilData_onError;
        RotCoilData_onError = [](const char *) { throw Stop{}; };
        testing::internal::CaptureStdout();
        EXPECT_THROW(processMagnet("m_1.dat", 1.0, Complex{0.0, 0.0}), Stop);
        testing::internal::GetCapturedStdout();
        RotCoilData_onError = saved;
    }

    TempDir dir;
    writeFile(dir / "m_1.dat", offsetFixture);
    fs::create_directory(dir / names[0]);
    ProgramRun run = runRotcoil(dir.path, {"m_1.dat"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(loaderLines("m_1.dat", 3, 2, 1) +
                  "Error: Cannot create output file 'm_1.datunits20mm.csv': Is a directory\n",
              run.out);
}

// Centring needs a quadrupole: one term, or a zero one, is refused before any report.
TEST(Pipeline, NoQuadrupoleTerm)
{
    struct Case {
        const char *name, *text;
        int nharm;
    };
    const Case cases[] = {{"d_1.dat", dipoleOnlyFixture, 1}, {"z_3.dat", zeroQuadrupoleFixture, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / c.name, c.text);
        writeFile(dir / "c_2.dat", centredFixture("20"));
        {
            WorkIn work(dir.path);
            RecordingHook hook;
            testing::internal::CaptureStdout();
            processMagnet(c.name, 1.0, Complex{0.0, 0.0});
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::vector<std::string>{std::string("Cannot centre magnet from '") +
                                               c.name + "': no quadrupole term"},
                      recordedErrors);
            EXPECT_EQ((std::vector<std::string>{"c_2.dat", c.name}), listDir("."));
        }

        // The program stops at the failing job; the job after it does not run.
        ProgramRun run = runRotcoil(dir.path, {c.name, "c_2.dat"});
        EXPECT_EQ(1, run.status);
        EXPECT_EQ(loaderLines(c.name, c.nharm, 1, 0) + "Error: Cannot centre magnet from '" +
                      c.name + "': no quadrupole term\n",
                  run.out);
        EXPECT_EQ((std::vector<std::string>{"c_2.dat", c.name}), listDir(dir.path));
    }
}
