// rotcoil-series end to end: its command line, every kind of bad tolerance file, bad inputs
// as error rows without waiting for a key, the record count of each line-end style, CSV
// names, the table radius, and output files that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SeriesTestTools.h"
#include "series/Series.h"
#include "support/Version.h"

using namespace rawfix;
using namespace reporttest;
using namespace seriestest;

namespace {

bool exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Two passing magnets of the series in dir, named a.dat and b.dat.
std::vector<std::string> twoMagnets(const ScratchDir &dir)
{
    const std::vector<SeriesUnit> units = seriesUnits();
    const std::vector<std::string> paths = {dir.file("a.dat"), dir.file("b.dat")};
    writeUnit(units[0], paths[0]);
    writeUnit(units[1], paths[1]);
    return paths;
}

TEST(SeriesProgram, HelpVersionAndBadCommandLines)
{
    ScratchDir dir;
    const RunResult help = runProgram({seriesProgram, "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    for (const char *option : {"--tolerances", "--length", "--target", "--radius", "--output",
                               "--jobs", "--verbose", "--version", "b3 sextupole",
                               "Exit status: 0 every magnet passes"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const RunResult version = runProgram({seriesProgram, "--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rotcoil-series " ROTCOIL_VERSION "\n");

    const std::vector<std::vector<std::string>> bad = {
        {},                          // no input
        {"--length", "0"},           // not a length
        {"--length", "inf"},         // not finite
        {"--length", "nan"},
        {"--target", "nan", "0"},
        {"--target", "1e400", "0"},
        {"--target", "0.1"},         // one of two components: "m.dat" is no number
        {"--radius", "0"},
        {"--radius", "inf"},
        {"--jobs", "-1"},
        {"--jobs", "two"},
        {"--output", dir.file("none")},
        {"--frobnicate"},
    };
    for (const std::vector<std::string> &options : bad) {
        std::vector<std::string> args = {seriesProgram};
        args.insert(args.end(), options.begin(), options.end());
        if (!options.empty())
            args.push_back("m.dat");
        const RunResult r = runProgram(args, dir.path());
        EXPECT_EQ(r.status, 2) << (options.empty() ? "" : options[0]) << "\n" << r.err;
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(exists(dir.file("series.csv")));
}

// Each kind of fault names the file, the line and the key; exit 2, nothing analysed,
// nothing written.
TEST(SeriesProgram, EachKindOfBadToleranceFileGetsItsMessage)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    struct Case {
        const char *text;
        const char *message; // after "Error: tol.toml:"
    };
    const Case cases[] = {
        {"colour = 3\n", "1: colour: unknown key"},
        {"[main]\nnominal = 3.53\nrelatve = 2e-3\n", "3: main.relatve: unknown key"},
        {"[harmonics]\nb3 = { max = 3.0, sistematic = 1.0 }\n",
         "2: harmonics.b3.sistematic: unknown key"},
        {"main = 3.53\n", "1: main: expected a table"},
        {"[centre]\nmax_offset_um = \"50\"\n", "2: centre.max_offset_um: expected a number"},
        {"[roll]\nmax_mrad = true\n", "2: roll.max_mrad: expected a number"},
        {"[harmonics]\na3 = 3.0\n", "2: harmonics.a3: expected a table"},
        {"radius_mm = nan\n", "1: radius_mm: not a finite number"},
        {"radius_mm = 0\n", "1: radius_mm: the radius must be from 0.001 to 10000 mm"},
        {"radius_mm = 2e4\n", "1: radius_mm: the radius must be from 0.001 to 10000 mm"},
        {"[roll]\nmax_mrad = -2\n", "2: roll.max_mrad: negative limit -2"},
        {"\n[harmonics]\nb6 = { max = 2.0, systematic = -1.5 }\n",
         "3: harmonics.b6.systematic: negative limit -1.5"},
        {"[harmonics]\ndefault = { random = -0.25 }\n",
         "2: harmonics.default.random: negative limit -0.25"},
        {"[harmonics]\nc3 = { max = 1 }\n",
         "2: harmonics.c3: not a harmonic name (b<n> or a<n>, n from 1)"},
        {"[harmonics]\nb0 = { max = 1 }\n",
         "2: harmonics.b0: not a harmonic name (b<n> or a<n>, n from 1)"},
        {"[harmonics]\nb03 = { max = 1 }\n",
         "2: harmonics.b03: not a harmonic name (b<n> or a<n>, n from 1)"},
        {"[main]\nrelative = 2e-3\n", "2: main.relative: a relative limit needs main.nominal"},
        {"[main]\nnominal = 0\n", "2: main.nominal: the nominal must not be 0"},
        {"[main]\nnominal = -2.87\n",
         "2: main.nominal: the nominal must be positive, as the aligned main field is"},
        {"[harmonics]\nb2 = { max = 3 }\n", "2: harmonics.b2: the main harmonic reads 10000 "
                                            "units in every magnet; limit it with [main] "
                                            "nominal and relative"},
        // Known only once the files are read: the magnets have 15 terms.
        {"[harmonics]\nb3 = { max = 1 }\n\na16 = { max = 1 }\n",
         "4: harmonics.a16: beyond the 15 harmonic terms measured"},
    };
    for (const Case &c : cases) {
        writeFile(dir.file("tol.toml"), c.text);
        const RunResult r = runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[0],
                                        magnets[1]}, dir.path());
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_EQ(r.err, std::string("Error: tol.toml:") + c.message + "\n") << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_FALSE(exists(dir.file("series.csv"))) << c.text;
    }

    // A syntax error: the parser's own words after the file and the line.
    writeFile(dir.file("tol.toml"), "[centre]\nmax_offset_um = = 50\n");
    RunResult r = runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[0]}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Error: tol.toml:2: ", 0), 0u) << r.err;
    // Missing, an empty name (an unset variable, which once ran with no checks at all), a
    // folder (which would read as an empty file) and a FIFO without a writer (which would hold
    // the run) are all no tolerance file, each with the system's reason.
    ASSERT_EQ(mkdir(dir.file("folder.toml").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo.toml").c_str(), 0644), 0);
    const struct {
        const char *name, *reason;
    } unopened[] = {{"none.toml", "No such file or directory"},
                    {"", "No such file or directory"},
                    {"folder.toml", "not a regular file"},
                    {"fifo.toml", "not a regular file"}};
    for (const auto &u : unopened) {
        r = runProgram({seriesProgram, "--tolerances", u.name, magnets[0]}, dir.path());
        EXPECT_EQ(r.status, 2) << u.name;
        EXPECT_EQ(r.err, std::string("Error: Cannot open tolerance file '") + u.name + "': " +
                             u.reason + "\n");
        EXPECT_EQ(r.out, "") << u.name;
    }
    // A table radius other than the one the limits are given at converts them, and says so.
    writeFile(dir.file("tol.toml"), "radius_mm = 10\n[harmonics]\nb3 = { max = 100 }\n");
    r = runProgram({seriesProgram, "--tolerances", "tol.toml", "--radius", "20", magnets[0]},
                   dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("limits of 'tol.toml' converted from radius_mm = 10 to the table "
                          "radius 20 mm: times (20/10)^(n - m) for b<n> and a<n>, m the main "
                          "harmonic's n\n", 0), 0u) << r.out;
}

// Files that crashed the TOML parser, or reached undefined behaviour inside it, or were read
// whole however large: each is refused with its line and reason before the parser sees it.
TEST(SeriesProgram, HostileToleranceFilesAreRefusedBeforeTheParser)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    std::string deepKey, deepHeader = "[", deepArray = "x = ";
    for (int i = 0; i < 40000; i++)
        deepKey += "a.";
    deepKey += "a = 1\n";
    for (int i = 0; i < 40000; i++)
        deepHeader += "a.";
    deepHeader += "a]\n";
    for (int i = 0; i < 40000; i++)
        deepArray += "[";
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {deepKey, "1: a key of more than 8 parts"},
        {deepHeader, "1: a key of more than 8 parts"},
        {deepArray, "1: arrays or inline tables nested more than 8 deep"},
        {"[centre]\nmax_offset_um = 50\n[ ;", "3: a key expected (letters, digits, _ and -, or a "
                                               "quoted name)"},
        {"\xca\x92", "1: a key expected (letters, digits, _ and -, or a quoted name)"},
        {"[roll]\nmax_mrad = 2 # \xff\n", "2: bytes that are not UTF-8"},
        {"radius_mm = 10\r[main]\n", "1: a carriage return without a line feed"},
        // Where toml++ asks whether a non-ASCII character is white space, and its answer is
        // undefined behaviour (found by the fuzz target over this reader).
        {"a = \"\"\"x\\\xef\xbb\x9frad\"\"\"\n", "1: a character that is not ASCII after a "
                                                   "backslash"},
        {"a = \"\"\"x\\\n  \xc3\xa9\"\"\"\n", "2: a character that is not ASCII after a "
                                             "line-ending backslash"},
        {"[harmonics]\n\"b\xc3\xa9\" = { max = 1 }\n", "2: a quoted key with a character that "
                                                      "is not ASCII"},
    };
    for (const auto &c : cases) {
        writeFile(dir.file("tol.toml"), c.text);
        const RunResult r =
            runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[0]}, dir.path());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, std::string("Error: tol.toml:") + c.message + "\n");
        EXPECT_FALSE(exists(dir.file("series.csv")));
    }
    // Beyond any tolerance file's size, without reading it: a sparse file of 10 GiB.
    FILE *f = fopen(dir.file("huge.toml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), 10LL << 30), 0);
    fclose(f);
    RunResult r = runProgram({seriesProgram, "--tolerances", "huge.toml", magnets[0]}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: Tolerance file 'huge.toml' is larger than 1 MiB\n");
    // A file without a single limit is read, and the console says so.
    writeFile(dir.file("tol.toml"), "# nothing yet\nradius_mm = 10\n[harmonics]\n");
    r = runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[0]}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("no checks in tolerance file 'tol.toml'\n", 0), 0u) << r.out;
}

// A missing file, a file that is not a raw file and a units CSV without its note are error
// rows with their messages; the good magnets are still analysed and written; exit 1; the
// program never waits for a key (runProgram's standard input never delivers).
TEST(SeriesProgram, BadInputsAreErrorRowsAndTheOthersAreStillAnalysed)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    writeFile(dir.file("junk.dat"), "not a coil file\n");
    writeFile(dir.file("bare.datunits10mm.csv"), "2.87,0\n0,0\n10000,0\n1.5,0\n");
    const RunResult r = runProgram({seriesProgram, magnets[0], "missing.dat", "junk.dat",
                                    "bare.datunits10mm.csv", magnets[1]}, dir.path());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a: pass\n"
                     "missing: error: Cannot open raw file 'missing.dat': No such file or "
                     "directory\n"
                     "junk: error: No 'Ref. radius:' line in raw file 'junk.dat'\n"
                     "bare: error: No displacement and rotation note in units file "
                     "'bare.datunits10mm.csv' (line 5)\n"
                     "b: pass\n"
                     "5 magnets: 2 pass, 0 fail, 3 error\n");
    EXPECT_EQ(r.err, "");
    const auto table = readTable(dir.file("series.csv"));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1].at("status"), "error");
    EXPECT_EQ(table[1].at("failed"),
              "Cannot open raw file 'missing.dat': No such file or directory");
    EXPECT_EQ(table[1].at("main"), "");
    EXPECT_EQ(table[1].at("b3"), "");
    EXPECT_EQ(table[4].at("status"), "pass");
    EXPECT_NE(table[4].at("b3"), "");
    // Statistics over the two analysed magnets only.
    const auto harmonics = readTable(dir.file("series-harmonics.csv"));
    const std::vector<SeriesUnit> units = seriesUnits();
    ASSERT_EQ(harmonics.size(), 30u);
    EXPECT_NEAR(number(harmonics[4].at("mean")), (units[0].b3 + units[1].b3) / 2, 1e-9);
    EXPECT_NEAR(number(harmonics[4].at("std")), fabs(units[0].b3 - units[1].b3) / sqrt(2.0),
                1e-9);
}

// The first analysed magnet sets the series' kind: a magnet of fewer terms is not part of it.
TEST(SeriesProgram, AMagnetOfAnotherKindIsAnError)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    const double normal[3] = {0, 50, 0.01};
    BenchMagnet m;
    BenchMagnet_init(&m);
    m.nharm = 3;
    m.normal = normal;
    m.refr = kCoilRadius;
    m.tCoil = 0.15;
    m.dqCoil = 0.148;
    m.nominal = 1;
    ASSERT_EQ(BenchMagnet_writeRaw(&m, dir.file("short.dat").c_str()), 1);
    const RunResult r = runProgram({seriesProgram, "missing.dat", magnets[0], "short.dat",
                                    magnets[1]}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "missing: error: Cannot open raw file 'missing.dat': No such file or "
                     "directory\na: pass\n"
                     "short: error: 'short.dat' has 3 harmonic terms, the series 15\nb: pass\n"
                     "4 magnets: 2 pass, 0 fail, 2 error\n");
    const auto table = readTable(dir.file("series.csv"));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[2].at("records"), "");
    EXPECT_EQ(table[2].at("b15"), "");
}

TEST(SeriesProgram, AllPassingGivesStatusZeroAndVerboseShowsTheLoader)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    RunResult r = runProgram({seriesProgram, "-j", "2", magnets[0], magnets[1]}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a: pass\nb: pass\n2 magnets: 2 pass, 0 fail, 0 error\n");
    r = runProgram({seriesProgram, "--verbose", magnets[0]}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Loading raw file '" + magnets[0] + "'\nCoil radius = 0.02 m\n"
                     "Length of T coil = 0.15 m, D/Q coils = 0.148 m\nHterms (pm) = 15\n"
                     "3 records read\nDetected refp=1 refsk=0\n"
                     "a: pass\n1 magnets: 1 pass, 0 fail, 0 error\n");
}

// Every magnet passes but the series spreads too much: the series line says so, and the exit
// status is that of a failure. b3 of the two magnets: 0.37 and 1.96 units, std 1.12.
TEST(SeriesProgram, ASeriesLimitThatFailsFailsTheRun)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    writeFile(dir.file("tol.toml"), "[harmonics]\nb3 = { max = 3, systematic = 2, random = 1 }\n");
    RunResult r = runProgram({seriesProgram, "--tolerances", "tol.toml", "--jobs", "0",
                              magnets[0], magnets[1]}, dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "a: pass\nb: pass\n2 magnets: 2 pass, 0 fail, 0 error\n"
                     "series: fail (b3.random)\n");
    writeFile(dir.file("tol.toml"), "[harmonics]\nb3 = { random = 1.2 }\n");
    r = runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[0], magnets[1]},
                   dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a: pass\nb: pass\n2 magnets: 2 pass, 0 fail, 0 error\nseries: pass\n");
}

// The record count follows the loader's block rule for every line end it reads.
TEST(SeriesProgram, RecordsAreCountedForEveryLineEnd)
{
    ScratchDir dir;
    const SeriesUnit unit = seriesUnits()[2];
    struct Case {
        BenchLineEnd end;
        int records;
    };
    const Case cases[] = {{BENCH_LINE_END_LF, 1},   {BENCH_LINE_END_LF, 7},
                          {BENCH_LINE_END_CRLF, 1}, {BENCH_LINE_END_CRLF, 4},
                          {BENCH_LINE_END_CR, 1},   {BENCH_LINE_END_CR, 6}};
    std::vector<std::string> args = {seriesProgram};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const double normal[3] = {0, 50, 0.01};
        BenchMagnet m;
        BenchMagnet_init(&m);
        m.nharm = 3;
        m.normal = normal;
        m.x0 = unit.x0;
        m.refr = kCoilRadius;
        m.tCoil = 0.15;
        m.dqCoil = 0.148;
        m.nominal = 1;
        m.records = cases[i].records;
        m.lineEnd = cases[i].end;
        std::string name = "m";
        name += std::to_string(i);
        name += ".dat";
        args.push_back(dir.file(name));
        ASSERT_EQ(BenchMagnet_writeRaw(&m, args.back().c_str()), 1);
    }
    const RunResult r = runProgram(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const auto table = readTable(dir.file("series.csv"));
    ASSERT_EQ(table.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < table.size(); i++)
        EXPECT_EQ(table[i].at("records"), std::to_string(cases[i].records)) << i;
}

// Units at the table radius: a multipole of order n scales as R^(n-2) against the
// quadrupole, so b3 doubles from 10 to 20 mm and b6 grows 16-fold.
TEST(SeriesProgram, TheTableRadiusSetsTheUnits)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    const SeriesUnit unit = seriesUnits()[0];
    const RunResult r = runProgram({seriesProgram, "--radius", "20", magnets[0]}, dir.path());
    ASSERT_EQ(r.status, 0);
    const auto table = readTable(dir.file("series.csv"));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_NEAR(number(table[0].at("b3")), 2 * unit.b3, 1e-9);
    EXPECT_NEAR(number(table[0].at("b6")), 16 * unit.b6, 1e-9);
    EXPECT_EQ(table[0].at("b2"), "10000");
}

// A units CSV whose main harmonic prints as 9999.999999999998 (as rotcoil writes it for
// some magnets) is still reloaded, with the main field it gives.
TEST(SeriesProgram, AUnitsCsvWhoseMainIsTenThousandToItsLastDigitIsReloaded)
{
    ScratchDir dir;
    writeFile(dir.file("q.datunits20mm.csv"),
              "2.87,0\n1e-70,0\n9999.999999999998,0\n2.5,-0.75\n\n"
              "Displaced magnet by DX=-2.5e-05 DY=1.25e-05 metres\n"
              "Rotated A/C by -0.0015 radians (-0.0859437 degrees)\n");
    const RunResult r = runProgram({seriesProgram, "--radius", "20", "q.datunits20mm.csv"},
                                   dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    const auto table = readTable(dir.file("series.csv"));
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].at("magnet"), "q");
    EXPECT_EQ(table[0].at("main"), "2.87");
    EXPECT_EQ(table[0].at("b2"), "10000");
    EXPECT_EQ(table[0].at("b3"), "2.5");
    EXPECT_EQ(table[0].at("a3"), "-0.75");
    EXPECT_EQ(table[0].at("offset_x_um"), "25");
    EXPECT_EQ(table[0].at("offset_y_um"), "-12.5");
    EXPECT_EQ(table[0].at("roll_mrad"), "1.5");
}

// A hand-edited units CSV is read strictly: each field a whole decimal number, every row
// complete, one note; anything else is an error row naming the file and the line, and the
// other magnets are still judged.
TEST(SeriesProgram, AHandEditedUnitsCsvIsAnErrorRowNamingItsLine)
{
    ScratchDir dir;
    const std::string table = "2.87,0\n1e-70,0\n10000,0\n2.5,-0.75\n";
    const std::string note = "\nDisplaced magnet by DX=-2.5e-05 DY=1.25e-05 metres\n"
                             "Rotated A/C by -0.0015 radians (-0.0859437 degrees)\n";
    writeFile(dir.file("good.datunits10mm.csv"), table + note);
    const struct {
        std::string text;
        const char *message;
    } cases[] = {
        {"2.87,0\n1e-70,abc\n10000,0\n2.5,-0.75\n" + note, "Line 2 of units file '%s': 'abc' is "
                                                          "not a decimal number"},
        {"2.87,0\n1e-70,\n10000,0\n2.5,-0.75\n" + note, "Line 2 of units file '%s': '' is not a "
                                                       "decimal number"},
        {"2.87,0\n1e-70,0\n10000,0\n-1.36x,-0.75\n" + note, "Line 4 of units file '%s': '-1.36x' "
                                                           "is not a decimal number"},
        {"2.87,0\n0x10,0\n10000,0\n2.5,-0.75\n" + note, "Line 2 of units file '%s': '0x10' is not "
                                                       "a decimal number"},
        {"\xef\xbb\xbf" + table + note, "Line 1 of units file '%s': '\xef\xbb\xbf" "2.87' is not a "
                                       "decimal number"},
        {"2.87,0\n1e-70,0\n10000,0,0\n2.5,-0.75\n" + note, "Line 3 of units file '%s' has 3 "
                                                          "fields, the table 2"},
        {"2.87,0\n1e-70,0\n10000,0\n2.5\n" + note, "No displacement and rotation note in units "
                                                  "file '%s' (line 4)"},
        {table + note + "Rotated A/C by 0 radians (0 degrees)\n", "Line 8 of units file '%s': "
                                                                  "text after the note"},
        {"2.87,0\n1e-70,0\n9999,0\n2.5,-0.75\n" + note, "No main harmonic (a unit of 10000 in "
                                                      "the first row) in units file '%s'"},
    };
    for (const auto &c : cases) {
        writeFile(dir.file("bad.datunits10mm.csv"), c.text);
        const RunResult r = runProgram({seriesProgram, "good.datunits10mm.csv",
                                        "bad.datunits10mm.csv"}, dir.path());
        EXPECT_EQ(r.status, 1) << c.message;
        char expected[512];
        snprintf(expected, sizeof expected, c.message, "bad.datunits10mm.csv");
        EXPECT_EQ(r.out, std::string("good: pass\nbad: error: ") + expected +
                             "\n2 magnets: 1 pass, 0 fail, 1 error\n");
    }
    const RunResult r = runProgram({seriesProgram, "good.datunits10mm.csv"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
}

// A units CSV of a quadrupole at 10 mm whose sextupole reads b3 units.
std::string unitsWithB3(double b3)
{
    char text[256];
    snprintf(text, sizeof text,
             "2.87,0\n0,0\n10000,0\n%.16g,0\n\nDisplaced magnet by DX=0 DY=0 metres\n"
             "Rotated A/C by 0 radians (0 degrees)\n",
             b3);
    return text;
}

// The verdict line of a run, and the harmonics file's b3 row.
struct B3Run {
    RunResult r;
    std::map<std::string, std::string> b3;
};

B3Run runB3(const ScratchDir &dir, const std::vector<std::string> &inputs)
{
    std::vector<std::string> argv = {seriesProgram, "--tolerances", "tol.toml"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    B3Run run{runProgram(argv, dir.path()), {}};
    for (const auto &row : readTable(dir.file("series-harmonics.csv")))
        if (row.at("harmonic") == "b3")
            run.b3 = row;
    return run;
}

// Four magnets whose b3 spread fails its random limit. Given again (the same file, the same
// file under another name, its units CSV beside its raw file), a magnet counts once, and the
// series still fails; another file of the same name is a re-measurement: the last one given
// counts, and the earlier one is listed as superseded.
TEST(SeriesProgram, AMagnetGivenTwiceCountsOnce)
{
    ScratchDir dir;
    writeFile(dir.file("tol.toml"), "[harmonics]\nb3 = { random = 2.9 }\n");
    const double b3[] = {0, 0, 0, 6}; // spread 3: fails; with a fifth 0 it would be 2.68
    std::vector<std::string> four;
    for (int k = 0; k < 4; k++) {
        four.push_back(std::string(1, static_cast<char>('a' + k)) + ".datunits10mm.csv");
        writeFile(dir.file(four.back()), unitsWithB3(b3[k]));
    }
    B3Run run = runB3(dir, four);
    EXPECT_EQ(run.r.status, 3);
    EXPECT_EQ(run.b3.at("count"), "4");
    ASSERT_EQ(link(dir.file("a.datunits10mm.csv").c_str(), dir.file("z.datunits10mm.csv").c_str()),
              0);
    const std::vector<std::string> again[] = {
        {four[0], four[1], four[2], four[3], four[0]},
        {four[0], four[1], four[2], four[3], "z.datunits10mm.csv"},
        {four[0], four[1], four[2], four[3], "./a.datunits10mm.csv"},
    };
    for (const auto &inputs : again) {
        run = runB3(dir, inputs);
        SCOPED_TRACE(inputs.back());
        EXPECT_EQ(run.r.status, 3) << run.r.out;
        EXPECT_EQ(run.b3.at("count"), "4");
        EXPECT_EQ(run.b3.at("status"), "fail");
        EXPECT_EQ(run.r.out.rfind("a: superseded by '" + inputs.back() + "'\n", 0), 0u)
            << run.r.out;
        EXPECT_NE(run.r.out.find("5 magnets: 4 pass, 0 fail, 0 error, 1 superseded\n"),
                  std::string::npos) << run.r.out;
        const auto table = readTable(dir.file("series.csv"));
        ASSERT_EQ(table.size(), 5u);
        EXPECT_EQ(table[0].at("status"), "superseded");
        EXPECT_EQ(table[0].at("b3"), "0"); // listed with its numbers
    }
    // A re-measurement of d, now in line with the others: the series passes on it.
    mkdir(dir.file("again").c_str(), 0755);
    writeFile(dir.file("again/d.datunits10mm.csv"), unitsWithB3(0.5));
    run = runB3(dir, {four[0], four[1], four[2], four[3], "again/d.datunits10mm.csv"});
    EXPECT_EQ(run.r.status, 0) << run.r.out;
    EXPECT_NE(run.r.out.find("d: superseded by 'again/d.datunits10mm.csv'\n"), std::string::npos);
    EXPECT_EQ(run.b3.at("count"), "4");
    EXPECT_NEAR(number(run.b3.at("mean")), 0.125, 1e-12);
}

// A spread of fewer than two magnets is undefined: a random limit over one magnet is
// untested, said so, and the run does not end as a pass.
TEST(SeriesProgram, ARandomLimitOverOneMagnetIsUntested)
{
    ScratchDir dir;
    writeFile(dir.file("tol.toml"), "[harmonics]\nb3 = { systematic = 1, random = 1 }\n");
    writeFile(dir.file("a.datunits10mm.csv"), unitsWithB3(0.25));
    const B3Run run = runB3(dir, {"a.datunits10mm.csv"});
    EXPECT_EQ(run.r.status, 3);
    EXPECT_EQ(run.r.out, "a: pass\n1 magnets: 1 pass, 0 fail, 0 error\n"
                         "series: untested (b3.random: too few magnets)\n");
    EXPECT_EQ(run.b3.at("status"), "untested");
    EXPECT_EQ(run.b3.at("std"), "");
    EXPECT_NE(readFile(dir.file("series.html")).find("Series: untested (b3.random"),
              std::string::npos);
}

// The series limits judge the accepted magnets, unless the file says over = "all"; the
// harmonics file gives both sets. And one magnet of enormous units no longer loses the
// series: its statistics stay finite, it fails its own limit, and it is named.
TEST(SeriesProgram, SeriesLimitsJudgeTheAcceptedMagnetsUnlessOverAll)
{
    ScratchDir dir;
    const double b3[] = {-0.5, 0.5, 0.25, 4};
    std::vector<std::string> inputs;
    for (int k = 0; k < 4; k++) {
        inputs.push_back(std::string(1, static_cast<char>('a' + k)) + ".datunits10mm.csv");
        writeFile(dir.file(inputs.back()), unitsWithB3(b3[k]));
    }
    const char limits[] = "[harmonics]\nb3 = { max = 3, random = 1 }\n";
    writeFile(dir.file("tol.toml"), limits);
    B3Run run = runB3(dir, inputs);
    EXPECT_EQ(run.r.status, 3); // d fails its own limit
    EXPECT_NE(run.r.out.find("d: fail (b3.max)\n"), std::string::npos);
    EXPECT_NE(run.r.out.find("series: pass\n"), std::string::npos) << run.r.out;
    EXPECT_EQ(run.b3.at("count"), "3");
    EXPECT_EQ(run.b3.at("count_all"), "4");
    EXPECT_EQ(run.b3.at("over"), "accepted");
    EXPECT_EQ(run.b3.at("status"), "pass");
    writeFile(dir.file("tol.toml"), std::string(limits) + "[series]\nover = \"all\"\n");
    run = runB3(dir, inputs);
    EXPECT_NE(run.r.out.find("series: fail (b3.random)\n"), std::string::npos) << run.r.out;
    EXPECT_EQ(run.b3.at("over"), "all");
    EXPECT_EQ(run.b3.at("status"), "fail");
    writeFile(dir.file("tol.toml"), "[series]\nover = \"some\"\n");
    run = runB3(dir, inputs);
    EXPECT_EQ(run.r.status, 2);
    EXPECT_EQ(run.r.err, "Error: tol.toml:2: series.over: expected \"accepted\" or \"all\"\n");

    writeFile(dir.file("tol.toml"), limits);
    writeFile(dir.file("d.datunits10mm.csv"), unitsWithB3(1e160));
    run = runB3(dir, inputs);
    EXPECT_EQ(run.r.status, 3) << run.r.err;
    EXPECT_NE(run.r.out.find("d: fail (b3.max)\n"), std::string::npos);
    EXPECT_NEAR(number(run.b3.at("mean_all")) / 2.5e159, 1.0, 1e-9);
    writeFile(dir.file("c.datunits10mm.csv"), unitsWithB3(1e308));
    writeFile(dir.file("d.datunits10mm.csv"), unitsWithB3(1e308));
    run = runB3(dir, inputs);
    EXPECT_EQ(run.r.status, 3) << run.r.err;
    EXPECT_NEAR(number(run.b3.at("mean_all")) / 5e307, 1.0, 1e-9);
}

// Limits near the double range are valid; the charts scaled to them still print finite
// coordinates only (an overflow there wrote "inf" and "nan" into the page).
TEST(SeriesProgram, LimitsNearTheDoubleRangeWriteOnlyFiniteNumbers)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    const char *const files[] = {
        ("[harmonics]\ndefault = { max = 1.7e308, systematic = 1.7e308, random = 1.7e308 }\n"
         "[centre]\nmax_offset_um = 1.7e308\n[roll]\nmax_mrad = 1.7e308\n"),
        "[main]\nnominal = 3.5\nrelative = 1.7e308\n",
        "[main]\nnominal = 1e308\nrelative = 1e308\n",
    };
    for (const char *text : files) {
        writeFile(dir.file("tol.toml"), text);
        const RunResult r = runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[0],
                                        magnets[1]}, dir.path());
        EXPECT_EQ(r.status, 0) << text << r.err;
        for (const char *name : {"series.csv", "series-harmonics.csv", "series.html"}) {
            const std::string content = readFile(dir.file(name));
            EXPECT_FALSE(content.empty()) << name;
            for (const char *word : {"inf", "nan"})
                EXPECT_EQ(content.find(word), std::string::npos) << text << name << " " << word;
        }
    }
}

// series.csv cannot be created (a folder has its name): exit 1, the message, and neither
// of the other two files is published.
TEST(SeriesProgram, AnOutputThatCannotBeCreatedPublishesNothing)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    mkdir(dir.file("out").c_str(), 0755);
    mkdir(dir.file("out/series.csv").c_str(), 0755);
    const RunResult r = runProgram({seriesProgram, "-o", "out", magnets[0]}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Cannot create output file 'out/series.csv': Is a directory\n");
    EXPECT_FALSE(exists(dir.file("out/series-harmonics.csv")));
    EXPECT_FALSE(exists(dir.file("out/series.html")));
}

// Names reach the console with their control bytes shown: a file named with a line feed
// cannot forge a verdict line, nor a tolerance key with ESC send a terminal escape.
TEST(SeriesProgram, ControlBytesInNamesAreShownEscaped)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    const std::string forged = dir.file("m\nb: pass\n.dat");
    ASSERT_EQ(rename(magnets[0].c_str(), forged.c_str()), 0);
    writeFile(dir.file("tol.toml"), "[harmonics]\nb3 = { max = 1e-9 }\n");
    RunResult r = runProgram({seriesProgram, "--tolerances", "tol.toml", forged, magnets[1]},
                             dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out.rfind("m\\x0Ab: pass\\x0A: fail (b3.max)\nb: fail (b3.max)\n", 0), 0u)
        << r.out;
    writeFile(dir.file("tol.toml"), "[harmonics]\n\"\\u001b[2J\" = { max = 1 }\n");
    r = runProgram({seriesProgram, "--tolerances", "tol.toml", magnets[1]}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: tol.toml:2: harmonics.\\x1B[2J: not a harmonic name (b<n> or a<n>, "
                     "n from 1)\n");
    // A name that a spreadsheet would take for a formula is written as text.
    const std::string formula = dir.file("=cmd|' calc'!A0.dat");
    ASSERT_EQ(rename(magnets[1].c_str(), formula.c_str()), 0);
    r = runProgram({seriesProgram, "=cmd|' calc'!A0.dat"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(readFile(dir.file("series.csv")).find("\n'=cmd|' calc'!A0,'=cmd|' calc'!A0.dat,pass,"),
              std::string::npos);
    const RunResult rotcoil = runProgram({ROTCOIL_BINARY, forged}, dir.path());
    EXPECT_EQ(rotcoil.status, 0);
    EXPECT_EQ(rotcoil.out.find("\nb: pass"), std::string::npos);
    EXPECT_NE(rotcoil.out.find("m\\x0Ab: pass\\x0A.dat'"), std::string::npos) << rotcoil.out;
}

// A FIFO at an output name that nobody reads is an output that cannot be created: exit 1 at
// once, never a run that waits forever; with a reader, the page goes through it.
TEST(SeriesProgram, AFifoAtAnOutputNameIsWrittenOnlyWhenSomeoneReads)
{
    ScratchDir dir;
    const std::vector<std::string> magnets = twoMagnets(dir);
    mkdir(dir.file("out").c_str(), 0755);
    ASSERT_EQ(mkfifo(dir.file("out/series.html").c_str(), 0644), 0);
    RunResult r = runProgram({seriesProgram, "-o", "out", magnets[0]}, dir.path(), 20);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Cannot create output file 'out/series.html': a FIFO that nobody reads\n");
    EXPECT_FALSE(exists(dir.file("out/series.csv")));

    // A reader, and a second writer of the test's own that keeps the reader from seeing the
    // end before the program has written.
    const int reader = open(dir.file("out/series.html").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int keeper = open(dir.file("out/series.html").c_str(), O_WRONLY);
    ASSERT_GE(keeper, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string page;
    std::thread drain([&] {
        char block[4096];
        for (ssize_t got; (got = read(reader, block, sizeof block)) != 0;)
            if (got > 0)
                page.append(block, static_cast<size_t>(got));
            else if (errno != EINTR && errno != EAGAIN)
                break;
    });
    r = runProgram({seriesProgram, "-o", "out", magnets[0]}, dir.path(), 20);
    close(keeper);
    drain.join();
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(page.find("</html>"), std::string::npos);
    EXPECT_TRUE(exists(dir.file("out/series.csv")));
}

// Eight runs into one folder at once, each of another number of magnets: the three files
// always come from one run (the table's rows, the page's count and the harmonics' mean
// agree), and no temporary file is left.
TEST(SeriesProgram, SimultaneousRunsIntoOneFolderLeaveOneRunsFiles)
{
    ScratchDir dir;
    const std::vector<SeriesUnit> units = seriesUnits();
    std::vector<std::string> paths;
    for (int k = 0; k < 8; k++) {
        paths.push_back(dir.file(unitName(k) + ".dat"));
        ASSERT_TRUE(writeUnit(units[k], paths.back()));
    }
    mkdir(dir.file("out").c_str(), 0755);
    for (int trial = 0; trial < 6; trial++) {
        std::vector<std::pair<pid_t, int>> runs;
        for (int k = 1; k <= 8; k++) {
            std::vector<std::string> argv = {seriesProgram, "-o", "out"};
            argv.insert(argv.end(), paths.begin(), paths.begin() + k);
            int input = -1;
            const pid_t pid = childprog::startRun(argv, dir.path(), {}, childprog::Limits(),
                                                  &input, std::to_string(k));
            runs.push_back({pid, input});
        }
        for (int k = 1; k <= 8; k++) {
            const RunResult r = childprog::finishRun(runs[k - 1].first, runs[k - 1].second,
                                                     dir.path(), 60, std::to_string(k));
            EXPECT_EQ(r.status, 0) << r.err;
        }
        const auto table = readTable(dir.file("out/series.csv"));
        const std::string page = readFile(dir.file("out/series.html"));
        const std::string count = std::to_string(table.size()) + " magnets: ";
        EXPECT_NE(page.find("<p class=\"verdict\">" + count), std::string::npos) << count;
        double sum = 0;
        for (const auto &row : table)
            sum += number(row.at("b3"));
        for (const auto &row : readTable(dir.file("out/series-harmonics.csv"))) {
            if (row.at("harmonic") == "b3") {
                EXPECT_NEAR(number(row.at("mean")), sum / table.size(), 1e-9);
            }
        }
    }
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.file("out"))) {
        (void)entry;
        files++;
    }
    EXPECT_EQ(files, 3u);
}

TEST(SeriesNames, MagnetNamesAndUnitsCsvRadii)
{
    struct Case {
        const char *path, *name;
        double radiusMm; // 0: a raw file
    };
    const Case cases[] = {
        {"QUOLT-PMQ_0501_0001_001.dat", "QUOLT-PMQ_0501_0001_001", 0},
        {"run/QUOLT-PMQ_0501_0001_001.datunits10mm.csv", "QUOLT-PMQ_0501_0001_001", 10},
        {"run\\m7.DATunits20mm.csv", "m7", 20},
        {"m7units12.5mm.csv", "m7", 12.5},
        {"/data/m8.raw", "m8.raw", 0},
        {"m9units.csv", "m9units.csv", 0},     // no radius
        {"m9unitsXmm.csv", "m9unitsXmm.csv", 0},
        {"m9units0mm.csv", "m9units0mm.csv", 0}, // no radius of zero
    };
    for (const Case &c : cases) {
        char name[64];
        EXPECT_STREQ(Series_magnetName(c.path, name, sizeof name), c.name) << c.path;
        EXPECT_EQ(Series_unitsCsvRadiusMm(c.path), c.radiusMm) << c.path;
    }
}

} // namespace
